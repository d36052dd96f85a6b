/*
 * Exercises the state file in real temporary folders: what a load refuses and with which message,
 * the bytes and modes a save leaves, what a failed save leaves behind, and how the lock orders
 * changes between threads and processes. Many tests build a State, save or encode it and compare
 * the raw bytes with a second encoding or with the JSON library's own layout, which also covers
 * member order, left-out members and unknown ones. The helpers before the first test reach the
 * file without SaveState or LoadState, so that a mistake in one of the two cannot be hidden by the
 * other.
 */
#include "internal/tasksync/state.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <random>
#include <thread>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/vault/note_walker.h"

namespace zz::tasksync {
namespace {

using base::testing::TempDir;

// The stream is a temporary, so the bytes are flushed and the file is closed when the statement
// ends, before a test loads it.
void writeFile(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// The file must exist and be readable, as the result is dereferenced without a check.
std::string readFile(const fs::path& p) { return *base::readWholeFile(p); }

// The mask drops the file type bits, so the result compares directly with an octal mode such as
// 0600.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// The file's bytes as nlohmann's dump(2) lays them out, with "<", ">" and
// "&" escaped.
std::string dumpWithEscapes(const std::string& bytes) {
  // In JSON text these three characters can stand only inside strings, so replacing them over the
  // whole dump never touches its structure.
  std::string dumped = Json::parse(bytes).dump(2);
  for (auto [from, to] : {std::pair{"<", "\\u003c"}, {">", "\\u003e"}, {"&", "\\u0026"}}) {
    // The step of 6 is the length of an escape: in "<b>" the search for "<" goes on at the "b"
    // behind the inserted text.
    for (std::size_t p = 0; (p = dumped.find(from, p)) != std::string::npos; p += 6) dumped.replace(p, 1, to);
  }
  return dumped;
}

// Looks only at the folder itself, not below it, so it must be given the folder that holds the
// state file.
std::vector<std::string> tempFiles(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto n = e.path().filename().string();
    if (base::isAtomicTempName(n)) out.push_back(n);
  }
  return out;
}

// Every case overwrites the same file and must give ErrStateUnreadable with the cause after the
// sentinel's text. An object without a version reads as version 0 and is refused, unlike a missing
// file, which gives a fresh state of version 1.
TEST(StateFile, LoadRefusals) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;  // whole text, or its start when it ends with "*"
  } cases[] = {
      {"empty object is version 0", "{}", "task sync state file is unreadable: unsupported version 0"},
      {"negative version", R"({"version": -2})", "task sync state file is unreadable: unsupported version -2"},
      {"zero bytes", "", "task sync state file is unreadable: empty state file"},
      {"white space only", " \n\t ", "task sync state file is unreadable: *"},
      {"not JSON", "{\"version\": 1,", "task sync state file is unreadable: *"},
      {"wrong member type", R"({"version": 1, "tasks": []})",
       "task sync state file is unreadable: tasks: expected an object"},
      {"wrong nested type", R"({"version": 1, "tasks": {"tsk_a": {"task": {"title": 5}}}})",
       "task sync state file is unreadable: task.title: expected a string"},
      {"list that is no list", R"({"version": 1, "connections": {}})",
       "task sync state file is unreadable: connections: expected a list"},
      {"map of records that is no object", R"({"version": 1, "tasks": {"tsk_a": {"links": []}}})",
       "task sync state file is unreadable: links: expected an object"},
      {"map of strings holding a number", R"({"version": 1, "tasks": {"tsk_a": {"links": {"c": {"agreed": {"title": 1}}}}}})",
       "task sync state file is unreadable: link.agreed: expected strings"},
      {"optional record of the wrong type", R"({"version": 1, "tasks": {"tsk_a": {"task": {"location": {"lat": "n"}}}}})",
       "task sync state file is unreadable: location.lat: expected a number"},
      {"record in a map that is no object", R"({"version": 1, "tombstones": [{"pendingDeletes": {"c": 1}}]})",
       "task sync state file is unreadable: pending delete: expected an object"},
  };
  for (const auto& c : cases) {
    writeFile(dir / "state.json", c.bytes);
    auto r = LoadState(dir / "state.json");
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().Is(ErrStateUnreadable)) << c.name;
    std::string want = c.message;
    // rfind with position 0 can match only at the start, so this is a prefix test. The size check
    // then demands that some cause follows the prefix.
    if (want.back() == '*') {
      want.pop_back();
      EXPECT_EQ(r.error().Message().rfind(want, 0), 0u) << c.name << ": " << r.error().Message();
      EXPECT_GT(r.error().Message().size(), want.size()) << c.name;
    } else {
      EXPECT_EQ(r.error().Message(), want) << c.name;
    }
  }
  // A folder or a FIFO where the file should be: unreadable, with the
  // cause, and the FIFO is never waited on (the load runs aside so that a
  // hang fails the test instead of stopping it).
  fs::remove(dir / "state.json");
  fs::create_directories(dir / "state.json");
  auto r = LoadState(dir / "state.json");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrStateUnreadable));
  // The error answers to both sentinels: the cause stays findable under ErrStateUnreadable.
  EXPECT_TRUE(r.error().Is(base::ErrNotRegularFile)) << r.error().Message();
  fs::remove(dir / "state.json");
  ASSERT_EQ(::mkfifo((dir / "state.json").c_str(), 0600), 0);
  // The async policy is needed: a deferred task would not start before get(), and wait_for would
  // report it as deferred instead of waiting.
  auto fifo = std::async(std::launch::async, [&] { return LoadState(dir / "state.json"); });
  // The future's destructor waits for the load, so leaving the test here with a blocked load would
  // hang after all. Opening the FIFO for writing releases a reader that is stuck in its own open.
  if (fifo.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ::close(::open((dir / "state.json").c_str(), O_WRONLY | O_NONBLOCK));  // lets the blocked load go
    FAIL() << "a FIFO state file hung the load";
  }
  auto fromFifo = fifo.get();
  ASSERT_FALSE(fromFifo);
  EXPECT_TRUE(fromFifo.error().Is(ErrStateUnreadable));
  EXPECT_TRUE(fromFifo.error().Is(base::ErrNotRegularFile)) << fromFifo.error().Message();
  fs::remove(dir / "state.json");

  // Here the folder is missing as well as the file, and that still counts as a fresh state.
  auto fresh = LoadState(dir / "missing" / "state.json");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Version, 1);
  EXPECT_TRUE(fresh->Tasks.empty());
}

