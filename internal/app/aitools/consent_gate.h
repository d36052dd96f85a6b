#pragma once
// The consent gate: the user approves each call of a tool that changes
// something, and each code run, in the system's own question dialog before
// it runs. The UI is told that a request waits ("tool-confirm-request") and
// that it ended ("tool-confirm-expired") so that it can show a countdown,
// but nothing the UI sends counts as an answer.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/app/aitools/tool_prompts.h"
#include "internal/app/host/host.h"
#include "internal/automation/policy.h"
#include "platform/dialogs.h"

namespace zz::app {

// How the platform's dialogs put the two answers: macOS with the actions'
// own labels, Windows and Linux as Yes and No.
enum class DialogStyle { kMac, kYesNo };
inline constexpr DialogStyle kNativeDialogStyle = DialogStyle::kYesNo;

// A dialog to show and the answer that approves.
struct ConfirmDialog {
  platform::QuestionDialogOptions options;
  std::string approve;
};

// What the gate asks of its neighbours.
struct ConsentHooks {
  // A sentence about what the call will do, from its arguments as the model
  // sent them; empty (or unset) for most tools.
  std::function<std::string(std::string_view tool, std::string_view args)> confirmDisplayAnnotation;
  // Reads the dashboards a dashboard prompt describes; may be null.
  const DashboardParser* dashboards = nullptr;
  // n bytes from the secure random source as 2n hex digits; unset: the
  // system's source.
  std::function<Result<std::string>(std::size_t n)> random;
};

class ConsentGate final : public automation::Confirmer {
 public:
  using Hooks = ConsentHooks;

  // A request not answered within `timeout` (120 s when zero or less) lapses.
  ConsentGate(Host& host, std::chrono::milliseconds timeout, Hooks hooks = {});

  // True: approved. False without error: denied, closed or a failed dialog.
  // Every refusal of the gate wraps automation::ErrToolCallDenied.
  Result<bool> ConfirmToolCall(const Context& ctx, std::string_view tool, std::string_view args) override;
  // Writes a warning to the log and changes nothing: consent comes only from
  // the native dialog.
  Result<> AIRespondToolConfirm(std::string id, bool approved);

  bool isPending(const std::string& id) const;

 private:
  struct Pending;
  Host& host_;
  std::chrono::milliseconds timeout_;
  Hooks hooks_;
  // Shared with the dialog tasks, which may end after a request.
  std::shared_ptr<Pending> pending_;
};

// What the dialog and the UI show of the arguments: the text itself up to
// the limit (65,536 bytes for RunCode, 4,096 for the rest), else a summary
// for the tools that have one, else a refusal wrapping ErrToolCallDenied.
Result<std::string> confirmDisplayPayload(std::string_view tool, std::string_view args);
// RunCode's refusal of code longer than the dialog can show (20 lines).
Result<> runCodeConsentError(std::string_view tool, std::string_view args);
// "2 minutes", "1 minute", "59 seconds", "a few moments".
std::string humanConfirmBudget(std::chrono::milliseconds budget);
// The dialog of one request: the code-run dialog for RunCode with a code
// text, else the tool's prompt with the details, the annotation and the
// expiry.
ConfirmDialog confirmDialogFor(std::string_view tool, std::string_view payload, std::string_view annotation,
                               std::chrono::milliseconds budget, DialogStyle style, const DashboardParser* dashboards);

}  // namespace zz::app
