/*
 * Exercises the vault tools end to end over a temporary vault with a search index and an embedding
 * store. The first two tests share one set of private notes and check that searches, tag tools,
 * reads and edit proposals all hold them back. The others cover creating notes and merging
 * full-text with semantic hits, including what happens when either search fails.
 */
#include "internal/app/vaulttools/backend.h"

#include <gtest/gtest.h>

#include <map>

#include "internal/app/vaulttools/test_support.h"
#include "internal/vault/note_walker.h"

namespace zz::app {
namespace {

using vault::vaulttest::put;
using vttest::World;

// Notes that must never reach the model, each with the word "rocket".
void privateNotes(World& w) {
  // Each note breaks one rule: an excluded folder, an excluded tag, health or encryption. If one
  // leaks, its name tells which check let it through.
  vault::PermissionsConfig p;
  p.aiExcludedFolders = {"Private"};
  p.aiExcludedTags = {"secret"};
  w.setPermissions(p);
  w.note("Private/diary.md", "---\ntags: [plan]\n---\nrocket diary words\n");
  w.note("Notes/tagged.md", "---\ntags: [secret, plan]\n---\nrocket tagged words\n");
  // The capital H is deliberate input: the sensitivity value has to match without regard to case.
  w.note("Notes/health.md", "---\nsensitivity: Health\ntags: [plan]\n---\nrocket pulse words\n");
  // Armored on disk; its embedding record is still in the store.
  w.note("Notes/sealed.md", std::string(vault::kArmorHeader) + "\nsdrow tekcor\n");
  // This record makes the sealed note a strong semantic match for "rocket", so it stays out of the
  // answers only if the file itself is looked at again.
  w.store->Upsert(w.abs("Notes/sealed.md").string(), "h", "fake",
                  {{0, "", "rocket sealed words", 1, 1, vttest::wordVector("rocket rocket rocket")}});
}

TEST(VaultToolsInApp, PrivateNotesNeverReachTheModel) {
  World w;
  privateNotes(w);
  w.note("Notes/plan.md", "---\ntags: [plan]\n---\nThe rocket plan.\n");
  // Everything the tools answer goes to the model as it is.
  std::vector<std::string> answers;
  // Keep the order: answers[0] and answers[5] are picked out by position below. The rename carries
  // no token, so it reports what it would do and changes nothing.
  for (const auto& [tool, args] : std::vector<std::pair<std::string, std::string>>{
           {"search_notes", R"({"query":"rocket"})"},
           {"list_tags", "{}"},
           {"search_notes_by_tag", R"({"tag":"plan"})"},
           {"search_notes_by_tag", R"({"tag":"secret"})"},
           {"list_dashboards", "{}"},
           {"rename_tag", R"({"oldTag":"plan","newTag":"roadmap"})"},
       }) {
    auto r = w.call(tool, args);
    ASSERT_TRUE(r) << tool << ": " << r.error().Message();
    answers.push_back(*r);
  }
  for (const std::string& a : answers) {
    // These are parts of the private notes' names, folders and tags. The excluded tag "secret"
    // must not be echoed even by the call that asks for it.
    for (const char* leak : {"diary", "tagged", "health", "pulse", "sealed", "secret", "Private"}) {
      EXPECT_EQ(a.find(leak), std::string::npos) << leak << " in " << a;
    }
  }
  auto hits = *ParseJson(answers[0]);
  // Every private note matches "rocket" in the index or the store, yet a single hit is left.
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["path"], w.abs("Notes/plan.md").string());
  // The rename still counts every plain note carrying the tag.
  EXPECT_EQ(ParseJson(answers[5])->at("affectedNotes"), 4);
  // The four are plan, diary, tagged and health. The diary is counted, but its folder "Private" is
  // not named.
  EXPECT_EQ(ParseJson(answers[5])->at("folders"), Json({"Notes"}));
}

TEST(VaultToolsInApp, ReadAndProposeRefuseInOrder) {
  World w;
  privateNotes(w);
  w.note("Notes/plan.md", "plain\n");
  w.note("Notes/clip.md", "---\nsource: https://example.com\ntitle: T\n---\n<b>body</b>\n");
  put(w.vault / zz::vault::kMetaDirName / "x.md", "meta");
  // This file and the one in the metadata folder both exist, so their refusals come from the path
  // and not from a failed read.
  const std::string outside = (w.t.path() / "elsewhere.md").string();
  put(outside, "outside");
  const std::string encrypted = "note is PGP-encrypted; encrypted notes are excluded from AI features (GN-288)";
  const std::string health =
      "note carries sensitivity: health frontmatter; health data is excluded from AI and external tools (ADR 036)";
  const std::string excluded = "note is excluded from AI features (Settings → Permissions & Privacy)";
  // `err` is looked for inside the message, so a tool may put its own words around it.
  struct Case {
    std::string path, err;
  } cases[] = {
      {outside, "path is outside the vault"}, {".zedizedu/x.md", "path is inside a protected vault directory"},
      {"Notes/sealed.md", encrypted},         {"Notes/health.md", health},
      {"Private/diary.md", excluded},         {"Notes/tagged.md", excluded},
  };
  for (const auto& c : cases) {
    // Both tools get the same arguments and must refuse for the same reason; read_note has no use
    // for newContent.
    for (const char* tool : {"read_note", "propose_note_edit"}) {
      const Json args{{"path", c.path}, {"newContent", "x"}};
      const std::string err = w.error(tool, args.dump());
      EXPECT_NE(err.find(c.err), std::string::npos) << tool << " " << c.path << ": " << err;
    }
  }
  EXPECT_EQ(*w.call("read_note", R"({"path":"Notes/plan.md"})"), "plain\n");
  // An absolute path inside the vault works as well as a relative one.
  EXPECT_EQ(*w.call("read_note", Json{{"path", w.abs("Notes/plan.md").string()}}.dump()), "plain\n");
  // A web clip is framed as untrusted material.
  const std::string clip = *w.call("read_note", R"({"path":"Notes/clip.md"})");
  EXPECT_TRUE(clip.starts_with("<clip source=\"https://example.com\"")) << clip;
  // Markup in the clip's body is escaped, so "<b>" arrives as "&lt;b&gt;" and cannot close the
  // frame around it.
  EXPECT_NE(clip.find("&lt;b&gt;body"), std::string::npos) << clip;

  // Empty new content is a valid edit that clears the note, not a missing argument.
  EXPECT_EQ(w.json("propose_note_edit", R"({"path":"Notes/plan.md","newContent":""})"),
            Json({{"path", "Notes/plan.md"}, {"oldText", "plain\n"}, {"newText", ""}}));
  EXPECT_EQ(w.error("propose_note_edit", R"({"path":"Notes/gone.md","newContent":"x"})"),
            "note \"Notes/gone.md\" does not exist -- use create_note to create a new note");
  // Still the first text: the accepted proposal above was not applied.
  EXPECT_EQ(vault::vaulttest::slurp(w.abs("Notes/plan.md")), "plain\n");
}

TEST(VaultToolsInApp, CreateNoteMakesOnlyNewMarkdownNotesOutsideHiddenFolders) {
  World w;
  w.note("Notes/plan.md", "keep me\n", false);
  // An existing note makes creation fail, and the check below confirms that its text was not
  // replaced.
  EXPECT_NE(w.error("create_note", R"({"path":"Notes/plan.md","content":"over"})").find("already exists"),
            std::string::npos);
  EXPECT_EQ(vault::vaulttest::slurp(w.abs("Notes/plan.md")), "keep me\n");

  // Content may be left out, which gives an empty note, and the missing folder "ideas" is made
  // along the way.
  EXPECT_EQ(w.json("create_note", R"({"path":"ideas/empty.md"})"),
            Json({{"path", "ideas/empty.md"}, {"created", true}}));
  EXPECT_EQ(vault::vaulttest::slurp(w.abs("ideas/empty.md")), "");
  ASSERT_TRUE(w.call("create_note", R"({"path":"ideas/garden.md","content":"a garden of words"})"));
  // The new note is in the index at once.
  auto hits = w.json("search_notes", R"({"query":"garden"})");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["source"], "fulltext");