// Saves one path three times: an empty state, one with only a time, and a full one. The state is
// passed as const, so s.Version stays 0 while the file says 1, the lowest version a save writes.
TEST(StateFile, SaveWritesTheFileFormat) {
  TempDir dir;
  fs::path path = dir / zz::vault::kMetaDirName / "tasksync" / "state.json";
  State s;
  ASSERT_TRUE(SaveState(path, s));
  EXPECT_EQ(readFile(path), "{\n  \"version\": 1\n}");
  EXPECT_EQ(modeOf(dir / zz::vault::kMetaDirName), 0700u);
  EXPECT_EQ(modeOf(dir / zz::vault::kMetaDirName / "tasksync"), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);
  s.LastSyncAt = "2024-05-15T14:00:00+02:00";
  ASSERT_TRUE(SaveState(path, s));
  EXPECT_EQ(readFile(path), "{\n  \"version\": 1,\n  \"lastSyncAt\": \"2024-05-15T14:00:00+02:00\"\n}");

  ::chmod(path.c_str(), 0644);
  TrackedTask t;
  t.Task.ID = "tsk_b";
  // One title with the three escaped characters, quotes, a control byte, a two-byte character and
  // a byte that is not valid UTF-8. The last is written as U+FFFD, so the loaded title differs
  // from this one, and the round trip below compares encodings instead of titles.
  t.Task.Title = "<b> & \"q\" \x01 café \xff";
  // 52.5 and -0.125 are exact in binary, so their text in the file does not depend on rounding.
  t.Task.Location = LocationTrigger{"Home", 52.5, -0.125, 10, "arrive"};
  t.Task.Tags = {"x", "y"};
  s.Tasks["tsk_b"] = t;
  TrackedTask a;
  a.Task.ID = "tsk_a";
  a.Task.Title = "first";
  a.NoteBaseHash = std::string(64, 'a');
  a.Links["conn_1"] =
      RemoteLink{"conn_1", "list", "r1", "", std::string(64, 'b'), "", FieldValues{{"title", "first"}}, {}};
  s.Tasks["tsk_a"] = a;
  s.Connections.push_back({"conn_1", "todoist", "", "col_primary", "", "", "list", "Inbox", "", "", "", {}});
  s.Notices.push_back({"todoist", "plan_limit", "m", {}});
  s.Conflicts.push_back({"tsk_a", "todoist", "title", "k", "s", "2024-01-01T00:00:00Z", {}});
  s.Tombstones.push_back({"tsk_z", "2024-01-01T00:00:00Z", {{"conn_1", {"list", "r9"}}}, {}});
  ASSERT_TRUE(SaveState(path, s));
  // The save renames a new file into place, so the 0644 set by hand is still there only because
  // the old file's mode is carried over.
  EXPECT_EQ(modeOf(path), 0644u);
  std::string bytes = readFile(path);
  EXPECT_NE(bytes.find(R"(\u003cb\u003e \u0026 \"q\" \u0001 café �)"), std::string::npos) << bytes;
  // The file ends with the closing brace, without a line feed.
  EXPECT_EQ(bytes.back(), '}');
  // Tasks in byte order of their ids; a task without links has no "links".
  EXPECT_LT(bytes.find("\"tsk_a\""), bytes.find("\"tsk_b\""));
  // The slice runs from tsk_b's key to the tombstones. The links of tsk_a stand before it and so
  // cannot be found by mistake.
  auto b = bytes.substr(bytes.find("\"tsk_b\""));
  EXPECT_EQ(b.substr(0, b.find("\"tombstones\"")).find("\"links\""), std::string::npos);

  // The layout is nlohmann's dump(2) with the three escapes.
  EXPECT_EQ(bytes, dumpWithEscapes(bytes));

  auto back = LoadState(path);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(EncodeState(*back), bytes);
  // A task read without links takes a first link.
  back->Tasks["tsk_b"].Links["conn_1"].RemoteID = "r2";
  ASSERT_TRUE(SaveState(path, *back));
  EXPECT_EQ(LoadState(path)->Tasks["tsk_b"].Links.at("conn_1").RemoteID, "r2");
}

