/*
 * Exercises the registry and the bridge through small local operations and compares the envelopes,
 * kinds and errors they give as exact text. A test binds member functions or lambdas under names,
 * runs them with a JSON array of arguments, and turns the result into an envelope: "ok" with "r"
 * for a value, "ok" with "e" for an error. The fixture's tests share one set of bindings, set up
 * afresh for each test. The bridge tests add what a lone registry lacks: lookup by object name,
 * calls running side by side, and contexts that end with the call or with their parent.
 */
#include "internal/bridge/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace zz::bridge {
namespace {

// The one struct that crosses the codec here. The two functions below are found by
// argument-dependent lookup, so they must stay in the same namespace as the struct.
struct Note {
  std::string path;
  int size = 0;
};
void to_json(Json& j, const Note& n) { j = Json{{"path", n.path}, {"size", n.size}}; }
void from_json(const Json& j, Note& n) {
  // at() throws on a missing key, and the Codec row for {"path":"x"} expects that to come back as
  // an envelope with "key 'size' not found", not as an exception.
  j.at("path").get_to(n.path);
  j.at("size").get_to(n.size);
}

// The Codec row for locked.md spells out this text after the prefix "read locked.md: ", so a
// change here needs the same change there.
inline constexpr Sentinel ErrLocked{"vault is locked -- unlock with your passphrase to view this note"};

// One operation for each shape of signature the codec has to handle: plain, void and Result
// returns, optional arguments, a struct, raw JSON, prewritten text and a leading context. It holds
// no state, so the rows of a table can run in any order on one object.
struct Files {
  Result<std::string> ReadFile(std::string path) {
    if (path == "locked.md") return Error(ErrLocked).Wrap("read locked.md");
    return "text of " + path;
  }
  Result<> Delete(std::string) { return {}; }
  Result<std::string> Write(std::string path, std::string text) { return path + "=" + std::to_string(text.size()); }
  // A limit left out and a limit of null both arrive as nullopt and give no notes, which must read
  // as [] in the envelope. A limit of 1 gives the single note n0.md with size 0.
  Result<std::vector<Note>> List(std::string, std::optional<int> limit) {
    std::vector<Note> out;
    for (int i = 0; i < limit.value_or(0); ++i) out.push_back({"n" + std::to_string(i) + ".md", i});
    return out;
  }
  // Keeps "no list" apart from "an empty list": false must come out as null and true as [].
  Result<std::optional<std::vector<std::string>>> Maybe(bool present) {
    if (!present) return std::optional<std::vector<std::string>>();
    return std::optional<std::vector<std::string>>(std::vector<std::string>{});
  }
  // The cast drops the fraction, so [2, 3.5] gives 2 + 3 = 5. The plain int return and the const
  // member also have to bind without a Result.
  int Add(int a, double b) const { return a + static_cast<int>(b); }
  Result<Note> Stat(Note n) { return n; }
  // The first two bytes can't occur in UTF-8. The envelope must still be valid JSON text, so the
  // Codec row expects each of them replaced by U+FFFD, with " ok" kept.
  Result<std::string> Bad(std::string) { return std::string("\xff\xfe ok"); }
  // Hands both arguments back, so a row can see what arrived: tags that were left out show up as
  // null.
  Result<Json> Raw(Json v, std::optional<std::vector<std::string>> tags) {
    return Json{{"v", v}, {"tags", tags ? Json(*tags) : Json(nullptr)}};
  }
  // Text written ahead, laid out as no dump would lay it out.
  Result<JsonText<Note>> Encoded(bool ok) {
    if (!ok) return Error("not encoded");
    return JsonText<Note>{R"({"path": "x", "size": 1})"};
  }
  // Reports whether the call's context had ended by the time it ran.
  Result<bool> Ended(const Context& ctx, std::string) { return ctx.Done(); }
  void Touch() {}
};

// Objects bound by reference must outlive their registry. files is declared before reg and so is
// destroyed after it.
class RegistryTest : public ::testing::Test {
 protected:
  // The order of these bindings is itself tested: Names and Types are expected to list the
  // operations in just this order, with the two fixed answers last.
  void SetUp() override {
    // The {{2}} on Write declares its second argument, counted from 1, as a text that may hold a
    // NUL. The first stays an ordinary argument and is refused if it holds one.
    reg.with(files)
        .bind("ReadFile", &Files::ReadFile)
        .bind("Delete", &Files::Delete)
        .bind("Write", &Files::Write, {{2}})
        .bind("List", &Files::List)
        .bind("Maybe", &Files::Maybe)
        .bind("Add", &Files::Add)
        .bind("Stat", &Files::Stat)
        .bind("Bad", &Files::Bad)
        .bind("Raw", &Files::Raw)
        .bind("Encoded", &Files::Encoded)
        .bind("Ended", &Files::Ended)
        .bind("Touch", &Files::Touch);
    // The two numbers are the least and the greatest argument count, followed by the answer
    // itself. Later takes one or two arguments and always fails; Status takes none and always
    // gives false.
    reg.bindFixed("Later", 1, 2, Error("later is unavailable in this session"));
    reg.bindFixed("Status", 0, 0, Json(false));
  }
  // Runs one operation the whole way from argument text to envelope text. The parse result is
  // dereferenced unchecked, so args must be valid JSON; a malformed argument list can't be tested
  // through here.
  std::string call(const std::string& op, const char* args) {
    return Envelope(reg.Run(Context::Background(), op, *ParseJson(args)));
  }
  Files files;
  Registry reg{"App"};
};

// Each row gives an operation, its argument array as text and the full envelope expected. The
// comparison is between strings, so member order and spacing count as well as values.
TEST_F(RegistryTest, Codec) {
  struct Case {
    std::string op;
    const char* args;
    std::string envelope;
  };
  const Case cases[] = {
      // Results: strings as JSON strings, Result<> as null, [] never null.
      {"ReadFile", R"(["a.md"])", R"({"ok":true,"r":"text of a.md"})"},
      {"Delete", R"(["a.md"])", R"({"ok":true,"r":null})"},
      {"List", R"(["/", 0])", R"({"ok":true,"r":[]})"},
      {"List", R"(["/"])", R"({"ok":true,"r":[]})"},
      {"List", R"(["/", null])", R"({"ok":true,"r":[]})"},
      {"List", R"(["/", 1])", R"({"ok":true,"r":[{"path":"n0.md","size":0}]})"},
      {"Maybe", R"([false])", R"({"ok":true,"r":null})"},
      {"Maybe", R"([true])", R"({"ok":true,"r":[]})"},
      {"Add", R"([2, 3.5])", R"({"ok":true,"r":5})"},
      {"Stat", R"([{"path":"x","size":3}])", R"({"ok":true,"r":{"path":"x","size":3}})"},
      {"Bad", R"(["x"])", "{\"ok\":true,\"r\":\"\xef\xbf\xbd\xef\xbf\xbd ok\"}"},
      {"Raw", R"([{"a":[1]}])", R"({"ok":true,"r":{"v":{"a":[1]},"tags":null}})"},
      {"Touch", R"([])", R"({"ok":true,"r":null})"},
      // Text an operation wrote goes into the envelope as it stands.
      {"Encoded", R"([true])", R"({"ok":true,"r":{"path": "x", "size": 1}})"},
      {"Encoded", R"([false])", R"({"ok":false,"e":"not encoded"})"},
      // A leading context is the call's, not an argument.
      {"Ended", R"(["x"])", R"({"ok":true,"r":false})"},
      {"Ended", R"([])", R"({"ok":false,"e":"App.Ended: argument 1 is missing"})"},
      // An Error rejects with exactly its message.
      {"ReadFile", R"(["locked.md"])",
       R"({"ok":false,"e":"read locked.md: vault is locked -- unlock with your passphrase to view this note"})"},
      // Argument faults name the operation and the argument.
      {"ReadFile", R"([])", R"({"ok":false,"e":"App.ReadFile: argument 1 is missing"})"},
      {"ReadFile", R"([1])", R"({"ok":false,"e":"App.ReadFile: argument 1: expected a string, got an integer"})"},
      {"ReadFile", R"([null])", R"({"ok":false,"e":"App.ReadFile: argument 1: expected a string, got null"})"},
      {"ReadFile", R"(["a", "b"])", R"({"ok":false,"e":"App.ReadFile: expected 1 argument(s), got 2"})"},
      {"List", R"([])", R"({"ok":false,"e":"App.List: argument 1 is missing"})"},
      {"List", R"(["/", 1, 2])", R"({"ok":false,"e":"App.List: expected 1 to 2 argument(s), got 3"})"},
      {"List", R"(["/", "3"])",
       R"({"ok":false,"e":"App.List: argument 2: expected an integer or null, got a string"})"},
      {"Add", R"([2.5, 1])", R"({"ok":false,"e":"App.Add: argument 1: expected an integer, got a number"})"},
      {"Maybe", R"([0])", R"({"ok":false,"e":"App.Maybe: argument 1: expected a boolean, got an integer"})"},
      {"Stat", R"([[1]])", R"({"ok":false,"e":"App.Stat: argument 1: expected an object, got an array"})"},
      {"Stat", R"([{"path":"x"}])", R"({"ok":false,"e":"App.Stat: argument 1: key 'size' not found"})"},
      // Fixed answers take any kinds of arguments, but only their count.
      {"Later", R"([1])", R"({"ok":false,"e":"later is unavailable in this session"})"},
      {"Later", R"([{"a":1}, null])", R"({"ok":false,"e":"later is unavailable in this session"})"},
      {"Later", R"([])", R"({"ok":false,"e":"App.Later: argument 1 is missing"})"},
      {"Later", R"([1, 2, 3])", R"({"ok":false,"e":"App.Later: expected 1 to 2 argument(s), got 3"})"},
      {"Status", R"([])", R"({"ok":true,"r":false})"},
      {"Status", R"([0])", R"({"ok":false,"e":"App.Status: expected 0 argument(s), got 1"})"},
      {"Nope", R"([])", R"({"ok":false,"e":"unknown operation App.Nope"})"},
      // A NUL is refused before anything reads the argument ("a.md\0x"
      // would act on a.md), at any depth; only a declared text may hold one.
      {"ReadFile", R"(["a.md\u0000x"])", R"({"ok":false,"e":"App.ReadFile: argument 1 holds a NUL character"})"},
      {"Delete", R"(["\u0000"])", R"({"ok":false,"e":"App.Delete: argument 1 holds a NUL character"})"},
      {"Write", R"(["a.md\u0000x", "t"])", R"({"ok":false,"e":"App.Write: argument 1 holds a NUL character"})"},
      {"Write", R"(["a.md", "t\u0000x"])", R"({"ok":true,"r":"a.md=3"})"},
      {"Stat", R"([{"path":"a.md\u0000","size":1}])",
       R"({"ok":false,"e":"App.Stat: argument 1 holds a NUL character"})"},
      {"Raw", R"([{"k\u0000":1}])", R"({"ok":false,"e":"App.Raw: argument 1 holds a NUL character"})"},
      {"Raw", R"([1, ["a", "b\u0000"]])", R"({"ok":false,"e":"App.Raw: argument 2 holds a NUL character"})"},
  };
  // EXPECT lets the loop run on after a mismatch, and the streamed operation and arguments tell
  // which row failed, since many rows share an operation.
  for (const auto& c : cases) EXPECT_EQ(call(c.op, c.args), c.envelope) << c.op << " " << c.args;
  // In-process callers get the text's value.
  EXPECT_EQ(*reg.Call("Encoded", Json::array({true})), (Json{{"path", "x"}, {"size", 1}}));
  // Arguments that are not an array at all are refused as such, before any counting: an empty
  // object does not pass for an empty list.
  EXPECT_EQ(Envelope(reg.Call("ReadFile", Json::object())),
            R"({"ok":false,"e":"App.ReadFile: arguments must be an array"})");
}

// A second binding of a name doesn't fail where it is made; the fault is kept and reported by
// Check, so the chain of bind calls needs no error handling of its own.
TEST_F(RegistryTest, NamesInBindingOrderAndDuplicatesFailTheCheck) {
  EXPECT_EQ(reg.Names(), (std::vector<std::string>{"ReadFile", "Delete", "Write", "List", "Maybe", "Add", "Stat", "Bad",
                                                   "Raw", "Encoded", "Ended", "Touch", "Later", "Status"}));
  // The fixture's own bindings have to pass first, or the failure below would prove nothing about
  // the added duplicate.
  EXPECT_TRUE(reg.Check().has_value());
  reg.with(files).bind("Delete", &Files::Delete);
  ASSERT_FALSE(reg.Check().has_value());
  EXPECT_EQ(reg.Check().error().Message(), "App.Delete is bound twice");
  // A real operation bound over a stand-in left in place.
  Registry later{"GoogleAPI"};
  // The same rule has to hold with the fixed answer bound first, and the message must carry this
  // registry's own name as its prefix.
  later.bindFixed("Delete", 1, 1, Json(nullptr));
  later.with(files).bind("Delete", &Files::Delete);
  ASSERT_FALSE(later.Check().has_value());
  EXPECT_EQ(later.Check().error().Message(), "GoogleAPI.Delete is bound twice");

  // The bridge keeps the same rule one level up, for object names: both Add calls go through and
  // Check reports the repeat.
  Bridge b;
  b.Add("App");
  b.Add("App");
  ASSERT_FALSE(b.Check().has_value());
  EXPECT_EQ(b.Check().error().Message(), "bound object App added twice");
}

// Sends 100 calls of which the first sleeps for two seconds, and expects the other 99 to be
// answered while it still sleeps. Were calls run one after another, the first would hold up the
// rest and the one-second wait below would time out.
TEST(BridgeDispatch, OneBlockingCallDelaysNoOther) {
  // The callbacks also write envelopes under this lock, since they may run on several threads at
  // once.
  std::mutex mu;  // guards released
  std::condition_variable cv;
  bool released = false;
  Bridge bridge;
  bridge.Add("App").bindFn<std::string, std::string>("Echo", [&](std::string s) {
    if (s == "slow") std::this_thread::sleep_for(std::chrono::seconds(2));
    return s;
  });
  bridge.Find("App")->bindFn<JsonText<std::vector<int>>>("Listed", [] { return JsonText<std::vector<int>>{"[1, 2]"}; });
  bridge.Add("runtime");
  // Two objects have been added but only one counts as bound: "runtime" is left out, as it is from
  // the published types.
  EXPECT_EQ(bridge.Bound().size(), 1u);

  std::atomic<int> fast{0};
  std::atomic<bool> slowDone{false};
  std::vector<std::string> envelopes(100);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    const std::string arg = i == 0 ? "slow" : "x" + std::to_string(i);
    // i is captured by value because the loop changes it while earlier calls are still pending;
    // the rest is shared by reference.
    bridge.Dispatch("App", "Echo", Json::array({arg}), [&, i](std::string env) {
      std::lock_guard lk(mu);
      // The envelope is stored before the flags change, all under one lock, so a waiter that sees
      // a flag set can rely on the text being there.
      envelopes[static_cast<std::size_t>(i)] = std::move(env);
      if (i == 0) {
        // Call 0 is the slow one and has its own flag. The others count up, and the 99th of them,
        // whichever it is, sets released.
        slowDone = true;
      } else if (++fast == 99) {
        released = true;
      }
      cv.notify_all();
    });
  }
  {
    std::unique_lock lk(mu);
    // The predicate is checked before waiting and after each wake-up, so a notification sent
    // before this thread got here is not lost.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(1), [&] { return released; }));
    EXPECT_FALSE(slowDone.load());
  }
  // The limit lies between the one second allowed above and the two seconds of the slow call. The
  // clock started before the first Dispatch, so a Dispatch that blocked on its call would show up
  // here too.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  {
    std::unique_lock lk(mu);
    // Both flags have been seen by the end of this wait, so all 100 callbacks have stored their
    // text and envelopes can be read without the lock.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return slowDone.load(); }));
  }
  EXPECT_EQ(envelopes[0], R"({"ok":true,"r":"slow"})");
  EXPECT_EQ(envelopes[42], R"({"ok":true,"r":"x42"})");
  // A dispatched call's text reaches the reply as it stands.
  std::promise<std::string> listed;
  // get() below blocks until the callback has run, which keeps the captured promise alive long
  // enough. The space in "[1, 2]" must survive, which shows the text was not parsed and dumped
  // again.
  bridge.Dispatch("App", "Listed", Json::array(), [&](std::string env) { listed.set_value(std::move(env)); });
  EXPECT_EQ(listed.get_future().get(), R"({"ok":true,"r":[1, 2]})");
  // An unknown object gives an ordinary error result, with the name in quotes.
  EXPECT_EQ(Envelope(bridge.CallNow("Nope", "X", Json::array())),
            R"({"ok":false,"e":"unknown bound object \"Nope\""})");
}

