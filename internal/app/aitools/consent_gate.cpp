// The consent gate: the user approves each call of a tool that changes
// something, in a native question dialog, before the call runs.
#include "internal/app/aitools/consent_gate.h"

#include <condition_variable>

#include <fmt/format.h>

#include "base/pool.h"
#include "base/text.h"
#include "internal/automation/policy.h"
#include "internal/randhex/randhex.h"

namespace zz::app {

namespace {

constexpr std::size_t kArgsShown = 4096;
constexpr std::size_t kRunCodeShown = 65536;
constexpr int kRunCodeMaxLines = 20;

Error denied(const std::string& why) {
  return Error(automation::ErrToolCallDenied).WrapAs(std::string(automation::ErrToolCallDenied.text) + ": " + why);
}

int lineCount(std::string_view code) {
  if (code.empty()) return 0;
  if (code.back() == '\n') code.remove_suffix(1);
  int n = 1;
  for (char c : code) n += c == '\n';
  return n;
}

// The argument text as the dialog and the UI card show it: whole up to the
// limit, otherwise cut on a character boundary with a note of the full size.
std::string shownArgs(std::string_view args, std::size_t limit) {
  if (args.size() <= limit) return std::string(args);
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(args[cut]) & 0xC0) == 0x80) --cut;
  return std::string(args.substr(0, cut)) + "\n… (" + std::to_string(args.size() - cut) + " more bytes not shown)";
}

}  // namespace

struct ConsentGate::Pending {
  // Guards answered and approved; leaf lock.
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false;
  bool approved = false;
  void answer(bool yes) {
    {
      std::lock_guard lk(mu);
      if (answered) return;
      answered = true;
      approved = yes;
    }
    cv.notify_all();
  }
};

ConsentGate::ConsentGate(Host& host, std::chrono::milliseconds timeout) : host_(host), timeout_(timeout) {}
ConsentGate::~ConsentGate() = default;

Result<bool> ConsentGate::ConfirmToolCall(const Context& ctx, std::string_view tool, std::string_view args) {
  if (!host_.runtimeReady()) return denied("no UI available to confirm the call");
  const bool runCode = tool == "RunCode";
  if (runCode) {
    std::string code;
    if (auto j = ParseJson(args); j && j->is_object() && (*j)["code"].is_string())
      code = (*j)["code"].get<std::string>();
    if (const int lines = lineCount(code); lines > kRunCodeMaxLines) {
      return denied(
          fmt::format("this code block is {} lines and the confirmation dialog can only show {}, so there "
                      "is no way to show you everything that would run. Run it in a terminal, or split it "
                      "into blocks of at most {} lines",
                      lines, kRunCodeMaxLines, kRunCodeMaxLines));
    }
  }
  auto id = randhex::Generate(8);
  if (!id) return id.error().Wrap("cannot create a confirmation id").Wrap(automation::ErrToolCallDenied);
  const std::string shown = shownArgs(args, runCode ? kRunCodeShown : kArgsShown);
  const std::string title = "Allow the assistant to use " + std::string(tool) + "?";
  const auto expires = std::chrono::system_clock::now() + timeout_;
  const auto expiresMs = std::chrono::duration_cast<std::chrono::milliseconds>(expires.time_since_epoch()).count();

  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard lk(mu_);
    pending_[*id] = pending;
  }
  host_.emit(
      "tool-confirm-request",
      Json{{"id", *id}, {"tool", tool}, {"args", shown}, {"title", title}, {"expiresAt", std::to_string(expiresMs)}});

  platform::QuestionDialogOptions q;
  q.title = title;
  q.message = shown;
  q.buttons = {"Allow", "Deny"};
  q.defaultButton = "Deny";
  q.cancelButton = "Deny";
  // The dialog blocks its task until the user answers; a time-out or the end
  // of the turn settles the request without waiting for it.
  spawn([dialogs = host_.dialogs(), q, pending] {
    auto answer = dialogs->Question(q);
    pending->answer(answer && *answer == "Allow");
  });

  enum class End { kAnswered, kCancelled, kTimeout } end = End::kAnswered;
  bool approved = false;
  {
    std::unique_lock lk(pending->mu);
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (;;) {
      if (pending->answered) {
        approved = pending->approved;
        break;
      }
      if (ctx.Done()) {
        end = End::kCancelled;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        end = End::kTimeout;
        break;
      }
      pending->cv.wait_for(lk, std::chrono::milliseconds(25));
    }
  }
  {
    std::lock_guard lk(mu_);
    pending_.erase(*id);
  }
  static constexpr const char* kReasons[] = {"answered", "cancelled", "timeout"};
  host_.emit("tool-confirm-expired", Json{{"id", *id}, {"reason", kReasons[static_cast<int>(end)]}});
  switch (end) {
    case End::kAnswered: return approved;
    case End::kCancelled:
      return denied("chat turn ended before the call was approved (" + ctx.Err().value_or(Error("")).Message() + ")");
    case End::kTimeout: return denied("confirmation timed out");
  }
  return false;
}

Result<> ConsentGate::AIRespondToolConfirm(std::string id, bool approved) {
  std::shared_ptr<Pending> p;
  {
    std::lock_guard lk(mu_);
    if (auto it = pending_.find(id); it != pending_.end()) p = it->second;
  }
  if (!p) return Errorf("no pending tool confirmation {}", Quote(id));
  p->answer(approved);
  return {};
}

}  // namespace zz::app