// Strings of every length around the writer's block width, with the bytes
// that need escaping or care at every position.
TEST(StateFile, StringsOfAnyLayoutWrittenAsDumpWrites) {
  static const char* kPieces[] = {"a",  "Z",  " ",    "\"",   "\\",   "<", ">", "&",
                                  "\n", "\t", "\x01", "\x1f", "\x7f", "é", "€", "🚩"};
  // The fixed seed gives the same titles in every run, so a failure can be repeated.
  std::mt19937 rng(7);
  State s;
  for (int i = 0; i < 3000; ++i) {
    TrackedTask t;
    t.Task.ID = fmt::format("tsk_{:04}", i);
    // Lengths from 0 to 47 are asked for. Whole pieces are added, so a title may run over but
    // never ends inside a character: at 46 of 47 bytes the four-byte flag makes it 50.
    std::size_t len = rng() % 48;
    while (t.Task.Title.size() < len) {
      // Mostly plain text, so that long plain runs occur too.
      t.Task.Title += rng() % 3 ? kPieces[rng() % 2] : kPieces[rng() % std::size(kPieces)];
    }
    s.Tasks[t.Task.ID] = t;
  }
  std::string bytes = EncodeState(s);
  ASSERT_EQ(bytes, dumpWithEscapes(bytes));
  auto back = DecodeState(bytes);
  ASSERT_TRUE(back) << back.error().Message();
  // The layout check above parses the writer's own output and would not notice a lost or changed
  // character. This compares with the titles that went in.
  for (const auto& [id, t] : s.Tasks) EXPECT_EQ(back->Tasks.at(id).Task.Title, t.Task.Title) << id;
}

