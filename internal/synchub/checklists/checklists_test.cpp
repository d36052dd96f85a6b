/*
 * Exercises the merging of desired items into checklist notes, the reading of a note's items, the
 * key storage and the atomic file writes. The merge cases compare the whole resulting text
 * together with the added and updated counts, so a stray change to an unrelated line fails too.
 * The write tests work in temporary folders and look at what is left on disk afterwards. Two of
 * them swap the folder flush function, and they put the earlier one back before their first
 * assertion, because a failed ASSERT leaves the test at once and would leave the replacement
 * active for later tests.
 */
#include "internal/synchub/checklists/checklists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "base/fs.h"
#include "base/testing/temp_dir.h"

namespace zz::synchub::checklists {
namespace {

// The index is a filler 0, since merging finds its line by the title's key and not by position.
Item want(std::string title, bool done = false) { return Item{0, std::move(title), done}; }

TEST(ApplyDesired, Cases) {
  struct Case {
    const char* name;
    std::string note;
    std::vector<Item> desired;
    // Reaches the output only when the note is empty: a note of front matter alone ignores "Head",
    // and the blank heading "  " falls back to "# Synced Tasks".
    std::string heading;
    std::string out;
    // One line can count in both. On "# T", "Task" is appended as an open line (added 1), then
    // "task" with a tick finds that new line by its key and changes mark and wording (updated 1),
    // leaving a single "- [x] task".
    int added, updated;
  } cases[] = {
      {"empty note gets the heading", "", {want("Buy milk")}, "Jira Issues", "# Jira Issues\n\n- [ ] Buy milk\n", 1,
       0},
      {"empty note, nothing desired, default heading", "", {}, "  ", "# Synced Tasks\n", 0, 0},
      {"a note of line breaks only is empty", "\r\n\n\n", {}, "H", "# H\n", 0, 0},
      {"front matter lines are not items",
       "---\n- [ ] Buy milk\n---\n- [ ] Buy milk\n",
       {want("Buy milk", true)},
       "",
       "---\n- [ ] Buy milk\n---\n- [x] Buy milk\n",
       0,
       1},
      {"front matter closed by ...", "---\n- [ ] a\n...\n", {want("a")}, "", "---\n- [ ] a\n...\n- [ ] a\n", 1, 0},
      {"unclosed front matter: every line is examined",
       "---\n- [ ] Buy milk\n",
       {want("Buy milk", true)},
       "",
       "---\n- [x] Buy milk\n",
       0,
       1},
      {"front matter only: no heading, lines follow it",
       "---\ntitle: x\n---\n",
       {want("a")},
       "Head",
       "---\ntitle: x\n---\n- [ ] a\n",
       1,
       0},
      {"indented star, upper-case mark, extra spaces",
       "  *   [X]   Done thing  \n",
       {want("Done thing")},
       "",
       "  *   [ ]   Done thing\n",
       0,
       1},
      {"other case and doubled spaces: same key, new wording",
       "- [ ] buy  MILK\n",
       {want("Buy milk")},
       "",
       "- [ ] Buy milk\n",
       0,
       1},
      {"agreeing line counts nothing, upper-case X kept", "- [X] Buy milk\n", {want("Buy milk", true)}, "",
       "- [X] Buy milk\n", 0, 0},
      {"CR LF in a desired title", "# T\n", {want("a\r\nb")}, "", "# T\n- [ ] a  b\n", 1, 0},
      {"same key twice: appended, then ticked",
       "# T\n",
       {want("Task"), want("task", true)},
       "",
       "# T\n- [x] task\n",
       1,
       1},
      {"two lines with one key: only the first changes",
       "- [ ] a\n- [ ] A\n",
       {want("a", true)},
       "",
       "- [x] a\n- [ ] A\n",
       0,
       1},
      {"CR LF ends and trailing blank lines", "# T\r\n- [ ] a\r\n\r\n\r\n\n", {}, "", "# T\n- [ ] a\n", 0, 0},
      {"blank-text checkbox line is not indexed; blank title skipped",
       "- [ ]    \n",
       {want("  \t "), want("x")},
       "",
       "- [ ]    \n- [ ] x\n",
       1,
       0},
      {"lone CR is no line break, but white space in the key", "- [ ] a\rb\n", {want("a\rb", true)}, "", "- [x] a b\n", 0, 1},
      {"not checkbox lines: +, numbered, no gaps",
       "+ [ ] a\n1. [ ] a\n-[ ] a\n- [ ]a\n",
       {want("a")},
       "",
       "+ [ ] a\n1. [ ] a\n-[ ] a\n- [ ]a\n- [ ] a\n",
       1,
       0},
      {"ticked back to open, other lines untouched",
       "intro\n- [x] a\n\ntext\n",
       {want("a")},
       "",
       "intro\n- [ ] a\n\ntext\n",
       0,
       1},
  };
  for (const auto& c : cases) {
    auto r = ApplyDesired(c.note, c.desired, c.heading);
    EXPECT_EQ(r.content, c.out) << c.name;
    EXPECT_EQ(r.added, c.added) << c.name;
    EXPECT_EQ(r.updated, c.updated) << c.name;
  }
}

TEST(ApplyDesired, LongCRLFNoteWithFrontMatter) {
  std::string note = "---\r\ntags: [x]\r\n- [ ] line 5\r\n---\r\n";
  std::string expected = "---\ntags: [x]\n- [ ] line 5\n---\n";
  for (int i = 0; i < 2000; ++i) {
    std::string line = i % 2 ? "- [ ] line " + std::to_string(i) : "text " + std::to_string(i);
    note += line + "\r\n";
    if (i == 5) line = "- [x] LINE 5";  // the desired wording
    if (i == 1999) line = "- [x] line 1999";
    expected += line + "\n";
  }
  note += "\r\n\r\n";
  expected += "- [ ] new one\n";
  auto r = ApplyDesired(note, {want("LINE 5 ", true), want("line 7"), want("line 1999", true), want("new one")}, "h");
  EXPECT_EQ(r.content, expected);
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(r.updated, 2);
  auto items = Parse(note);
  ASSERT_EQ(items.size(), 1000u);
  EXPECT_EQ(items.front(), (Item{5, "line 1", false}));  // counted from the first line, front matter included
  // Merging an item that is already in place must change nothing, which keeps repeated syncs from
  // rewriting the note.
  auto again = ApplyDesired(r.content, {want("LINE 5", true)}, "h");
  EXPECT_EQ(again.content, r.content);
  EXPECT_EQ(again.updated, 0);
}

TEST(Parse, ItemsAndOpenItems) {
  const std::string note = "---\n- [ ] hidden\n---\n- [ ]  Buy   Milk \n\t* [x] Done\n- [ ] \n";
  // Indexes count the three front matter lines, so the first item is at 3. The last line has no
  // text after its box and yields no item.
  EXPECT_EQ(Parse(note), (std::vector<Item>{{3, "Buy   Milk", false}, {4, "Done", true}}));
  EXPECT_TRUE(Parse("").empty());
  EXPECT_TRUE(HasOpenItem(note, " buy milk"));
  EXPECT_FALSE(HasOpenItem(note, "done"));    // completed
  EXPECT_FALSE(HasOpenItem(note, "hidden"));  // front matter
  EXPECT_FALSE(HasOpenItem(note, " \t"));
  EXPECT_FALSE(HasOpenItem("- [ ] \n", ""));
  // The no-break space with the blank after it becomes one blank, as does the tab, and
  // lower-casing covers Ä as well as ASCII letters.
  EXPECT_EQ(NormalizeTitle("  Ärger\u00a0 IM\tBüro "), "ärger im büro");
}

TEST(Checklist, ReadOnceThenMergedWithViewsThatOutliveTheText) {
  auto text = std::make_unique<std::string>("---\n- [ ] hidden\n---\n- [ ]  Buy   Milk \n* [x] buy milk\n- [x] Eggs\r\n");
  const Checklist c(*text);
  text.reset();  // the checklist keeps its own copy
  ASSERT_EQ(c.Lines().size(), 3u);
  EXPECT_EQ(c.Lines()[0].index, 3u);
  EXPECT_EQ(c.Lines()[0].title, "Buy   Milk");
  EXPECT_EQ(c.Lines()[1].key, "buy milk");
  EXPECT_TRUE(c.Lines()[2].completed);
  // Compares addresses: the result of Find points into Lines(), so it is the entry itself and not
  // an equal copy.
  EXPECT_EQ(c.Find("buy milk"), &c.Lines()[0]);  // the topmost of a key
  EXPECT_EQ(c.Find("hidden"), nullptr);
  EXPECT_EQ(c.Find(""), nullptr);
  // Apply is ApplyDesired of the text read, and may run again.
  for (int round = 0; round < 2; ++round) {
    // "Buy milk" ticks and rewords the topmost of two lines sharing a key, keeping the two blanks
    // after its box; the lower one stays. "eggs" changes both mark and wording yet counts once,
    // and "Tea" is appended: updated 2, added 1.
    auto r = c.Apply({{"Buy milk", true}, {"eggs", false}, {"Tea", false}}, "h");
    EXPECT_EQ(r.content, "---\n- [ ] hidden\n---\n- [x]  Buy milk\n* [x] buy milk\n- [ ] eggs\n- [ ] Tea\n");
    EXPECT_EQ(r.added, 1);
    EXPECT_EQ(r.updated, 2);
  }
}

TEST(KeyStore, KeysStayValidAcrossBlocks) {
  KeyStore keys;
  std::vector<std::string_view> got;
  const std::string longTitle(40000, 'A');  // larger than a block
  // The views are gathered over all 3000 calls and compared only afterwards, so a later Add that
  // moved or freed earlier keys would show. The oversized title comes midway, with ordinary keys
  // stored before and after it.
  for (int i = 0; i < 3000; ++i) got.push_back(keys.Add(i == 1500 ? longTitle : " Title  " + std::to_string(i)));
  EXPECT_TRUE(keys.Add(" \t ").empty());
  for (int i = 0; i < 3000; ++i) {
    EXPECT_EQ(got[i], i == 1500 ? std::string(40000, 'a') : "title " + std::to_string(i)) << i;
  }
}

std::atomic<int> folderSyncs{0};
// Reports success without flushing anything; the count alone shows that the write reached the
// folder flush.
int countingFolderSync(int) {
  ++folderSyncs;
  return 0;
}

TEST(WriteJSONAtomic, WritesPrivateFileAndFlushesTheFolder) {
  base::testing::TempDir tmp;
  auto target = tmp / "a" / "b" / "state.json";
  const auto real = base::setFolderSyncForTest(&countingFolderSync);
  folderSyncs = 0;
  auto ok = WriteJSONAtomic(target, ".shopping-dedup-*.json", Json{{"z", 1}, {"a", Json::array({"x"})}});
  base::setFolderSyncForTest(real);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_GE(folderSyncs.load(), 1);
  // The text fixes the key order as well: "z" stays ahead of "a" as inserted, and no line break
  // follows the last brace.
  EXPECT_EQ(*base::readWholeFile(target), "{\n  \"z\": 1,\n  \"a\": [\n    \"x\"\n  ]\n}");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(target.parent_path())) entries += e.exists();
  // The one entry is state.json, so the temporary file has not been left beside it.
  EXPECT_EQ(entries, 1u);
}

// Fails the way a system call does, with -1 and the reason in errno.
int failingFolderSync(int) {
  errno = EIO;
  return -1;
}

TEST(WriteJSONAtomic, AFailedFolderFlushFailsTheWrite) {
  base::testing::TempDir tmp;
  const auto real = base::setFolderSyncForTest(&failingFolderSync);
  auto ok = WriteJSONAtomic(tmp / "s.json", ".s-*.json", Json::object());
  base::setFolderSyncForTest(real);
  ASSERT_FALSE(ok);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // leaves the rest of the message free.
  EXPECT_EQ(ok.error().Message().rfind("failed to flush the folder of " + (tmp / "s.json").string(), 0), 0u)
      << ok.error().Message();
}

TEST(WriteJSONAtomic, FailureLeavesTargetAndNoTemporaryFile) {
  base::testing::TempDir tmp;
  auto target = tmp / "state";
  std::filesystem::create_directories(target / "occupied");  // a rename over a non-empty folder fails
  auto ok = WriteJSONAtomic(target, ".synchub-*.json", Json{{"a", 1}});
  ASSERT_FALSE(ok);
  EXPECT_NE(ok.error().Message().find("rename"), std::string::npos) << ok.error().Message();
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) entries += e.exists();
  // The single entry is the target folder itself; a leftover temporary file would make it two.
  EXPECT_EQ(entries, 1u);
  EXPECT_TRUE(std::filesystem::is_directory(target / "occupied"));

  ASSERT_TRUE(base::atomicWriteFile(tmp / "plain", "x", 0600));
  EXPECT_FALSE(WriteJSONAtomic(tmp / "plain" / "x.json", ".s-*.json", Json::object()));  // folder is a file
}

}  // namespace
}  // namespace zz::synchub::checklists
