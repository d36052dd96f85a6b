/*
 * Drives a real SearchService over note files and an on-disk index in a test vault, and checks the
 * tag, JSON and path helpers on their own. The service tests share one pattern: put files in the
 * vault, tell the service about them, then compare what searches, tag lists or the index folder
 * show. The service reads a note when it is told about it, so a test changes the file first and
 * calls IndexNote or RemoveNote after. Reopening takes a new service: a closed one refuses to open
 * again, and a second one cannot open the folder while the first holds its lock.
 */
#include "internal/search/search.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/json.h"
#include "internal/search/testutil.h"
#include "internal/vault/note_walker.h"

namespace zz::search {
namespace {

using testing::kArmor;
using testing::SearchVaultTest;
using Names = std::vector<std::string>;

// Text is cut at commas once brackets and quotes are stripped, and empty pieces are dropped: "[a,
// 'b', , \"c\"]" gives a, b and c. The items of a real list are taken as they are, so "keep "
// keeps its trailing space. A boolean or an unusable value gives no tags rather than an error.
TEST(SearchExtractTagsTest, Values) {
  struct Case {
    FrontMatterValue value;
    std::vector<std::string> want;
  } cases[] = {
      {std::string("[a, 'b', , \"c\"]"), {"a", "b", "c"}},
      {std::string("[[x, y]]"), {"x", "y"}},
      {std::vector<std::string>{"keep ", "Whole"}, {"keep ", "Whole"}},
      {true, {}},
      {std::monostate{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extractTags({{"tags", c.value}}), c.want);
  // The key is matched with its case, so "Tags" is not read as "tags".
  EXPECT_TRUE(extractTags({{"Tags", std::string("x")}}).empty());
}

// The JSON type decides, not the look of the value: the text "true" stays text and only a JSON
// boolean becomes a bool. One item that is not text spoils the whole array, so ["a", 1] becomes
// monostate rather than a list holding just "a", while an empty array is still a list.
TEST(SearchExtractTagsTest, FromJsonValues) {
  struct Case {
    Json value;
    FrontMatterValue want;
  } cases[] = {
      {"true", std::string("true")},
      {true, true},
      {Json::array({"a", "b"}), std::vector<std::string>{"a", "b"}},
      {Json::array(), std::vector<std::string>{}},
      {Json::array({"a", 1}), std::monostate{}},
      {Json::object({{"k", "v"}}), std::monostate{}},
      {5, std::monostate{}},
  };
  for (const auto& c : cases) EXPECT_EQ(frontMatterValueFromJson(c.value), c.want) << c.value.dump();
}

// The two helpers disagree on backslashes. The name is cut at the last slash only, so "/v/a.b\c"
// is named "a.b\c"; the extension also treats a backslash as a separator, so the dot in "a.b" lies
// before it and the extension is empty. A leading dot counts as an extension dot, which makes
// ".hidden" its own extension.
TEST(SearchPathPartsTest, NameAndExtension) {
  struct Case {
    std::string path, name, ext;
  } cases[] = {
      {"/v/Notes/a.md", "a.md", ".md"},
      {"/v/dir.d/README", "README", ""},
      {"/v/C:\\v\\x.tar.MD", "C:\\v\\x.tar.MD", ".MD"},
      {"/v/a.b\\c", "a.b\\c", ""},
      {"/v/.hidden", ".hidden", ".hidden"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pathBaseName(c.path), c.name) << c.path;
    EXPECT_EQ(pathExtension(c.path), c.ext) << c.path;
  }
}

// Covers the life of a service: not yet open, open, closed for good.
TEST_F(SearchVaultTest, OperationsBeforeOpenAndAfterClose) {
  auto& s = service();
  for (auto r : {s.Search("x", 0), s.SearchByTag("x", 0), s.GetPinnedNotes()}) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrNotOpen));
  }
  EXPECT_FALSE(s.IndexNote(write("a.md", "x")));
  ASSERT_TRUE(s.Open());
  EXPECT_TRUE(s.servesOpenIndex(indexDir()));
  // The folder must be the index folder itself; the vault that contains it does not count.
  EXPECT_FALSE(s.servesOpenIndex(vault));
  ASSERT_TRUE(s.Close());
  EXPECT_FALSE(s.servesOpenIndex(indexDir()));
  auto again = s.Open();
  // After Close the two kinds of call fail differently: Open reports that the service is closed,
  // while a query reports only that no index is open.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "search service closed");
  EXPECT_EQ(s.ListTags().error().Message(), "search index not open");
}

TEST_F(SearchVaultTest, CreatesIndexWithMarkerAndReopens) {
  auto& s = opened();
  struct stat st {};
  ASSERT_EQ(::stat((indexDir() / kPurgeMarker).c_str(), &st), 0);
  // The mask leaves the permission bits alone, since st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  note("kept.md", "persistent words");
  ASSERT_TRUE(s.Close());
  svc.reset();
  // Folders named like these two are leftovers of an interrupted compaction or parallel build and
  // may hold note text, so opening must delete them. The history folder beside them belongs to
  // something else and must survive, which is why the check below compares the complete listing.
  write(".zedizedu/textindex.compact-1a2b/old", "stale plain text");
  write(".zedizedu/textindex.bulk-1a2b-0/x", "stale");
  write(".zedizedu/history/keep", "other feature");
  EXPECT_EQ(names(opened().Search("persistent", 0)), Names{"kept.md"});
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(vault / zz::vault::kMetaDirName)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"history", "textindex"}));
}

