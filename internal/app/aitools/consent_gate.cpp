/*
 * Asks the user, in a native dialog, before an assistant's tool call may run, and blocks the
 * caller until there is an answer, the turn ends or the time is up. Arguments that cannot be shown
 * in a readable size are refused before any dialog. The request then gets a random id, an event
 * announces it, and a separate task shows the dialog. Caller and task share a Waiter for the
 * answer and the set of open ids, which decides whether an answer still counts. The id is removed
 * when the wait ends, so a later answer changes nothing.
 */
#include "internal/app/aitools/consent_gate.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/pool.h"
#include "base/text.h"
#include "internal/aitools/safe_text.h"
#include "internal/applog/applog.h"
#include "internal/randhex/randhex.h"

namespace zz::app {

using aitools::printableCode;
using aitools::sanitizeToolName;
using automation::ErrToolCallDenied;
using namespace std::chrono_literals;

namespace {

// Limits in bytes, applied to the raw argument text; a summary must fit the same limit as its
// tool's arguments.
constexpr std::size_t kArgsLimit = 4096;
constexpr std::size_t kRunCodeArgsLimit = 65536;
constexpr std::size_t kSummaryFieldLimit = 512;
constexpr int kRunCodeMaxLines = 20;
constexpr std::size_t kIDBytes = 16;
constexpr auto kDefaultBudget = 120s;

// Marks a refusal with ErrToolCallDenied, so that the caller can recognise it whatever the reason
// text says.
Error denied(std::string why) { return Error(std::move(why)).Wrap(ErrToolCallDenied); }

// The tools whose oversized arguments may be shown as a summary, each with the note that ends it.
// Each note says what approval leads to, since the user does not see everything; a tool without an
// entry is refused instead. The transparent comparison lets callers look up a string_view.
const std::map<std::string, std::string, std::less<>>& confirmSummaryNotes() {
  static const std::map<std::string, std::string, std::less<>> kNotes = {
      {"propose_note_edit",
       "Approving this only lets the assistant draft the edit. Nothing is written: you get the full text as a "
       "reviewable diff and apply it yourself."},
      {"propose_dashboard",
       "Approving this only lets the assistant validate and preview the dashboard. Nothing is written: you get the "
       "preview card in chat and add or apply it yourself."},
      {"rename_tag",
       "Without confirmedNoteCount this only counts the notes that carry oldTag and writes nothing. With it and the "
       "token the count issued, approving rewrites oldTag to newTag in the frontmatter of that many plaintext notes "
       "across the vault, in one step."},
  };
  return kNotes;
}

// Keys are lower case, so callers must lower the language first.
const std::map<std::string, std::string, std::less<>>& codeLanguageNames() {
  static const std::map<std::string, std::string, std::less<>> kNames = {{"python", "Python"},
                                                                         {"go", "Go"},
                                                                         {"bash", "Bash"},
                                                                         {"sh", "Shell"},
                                                                         {"javascript", "JavaScript"},
                                                                         {"node", "Node.js"},
                                                                         {"typescript", "TypeScript"},
                                                                         {"rust", "Rust"},
                                                                         {"c", "C"},
                                                                         {"cpp", "C++"},
                                                                         {"java", "Java"},
                                                                         {"ruby", "Ruby"},
                                                                         {"php", "PHP"},
                                                                         {"perl", "Perl"},
                                                                         {"r", "R"}};
  return kNames;
}

// The size is that of the JSON text, quotes and escapes included: a plain string of 510 characters
// makes 512 bytes and is shown, one of 511 makes 513 and is replaced by its size and hash.
std::string summarizeConfirmField(const std::string& key, const Json& value) {
  const std::string text = base::DumpJson(value);
  if (text.size() <= kSummaryFieldLimit) return fmt::format("{}: {}\n", sanitizeToolName(key), text);
  // The first 16 hex digits let two hidden values of equal size be told apart.
  const std::string prefix = base::Sha256Hex(text).substr(0, 16);
  return fmt::format("{}: {} bytes, not shown (SHA-256 {}…)\n", sanitizeToolName(key), text.size(), prefix);
}

std::string summarizeConfirmArgs(const Json& args, std::size_t size, const std::string& note) {
  std::string out = fmt::format(
      "This request is {} bytes -- too much to put in front of you in full, so this is a summary of it:\n\n", size);
  std::vector<std::string> keys;
  for (auto it = args.begin(); it != args.end(); ++it) keys.push_back(it.key());
  // Sorted, so that the same arguments give the same summary in whatever order they were sent.
  std::sort(keys.begin(), keys.end());
  for (const auto& k : keys) out += summarizeConfirmField(k, args[k]);
  return out + "\n" + note;
}

// The tool's name comes from the call, so it is sanitized before it goes into text for the user.
std::string oversizeRefusalMessage(std::string_view tool, std::size_t size, std::size_t limit) {
  const char* advice = tool == "RunCode"
                           ? "Run a smaller block, or run the script outside the app."
                           : "Ask the assistant to make the change in smaller pieces, or -- for an existing note -- "
                             "to propose it with propose_note_edit, which can be reviewed as a diff at any size.";
  return fmt::format(
      "the assistant's “{}” call was refused because its arguments are too large to show you in full ({} bytes, "
      "limit {}), and approving a payload you cannot see would not be consent. Nothing was changed. {}",
      sanitizeToolName(tool), size, limit, advice);
}

// The code of RunCode arguments, when they carry a code text.
std::optional<Json> runCodeArgs(std::string_view args) {
  auto j = base::ParseJson(args);
  if (!j || !j->is_object()) return std::nullopt;
  auto code = j->find("code");
  // Without a code string there is nothing to count or to show as code: the line check lets the
  // call pass and the dialog falls back to the general prompt.
  if (code == j->end() || !code->is_string()) return std::nullopt;
  return std::move(*j);
}

// The code as the dialog shows it: every line an interpreter sees on a line.
std::string shownCode(const std::string& code) { return printableCode(aitools::codeLineBreaksToLF(code)); }

std::string expiryText(std::chrono::milliseconds budget) {
  return "\n\nExpires in " + humanConfirmBudget(budget) +
         ". After that, this window does nothing and the request must be made again.";
}

// Returns the options together with the label that means approval, because that label depends on
// the style; the dialog task compares the answer with it.
ConfirmDialog withNativeButtons(DialogStyle style, platform::QuestionDialogOptions o, const std::string& approve,
                                const std::string& deny, bool careful) {
  if (style == DialogStyle::kMac) {
    o.buttons = {approve, deny};
    // A careful prompt makes refusing the default. The flag matters only in this style, as the
    // other one has "No" as its default in any case.
    o.defaultButton = careful ? deny : approve;
    o.cancelButton = deny;
    return {std::move(o), approve};
  }
  // These labels do not name the action, so the message has to: "Choose Yes to run, or No to
  // cancel."
  o.buttons = {"Yes", "No"};
  o.defaultButton = "No";
  o.cancelButton = "No";
  // GTK takes the message as data, so a "%" is shown as it is.
  o.message += "\n\nChoose Yes to " + base::ToLower(approve) + ", or No to " + base::ToLower(deny) + ".";
  return {std::move(o), "Yes"};
}

// The arguments must have come through runCodeArgs, since the code is read as a string without
// another check.
ConfirmDialog runCodeDialogOptions(const Json& args, std::chrono::milliseconds budget, DialogStyle style) {
  std::string language;
  if (auto l = args.find("language"); l != args.end() && l->is_string())
    language = base::ToLower(l->get<std::string>());
  std::string name = "Code";
  std::string title = "Run this code?";
  // An unknown or missing language keeps the neutral "Code" and "Run this code?".
  if (auto it = codeLanguageNames().find(language); it != codeLanguageNames().end()) {
    name = it->second;
    title = "Run this " + name + " code?";
  }
  // Lines are counted on the text as shown, just as in runCodeConsentError, so the number in the
  // dialog is the one the limit was applied to.
  const std::string code = shownCode(args["code"].get<std::string>());
  const int lines = aitools::printableLineCount(code);
  platform::QuestionDialogOptions o;
  o.title = title;
  o.message =
      "It will run on this computer with your account’s permissions, so it can read, change or delete your files. "
      "Only run code you trust.\n\n" +
      fmt::format("{}, {} line{}:\n\n{}", name, lines, lines == 1 ? "" : "s", code) + expiryText(budget);
  ConfirmDialog d = withNativeButtons(style, std::move(o), "Run", "Cancel", false);
  // Running code is never the default answer.
  if (style == DialogStyle::kMac) d.options.defaultButton = "Cancel";
  return d;
}

ConfirmDialog confirmDialogOptionsWithNote(std::string_view tool, std::string_view payload, std::string_view annotation,
                                           std::chrono::milliseconds budget, DialogStyle style,
                                           const DashboardParser* dashboards) {
  auto [prompt, details] = buildToolPrompt(tool, payload, dashboards);
  // The message runs from lead, rows, details and annotation to warning and expiry, so the last
  // two stand below the text about the call itself. Empty parts leave no blank lines.
  std::string m = prompt.lead;
  if (!prompt.rows.empty()) {
    m += "\n\n";
    for (std::size_t i = 0; i < prompt.rows.size(); ++i) m += (i ? "\n" : "") + prompt.rows[i];
  }
  if (!details.empty()) m += "\n\n" + details;
  if (!annotation.empty()) m += "\n\n" + std::string(annotation);
  if (!prompt.warning.empty()) m += "\n\n" + prompt.warning;
  m += expiryText(budget);
  platform::QuestionDialogOptions o;
  o.title = prompt.title;
  o.message = std::move(m);
  return withNativeButtons(style, std::move(o), "Approve", "Deny", prompt.careful);
}

// The event's title comes from the general prompt for RunCode too, although that tool's dialog has
// a title of its own.
std::string eventTitle(std::string_view tool, std::string_view payload, const DashboardParser* dashboards) {
  std::string title = buildToolPrompt(tool, payload, dashboards).first.title;
  if (!title.empty() && title.back() == '?') title.pop_back();
  return title;
}

// What a request waits on: the dialog's answer (a queue of one slot, so the
// dialog task never blocks) and the end of the caller's context.
struct Waiter {
  std::mutex mu;  // guards answer and callerDone; leaf lock
  std::condition_variable cv;
  std::optional<bool> answer;
  bool callerDone = false;
};

}  // namespace

// The open confirmation ids, shared with the dialog tasks.
struct ConsentGate::Pending {
  mutable std::mutex mu;  // guards ids; taken before a Waiter's lock
  std::set<std::string> ids;
};

// Text within the limit is returned unchanged. For a tool with a limit of 4096, 4097 bytes are
// refused unless the tool has a summary note and the arguments are a JSON object.
Result<std::string> confirmDisplayPayload(std::string_view tool, std::string_view args) {
  const std::size_t limit = tool == "RunCode" ? kRunCodeArgsLimit : kArgsLimit;
  if (args.size() <= limit) return std::string(args);
  if (auto note = confirmSummaryNotes().find(tool); note != confirmSummaryNotes().end()) {
    if (auto j = base::ParseJson(args); j && j->is_object()) {
      std::string summary = summarizeConfirmArgs(*j, args.size(), note->second);
      // Many small fields can make the summary too long as well: ten fields of 500 bytes are each
      // shown in full, which exceeds 4096, so the call is refused after all.
      if (summary.size() <= limit) return summary;
    }
  }
  return denied(oversizeRefusalMessage(tool, args.size(), limit));
}

// Success here is not consent, only the absence of a reason to refuse before asking. Twenty lines
// pass and twenty-one are refused, even when the bytes are within their limit.
Result<> runCodeConsentError(std::string_view tool, std::string_view args) {
  if (tool != "RunCode") return {};
  auto j = runCodeArgs(args);
  if (!j) return {};
  const int lines = aitools::printableLineCount(shownCode((*j)["code"].get<std::string>()));
  if (lines <= kRunCodeMaxLines) return {};
  return denied(fmt::format(
      "this code block is {} lines and the confirmation dialog can only show {}, so there is no way to show you "
      "everything that would run. Run it in a terminal, or split it into blocks of at most {} lines",
      lines, kRunCodeMaxLines, kRunCodeMaxLines));
}

// Rounds down, so a number shown is not more than the time left at the start: 179 s gives "2
// minutes", 90 s "1 minute", 59.9 s "59 seconds". Below 2 s no number is given.
std::string humanConfirmBudget(std::chrono::milliseconds budget) {
  if (budget >= 120s)
    return fmt::format("{} minutes", std::chrono::duration_cast<std::chrono::minutes>(budget).count());
  if (budget >= 60s) return "1 minute";
  if (budget < 2s) return "a few moments";
  return fmt::format("{} seconds", std::chrono::duration_cast<std::chrono::seconds>(budget).count());
}

ConfirmDialog confirmDialogFor(std::string_view tool, std::string_view payload, std::string_view annotation,
                               std::chrono::milliseconds budget, DialogStyle style, const DashboardParser* dashboards) {
  if (tool == "RunCode") {
    if (auto j = runCodeArgs(payload)) return runCodeDialogOptions(*j, budget, style);
  }
  return confirmDialogOptionsWithNote(tool, payload, annotation, budget, style, dashboards);
}

// The host is kept by reference and must outlive the gate. The id set is shared, because a dialog
// task may still need it after the gate is gone.
ConsentGate::ConsentGate(Host& host, std::chrono::milliseconds timeout, Hooks hooks)
    : host_(host), timeout_(timeout), hooks_(std::move(hooks)), pending_(std::make_shared<Pending>()) {}

// True from just before the request is announced until its wait has ended, whatever ended it.
bool ConsentGate::isPending(const std::string& id) const {
  std::lock_guard lk(pending_->mu);
  return pending_->ids.count(id) > 0;
}

// Blocks the calling thread for up to the budget. A value is the user's own yes or no; when no
// answer came, or none could be asked for, the result is an error. The caller must therefore check
// both before running the tool.
Result<bool> ConsentGate::ConfirmToolCall(const Context& ctx, std::string_view tool, std::string_view args) {
  if (!host_.runtimeReady()) return denied("no UI available to confirm the call");
  // The checks up to the id's creation come before any event, so a call refused here leaves no
  // request open in the window.
  const std::string payload = TRY(confirmDisplayPayload(tool, args));
  std::string annotation;
  if (hooks_.confirmDisplayAnnotation) {
    // The hook gets the original arguments, not the payload, which may be only a summary.
    annotation = std::string(base::TrimSpace(hooks_.confirmDisplayAnnotation(tool, args)));
  }
  TRY(runCodeConsentError(tool, args));

  auto id = hooks_.random ? hooks_.random(kIDBytes) : randhex::Generate(kIDBytes);
  if (!id) {
    return id.error()
        .Wrap("the secure random source is unavailable")
        .Wrap("cannot issue a confirmation token")
        .Wrap(ErrToolCallDenied);
  }
  {
    // The id must be in the set before the dialog task starts, because the task discards an answer
    // whose id it does not find.
    std::lock_guard lk(pending_->mu);
    pending_->ids.insert(*id);
  }
  const std::chrono::milliseconds budget = timeout_ > 0ms ? timeout_ : kDefaultBudget;
  const auto expiresAt = std::chrono::system_clock::now() + budget;
  // Wall-clock milliseconds for the window, sent as text. The wait below uses the steady clock
  // instead, so setting the system time does not stretch or shorten it.
  const auto expiresMs = std::chrono::duration_cast<std::chrono::milliseconds>(expiresAt.time_since_epoch()).count();
  host_.emit("tool-confirm-request", Json{{"id", *id},
                                          {"tool", tool},
                                          {"args", payload},
                                          {"title", eventTitle(tool, payload, hooks_.dashboards)},
                                          {"expiresAt", std::to_string(expiresMs)}});

  // Shared, because the dialog task can still hold it after this call has returned.
  auto waiter = std::make_shared<Waiter>();
  // Derived from the window's context, so that either the window's end or the cancel at the end of
  // this method stops a dialog not yet shown.
  auto [dialogCtx, cancelDialog] = Context::WithCancel(host_.windowContext());
  // The dialog stays on screen until the user answers, even after the wait
  // ended; an answer that comes too late reaches only the log.
  spawn([dialogs = host_.dialogs(), log = host_.logHandle(), pending = pending_, waiter, dialogCtx = dialogCtx,
         id = *id, safeTool = sanitizeToolName(tool),
         dialog = confirmDialogFor(tool, payload, annotation, budget, kNativeDialogStyle, hooks_.dashboards)] {
    // The task works only on its own copies and shared pointers, never on the gate, since the user
    // may answer long after the call has returned.
    applog::Logger& logger = log ? *log : applog::Process();
    bool approved = false;
    if (dialogCtx.Done()) {
      // The request ended (or the window closed) before its dialog was
      // shown: nobody waits for it.
      logger.Debug("tool-confirmation dialog not shown: the request had ended", "id", id, "tool", safeTool);
      return;
    }
    auto answer = dialogs->Question(dialog.options);
    // A dialog that fails leaves approved false, and that is handed on as an answer, so the caller
    // learns of it at once and does not wait for the timeout.
    if (!answer) {
      logger.Error("native tool-confirmation dialog failed (treated as a denial)", "tool", safeTool, "err",
                   answer.error());
    } else {
      // Only the exact approving label counts; any other answer is a denial.
      approved = *answer == dialog.approve;
    }
    // Held until the answer is stored, so the waiting side cannot remove the id between the check
    // and the store. The order, this lock and then the waiter's, must stay the same everywhere.
    std::lock_guard pl(pending->mu);
    if (!pending->ids.count(id)) {
      logger.Warn("discarding an answer to a tool confirmation that had already expired or been cancelled", "id", id,
                  "tool", safeTool, "approved", approved);
      return;
    }
    {
      std::lock_guard wl(waiter->mu);
      if (!waiter->answer) waiter->answer = approved;
    }
    waiter->cv.notify_all();
  });

  // The order of the values must match kReasons below, which is indexed by them.
  enum class End { kAnswered, kCancelled, kTimeout } end = End::kTimeout;
  bool approved = false;
  {
    DoneCallback onCallerDone = ctx.OnDone([waiter] {
      {
        // The flag is set under the lock, so the waiting thread cannot miss the change between
        // testing its condition and going to sleep.
        std::lock_guard lk(waiter->mu);
        waiter->callerDone = true;
      }
      waiter->cv.notify_all();
    });
    std::unique_lock lk(waiter->mu);
    waiter->cv.wait_until(lk, std::chrono::steady_clock::now() + budget,
                          [&] { return waiter->answer.has_value() || waiter->callerDone; });
    // The answer is looked at first: if the user approved and the turn ended before this thread
    // woke, the approval still stands.
    if (waiter->answer) {
      end = End::kAnswered;
      approved = *waiter->answer;
    } else if (waiter->callerDone) {
      end = End::kCancelled;
    }
    // The callback's removal waits for a running call, which takes this lock.
    lk.unlock();
  }
  {
    // From here on an answer from the dialog is only logged as too late.
    std::lock_guard lk(pending_->mu);
    pending_->ids.erase(*id);
  }
  static constexpr const char* kReasons[] = {"answered", "cancelled", "timeout"};
  // Sent for all three endings, "answered" included, despite the event's name, so each announced
  // request is also closed.
  host_.emit("tool-confirm-expired", Json{{"id", *id}, {"reason", kReasons[static_cast<int>(end)]}});
  // A task that has not yet reached its dialog sees this and shows none.
  cancelDialog();
  switch (end) {
    case End::kAnswered: return approved;
    case End::kCancelled:
      return denied(
          fmt::format("chat turn ended before the call was approved ({})", ctx.Err().value_or(Error("")).Message()));
    // Leaves the switch for the timeout error below.
    case End::kTimeout: break;
  }
  return denied("confirmation timed out");
}

// Does not look at the open ids or their waiters, so an approval arriving this way changes nothing
// but the log. It still reports success to the window.
Result<> ConsentGate::AIRespondToolConfirm(std::string id, bool approved) {
  host_.log().Warn(
      "ignoring a webview answer to a tool confirmation; consent only comes from the native dialog (GN-404)", "id",
      applog::sanitizeForLog(id), "approved", approved);
  return {};
}

}  // namespace zz::app
