/*
 * Calls the clipper's folder, tag, search, suggestion and open handlers directly as functions,
 * with no server between, against real files in a temporary vault. The fixture builds a config
 * whose callbacks stand in for the application: they give the vault path, read notes, record
 * opened paths and list tags. Tests lay out files first, then call a handler and check its status
 * and JSON body. Several tests swap a callback in env->cfg midway, which works because the
 * handlers consult the config at call time.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/digest.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "internal/clipper/folders.h"
#include "internal/clipper/routes.h"

namespace {

using namespace zz::clipper;
using zz::base::testing::TempDir;
namespace fs = std::filesystem;

constexpr std::string_view kArmor = "-----BEGIN PGP MESSAGE-----\n";

// The callbacks held by env capture this and use vault and opened, so env is declared last:
// members are destroyed in reverse order, and the callbacks go before what they refer to.
struct ReadRoutes : ::testing::Test {
  TempDir vault;
  std::vector<fs::path> opened;
  std::unique_ptr<RouteEnv> env;

  ReadRoutes() {
    ServerConfig cfg;
    cfg.VaultPath = [this] { return vault.path().string(); };
    // Reads as the application does while the vault is unlocked: an armored
    // note comes back decrypted.
    cfg.ReadNote = [](const fs::path& p) -> zz::Result<std::string> {
      auto text = TRY(zz::base::readWholeFile(p));
      // The marker words make a forbidden read visible: if a handler reads an armored note through
      // this callback, a search for "secret" finds it.
      if (text.starts_with(kArmor)) return "decrypted secret " + text.substr(kArmor.size());
      return text;
    };
    cfg.OpenNote = [this](const fs::path& p) -> zz::Result<> {
      opened.push_back(p);
      return {};
    };
    cfg.ListVaultTags = [](const std::string&) -> zz::Result<std::vector<std::string>> {
      return std::vector<std::string>{"a", "b"};
    };
    env = std::make_unique<RouteEnv>(std::move(cfg));
  }
  // Creates missing parent folders and replaces an existing file's text. The stream is a
  // temporary, so the file is flushed and closed before the call returns.
  void note(const std::string& rel, std::string_view text = "") {
    fs::create_directories((vault / rel).parent_path());
    std::ofstream(vault / rel) << text;
  }
  LoopbackRequest get(std::vector<std::pair<std::string, std::string>> query = {}) {
    LoopbackRequest r;
    r.method = "GET";
    r.query.pairs = std::move(query);
    return r;
  }
  static nlohmann::json body(const LoopbackReply& r) { return nlohmann::json::parse(r.body); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    const auto folders = ListVaultZedizedus(vault.path().string()).value();
    for (const auto& f : folders) out.push_back(f.Name);
    return out;
  }
  // An empty limit sends no limit parameter at all, rather than one with an empty value. Returns
  // the hit titles in the order of the reply.
  std::vector<std::string> search(const std::string& q, std::string limit = "") {
    std::vector<std::pair<std::string, std::string>> query{{"q", q}};
    if (!limit.empty()) query.emplace_back("limit", limit);
    auto r = handleSearchNotes(*env, get(query));
    EXPECT_EQ(r.status, 200);
    std::vector<std::string> out;
    // Copied into a named value first: looping straight over body(r)["results"] would refer into a
    // temporary that, before C++23, is destroyed before the loop runs.
    const auto results = body(r)["results"];
    for (const auto& hit : results) out.push_back(hit["title"].get<std::string>());
    return out;
  }
};

TEST_F(ReadRoutes, FoldersAreListedDefaultFirstThenInByteOrderWithoutHiddenOrAttachmentFolders) {
  for (const char* d : {"B", "a", "Clippings", ".git/objects", "Attachments/x", "Notes/attachments/deep",
                        "Notes/attachments2"}) {
    fs::create_directories(vault / d);
  }
  // A link to a folder is never walked, even to one inside the vault.
  fs::create_directories(vault / "real");
  fs::create_directory_symlink(vault / "real", vault / "Linked");
  // Byte order puts capitals before small letters, so "Notes" (N is 0x4E) precedes "a" (0x61),
  // while "Clippings" leads although "B" sorts before it. "attachments2" stays because only the
  // whole folder name is matched, in either case.
  EXPECT_EQ(names(), (std::vector<std::string>{"Clippings", "B", "Notes", "Notes/attachments2", "a", "real"}));

  auto r = handleListZedizedus(*env, get());
  ASSERT_EQ(r.status, 200);
  // Position 0 pins the start of the raw body, including the order of the keys, which a comparison
  // of parsed JSON would not notice.
  EXPECT_EQ(r.body.find(R"({"zedizedus":[{"encrypted":false,"id":")"), 0u) << r.body;
}

TEST_F(ReadRoutes, OneFolderIDForEveryWritingOfItsPath) {
  const std::string id = ZedizeduOpaqueID("Projects/Web");
  EXPECT_EQ(id, zz::base::Sha256Hex("zariva-zedizedu-folder:Projects/Web"));
  for (const char* p : {" Projects//Web/ ", "Projects\\Web", "./Projects/Web", "Projects/x/../Web"}) {
    EXPECT_EQ(ZedizeduOpaqueID(p), id) << p;
  }
  // Notes and folders hash the same path to different IDs, so one cannot pass for the other.
  EXPECT_NE(NoteOpaqueID("Projects/Web"), id);
}

TEST_F(ReadRoutes, SelectionMatchesIDsExactlyAndDefaultsToTheClipFolder) {
  fs::create_directories(vault / "Projects/Web");
  const std::string v = vault.path().string();
  // The default is returned even though no such folder was created here.
  EXPECT_EQ(ResolveZedizeduSelection(v, "").value().rel, "Clippings");
  // Spaces around an ID are ignored, but its letter case is not: the upper-case form below is
  // refused.
  EXPECT_EQ(ResolveZedizeduSelection(v, " " + ZedizeduOpaqueID("Projects/Web") + " ").value().rel, "Projects/Web");
  std::string upper = ZedizeduOpaqueID("Projects/Web");
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto bad = ResolveZedizeduSelection(v, upper);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(zz::ingest::ErrPathOutsideVault));
}

TEST_F(ReadRoutes, SuggestionScoresNameTokensAndAtMostTenTitles) {
  const std::vector<std::string> query = suggestTokens("quick recipes");
  EXPECT_EQ(query, (std::vector<std::string>{"quick", "recipes"}));
  EXPECT_TRUE(suggestTokens("AI to ML").empty());
  // Non-ASCII letters split words, leaving "caf" and "bung"; two-letter words, as in the line
  // above, are dropped.
  EXPECT_EQ(suggestTokens("Café-Übung 123"), (std::vector<std::string>{"caf", "bung", "123"}));
  // 3 for "recipes" in the folder name, 1 for "quick" in the first title. "recipesbook" adds
  // nothing, since whole tokens are compared.
  EXPECT_EQ(suggestScore(query, "Kitchen/Recipes", {"Quick soup", "recipesbook", "Other"}), 3 + 1);
  std::vector<std::string> many(12, "quick one");
  EXPECT_EQ(suggestScore(query, "Kitchen/Recipes", many), 3 + 10);

  for (int i = 0; i < 3; ++i) note("Kitchen/Recipes/Quick " + std::to_string(i) + ".md");
  note("Kitchen/Recipes/Readme.MD");
  note("Alpha/quick.md");
  note("Beta/quick.md");
  note("Gamma/quick.md");
  note("Secret/.encrypted");
  note("Secret/quick recipes.md");
  // The first "text" counts; were the last one used, no folder would match.
  auto r = handleSuggestZedizedus(*env, get({{"text", "quick recipes"}, {"text", "ignored"}}));
  ASSERT_EQ(r.status, 200);
  const auto s = body(r)["suggestions"];
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0]["name"], "Kitchen/Recipes");
  // 3 for the folder name plus 1 for each of the three "Quick" notes.
  EXPECT_EQ(s[0]["score"], 6);
  EXPECT_EQ(s[1]["name"], "Alpha");  // equal scores in name order, Gamma cut
  EXPECT_EQ(s[2]["name"], "Beta");
  EXPECT_EQ(handleSuggestZedizedus(*env, get({{"text", "AI to ML"}})).status, 400);
}

TEST_F(ReadRoutes, SearchRanksTitlesFirstAndHonoursItsLimit) {
  // Matches "art" only through its text, so it ranks below the title match although folder A sorts
  // before B.
  note("A/Notes on cars.md", "smart engines");
  note("B/Smart cities.md", "");
  note("B/Readme.MD", "smart");
  note("B/attachments/Smart hidden.md", "");
  EXPECT_EQ(search("ART"), (std::vector<std::string>{"Smart cities", "Notes on cars"}));
  EXPECT_EQ(search(" art ", "1"), (std::vector<std::string>{"Smart cities"}));

  // Thirty matches exceed both the default of 5 and the cap of 20 checked below.
  for (int i = 0; i < 30; ++i) note("C/hit " + std::to_string(100 + i) + ".md");
  for (const std::string limit : {"0", "-3", "abc", ""}) EXPECT_EQ(search("hit", limit).size(), 5u) << limit;
  EXPECT_EQ(search("hit", "50").size(), 20u);
  // The first of repeated keys counts.
  auto r = handleSearchNotes(*env, get({{"q", "cities"}, {"q", "hit"}}));
  EXPECT_EQ(body(r)["results"].size(), 1u);
  EXPECT_EQ(handleSearchNotes(*env, get({{"q", "  "}})).status, 400);
}

TEST_F(ReadRoutes, SearchNeverReadsEncryptedTextOrLinks) {
  // A folder holding an armored note counts as encrypted and is never
  // scanned; a note that becomes armored after the listing (here, while an
  // earlier note is read) is still found only by its title.
  note("Sealed/Old.md", std::string(kArmor) + "wA0DAAAA\n");
  note("Plain/Another.md", "x");
  note("Plain/Diary.md", "plain at first");
  // The init capture copies the old callback before the assignment replaces it, so the wrapper
  // calls the original and not itself.
  env->cfg.ReadNote = [this, read = env->cfg.ReadNote](const fs::path& p) {
    if (p.filename() == "Another.md") std::ofstream(vault / "Plain/Diary.md") << kArmor << "wA0DAAAA\n";
    return read(p);
  };
  EXPECT_TRUE(search("secret").empty());
  // Makes the note plain again, since the search above left it armored and its folder would now
  // count as encrypted. Reading Another.md armors it once more during the next search.
  note("Plain/Diary.md", "plain at first");
  EXPECT_EQ(search("diary"), (std::vector<std::string>{"Diary"}));
  EXPECT_TRUE(search("old").empty());

  TempDir elsewhere;
  std::ofstream(elsewhere / "x.md") << "leaked password";
  fs::create_symlink(elsewhere / "x.md", vault / "Plain/link.md");
  EXPECT_TRUE(search("leaked").empty());
  EXPECT_TRUE(search("link").empty());
}

TEST_F(ReadRoutes, OpenNoteFindsPlainNotesByID) {
  note("Plain/One.md", "x");
  note("Locked/.encrypted");
  note("Locked/Two.md", "x");
  auto open = [&](const std::string& body) {
    LoopbackRequest r;
    r.method = "POST";
    r.body = body;
    return handleOpenNote(*env, r).status;
  };
  std::string id = NoteOpaqueID("Plain/One.md");
  for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Unlike the folder selection, opening a note accepts its ID in upper case and with spaces
  // around it.
  EXPECT_EQ(open(R"({"id":" )" + id + R"( "})"), 204);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], vault / "Plain/One.md");
  EXPECT_EQ(open(R"({"id":")" + NoteOpaqueID("Locked/Two.md") + R"("})"), 404);
  EXPECT_EQ(open(R"({"id":""})"), 400);
  EXPECT_EQ(open(R"({"id":5})"), 400);
  EXPECT_EQ(open("not json"), 400);
  // With no callback set, even a valid ID gets 501.
  env->cfg.OpenNote = nullptr;
  EXPECT_EQ(open(R"({"id":")" + NoteOpaqueID("Plain/One.md") + R"("})"), 501);
}

TEST_F(ReadRoutes, EveryRouteAnswers423WithoutAVaultAndTagsComeFromTheCallback) {
  auto r = handleListTags(*env, get());
  EXPECT_EQ(r.body, R"({"tags":["a","b"]})");
  // A failing callback gives an empty tag list, not an error body.
  env->cfg.ListVaultTags = [](const std::string&) -> zz::Result<std::vector<std::string>> { return zz::Error("x"); };
  EXPECT_EQ(handleListTags(*env, get()).body, R"({"tags":[]})");
  // A path of nothing but white space counts as no vault. The requests below carry usable
  // parameters, so 423 is not masked by a 400.
  env->cfg.VaultPath = [] { return std::string(" "); };
  LoopbackRequest post;
  post.body = R"({"id":"x"})";
  for (int status : {handleListZedizedus(*env, get()).status, handleListTags(*env, get()).status,
                     handleSearchNotes(*env, get({{"q", "x"}})).status,
                     handleSuggestZedizedus(*env, get({{"text", "xyz"}})).status, handleOpenNote(*env, post).status}) {
    EXPECT_EQ(status, 423);
  }
}

}  // namespace