// Large states are written in blocks by a thread of their own and read on
// several threads: the file holds exactly the encoded bytes and loads back
// to them; a task id given twice, first and last in the file, keeps the
// later record; of two bad tasks the error names the first in the file.
TEST(StateFile, LargeStatesThroughBlocksAndThreads) {
  TempDir dir;
  fs::path path = dir / "state.json";
  State s;
  s.Version = 1;
  for (int i = 0; i < 6000; ++i) {
    TrackedTask t;
    t.Task.ID = fmt::format("tsk_{:05}", i);
    // The added text is 0 to 96 bytes long, so records differ in size and block edges fall at
    // varying places within them.
    t.Task.Title = fmt::format("Task {} <with> escapes & 🚩 {}", i, std::string(i % 97, 'x'));
    t.Links["conn_1"].RemoteID = std::to_string(i);
    s.Tasks[t.Task.ID] = t;
  }
  ASSERT_TRUE(SaveState(path, s));
  const std::string file = readFile(path);
  // Makes sure that the state really is large: over 1048576 bytes for 6000 tasks, or about 175
  // bytes a task.
  ASSERT_GT(file.size(), 1u << 20);
  ASSERT_EQ(file, EncodeState(s));
  auto back = LoadState(path);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(EncodeState(*back), file);

  // Saved again over the large file; a named pipe in the file's place is
  // replaced without waiting for a writer to open it.
  back->Tasks["tsk_00042"].Task.Title = "changed";
  ASSERT_TRUE(SaveState(path, *back));
  EXPECT_EQ(readFile(path), EncodeState(*back));
  fs::path pipe = dir / "pipe" / "state.json";
  fs::create_directories(pipe.parent_path());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_TRUE(SaveState(pipe, s));
  EXPECT_EQ(readFile(pipe), file);

  // Builds one member of "tasks"; doubled braces give single ones. For "tsk_a" and a title member
  // the result is "tsk_a": {"task": {"id": "tsk_a", "title": "first"}}.
  auto task = [](const std::string& id, const std::string& member) {
    return fmt::format(R"("{0}": {{"task": {{"id": "{0}", {1}}}}})", id, member);
  };
  std::string twice = R"({"version": 1, "tasks": {)" + task("tsk_a", R"("title": "first")");
  for (int i = 0; i < 5000; ++i) twice += ", " + task(fmt::format("tsk_{:05}", i), R"("title": "t")");
  // The second tsk_a stands at the far end from the first. Threads that read different parts of
  // the file meet the two separately, and the file's order must still decide which one stays.
  twice += ", " + task("tsk_a", R"("title": "second")") + "}}";
  auto dup = DecodeState(twice);
  ASSERT_TRUE(dup) << dup.error().Message();
  // 1 + 5000 + 1 records with one id given twice make 5001 tasks.
  EXPECT_EQ(dup->Tasks.size(), 5001u);
  EXPECT_EQ(dup->Tasks.at("tsk_a").Task.Title, "second");

  std::string bad = R"({"version": 1, "tasks": {)";
  for (int i = 0; i < 5000; ++i) {
    // The bad members differ, notes in task 1500 and title in task 4500, so the message shows
    // which of the two was reported, whichever thread came upon its own first.
    const char* member = i == 1500 ? R"("notes": 5)" : i == 4500 ? R"("title": 5)" : R"("title": "t")";
    bad += (i ? ", " : "") + task(fmt::format("tsk_{:05}", i), member);
  }
  bad += "}}";
  auto refused = DecodeState(bad);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrStateUnreadable));
  EXPECT_NE(refused.error().Message().find("task.notes: expected a string"), std::string::npos)
      << refused.error().Message();
}