  // A wrong extension and three hidden folders. Checking the disk as well as the error shows that
  // the refusal comes before any file is made.
  for (const char* bad : {"x.txt", ".hidden/x.md", ".zedizedu/templates/t.md", ".keys/x.md"}) {
    const std::string err = w.error("create_note", Json{{"path", bad}}.dump());
    EXPECT_FALSE(err.empty()) << bad;
    EXPECT_FALSE(fs::exists(w.abs(bad))) << bad;
  }
  EXPECT_EQ(w.error("create_note", R"({"path":"x.txt"})"),
            "create_note only creates Markdown notes ending in .md, got \"x.txt\"");
  EXPECT_EQ(w.error("create_note", R"({"path":".hidden/x.md"})"),
            "create_note does not create notes inside hidden folders, got \".hidden/x.md\"");
}

TEST(VaultToolsInApp, SearchMergesTheIndexAndTheStore) {
  World w;
  // Found by both searches; only the store knows the ocean note's meaning.
  w.note("a.md", "rocket rocket rocket\n");
  w.note("b.md", "ocean waves\n");
  // The stored vector is the one for "rocket" although the text never uses the word, so the
  // full-text search cannot find this note.
  w.store->Upsert(w.abs("b.md").string(), "h", "fake", {{0, "", "b", 1, 1, vttest::wordVector("rocket")}});
  auto hits = w.json("search_notes", R"({"query":"rocket"})");
  // Two hits and not three: a.md, found by both searches, is merged into one entry.
  ASSERT_EQ(hits.size(), 2u) << hits.dump();
  EXPECT_GE(hits[0]["score"].get<double>(), hits[1]["score"].get<double>());
  std::map<std::string, std::string> source;
  for (const auto& h : hits) source[h["path"]] = h["source"];
  EXPECT_EQ(source.count(w.abs("a.md").string()), 1u);
  EXPECT_EQ(source[w.abs("b.md").string()], "semantic");

  // With the embedder failing, the semantic side drops out and b.md with it, while the tool still
  // answers with the full-text hit.
  w.embedderFails = true;
  hits = w.json("search_notes", R"({"query":"rocket"})");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["source"], "fulltext");

  // An empty store is not asked.
  World empty;
  // The `false` keeps this note out of the embedding store, though the index still finds it.
  empty.note("a.md", "rocket\n", false);
  EXPECT_EQ(empty.json("search_notes", R"({"query":"rocket"})").size(), 1u);
  EXPECT_EQ(empty.semanticCalls, 0);
  // A failing index fails the tool.
  ASSERT_TRUE(empty.open().closeSearchIndex());
  // Unlike a failed semantic search, a failed index is reported, so the caller does not take it
  // for a search without matches.
  EXPECT_FALSE(empty.call("search_notes", R"({"query":"rocket"})"));
}

}  // namespace
}  // namespace zz::app