// Checks the signature published for each operation. "optional" counts the trailing arguments that
// may be left out: one for List, and one for Later, which takes 1 to 2. The leading context of
// Ended is not listed, and a fixed answer's arguments are "any" since only their number is
// checked.
TEST_F(RegistryTest, PublishesTheKindsOfEveryOperation) {
  const Json types = reg.Types();
  struct Case {
    const char* op;
    const char* want;
  };
  const Case cases[] = {
      {"ReadFile", R"({"args":["string"],"optional":0,"result":"string"})"},
      {"Delete", R"({"args":["string"],"optional":0,"result":"null"})"},
      {"Write", R"({"args":["string","string"],"optional":0,"result":"string"})"},
      {"List", R"({"args":["string","integer|null"],"optional":1,"result":"array"})"},
      {"Maybe", R"({"args":["boolean"],"optional":0,"result":"array|null"})"},
      {"Add", R"({"args":["integer","number"],"optional":0,"result":"integer"})"},
      {"Stat", R"({"args":["object"],"optional":0,"result":"object"})"},
      {"Bad", R"({"args":["string"],"optional":0,"result":"string"})"},
      {"Raw", R"({"args":["any","array|null"],"optional":1,"result":"any"})"},
      {"Encoded", R"({"args":["boolean"],"optional":0,"result":"object"})"},
      {"Ended", R"({"args":["string"],"optional":0,"result":"boolean"})"},
      {"Touch", R"({"args":[],"optional":0,"result":"null"})"},
      {"Later", R"({"args":["any","any"],"optional":1,"result":"any"})"},
      {"Status", R"({"args":[],"optional":0,"result":"boolean"})"},
  };
  // Without the size check an operation bound in SetUp but given no row here would go unnoticed.
  ASSERT_EQ(types.size(), std::size(cases));
  for (const auto& c : cases) EXPECT_EQ(DumpJson(types[c.op]), c.want) << c.op;
  std::vector<std::string> order;
  // The names must come out in binding order, so the JSON object has to keep insertion order;
  // sorted keys would put Add first and fail.
  for (const auto& [name, _] : types.items()) order.push_back(name);
  EXPECT_EQ(order, reg.Names());
}