// An index folder without the purge marker may hold plain text from before notes were encrypted,
// so opening replaces the whole folder instead of reusing it. The tag query at the end shows that
// the new index is open and empty.
TEST_F(SearchVaultTest, UnmarkedIndexIsRebuilt) {
  fs::create_directories(indexDir());
  write(".zedizedu/textindex/old-plaintext", "secret");
  ASSERT_TRUE(service().Open());
  EXPECT_FALSE(fs::exists(indexDir() / "old-plaintext"));
  EXPECT_TRUE(fs::exists(indexDir() / kPurgeMarker));
  EXPECT_EQ(service().ListTags()->size(), 0u);
}

TEST_F(SearchVaultTest, CorruptIndexIsRebuilt) {
  opened();
  note("a.md", "before the crash");
  ASSERT_TRUE(svc->Close());
  svc.reset();
  // Opening for both reading and writing without truncation overwrites just the first 23 bytes and
  // leaves the rest of the file, so the index exists but cannot be read.
  std::fstream(indexDir() / "iamglass", std::ios::in | std::ios::out | std::ios::binary) << "garbage garbage garbage";
  auto& s = opened();
  EXPECT_TRUE(fs::exists(indexDir() / kPurgeMarker));
  // A rebuild starts empty: a.md is still in the vault but is not found until something indexes it
  // again.
  EXPECT_EQ(names(s.Search("crash", 0)), Names{});
  note("b.md", "after the crash");
  EXPECT_EQ(names(s.Search("crash", 0)), Names{"b.md"});
}

TEST_F(SearchVaultTest, UnmarkedIndexReachedThroughLinkIsNotDeleted) {
  // The link's target also ends in .zedizedu/textindex, so checking the last folder names of the
  // resolved path would not be enough to refuse it.
  fs::path elsewhere = vault / "other" / zz::vault::kMetaDirName / "textindex";
  fs::create_directories(elsewhere);
  write("other/.zedizedu/textindex/precious", "data");
  fs::create_directories(vault / zz::vault::kMetaDirName);
  fs::create_directory_symlink(elsewhere, indexDir());
  auto r = service().Open();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrRefuseRemoval));
  EXPECT_EQ(r.error().Message(),
            "refusing to remove a search index outside <vault>/.zedizedu/textindex: " + indexDir().string());
  // The refusal must come before any deletion: both the files behind the link and the link itself
  // are still there.
  EXPECT_TRUE(fs::exists(elsewhere / "precious"));
  EXPECT_TRUE(fs::is_symlink(indexDir()));
}

