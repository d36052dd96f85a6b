/*
 * Runs the four note tools against an in-memory backend and checks their JSON results, error texts
 * and backend calls. A test fills the backend's fields, calls a tool by name with a JSON argument
 * string, and then reads the JSON that came back or what the backend recorded. The tools and the
 * test share one backend through a shared pointer, so a field changed between two calls takes
 * effect in the second.
 */
#include "internal/vaulttools/vaulttools.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace zz::vaulttools {
namespace {

const Context kCtx = Context::Background();

// Ignores the query and returns its hits whole whatever the limit, so cutting, merging or sorting
// seen in a result was done by the Service.
class FakeBackend final : public Backend {
 public:
  std::vector<SearchHit> fulltext, semantic;
  std::optional<Error> fulltextErr, semanticErr;
  std::set<std::string> encrypted;
  std::map<std::string, std::string> notes;
  // One entry per search in call order, so a single search_notes call that reaches both searches
  // leaves two.
  std::vector<int> limits;
  std::vector<std::pair<std::string, std::string>> created;

  Result<std::vector<SearchHit>> SearchFullText(const Context&, const std::string&, int limit) override {
    limits.push_back(limit);
    if (fulltextErr) return *fulltextErr;
    return fulltext;
  }
  Result<std::vector<SearchHit>> SearchSemantic(const Context&, const std::string&, int limit) override {
    limits.push_back(limit);
    if (semanticErr) return *semanticErr;
    return semantic;
  }
  bool IsEncrypted(const std::string& path) override { return encrypted.count(path) > 0; }
  Result<std::string> ReadNote(const Context&, const std::string& path) override {
    auto it = notes.find(path);
    if (it == notes.end()) return Error("no such note");
    return it->second;
  }
  Result<Content> CurrentContent(const Context&, const std::string& path) override {
    // Comes before the existence test, so a path listed only as encrypted, like "sealed.md" in
    // ArgumentErrors, gives ErrNoteEncrypted and not exists = false.
    if (encrypted.count(path)) return Error(ErrNoteEncrypted);
    auto it = notes.find(path);
    if (it == notes.end()) return Content{};
    return Content{it->second, true};
  }
  Result<> CreateNote(const Context&, const std::string& path, const std::string& content) override {
    if (notes.count(path)) return Error("cannot create " + path + ": already exists");
    // Only recorded: `notes` does not change, so reading the new path afterwards still fails.
    created.emplace_back(path, content);
    return {};
  }
};

struct Tools {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  // The Service is a temporary, gone once this initialiser ends, so the tools must hold what they
  // need themselves. `backend` has to stay declared above, as members are initialised in
  // declaration order.
  std::vector<aitools::Tool> tools = Service(backend).Tools();
  Result<std::string> call(const std::string& name, const std::string& args) {
    for (const auto& t : tools) {
      if (t.Name == name) return t.Execute(kCtx, args);
    }
    return Error("no tool " + name);
  }
};

SearchHit hit(std::string path, double score, std::string source) { return {path, path, "…", score, source}; }

TEST(VaultTools, ListsFourToolsInOrderAndOnlyTheReadsRunWithoutConsent) {
  Tools t;
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& tool : t.tools) got.emplace_back(tool.Name, tool.ReadOnly);
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, bool>>{
                {"search_notes", true}, {"read_note", true}, {"propose_note_edit", false}, {"create_note", false}}));
  for (const auto& tool : t.tools) {
    auto s = ParseJson(tool.Parameters);
    ASSERT_TRUE(s) << tool.Name;
    EXPECT_EQ((*s)["type"], "object");
    // Looks at the first required argument only.
    EXPECT_EQ((*s)["required"][0], tool.Name == "search_notes" ? "query" : "path");
  }
}

TEST(SearchNotes, OutOfRangeOrAbsentLimitsSearchWithTwentyAndFiveCutsToFive) {
  // 21 is one past kMaxSearchResults, and null stands for an absent limit.
  for (const char* limit : {"0", "-3", "21", "null"}) {
    Tools t;
    ASSERT_TRUE(t.call("search_notes", std::string(R"({"query":"x","limit":)") + limit + "}"));
    EXPECT_EQ(t.backend->limits, (std::vector<int>{20, 20})) << limit;
  }
  Tools t;
  // Scores rise from 0 to 7 and the backend hands over all eight hits. Cutting before sorting
  // would keep n0 to n4; the right answer starts with n7.
  for (int i = 0; i < 8; ++i) t.backend->fulltext.push_back(hit("n" + std::to_string(i), i, "fulltext"));
  auto r = t.call("search_notes", R"({"query":"x","limit":5})");
  ASSERT_TRUE(r);
  EXPECT_EQ(t.backend->limits, (std::vector<int>{5, 5}));
  auto hits = *ParseJson(*r);
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0]["path"], "n7");
  // The whole text is compared, which fixes the key order and the score's form as a double, "7.0".
  EXPECT_EQ(hits[0].dump(), R"({"path":"n7","name":"n7","snippet":"…","score":7.0,"source":"fulltext"})");
}