// A large state frees its tasks on a thread of its own: copies and moves
// of it stay whole while others are destroyed, also once the thread that
// loaded it has ended.
TEST(StateFile, LargeStatesFreedAsideKeepTheirCopies) {
  TempDir dir;
  fs::path path = dir / "state.json";
  State s;
  for (int i = 0; i < 3000; ++i) {
    TrackedTask t;
    // With 31 characters the id is too long for the short-string buffer of the common standard
    // libraries. Each copy therefore owns heap memory, and a wrong free would show.
    t.Task.ID = fmt::format("tsk_{:05}_with_a_long_enough_id", i);
    t.Task.Title = fmt::format("Task {} {}", i, std::string(i % 40, 'x'));
    t.Links["conn_with_a_long_enough_id"].RemoteID = std::to_string(i);
    s.Tasks[t.Task.ID] = t;
  }
  ASSERT_TRUE(SaveState(path, s));
  const std::string file = readFile(path);

  std::optional<State> loaded;
  std::thread([&] { loaded.emplace(*LoadState(path)); }).join();
  State copy = *loaded;
  // The reset that follows destroys a state that has been moved from, which must take nothing away
  // from moved.
  State moved = std::move(*loaded);
  loaded.reset();
  for (int i = 0; i < 6; ++i) State gone = copy;  // more at once than free aside
  EXPECT_EQ(EncodeState(copy), file);
  EXPECT_EQ(EncodeState(moved), file);
  copy = moved;
  // Drops the tasks of moved right after copy was assigned from it, so copy must own its tasks and
  // not share them.
  moved = State{};
  EXPECT_TRUE(moved.Tasks.empty());
  EXPECT_EQ(EncodeState(copy), file);
}

// Every kind of record here carries a member this build does not know, placed after the known
// ones, and the text is already in the writer's layout. Comparing bytes therefore also catches a
// changed order, a rewritten number such as 2.5, or a version lowered from 7.
TEST(StateFile, KeepsWhatANewerVersionStored) {
  TempDir dir;
  const std::string file = R"({
  "version": 7,
  "connections": [
    {
      "id": "conn_1",
      "provider": "todoist",
      "collectionId": "col_primary",
      "remoteListId": "p",
      "remoteListTitle": "P",
      "fConn": [
        1,
        2.5,
        null
      ]
    }
  ],
  "tasks": {
    "tsk_a": {
      "task": {
        "id": "tsk_a",
        "collectionId": "col_primary",
        "title": "A",
        "completed": false,
        "fTask": {
          "deep": true
        }
      },
      "links": {
        "conn_1": {
          "connectionId": "conn_1",
          "listId": "p",
          "remoteId": "r",
          "baseHash": "h",
          "fLink": "x"
        }
      },
      "fTracked": -3
    }
  },
  "conflicts": [
    {
      "taskId": "tsk_a",
      "provider": "todoist",
      "field": "title",
      "keptValue": "",
      "supersededText": "",
      "recordedAt": "",
      "fConflict": 1
    }
  ],
  "notices": [
    {
      "provider": "todoist",
      "code": "c",
      "message": "m",
      "fNotice": "n"
    }
  ],
  "fState": {
    "nested": [
      {}
    ]
  }
})";
  writeFile(dir / "state.json", file);
  auto s = LoadState(dir / "state.json");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Version, 7);
  ASSERT_TRUE(SaveState(dir / "state.json", *s));
  EXPECT_EQ(readFile(dir / "state.json"), file);
}