TEST_F(SearchVaultTest, LockedIndexFailsAfterTheWait) {
  opened();
  // Uses the same folder while the fixture's service still has it open, so the second one meets a
  // held lock.
  SearchService second(indexDir(), options());
  auto start = std::chrono::steady_clock::now();
  auto r = second.Open();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("DatabaseLockError"), std::string::npos) << r.error().Message();
  // A result of 0 from rfind with start 0 means the message begins with this text. The readable
  // explanation comes first and the engine's own error name is kept after it.
  EXPECT_EQ(r.error().Message().rfind("another running copy of the program holds the vault's search index: ", 0), 0u)
      << r.error().Message();
  // Open has to keep trying for the configured wait; failing at the first refusal would return
  // well before this bound.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(SearchVaultTest, LimitsAndNullResults) {
  auto& s = opened();
  // 520 matching notes are more than the largest limit tried, so each result size below is set by
  // the limit and not by a lack of hits.
  for (int i = 0; i < 520; ++i) write("many/n" + std::to_string(i) + ".md", "alpha beta");
  ASSERT_TRUE(s.IndexVault(vault.string()));
  struct Case {
    int limit;
    // Zero and negative limits both mean the default of 50.
    std::size_t want;
  } cases[] = {{0, 50}, {-5, 50}, {500, 500}, {7, 7}};
  for (const auto& c : cases) {
    EXPECT_EQ(s.Search("alpha", c.limit)->size(), c.want) << c.limit;
    EXPECT_EQ(s.SearchByTag("nope", c.limit)->size(), 0u);
  }
  // An empty hit list becomes null through the serializer declared in the header, while an empty
  // tag list keeps the usual [].
  EXPECT_EQ(DumpJson(Json(*s.Search("gamma", 0))), "null");
  EXPECT_EQ(DumpJson(Json(*s.ListTags())), "[]");
}

TEST_F(SearchVaultTest, TagsMatchExactlyAndCount) {
  auto& s = opened();
  note("a.md", "---\ntags: Work\n---\nnothing here");
  note("b.md", "---\ntags: [shared, zeta, alpha]\n---\nwork in the body");
  note("c.md", "---\ntags: @list shared\n---\nplain");
  note("work.md", "file name only");
  EXPECT_EQ(names(s.SearchByTag("Work", 0)), Names{"a.md"});
  EXPECT_EQ(names(s.SearchByTag("work", 0)), Names{});
  // Words in names and bodies ignore case but tags do not: "work" finds the body of b.md and the
  // name work.md, and leaves out a.md, whose only match is the tag "Work". Searching "Work" brings
  // all three.
  EXPECT_EQ(names(s.Search("work", 0)), (Names{"b.md", "work.md"}));
  EXPECT_EQ(names(s.Search("Work", 0)), (Names{"a.md", "b.md", "work.md"}));
  EXPECT_EQ(s.Search("Work", 0)->size(), 3u);

  auto tags = s.ListTags();
  ASSERT_TRUE(tags);
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& t : *tags) got.emplace_back(t.tag, t.count);
  // Tags are ordered by falling count, then by byte value, so "Work" comes before "alpha" because
  // capitals sort first.
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, std::int64_t>>{{"shared", 2}, {"Work", 1}, {"alpha", 1}, {"zeta", 1}}));
  EXPECT_EQ(DumpJson(Json((*tags)[0])), R"({"tag":"shared","count":2})");
}