TEST(SearchNotes, MergesBothSearchesByPathKeepingTheHigherScoreAndTheFullTextHitOnATie) {
  Tools t;
  // "a" takes the semantic 0.8 over 0.5, "b" ties at 0.7 and stays full-text, "sealed" goes
  // despite having the top scores, and "c" comes from the semantic search alone. That gives the
  // order 0.8, 0.7, 0.1.
  t.backend->fulltext = {hit("a", 0.5, "fulltext"), hit("b", 0.7, "fulltext"), hit("sealed", 0.9, "fulltext")};
  t.backend->semantic = {hit("a", 0.8, "semantic"), hit("b", 0.7, "semantic"), hit("sealed", 0.99, "semantic"),
                         hit("c", 0.1, "semantic")};
  t.backend->encrypted = {"sealed"};
  auto r = t.call("search_notes", R"({"query":"x"})");
  ASSERT_TRUE(r);
  std::vector<std::pair<std::string, std::string>> got;
  // The named copy lives through the loop, which a temporary result inside the range-for need not
  // do.
  const Json hits = *ParseJson(*r);
  for (const auto& h : hits) got.emplace_back(h["path"], h["source"]);
  EXPECT_EQ(
      got, (std::vector<std::pair<std::string, std::string>>{{"a", "semantic"}, {"b", "fulltext"}, {"c", "semantic"}}));
}

TEST(SearchNotes, AFailingEmbedderLeavesTheFullTextHitsAndAFailingIndexFailsTheTool) {
  Tools t;
  t.backend->fulltext = {hit("a", 1, "fulltext")};
  t.backend->semanticErr = Error("embedding model unreachable");
  auto r = t.call("search_notes", R"({"query":"x"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(ParseJson(*r)->size(), 1u);

  t.backend->fulltextErr = Error(std::string("no vault is open"));  // text only: this library knows no vault
  // semanticErr is still set, so both searches would fail now, and the full-text message is the
  // one that must come out.
  auto failed = t.call("search_notes", R"({"query":"x"})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "no vault is open");

  Tools empty;
  // No hits must give an empty array, not null.
  EXPECT_EQ(*empty.call("search_notes", R"({"query":"x"})"), "[]");
}

TEST(VaultTools, ArgumentErrors) {
  struct Case {
    const char* tool;
    const char* args;
    const char* err;
  } cases[] = {
      {"search_notes", "[1]", "invalid arguments: want a JSON object, got array"},
      {"search_notes", R"({"query":""})", "missing required argument \"query\""},
      {"search_notes", R"({"query":"x","limit":"5"})", "invalid arguments: \"limit\" must be a number, got string"},
      {"read_note", R"({"path":7})", "invalid arguments: \"path\" must be a string, got number"},
      {"read_note", "{}", "missing required argument \"path\""},
      {"propose_note_edit", R"({"path":"a.md"})", "missing required field: newContent"},
      {"propose_note_edit", R"({"path":"gone.md","newContent":"x"})",
       "note \"gone.md\" does not exist -- use create_note to create a new note"},
      {"propose_note_edit", R"({"path":"sealed.md","newContent":"x"})",
       "note is PGP-encrypted; encrypted notes are excluded from AI features (GN-288)"},
      {"create_note", R"({"content":"x"})", "missing required argument \"path\""},
      {"create_note", R"({"path":"a.md","content":"x"})", "cannot create a.md: already exists"},
  };
  for (const auto& c : cases) {
    // A fresh backend for each case, so the check on `created` speaks for this one call.
    Tools t;
    t.backend->notes = {{"a.md", "old"}};
    t.backend->encrypted = {"sealed.md"};
    auto r = t.call(c.tool, c.args);
    ASSERT_FALSE(r) << c.tool << " " << c.args;
    EXPECT_EQ(r.error().Message(), c.err);
    EXPECT_TRUE(t.backend->created.empty());
  }
}

TEST(VaultTools, ReadProposeAndCreate) {
  Tools t;
  t.backend->notes = {{"a.md", "old text"}};
  EXPECT_EQ(*t.call("read_note", R"({"path":"a.md"})"), "old text");
  // Empty newContent is a valid edit that clears the note; only leaving the field out is an error.
  EXPECT_EQ(*t.call("propose_note_edit", R"({"path":"a.md","newContent":""})"),
            R"({"path":"a.md","oldText":"old text","newText":""})");
  // Content may be left out, which creates an empty note.
  EXPECT_EQ(*t.call("create_note", R"({"path":"b.md"})"), R"({"path":"b.md","created":true})");
  EXPECT_EQ(t.backend->created, (std::vector<std::pair<std::string, std::string>>{{"b.md", ""}}));
}

}  // namespace
}  // namespace zz::vaulttools
