// The assistant's Docs tools against the fake Google server.
#include <gtest/gtest.h>

#include <map>

#include "internal/googledocs/service.h"
#include "internal/googlehttp/test_support.h"
#include "tests/fake_google/fake_google.h"

namespace zz::googledocs {
namespace {

// Gives each test its own fake server and a Service pointed at it, with the tools indexed by name
// so that a test can call them as the assistant would, with raw JSON text.
class DocsTools : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    // One fake server answers for both APIs: Docs calls go under /v1 and Drive calls under
    // /drive/v3. The token comes from the same server.
    svc_ = std::make_shared<Service>(std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()),
                                     fake_.BaseURL() + "/v1", fake_.BaseURL() + "/drive/v3");
    for (auto& t : svc_->Tools()) tools_[t.Name] = t;
  }
  // The tool name must be one that SetUp stored, because at() throws std::out_of_range for an
  // unknown key.
  Result<std::string> run(const std::string& tool, std::string_view args) {
    return tools_.at(tool).Execute(Context::Background(), args);
  }
  fake_google::FakeGoogle fake_;
  std::shared_ptr<Service> svc_;
  std::map<std::string, aitools::Tool> tools_;
};

// Pins the exact wording, flags and schemas the assistant sees, and the order of the tools, since
// arrays compare element by element. Any edit to a description in Tools() has to be made here too.
TEST_F(DocsTools, NamesDescriptionsAndSchemas) {
  Json got = Json::array();
  for (const auto& t : svc_->Tools()) {
    got.push_back({{"name", t.Name},
                   {"readOnly", t.ReadOnly},
                   {"description", t.Description},
                   {"parameters", Json::parse(t.Parameters)}});
  }
  const Json want = Json::parse(R"([
  {"name":"list_docs","readOnly":true,
   "description":"List the user's Google Docs, most recently modified first (id, title, modified time). Use this to find a doc's fileId before reading it.",
   "parameters":{"type":"object","properties":{"folderId":{"type":"string","description":"Optional Drive folder ID to scope the listing; omit to list across all of Drive."}}}},
  {"name":"read_doc","readOnly":true,
   "description":"Read a Google Doc's content as plain text (headings, paragraphs, lists, and table cells; images and drawings are omitted). Use list_docs first to get the fileId.",
   "parameters":{"type":"object","properties":{"fileId":{"type":"string","description":"The doc's Drive file ID, from list_docs."}},"required":["fileId"]}},
  {"name":"create_doc","readOnly":false,
   "description":"Create a new Google Doc, optionally with initial plain-text content, and return its id and link.",
   "parameters":{"type":"object","properties":{"title":{"type":"string","description":"Title of the new doc."},"initialText":{"type":"string","description":"Optional plain-text body to start the doc with."},"folderId":{"type":"string","description":"Optional Drive folder ID to create the doc in; omit for the Drive root."}},"required":["title"]}}
  ])");
  EXPECT_EQ(got, want) << got.dump(2);
}