TEST_F(SearchVaultTest, SearchResultRecords) {
  auto& s = opened();
  note("r.md", "---\ntags: t1, t2\npinned: true\n---\nsome <b>needle</b> text");
  note("tagonly.md", "---\ntags: needle\n---\nunrelated");
  note("needle.md", "unrelated body");
  auto r = s.Search("needle", 0);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  std::map<std::string, SearchResult> by;
  for (const auto& h : *r) by[h.name] = h;
  // The note's own markup is escaped while the marks around the hit are real tags, so the snippet
  // can be shown as HTML without the note's tags taking effect.
  EXPECT_EQ(by["r.md"].snippet, "some &lt;b&gt;<mark>needle</mark>&lt;/b&gt; text");
  EXPECT_EQ(by["r.md"].tags, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_TRUE(by["r.md"].pinned);
  // When the body has no match the snippet falls back to the matching tag, and for a match in the
  // name alone to the note's full path.
  EXPECT_EQ(by["tagonly.md"].snippet, "<mark>needle</mark>");
  EXPECT_EQ(by["needle.md"].snippet, (vault / "needle.md").string());
  EXPECT_GT(by["r.md"].score, 0);
  Json j = by["needle.md"];
  EXPECT_EQ(j["tags"], nullptr);
  // Collects the keys in the order they are written, so this fixes the order of the fields as well
  // as their names.
  EXPECT_EQ(std::vector<std::string>({"path", "name", "snippet", "score", "tags", "pinned"}), [&] {
    std::vector<std::string> k;
    for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
    return k;
  }());
  EXPECT_TRUE(s.SearchByTag("needle", 0)->at(0).snippet.empty());
}

// Words a reader sees inside longer ones are found as `rg -w` finds them.
TEST_F(SearchVaultTest, WordsInsideURLsAndKatakanaRuns) {
  auto& s = opened();
  note("url.md", "read https://docs.Example.com/guide/setup.html first");
  note("kana.md", "ハイパーリンクを開く");
  note("kana-short.md", "リンク");
  note("kana-apart.md", "リンゴとパンク");  // リン and ンク, never リンク
  struct Case {
    std::string query;
    Names want;
  } cases[] = {
      {"example", {"url.md"}},
      {"docs.example", {"url.md"}},
      {"example.com", {"url.md"}},
      {"setup", {"url.md"}},
      {"https", {"url.md"}},
      {"guide/setup", {"url.md"}},
      {"com.guide", {}},  // not neighbours in the text
      {"リンク", {"kana-short.md", "kana.md"}},
      {"ハイパー", {"kana.md"}},
  };
  for (const auto& c : cases) {
    Names got = names(s.Search(c.query, 0));
    // Only the set of hits matters here, so ranking is taken out of the comparison.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.query;
  }
  auto hits = s.Search("リンク", 0);
  ASSERT_TRUE(hits);
  for (const auto& h : *hits) {
    if (h.name == "kana.md") {
      // The mark covers just the matched part of the longer run, not the whole run.
      EXPECT_EQ(h.snippet, "ハイパー<mark>リンク</mark>を開く");
    }
  }
}

// Only the hits a page shows get their snippet; the others get the same
// snippet when asked for by path.
TEST_F(SearchVaultTest, SnippetsForTheFirstHitsAndOnRequest) {
  auto& s = opened();
  for (int i = 0; i < 5; ++i) note("n" + std::to_string(i) + ".md", "common word " + std::to_string(i));
  note("tagged.md", "---\ntags: common\n---\nother");
  auto all = s.Search("common", 0);
  // Asks for snippets on the first two hits only; the number of hits and their order must not
  // change.
  auto paged = s.Search("common", 0, 2);
  ASSERT_TRUE(all && paged);
  ASSERT_EQ(paged->size(), 6u);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < paged->size(); ++i) {
    EXPECT_EQ((*paged)[i].path, (*all)[i].path);
    EXPECT_EQ((*paged)[i].snippet.empty(), i >= 2) << i;
    paths.push_back((*paged)[i].path);
  }
  // A path the index does not hold still takes up a place in the answer, so six hits plus this one
  // give seven snippets and positions keep matching the request.
  paths.push_back((vault / "absent.md").string());
  auto snippets = s.Snippets("common", paths);
  ASSERT_TRUE(snippets);
  ASSERT_EQ(snippets->size(), 7u);
  for (std::size_t i = 0; i < all->size(); ++i) EXPECT_EQ((*snippets)[i], (*all)[i].snippet) << (*all)[i].path;
  EXPECT_EQ(snippets->back(), "");
}

