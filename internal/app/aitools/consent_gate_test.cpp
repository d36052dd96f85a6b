#include "internal/app/aitools/consent_gate.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/text.h"
#include "internal/app/host/test_support.h"
#include "internal/automation/policy.h"

namespace zz::app {
namespace {

using testing::RecordingEvents;

using namespace std::chrono_literals;

// The gate over a host with scripted dialogs and recorded events.
struct Harness {
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  AppTimings timings;
  std::unique_ptr<Host> host;
  std::unique_ptr<ConsentGate> gate;

  void make() {
    host =
        std::make_unique<Host>(AppPlatform{dialogs, std::make_shared<platform::RecordingUrlOpener>(), events}, timings);
    gate = std::make_unique<ConsentGate>(*host, timings.confirmTimeout);
  }
  void start() {
    host->begin(Context::Background());
    host->markReady();
  }
};

// A question dialog that stays open until the test answers it.
class HeldDialogs final : public platform::ScriptedDialogs {
 public:
  Result<std::string> Question(const platform::QuestionDialogOptions& o) override {
    std::unique_lock lk(mu);
    asked.push_back(o);
    cv.notify_all();
    cv.wait(lk, [&] { return answer.has_value(); });
    return *answer;
  }
  void release(std::string a) {
    std::lock_guard lk(mu);
    answer = std::move(a);
    cv.notify_all();
  }
  std::mutex mu;  // guards asked and answer; leaf lock
  std::condition_variable cv;
  std::vector<platform::QuestionDialogOptions> asked;
  std::optional<std::string> answer;
};

TEST(ConsentGate, RefusalsAndAnswers) {
  const std::string runCode21 = DumpJson(Json{{"code", std::string(20, '\n') + "x"}, {"language", "python"}});
  const std::string runCode20 = DumpJson(Json{{"code", std::string(19, '\n') + "x\n"}, {"language", "python"}});
  struct Case {
    const char* name;
    bool ready;
    std::string tool, args, dialogAnswer;
    bool approved;
    std::string error;  // "" when no error
    std::string expiredReason;
  };
  const std::vector<Case> cases = {
      {"before ready", false, "create_note", "{}", "Allow", false,
       "tool call denied by the user: no UI available to confirm the call", ""},
      {"too long code", true, "RunCode", runCode21, "Allow", false,
       "tool call denied by the user: this code block is 21 lines and the confirmation dialog can only show 20, so "
       "there is no way to show you everything that would run. Run it in a terminal, or split it into blocks of at "
       "most 20 lines",
       ""},
      {"allowed code", true, "RunCode", runCode20, "Allow", true, "", "answered"},
      {"denied", true, "create_note", "{}", "Deny", false, "", "answered"},
      {"closed dialog", true, "create_note", "{}", "", false, "", "answered"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.make();
    if (c.ready) h.start();
    h.dialogs->Queue({c.dialogAnswer});
    auto got = h.gate->ConfirmToolCall(Context::Background(), c.tool, c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.error);
      EXPECT_TRUE(got.error().Is(automation::ErrToolCallDenied));
      EXPECT_TRUE(h.dialogs->Asked().empty()) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.approved) << c.name;
    }
    auto req = h.events->named("tool-confirm-request");
    auto exp = h.events->named("tool-confirm-expired");
    ASSERT_EQ(exp.size(), c.expiredReason.empty() ? 0u : 1u) << c.name;
    if (!exp.empty()) {
      ASSERT_EQ(req.size(), 1u);
      EXPECT_EQ(req[0].second["id"], exp[0].second["id"]);
      EXPECT_EQ(req[0].second["tool"], c.tool);
      EXPECT_EQ(exp[0].second["reason"], c.expiredReason);
      EXPECT_TRUE(req[0].second["expiresAt"].is_string());
    }
  }
}

TEST(ConsentGate, ArgumentDisplayLimits) {
  struct Case {
    std::string tool;
    std::size_t size;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"create_note", 4096, true}, {"create_note", 5000, false}, {"RunCode", 5000, true}, {"RunCode", 70000, false}};
  for (const auto& c : cases) {
    Harness h;
    h.make();
    h.start();
    std::string args = c.tool == "RunCode" ? DumpJson(Json{{"code", std::string(c.size, 'a')}, {"language", "python"}})
                                           : std::string(c.size, 'a');
    (void)h.gate->ConfirmToolCall(Context::Background(), c.tool, args);
    auto req = h.events->named("tool-confirm-request");
    ASSERT_EQ(req.size(), 1u);
    const std::string shown = req[0].second["args"];
    EXPECT_EQ(shown == args, c.whole) << c.tool << " " << c.size;
    if (!c.whole) {
      EXPECT_LT(shown.size(), args.size());
    }
  }
}

TEST(ConsentGate, TheFirstOfAnswerCancellationAndTimeOutWins) {
  struct Case {
    const char* name;
    std::string reason, error;
  };
  const std::vector<Case> cases = {
      {"cancelled", "cancelled",
       "tool call denied by the user: chat turn ended before the call was approved (context canceled)"},
      {"timeout", "timeout", "tool call denied by the user: confirmation timed out"},
      {"answered through the bridge", "answered", ""},
  };
  for (const auto& c : cases) {
    Harness h;
    auto held = std::make_shared<HeldDialogs>();
    h.dialogs = held;
    h.timings.confirmTimeout = c.reason == "timeout" ? 150ms : 30s;
    h.make();
    h.start();
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::thread answerer([&, cancel = cancel] {
      std::unique_lock lk(held->mu);
      held->cv.wait(lk, [&] { return !held->asked.empty(); });
      lk.unlock();
      if (c.reason == "cancelled") cancel();
      if (c.reason == "answered") {
        auto req = h.events->named("tool-confirm-request");
        ASSERT_EQ(req.size(), 1u);
        EXPECT_TRUE(h.gate->AIRespondToolConfirm(req[0].second["id"], true));
      }
    });
    auto got = h.gate->ConfirmToolCall(ctx, "create_note", "{}");
    answerer.join();
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_TRUE(*got);
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.error);
      EXPECT_TRUE(got.error().Is(automation::ErrToolCallDenied));
    }
    auto exp = h.events->named("tool-confirm-expired");
    ASSERT_EQ(exp.size(), 1u);
    EXPECT_EQ(exp[0].second["reason"], c.reason);
    auto settled = h.gate->AIRespondToolConfirm(exp[0].second["id"], true);
    ASSERT_FALSE(settled) << "settled requests are gone";
    EXPECT_EQ(settled.error().Message(),
              "no pending tool confirmation " + Quote(exp[0].second["id"].get<std::string>()));
    held->release("Deny");
    std::this_thread::sleep_for(20ms);  // the dialog's task lets go of the fake
  }
}

}  // namespace
}  // namespace zz::app
