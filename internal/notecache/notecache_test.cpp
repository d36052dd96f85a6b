// The Google Docs note cache: pseudo-paths, refreshes over a scripted lister
// and fetcher, and the bytes of its file.
#include "internal/notecache/notecache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "base/testing/temp_dir.h"
#include "base/timefmt.h"
#include "internal/vault/note_walker.h"

namespace zz::notecache {
namespace {

TEST(DocPaths, FileIdsAndSegments) {
  struct Case {
    std::string path, id;
    bool doc;
  };
  const std::vector<Case> cases = {
      {"gdoc://abc/My notes", "abc", true}, {"gdoc://abc", "abc", true}, {"gdoc://", "", true},
      {"/vault/notes/a.md", "", false},     {"GDOC://abc/x", "", false}, {"gdoc://abc/a/b", "abc", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(googleDocFileID(c.path), c.id) << c.path;
    EXPECT_EQ(isGoogleDocPath(c.path), c.doc) << c.path;
  }
  EXPECT_EQ(sanitizeDocPathSegment(" a/b "), "a-b");
  EXPECT_EQ(sanitizeDocPathSegment("   "), "Untitled");
  EXPECT_EQ(sanitizeDocPathSegment(""), "Untitled");
  EXPECT_EQ(docPath("abc", " Plans/2026 "), "gdoc://abc/Plans-2026");
}

// A Drive that lists what the test sets and answers exports from a map;
// an id in `failing` fails.
struct FakeDrive : DocLister, DocContentFetcher {
  std::vector<ListedDoc> docs;
  std::map<std::string, std::string> text;
  std::set<std::string> failing;
  bool listingFails = false;
  std::vector<std::string> fetched;
  // Guards fetched and text, since a refresh may run several exports at once.
  std::mutex mu;

  Result<std::vector<ListedDoc>> ListDocs(const Context&, const std::string& folderId) override {
    EXPECT_EQ(folderId, "");
    if (listingFails) return Error("google docs: listing failed");
    return docs;
  }
  Result<std::string> ExportFileAsPlainText(const Context&, const std::string& id) override {
    std::lock_guard lk(mu);
    fetched.push_back(id);
    if (failing.count(id)) return Error("google drive: export failed");
    // An id that is not in text yields an empty string, because operator[] inserts one. That
    // insertion also needs mu.
    return text[id];
  }
  // Returns the ids exported since the last call and forgets them, so each refresh can be checked
  // alone. Sorting removes the chance order of the parallel fetches.
  std::vector<std::string> takeFetched() {
    std::lock_guard lk(mu);
    std::vector<std::string> out = fetched;
    fetched.clear();
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Binary mode gives the bytes unchanged for exact comparison. A file that can't be opened reads as
// an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One FakeDrive plays both lister and fetcher. The fixture doesn't create the folders above the
// file, so the first save has to.
struct Cache : ::testing::Test {
  base::testing::TempDir dir;
  fs::path file = dir.path() / "vault" / zz::vault::kMetaDirName / "docscache.json";
  NoteCache cache{file};
  FakeDrive drive;
  Context ctx = Context::Background();
  Result<> refresh() { return cache.Refresh(ctx, drive, drive); }
};

// The first refresh starts from an empty cache and fetches all three Docs; the second mixes a
// rename, a new time and an empty time in one listing.
TEST_F(Cache, RefreshFetchesOnlyNewAndChangedDocs) {
  drive.docs = {{"b", "Beta", "2026-01-02T00:00:00Z"}, {"a", "Alpha", "2026-01-01T00:00:00Z"}, {"e", "Empty", ""}};
  drive.text = {{"a", "alpha text"}, {"b", "beta text"}, {"e", "e1"}};
  ASSERT_TRUE(refresh());
  EXPECT_EQ(drive.takeFetched(), (std::vector<std::string>{"a", "b", "e"}));
  // The title part is ignored: the id "a" alone finds the text.
  EXPECT_EQ(cache.Content("gdoc://a/anything"), "alpha text");

  // Unchanged: not fetched; renamed without a new time: new title, old text;
  // an empty modified time: fetched every time; a changed time: fetched.
  drive.docs = {
      {"b", "Beta renamed", "2026-01-02T00:00:00Z"}, {"a", "Alpha", "2026-01-05T00:00:00Z"}, {"e", "Empty", ""}};
  drive.text = {{"a", "alpha 2"}, {"b", "never read"}, {"e", "e2"}};
  ASSERT_TRUE(refresh());
  EXPECT_EQ(drive.takeFetched(), (std::vector<std::string>{"a", "e"}));
  auto paths = cache.Paths();
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"gdoc://a/Alpha", "gdoc://b/Beta renamed", "gdoc://e/Empty"}));
  EXPECT_EQ(cache.Content("gdoc://b/Beta renamed"), "beta text");
  EXPECT_EQ(cache.Content("gdoc://a/Alpha"), "alpha 2");
  EXPECT_EQ(cache.Content("gdoc://e/Empty"), "e2");
  EXPECT_EQ(cache.Content("gdoc://zzz/x"), std::nullopt);
  EXPECT_EQ(cache.Content("gdoc://"), std::nullopt);
}

// Goes through a failed first fetch, a failed update, a failed listing and an empty listing, each
// building on the state the one before left.
TEST_F(Cache, FailuresKeepWhatWasCached) {
  drive.docs = {{"a", "A", "t1"}, {"b", "B", "t1"}};
  drive.text = {{"a", "a1"}, {"b", "b1"}};
  drive.failing = {"b"};
  ASSERT_TRUE(refresh());
  // b was not cached before, so its failed export leaves no record, yet the refresh itself
  // succeeds.
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.Content("gdoc://b/B"), std::nullopt);