TEST_F(SearchVaultTest, PinnedValues) {
  auto& s = opened();
  struct Case {
    // Only @true and the exact lower-case text true pin a note; other spellings and a list holding
    // true do not.
    std::string value;
    bool pinned;
  } cases[] = {{"@true", true}, {"true", true}, {"True", false}, {"yes", false}, {"@list true", false}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    note("p" + std::to_string(i) + ".md", "---\npinned: " + cases[i].value + "\n---\nbody");
  }
  auto pinned = s.GetPinnedNotes();
  ASSERT_TRUE(pinned);
  std::set<std::string> got;
  for (const auto& h : *pinned) {
    got.insert(h.name);
    EXPECT_TRUE(h.pinned);
    EXPECT_TRUE(h.snippet.empty());
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(got.count("p" + std::to_string(i) + ".md") == 1, cases[i].pinned) << cases[i].value;
  }
}

// The same through the vault's own front-matter reader, as the service is
// built by default.
TEST_F(SearchVaultTest, VaultFrontMatter) {
  auto opts = options();
  opts.parseFrontMatter = SearchOptions{}.parseFrontMatter;
  // The front-matter reader is fixed when the service is built, so the service is replaced before
  // it is opened.
  svc = std::make_unique<SearchService>(indexDir(), opts);
  auto& s = opened();
  struct Case {
    std::string block;
    bool pinned;
    std::vector<std::string> tags;
  } cases[] = {
      {"pinned: true", true, {}},
      {"pinned: \"true\"", true, {}},
      {"pinned: True", false, {}},
      {"pinned: yes", false, {}},
      {"tags: [a, 'b', , \"c\"]", false, {"a", "b", "c"}},
      {"tags:\n  - Work\n  - x y", false, {"Work", "x y"}},
      {"tags: one, two", false, {"one", "two"}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    note("v" + std::to_string(i) + ".md", "---\n" + cases[i].block + "\n---\nvaultbody");
  }
  auto hits = s.Search("vaultbody", 0);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), std::size(cases));
  for (const auto& h : *hits) {
    // Hits come in the order of the search, not of the cases, so the number in the name leads back
    // to the case: "v5.md" becomes "5.md", and stoul stops at the dot with 5.
    const Case& c = cases[std::stoul(h.name.substr(1))];
    EXPECT_EQ(h.pinned, c.pinned) << c.block;
    EXPECT_EQ(h.tags, c.tags) << c.block;
  }
  EXPECT_EQ(names(s.SearchByTag("Work", 0)), Names{"v5.md"});
}

TEST_F(SearchVaultTest, ContentFallsBackToWholeTextAndQueriesArePlainWords) {
  auto& s = opened();
  // Nothing follows the front matter, so the whole text is indexed instead of an empty body and
  // the word in the title can be found.
  note("fm.md", "---\ntitle: onlyfrontmatter\n---\n");
  note("c.md", "c is the letter here");
  note("b.md", "bravo begins with b*");
  note("plain.md", "words of no interest");
  EXPECT_EQ(names(s.Search("onlyfrontmatter", 0)), Names{"fm.md"});
  // No operators, wildcards or field prefixes: the words b and c, nothing else.
  EXPECT_EQ(names(s.Search("\"a\" AND b* NOT c", 0)), (Names{"b.md", "c.md"}));
  // The note does contain both words, with a space after the colon, yet this finds nothing: the
  // query is not read as a search in a title field.
  EXPECT_EQ(names(s.Search("title:onlyfrontmatter", 0)), Names{});
  EXPECT_EQ(names(s.Search("", 0)), Names{});
  // Words past the first KiB of the query are not searched.
  EXPECT_EQ(names(s.Search(std::string(1100, ' ') + "interest", 0)), Names{});
  EXPECT_EQ(names(s.Search("interest", 0)), Names{"plain.md"});
}