TEST_F(DocsTools, ListAndReadDocs) {
  // Nothing is seeded yet, so this shows that an empty listing is the text "[]" and not null or an
  // error.
  auto none = run("list_docs", "{}");
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_EQ(*none, "[]");

  // Builds a table cell with one paragraph whose text starts one index after the cell. For
  // example, cell(2, "Name\n") has its paragraph at 3 and, with five characters, its end at 8.
  auto cell = [](int start, const std::string& text) {
    return Json{
        {"startIndex", start},
        {"content", Json::array({{{"startIndex", start + 1},
                                  {"endIndex", start + 1 + static_cast<int>(text.size())},
                                  {"paragraph", {{"elements", Json::array({{{"textRun", {{"content", text}}}}})}}}}})}};
  };
  Json table = {{"startIndex", 1},
                {"endIndex", 30},
                {"table",
                 {{"rows", 2},
                  {"columns", 2},
                  {"tableRows", Json::array({{{"tableCells", Json::array({cell(2, "Name\n"), cell(9, "Qty\n")})}},
                                             {{"tableCells", Json::array({cell(15, "Tea\n"), cell(21, "2\n")})}}})}}}};
  // Both files are listed, but just "t" has a parent folder and a document body. The two modified
  // times differ by a day so that the listing order can be checked.
  ASSERT_TRUE(fake_.Seed(
      {{"files",
        {{{"id", "t"},
          {"name", "Shopping"},
          {"mimeType", kDocMimeType},
          {"modifiedTime", "2026-03-02T00:00:00Z"},
          {"parents", {"f1"}}},
         {{"id", "u"}, {"name", "Older"}, {"mimeType", kDocMimeType}, {"modifiedTime", "2026-03-01T00:00:00Z"}}}},
       {"documents",
        {{{"documentId", "t"},
          {"revisionId", "r"},
          {"body", {{"content", Json::array({{{"endIndex", 1}, {"sectionBreak", Json::object()}}, table})}}}}}}}));

  // The raw text is compared, not parsed JSON, so this also fixes the field order inside each
  // object as well as newest first.
  auto all = run("list_docs", "{}");
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(*all, R"([{"id":"t","title":"Shopping","modifiedTime":"2026-03-02T00:00:00Z"},)"
                  R"({"id":"u","title":"Older","modifiedTime":"2026-03-01T00:00:00Z"}])");
  // Folder "f1" is a parent of "t" alone, so scoping drops "u" from the two files.
  auto scoped = run("list_docs", R"({"folderId":"f1"})");
  ASSERT_TRUE(scoped) << scoped.error().Message();
  EXPECT_EQ(Json::parse(*scoped).size(), 1u);

  auto text = run("read_doc", R"({"fileId":"t"})");
  ASSERT_TRUE(text) << text.error().Message();
  // The newline that ends each cell's text is gone: cells are joined by " | " and each row ends in
  // a single newline.
  EXPECT_EQ(*text, "Name | Qty\nTea | 2\n");

  struct Case {
    std::string args, want;
  };
  // The three inputs fail at different stages: an absent field, a top-level value that is not an
  // object, and a field of the wrong type. The number 7 is refused, not turned into the string
  // "7".
  for (const Case& c : std::vector<Case>{
           {"{}", R"(missing required argument "fileId")"},
           {"[1]", "invalid arguments: want a JSON object, got array"},
           {R"({"fileId":7})", R"(invalid arguments: "fileId" must be a string, got number)"},
       }) {
    auto r = run("read_doc", c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error().Message(), c.want) << c.args;
  }
  auto gone = run("read_doc", R"({"fileId":"missing"})");
  ASSERT_FALSE(gone);
  // rfind with position 0 can match just at the start, so this checks the prefix and leaves the
  // rest of the server's message open.
  EXPECT_EQ(gone.error().Message().rfind("google docs API returned HTTP 404", 0), 0u) << gone.error().Message();
}

TEST_F(DocsTools, CreateDocWithATitleAloneLandsInTheRoot) {
  // The title is required, so this call must fail. The file count checked further down also shows
  // that it created nothing.
  EXPECT_EQ(run("create_doc", "{}").error().Message(), R"(missing required argument "title")");
  auto made = run("create_doc", R"({"title":"Ideas"})");
  ASSERT_TRUE(made) << made.error().Message();
  Json doc = Json::parse(*made);
  ASSERT_TRUE(doc.contains("id"));
  EXPECT_EQ(doc["title"], "Ideas");
  EXPECT_EQ(doc["webViewLink"], "https://docs.google.com/document/d/" + doc["id"].get<std::string>() + "/edit");
  Json state = fake_.State();
  ASSERT_EQ(state["files"].size(), 1u);
  EXPECT_EQ(state["files"][0]["id"], doc["id"]);
  EXPECT_EQ(state["files"][0]["parents"], Json::array({"root"}));
  // Without initial text there is nothing to insert, so no batchUpdate may follow the creation.
  // The default array covers a state that has no such key.
  EXPECT_TRUE(state.value("batchUpdates", Json::array()).empty());
}

}  // namespace
}  // namespace zz::googledocs