// Makes a different step of the save fail in each part: writing the temporary file, the rename,
// creating the temporary file and making the folder. The start of the message tells which step was
// reached.
TEST(StateFile, FailedSaveLeavesNoTraceAndTheOldFile) {
  TempDir dir;
  fs::path path = dir / "state.json";
  State s;
  ASSERT_TRUE(SaveState(path, s));
  const std::string before = readFile(path);
  // Large enough to go to the file in several blocks.
  for (int i = 0; i < 2000; ++i) s.Tasks["tsk_" + std::to_string(i)].Task.Title = std::string(400, 't');

  // The temporary file cannot be written in full.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Writing past the size limit raises SIGXFSZ, which ends the process by default. When it is
  // ignored, the write fails with an error that the save can report.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // 4096 bytes are far fewer than the 800000 bytes of titles, so writing breaks off midway. Only
  // the soft limit is lowered, since a process may raise that again up to the hard one.
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // Limit and handler hold for the whole process. They are put back before the first assertion,
  // because a failing ASSERT leaves the test at once and would pass them on to later tests.
  auto r = SaveState(path, s);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("tasksync write temp: write ", 0), 0u) << r.error().Message();
  EXPECT_EQ(readFile(path), before);
  EXPECT_TRUE(tempFiles(dir.path()).empty());

  // The rename cannot replace what is there.
  fs::path blocked = dir / "blocked" / "state.json";
  // A folder that is not empty stands at the target path, and a rename cannot put a file in its
  // place. The temporary file is complete by then and must still be removed.
  fs::create_directories(blocked / "inside");
  r = SaveState(blocked, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("tasksync rename state: failed to atomically replace ", 0), 0u) << r.error().Message();
  EXPECT_TRUE(tempFiles(dir / "blocked").empty());

  // Root may write whatever the mode bits say, so the refusal can be provoked only as another
  // user. Mode 0500 still lets the folder be entered and listed, but no file can be created in it.
  if (::geteuid() != 0) {
    fs::path ro = dir / "ro";
    fs::create_directories(ro);
    ::chmod(ro.c_str(), 0500);
    r = SaveState(ro / "state.json", s);
    ::chmod(ro.c_str(), 0700);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message().rfind("tasksync create temp: ", 0), 0u) << r.error().Message();
    EXPECT_TRUE(tempFiles(ro).empty());
  }

  // The folder cannot be made: a file is in the way.
  writeFile(dir / "file", "x");
  r = SaveState(dir / "file" / "state.json", s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("tasksync mkdir: ", 0), 0u) << r.error().Message();
}

// Adds one task under the lock.
Result<> addTask(const fs::path& path, const std::string& id) {
  // Loading, adding and saving happen under one hold of the lock, so callers running at once do
  // not overwrite each other's tasks. Returning true is what asks for the save.
  return UpdateState(Context::Background(), path, [&](State& s) -> Result<bool> {
    s.Tasks[id].Task.ID = id;
    return true;
  });
}

TEST(StateLock, OrdersLoadModifySaveAcrossThreads) {
  TempDir dir;
  fs::path path = dir / "tasksync" / "state.json";
  // Set once the lock is held. The test waits for it before starting the workers, so none of them
  // can get in first.
  std::atomic<bool> held{false};
  std::thread holder([&] {
    auto lock = StateLock::Acquire(Context::Background(), path);
    ASSERT_TRUE(lock);
    held = true;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) {
        if (!addTask(path, "tsk_" + std::to_string(w) + "_" + std::to_string(i))) ++failures;
      }
    });
  }
  // The holder keeps the lock for two seconds. After half a second the workers have had time to
  // try, and any file found now would have been written past the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(fs::exists(path)) << "no save while the lock is held";
  holder.join();
  for (auto& t : workers) t.join();
  EXPECT_EQ(failures, 0);
  // 4 workers with 50 ids each make 200 tasks. Two overlapping load-modify-save cycles would lose
  // some.
  EXPECT_EQ(LoadState(path)->Tasks.size(), 200u);

  // A waiter gives up when its context ends.
  auto lock = StateLock::Acquire(Context::Background(), path);
  ASSERT_TRUE(lock);
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(50));
  // This thread already holds the lock and taking it again does not succeed, so only the 50 ms
  // timeout can end the wait.
  auto waited = StateLock::Acquire(ctx, path);
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().Is(ErrDeadlineExceeded)) << waited.error().Message();
}

TEST(StateLock, OrdersSavesAcrossProcesses) {
  TempDir dir;
  fs::path path = dir / "state.json";
  ASSERT_TRUE(SaveState(path, State{}));
  // The child gets its own copy of this process's memory, so the in-process part of the lock
  // cannot order the two. Only the advisory lock on the file can.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int bad = 0;
    // The number of failed adds becomes the exit code; at most 100, it fits the eight bits a
    // parent can read. _exit runs no destructors, so the child neither removes the shared folder
    // nor goes on with other tests.
    for (int i = 0; i < 100; ++i) bad += addTask(path, "tsk_child_" + std::to_string(i)) ? 0 : 1;
    ::_exit(bad);
  }
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(addTask(path, "tsk_parent_" + std::to_string(i)));
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(LoadState(path)->Tasks.size(), 200u);
}

}  // namespace
}  // namespace zz::tasksync
