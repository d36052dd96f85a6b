// The assistant's Drive tools against the fake Google server.
#include <gtest/gtest.h>

#include <map>

#include "internal/googledrive/service.h"
#include "internal/googlehttp/test_support.h"
#include "tests/fake_google/fake_google.h"

namespace zz::googledrive {
namespace {

using googlehttp::testing::requestsTo;

// Runs each tool the way the assistant would: through Execute, with raw argument text, against a
// Service that talks to a local fake server. The tools are indexed by name so a test can pick one
// with run().
class DriveTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server has to be up before its base URL and token are used to build the Service. A fatal
    // failure here also keeps the test body from running.
    ASSERT_TRUE(fake_.Start());
    svc_ = std::make_shared<Service>(std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()),
                                     fake_.BaseURL() + "/drive/v3", fake_.BaseURL() + "/upload/drive/v3");
    for (auto& t : svc_->Tools()) tools_[t.Name] = t;
  }
  Result<std::string> run(const std::string& tool, std::string_view args) {
    // at() throws for an unknown name, so a misspelt tool fails the test instead of adding an
    // empty entry to the map.
    return tools_.at(tool).Execute(Context::Background(), args);
  }
  fake_google::FakeGoogle fake_;
  std::shared_ptr<Service> svc_;
  std::map<std::string, aitools::Tool> tools_;
};

TEST_F(DriveTools, NamesDescriptionsAndSchemas) {
  Json got = Json::array();
  // Walks Tools() itself, not tools_, because the map sorts by name and would hide a change in the
  // order of the list.
  for (const auto& t : svc_->Tools()) {
    got.push_back({{"name", t.Name},
                   {"readOnly", t.ReadOnly},
                   {"description", t.Description},
                   {"parameters", Json::parse(t.Parameters)}});
  }
  // The schema text is parsed before comparing, so its spacing does not matter. The first entry
  // has no "required" key because its one argument is optional.
  const Json want = Json::parse(R"([
  {"name":"list_drive_folders","readOnly":true,
   "description":"List the files and folders inside a Google Drive folder. Use this to answer questions like 'what's in my Drive' or to find a folder before creating something in it.",
   "parameters":{"type":"object","properties":{"parentId":{"type":"string","description":"Folder ID to list, or omit for the user's My Drive root."}}}},
  {"name":"create_drive_folder","readOnly":false,
   "description":"Create a new folder in the user's Google Drive.",
   "parameters":{"type":"object","properties":{"name":{"type":"string","description":"Name of the new folder."},"parentId":{"type":"string","description":"Folder ID to create it inside, or omit for the user's My Drive root."}},"required":["name"]}},
  {"name":"search_drive_files","readOnly":true,
   "description":"Search the user's whole Google Drive by text, matching file names and file contents. Use this to find a file when you do not already know its ID -- it is the right tool for 'find my notes about X' or 'which doc mentions Y'. Returns each hit's id, name, type, last-modified time and a web link; follow up with read_doc or read_drive_file to read one. Prefer this over list_drive_folders, which only lists one folder you already know the ID of.",
   "parameters":{"type":"object","properties":{"query":{"type":"string","description":"Free text to search for in file names and contents."}},"required":["query"]}}
  ])");
  EXPECT_EQ(got, want) << got.dump(2);
}