  drive.failing = {"a"};
  drive.docs = {{"a", "A", "t2"}, {"b", "B", "t1"}};
  ASSERT_TRUE(refresh());
  // a is listed with t2 but its export failed, so the text from t1 stays, while b is exported for
  // the first time and comes in.
  EXPECT_EQ(cache.Content("gdoc://a/A"), "a1");
  EXPECT_EQ(cache.Content("gdoc://b/B"), "b1");
  // Still fetched next time, since its stored time is the old one.
  drive.failing.clear();
  drive.text["a"] = "a2";
  ASSERT_TRUE(refresh());
  EXPECT_EQ(cache.Content("gdoc://a/A"), "a2");

  // The file's bytes are compared as well as the map, because a refresh that stops at the listing
  // must not write.
  const std::string before = readFile(file);
  drive.listingFails = true;
  auto failed = refresh();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "google docs: listing failed");
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(readFile(file), before);

  drive.listingFails = false;
  // An empty listing that succeeds differs from a failed one: it drops both records and writes the
  // short form "[]".
  drive.docs.clear();
  ASSERT_TRUE(refresh());
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(readFile(file), "[]");
}

TEST_F(Cache, TheFileIsSortedIndentedAndPrivate) {
  // The listing gives z9 first, but the map orders ids by byte value, and "A" (0x41) comes before
  // "z" (0x7a).
  drive.docs = {{"z9", "Zed \"quoted\"", "2026-02-01T10:00:00Z"}, {"A1", "Ann/notes", "2026-02-01T09:00:00Z"}};
  drive.text = {{"z9", "line 1\nline 2\t\x01"}, {"A1", "caf\xc3\xa9"}};
  ASSERT_TRUE(refresh());
  // Quotes, the newline, the tab and the control byte are escaped, while the UTF-8 bytes of the
  // accented letter and the slash in the title go out as they are.
  EXPECT_EQ(readFile(file),
            "[\n"
            "  {\n"
            "    \"fileId\": \"A1\",\n"
            "    \"title\": \"Ann/notes\",\n"
            "    \"content\": \"caf\xc3\xa9\",\n"
            "    \"modifiedTime\": \"2026-02-01T09:00:00Z\"\n"
            "  },\n"
            "  {\n"
            "    \"fileId\": \"z9\",\n"
            "    \"title\": \"Zed \\\"quoted\\\"\",\n"
            "    \"content\": \"line 1\\nline 2\\t\\u0001\",\n"
            "    \"modifiedTime\": \"2026-02-01T10:00:00Z\"\n"
            "  }\n"
            "]");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second cache on the same file shows that decoding undoes the escapes. The slash in the title
  // turns into "-" only when Paths builds the segment.
  NoteCache again(file);
  ASSERT_TRUE(again.Load());
  EXPECT_EQ(again.Content("gdoc://z9/x"), "line 1\nline 2\t\x01");
  EXPECT_EQ(again.Content("gdoc://A1/x"), "caf\xc3\xa9");
  auto paths = again.Paths();
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"gdoc://A1/Ann-notes", "gdoc://z9/Zed \"quoted\""}));
}

TEST_F(Cache, LoadKeepsTheCacheOnADamagedFile) {
  NoteCache missing(dir.path() / "none.json");
  EXPECT_TRUE(missing.Load());
  EXPECT_EQ(missing.size(), 0u);

  fs::create_directories(file.parent_path());
  // Both records have the id "a", so the second replaces the first. Its null time and the unknown
  // field "extra" are accepted.
  std::ofstream(file) << R"([{"fileId":"a","title":"A","content":"one","modifiedTime":"t"},)"
                      << R"({"fileId":"a","title":"A2","content":"two","modifiedTime":null,"extra":[1]}])";
  ASSERT_TRUE(cache.Load());
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.Content("gdoc://a"), "two");
  // In turn: unfinished JSON, an object instead of an array, an element that is not an object, a
  // number as id, and more text after the first value.
  for (const char* bad : {"{", "{}", "[1]", R"([{"fileId":3}])", "[] []"}) {
    // The temporary stream closes at the end of the statement, so Load sees the whole text.
    std::ofstream(file, std::ios::trunc) << bad;
    EXPECT_FALSE(cache.Load()) << bad;
    EXPECT_EQ(cache.Content("gdoc://a"), "two") << bad;
  }
}

TEST_F(Cache, ModifiedSinceIsStrictAndSkipsUnreadableTimes) {
  // 11:00 at +01:00 is 10:00 UTC, so b falls exactly on the limit and is left out like a. c is one
  // second later and matches, d doesn't parse, and e is an hour too early.
  drive.docs = {{"a", "A", "2026-03-01T10:00:00Z"},
                {"b", "B", "2026-03-01T11:00:00+01:00"},
                {"c", "C", "2026-03-01T10:00:01Z"},
                {"d", "D", "yesterday"},
                {"e", "E", "2026-03-01T09:00:00Z"}};
  ASSERT_TRUE(refresh());
  auto since = base::ParseRFC3339("2026-03-01T10:00:00Z");
  ASSERT_TRUE(since);
  std::vector<std::string> ids;
  for (const auto& d : cache.ModifiedSince(*since)) ids.push_back(d.FileID);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace zz::notecache