TEST_F(SearchVaultTest, LongPathsAndTags) {
  auto& s = opened();
  // The folders alone make 301 characters and the tag has 300. Both must still work as exact
  // lookups and come back whole, not shortened.
  std::string dir = std::string(150, 'd') + "/" + std::string(150, 'e');
  std::string tag(300, 'T');
  std::string p = note(dir + "/long.md", "---\ntags: " + tag + ", short\n---\nfarfetched");
  ASSERT_GT(p.size(), 300u);
  EXPECT_EQ(names(s.Search("farfetched", 0)), Names{"long.md"});
  EXPECT_EQ(names(s.SearchByTag(tag, 0)), Names{"long.md"});
  EXPECT_EQ(names(s.Search(tag, 0)), Names{"long.md"});
  auto tags = s.ListTags();
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->size(), 2u);
  EXPECT_EQ((*tags)[0].tag, tag);
  EXPECT_EQ(s.Search("farfetched", 0)->at(0).path, p);
  // Removal finds the document by its path, so a long path must lead to the same document it was
  // stored under.
  ASSERT_TRUE(s.RemoveNote(p));
  EXPECT_EQ(names(s.Search("farfetched", 0)), Names{});
}

TEST_F(SearchVaultTest, EncryptedNotesLiveInMemory) {
  auto& s = opened();
  write(".keys/private.key", "key");
  // What follows kArmor, front matter included, becomes searchable only once the note can be
  // decrypted.
  std::string p = note("secret.md", std::string(kArmor) + "---\ntags: hidden\n---\nclassified words");
  // Locked: found by its name only, in the in-memory index.
  EXPECT_EQ(names(s.Search("secret", 0)), Names{"secret.md"});
  EXPECT_EQ(names(s.Search("classified", 0)), Names{});
  EXPECT_TRUE(s.inMemoryIndexForTest(p));
  EXPECT_FALSE(s.inDiskIndexForTest(p));
  EXPECT_EQ(names(s.SearchExcludingEncrypted("secret", 0)), Names{});

  s.SetPassphrase("pw");
  // The document made while locked holds only the name, and setting the passphrase here is
  // followed by indexing the note again to bring in its text and tags.
  ASSERT_TRUE(s.IndexNote(p));
  note("open.md", "classified but plain");
  EXPECT_EQ(names(s.Search("classified", 0)), (Names{"open.md", "secret.md"}));
  // Each hit's snippet comes from its own index.
  auto both = s.Search("classified", 0);
  ASSERT_TRUE(both);
  for (const auto& h : *both) {
    EXPECT_EQ(h.snippet, h.name == "secret.md" ? "<mark>classified</mark> words" : "<mark>classified</mark> but plain");
  }
  // Takes away the plain note that shares the word, so that the search without encrypted notes
  // further down must come back empty.
  ASSERT_TRUE(s.RemoveNote((vault / "open.md").string()));
  EXPECT_EQ(names(s.SearchByTag("hidden", 0)), Names{"secret.md"});
  EXPECT_EQ(s.ListTags()->at(0).tag, "hidden");
  EXPECT_EQ(names(s.SearchExcludingEncrypted("classified", 0)), Names{});

  // Discarding drops the whole in-memory document, so even the name is no longer found.
  ASSERT_TRUE(s.DiscardEncrypted());
  EXPECT_EQ(names(s.Search("secret", 0)), Names{});
  EXPECT_FALSE(s.inMemoryIndexForTest(p));

  // Turning plain again moves it back to the on-disk index.
  ASSERT_TRUE(s.IndexNote(p));
  note("secret.md", "now plain words");
  EXPECT_TRUE(s.inDiskIndexForTest(p));
  EXPECT_FALSE(s.inMemoryIndexForTest(p));
}