// An object bound by ownership lives as long as its registry.
TEST(Registry, KeepsAnObjectItOwns) {
  // Holds a share of the test's pointer, so that pointer's use count tells whether the object
  // still exists.
  struct Counter {
    explicit Counter(std::shared_ptr<int> alive) : alive_(std::move(alive)) {}
    int Next() { return ++n_; }
    std::shared_ptr<int> alive_;
    int n_ = 0;
  };
  auto alive = std::make_shared<int>(0);
  {
    Registry reg{"App"};
    reg.with(std::make_unique<Counter>(alive)).bind("Next", &Counter::Next);
    // The answers 1 and then 2 show that both calls reach the same object rather than a fresh
    // copy.
    EXPECT_EQ(Envelope(reg.Call("Next", Json::array())), R"({"ok":true,"r":1})");
    EXPECT_EQ(Envelope(reg.Call("Next", Json::array())), R"({"ok":true,"r":2})");
    // One share is the test's and one is the Counter's. Once the block ends and the registry is
    // gone, only the test's is left.
    EXPECT_EQ(alive.use_count(), 2);
  }
  EXPECT_EQ(alive.use_count(), 1);
}

// Each call runs under a child of the bridge's context: ending the parent
// ends a running call's context, and a call's own context ends with it.
TEST(BridgeDispatch, CallsRunUnderAChildOfTheBridgesContext) {
  // Reports that its call has begun by storing the context, then sleeps until the time is up or
  // the context ends, and says which of the two happened.
  struct Waiter {
    Result<std::string> Wait(const Context& ctx) {
      {
        // The lock covers only the store. Held through the sleep, it would keep the test from
        // looking at seen until the call was over.
        std::lock_guard lk(mu);
        seen = ctx;
      }
      cv.notify_all();
      if (!ctx.SleepFor(std::chrono::seconds(5))) return Error("the wait ended early");
      return std::string("slept");
    }
    std::mutex mu;  // guards seen; leaf lock
    std::condition_variable cv;
    std::optional<Context> seen;
  };
  Waiter w;
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  Bridge bridge;
  // The bridge is given a function that returns the context, not the context itself; the closure
  // holds its own copy.
  bridge.SetContext([parent = parent] { return parent; });
  bridge.Add("App").with(w).bind("Wait", &Waiter::Wait);

  std::promise<std::string> done;
  bridge.Dispatch("App", "Wait", Json::array(), [&done](std::string env) { done.set_value(std::move(env)); });
  {
    std::unique_lock lk(w.mu);
    // Waits until the call is really running, so that cancel() below ends a sleep in progress and
    // not a call that has yet to start.
    ASSERT_TRUE(w.cv.wait_for(lk, std::chrono::seconds(5), [&] { return w.seen.has_value(); }));
    EXPECT_FALSE(w.seen->Done());
  }
  cancel();
  auto fut = done.get_future();
  // The limit turns a cancellation that never arrives into a failed test instead of a hang in
  // get().
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(fut.get(), R"({"ok":false,"e":"the wait ended early"})");

  // A call's context ends when the call returns, while the parent lives on.
  struct Keeper {
    // Keeps the context beyond the call, so the test can look at it twice: during the call it must
    // not be done (the false in the envelope), afterwards it must be.
    bool Keep(const Context& ctx) {
      kept = ctx;
      return ctx.Done();
    }
    std::optional<Context> kept;
  } keeper;
  auto [live, keep] = Context::WithCancel(Context::Background());
  Bridge quick;
  quick.SetContext([live = live] { return live; });
  quick.Add("App").with(keeper).bind("Keep", &Keeper::Keep);
  EXPECT_EQ(Envelope(quick.CallNow("App", "Keep", Json::array())), R"({"ok":true,"r":false})");
  ASSERT_TRUE(keeper.kept);
  EXPECT_TRUE(keeper.kept->Done());
  // The end of the call's context must not reach upwards: the parent is still live until keep()
  // ends it.
  EXPECT_FALSE(live.Done());
  keep();
}