TEST_F(DriveTools, ListAndCreateFolders) {
  ASSERT_TRUE(fake_.Seed(
      {{"files",
        {{{"id", "n1"}, {"name", "secret.md"}, {"parents", {"root"}}, {"appProperties", {{"zarivaEncrypted", "true"}}}},
         {{"id", "box"}, {"name", "Box"}, {"mimeType", kFolderMimeType}, {"parents", {"root"}}}}}}));
  // Three ways to give no parent: no text, an empty object and an empty id. Each must list the
  // root.
  for (const char* args : {"", "{}", R"({"parentId":""})"}) {
    auto root = run("list_drive_folders", args);
    ASSERT_TRUE(root) << args << ": " << root.error().Message();
    Json listed = Json::parse(*root);
    ASSERT_EQ(listed.size(), 2u) << args;
    EXPECT_EQ(listed[0]["name"], "secret.md") << "the folder listing names encrypted notes";
  }
  // A folder without children is encoded as JSON null, not as an empty array.
  EXPECT_EQ(*run("list_drive_folders", R"({"parentId":"box"})"), "null");
  // rfind with position 0 equals 0 only when the message starts with the prefix, so the detail
  // after it is left open.
  EXPECT_EQ(run("list_drive_folders", "[").error().Message().rfind("invalid arguments: ", 0), 0u);

  // Creating needs arguments, so empty text fails here although listing accepts it. "[]" is valid
  // JSON but not an object.
  for (const char* args : {"", "[]"}) {
    EXPECT_EQ(run("create_drive_folder", args).error().Message().rfind("invalid arguments: ", 0), 0u) << args;
  }
  // An empty name decodes without trouble and is caught by the handler's own check.
  EXPECT_EQ(run("create_drive_folder", R"({"name":""})").error().Message(), "name is required");
  auto made = run("create_drive_folder", R"({"name":"Inbox","parentId":"box"})");
  ASSERT_TRUE(made) << made.error().Message();
  Json folder = Json::parse(*made);
  EXPECT_EQ(folder["name"], "Inbox");
  EXPECT_EQ(folder["mimeType"], kFolderMimeType);
  EXPECT_EQ(folder["parents"], Json::array({"box"}));
}

TEST_F(DriveTools, SearchLeavesEncryptedNotesOutAndKeepsDrivesOrder) {
  struct Case {
    int files, encrypted;
    std::size_t hits;
  };
  // 20 files less 3 encrypted leave 17, cut to 15; 30 open ones are cut to 15 as well; 5 files
  // that are all encrypted leave an empty list, not an error.
  for (const Case& c : std::vector<Case>{{20, 3, 15}, {30, 0, 15}, {5, 5, 0}}) {
    Json files = Json::array();
    for (int i = 0; i < c.files; ++i) {
      Json f = {{"id", "f" + std::to_string(i)}, {"name", "plan " + std::to_string(i)}, {"mimeType", "text/plain"}};
      // The encrypted ones come first, so skipping them must not cost hits.
      if (i < c.encrypted) f["appProperties"] = {{"zarivaEncrypted", "true"}};
      files.push_back(f);
    }
    ASSERT_TRUE(fake_.Seed({{"files", files}}));
    auto found = run("search_drive_files", R"({"query":"plan"})");
    ASSERT_TRUE(found) << found.error().Message();
    Json hits = Json::parse(*found)["files"];
    ASSERT_EQ(hits.size(), c.hits) << c.files;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      // The hits start right after the encrypted files: with 3 of those, hit 0 is f3 and hit 14 is
      // f17.
      EXPECT_EQ(hits[i]["id"], "f" + std::to_string(i + c.encrypted));
      // Compares the whole object, so fields the seeded file lacks, such as the modified time and
      // the link, must be left out and not sent as empty strings.
      EXPECT_EQ(hits[i], Json({{"id", hits[i]["id"]}, {"name", hits[i]["name"]}, {"mimeType", "text/plain"}}));
    }
  }
  // The request count is the same before and after, which shows that an empty query is refused
  // without calling Google.
  const std::size_t before = fake_.Requests().size();
  EXPECT_EQ(run("search_drive_files", R"({"query":""})").error().Message(), R"(missing required argument "query")");
  EXPECT_EQ(fake_.Requests().size(), before);
  auto spaces = run("search_drive_files", R"({"query":"   "})");
  ASSERT_TRUE(spaces) << spaces.error().Message();
  EXPECT_EQ(requestsTo(fake_.Requests(), "GET", "/drive/v3/files").back()["query"]["q"],
            "fullText contains '   ' and trashed = false");
}

}  // namespace
}  // namespace zz::googledrive