// The process ends before the debounced compaction ran (here it is still an
// hour away when the service closes): the owed compaction is recorded on
// disk and done when the index is opened next.
TEST_F(SearchVaultTest, ACompactionOwedWhenTheProcessEndedIsDoneAtTheNextOpening) {
  // Looks at the raw bytes of each file rather than asking the index, because deleted text can
  // remain in free blocks that no query reaches.
  auto containsWord = [&](const std::string& word) {
    for (const auto& e : fs::recursive_directory_iterator(vault / zz::vault::kMetaDirName)) {
      if (!e.is_regular_file()) continue;
      std::ifstream f(e.path(), std::ios::binary);
      if (std::string((std::istreambuf_iterator<char>(f)), {}).find(word) != std::string::npos) return true;
    }
    return false;
  };
  SearchOptions slow = options();
  // With an hour's delay the background compaction cannot run during the test, so whatever happens
  // to the text is done by the next opening.
  slow.purgeDelay = std::chrono::hours(1);
  std::string p;
  {
    SearchService s(indexDir(), slow);
    s.SetVaultDir(vault);
    ASSERT_TRUE(s.Open());
    write(".keys/private.key", "key");
    p = write("diary.md", "the quixotically unique phrase");
    ASSERT_TRUE(s.IndexNote(p));
    ASSERT_TRUE(s.IndexNote(write("other.md", "stays searchable")));
    // The file has to be encrypted before the removal: a compaction is owed for a note that turned
    // encrypted, and the marker must already exist when RemoveNote returns.
    write("diary.md", std::string(kArmor) + "ciphertext");
    ASSERT_TRUE(s.RemoveNote(p));
    EXPECT_TRUE(fs::exists(indexDir() / kPurgeOwedMarker));
    ASSERT_TRUE(s.Close());
  }
  ASSERT_TRUE(containsWord("quixotically"));  // the free blocks still hold it
  auto& s = opened();
  // Checked at once with no waiting, so the owed compaction has to finish inside Open and not in
  // the background.
  EXPECT_FALSE(containsWord("quixotically"));
  EXPECT_FALSE(fs::exists(indexDir() / kPurgeOwedMarker));
  EXPECT_EQ(names(s.Search("searchable", 0)), Names{"other.md"});
  EXPECT_EQ(names(s.Search("quixotically", 0)), Names{});
}

TEST_F(SearchVaultTest, EncryptedNoteWithoutKeyFileIsIndexedByName) {
  auto& s = opened();
  s.SetPassphrase("pw");
  note("k.md", std::string(kArmor) + "inner text");
  EXPECT_EQ(names(s.Search("k.md", 0)), Names{"k.md"});
  EXPECT_EQ(names(s.Search("inner", 0)), Names{});
  // Without a private key file the passphrase is of no use, so decryption is not even tried and
  // the note falls back to its name.
  EXPECT_EQ(keys->decrypts, 0);
}