// Only operations bound with bindFixed are listed, each with its count limits and its answer in
// the form of an envelope; the ones bound to files do not appear.
TEST_F(RegistryTest, MarksTheStandInsWithTheirCountsAndAnswers) {
  EXPECT_EQ(DumpJson(reg.StandIns()),
            R"({"Later":{"min":1,"max":2,"answer":{"ok":false,"e":"later is unavailable in this session"}},)"
            R"("Status":{"min":0,"max":0,"answer":{"ok":true,"r":false}}})");
  // A stand-in bound over a real operation is refused, not marked.
  reg.bindFixed("Delete", 1, 1, Json(nullptr));
  // Delete still counts as a real operation after the refused binding, and Check reports the clash
  // as well.
  EXPECT_FALSE(reg.StandIns().contains("Delete"));
  EXPECT_FALSE(reg.Check().has_value());
}

// The two listings differ in how they read for an object without fixed answers: App appears in
// StandIns as {} and is not dropped, whereas runtime is missing from both.
TEST(BridgeDispatch, PublishesTypesOfEveryObjectButTheRuntime) {
  Bridge bridge;
  bridge.Add("App").bindFn<std::string, std::string>("Echo", [](std::string s) { return s; });
  bridge.Add("GoogleAPI").bindFixed("GoogleAuthStatus", 0, 0, Json(false));
  bridge.Add("runtime").bindFn<bool>("WindowIsFullscreen", [] { return false; });
  EXPECT_EQ(DumpJson(bridge.Types()),
            R"({"App":{"Echo":{"args":["string"],"optional":0,"result":"string"}},)"
            R"("GoogleAPI":{"GoogleAuthStatus":{"args":[],"optional":0,"result":"boolean"}}})");
  EXPECT_EQ(DumpJson(bridge.StandIns()),
            R"({"App":{},"GoogleAPI":{"GoogleAuthStatus":{"min":0,"max":0,"answer":{"ok":true,"r":false}}}})");
}

}  // namespace
}  // namespace zz::bridge