// The plain text of a note that became encrypted must leave the on-disk
// index's files, not only its live documents.
TEST_F(SearchVaultTest, EncryptingCompactsPlainTextAway) {
  // The compaction may be removing folders meanwhile: a listing that fails
  // counts as "still there", so the caller looks again.
  auto containsWord = [&](const std::string& word) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(vault / zz::vault::kMetaDirName, ec), end; it != end; it.increment(ec)) {
      if (ec) return true;
      if (!it->is_regular_file(ec)) continue;
      std::ifstream f(it->path(), std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(f)), {});
      if (data.find(word) != std::string::npos) return true;
    }
    // A failed listing turns the iterator into the end one and so leaves the loop; the error is
    // then seen here and counts as "still there".
    return bool(ec);
  };
  // Either the encrypted note is indexed again, or it is removed from the
  // index once encrypted; either way the compaction follows on its own.
  for (bool reindex : {true, false}) {
    SCOPED_TRACE(reindex);
    // The service goes before its folder is deleted, so no open index or pending compaction is
    // working on files that disappear.
    svc.reset();
    fs::remove_all(vault / zz::vault::kMetaDirName);
    auto& s = opened();
    write(".keys/private.key", "key");
    std::string p = note("diary.md", "the quixotically unique phrase");
    note("other.md", "stays searchable");
    // Shows that the word is readable in the files to begin with; without this its absence later
    // would prove nothing.
    ASSERT_TRUE(containsWord("quixotically"));
    write("diary.md", std::string(kArmor) + "ciphertext");
    ASSERT_TRUE(reindex ? s.IndexNote(p) : s.RemoveNote(p));
    // Done once the old folder is gone too, not merely once a listing
    // happened to miss it during the swap.
    auto onlyTheIndex = [&] {
      std::error_code ec;
      std::set<std::string> names;
      for (fs::directory_iterator it(vault / zz::vault::kMetaDirName, ec), end; !ec && it != end; it.increment(ec)) {
        names.insert(it->path().filename().string());
      }
      return !ec && names == std::set<std::string>{"textindex"};
    };
    // Waits at most about five seconds, 500 rounds of 10 ms, for both conditions. Running out of
    // time does not fail here; the checks below do that.
    for (int i = 0; i < 500 && (containsWord("quixotically") || !onlyTheIndex()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(containsWord("quixotically"));
    EXPECT_EQ(names(s.Search("searchable", 0)), Names{"other.md"});
    EXPECT_TRUE(fs::exists(indexDir() / kPurgeMarker));
    // Indexing the encrypted note again moves it to the in-memory index, while removing it leaves
    // it in neither.
    EXPECT_EQ(s.inMemoryIndexForTest(p), reindex);
    // The index is still writable after the swap.
    note("later.md", "added after compaction");
    EXPECT_EQ(names(s.Search("compaction", 0)), Names{"later.md"});
    std::set<std::string> entries;
    for (const auto& e : fs::directory_iterator(vault / zz::vault::kMetaDirName)) entries.insert(e.path().filename().string());
    EXPECT_EQ(entries, std::set<std::string>{"textindex"});
  }
}

TEST_F(SearchVaultTest, LinksAndPipesAreNotIndexed) {
  auto& s = opened();
  // The file sits beside the vault and its path begins with the vault's own path, so a bare text
  // prefix check would take it for a note inside.
  fs::path outside = vault.string() + "-outside.md";
  std::ofstream(outside) << "outside secret";
  std::string link = (vault / "link.md").string();
  // The same path is first indexed as a real file, so that refusing the link must also drop the
  // old document; otherwise its words would still be found.
  std::string p = note("link.md", "plain once");
  fs::remove(link);
  fs::create_symlink(outside, link);
  auto r = s.IndexNote(link);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrNotRegularNote));
  EXPECT_EQ(names(s.Search("plain", 0)), Names{});
  EXPECT_EQ(names(s.Search("outside", 0)), Names{});
  // A real file reached through a linked folder lies outside the vault.
  fs::create_directory_symlink(fs::temp_directory_path(), vault / "tmplink");
  std::ofstream(fs::temp_directory_path() / "zz-search-linked.md") << "outside";
  // Here the last element is a regular file and only a folder above it is a link, so the check has
  // to resolve the whole path and not just look at the file.
  EXPECT_FALSE(s.IndexNote((vault / "tmplink" / "zz-search-linked.md").string()));
  // These two files lie outside the vault folder, so the test deletes them itself.
  fs::remove(fs::temp_directory_path() / "zz-search-linked.md");
  fs::remove(outside);
  // A pipe named like a note is refused at once rather than waited on for a
  // writer with the index locked.
  ASSERT_EQ(::mkfifo((vault / "pipe.md").c_str(), 0600), 0);
  r = s.IndexNote((vault / "pipe.md").string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrNotRegularNote));
}

}  // namespace
}  // namespace zz::search
