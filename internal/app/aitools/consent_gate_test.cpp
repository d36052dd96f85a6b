/*
 * Drives the consent gate end to end with scripted dialogs, recorded UI events and a real log
 * file, and pins down the wording users see. Harness builds a host and a gate from fields a test
 * sets beforehand; ConfirmToolCall then blocks until a queued answer, a refusal, a cancellation or
 * the timeout ends the request. HeldDialogs replaces the scripted dialogs where the moment of the
 * answer matters, with a second thread playing the user. Other tests call the payload, budget and
 * dialog helpers directly, without a host. The last one runs a tool through the policy registry
 * with the gate as its confirmer.
 */
#include "internal/app/aitools/consent_gate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "base/digest.h"
#include "base/testing/temp_dir.h"
#include "base/text.h"
#include "internal/app/aitools/feature.h"
#include "internal/app/host/host_control.h"
#include "internal/app/host/test_support.h"
#include "internal/applog/applog.h"
#include "internal/automation/policy.h"

namespace zz::app {
namespace {

using testing::RecordingEvents;

using namespace std::chrono_literals;

// A question dialog that stays open until the test answers it, or fails.
class HeldDialogs final : public platform::ScriptedDialogs {
 public:
  // Runs on the gate's side and blocks there until release() supplies an answer. The options are
  // recorded before the failure check, so a failing dialog still counts as asked. Neither answer
  // nor answered is ever cleared, so one object serves one held question; a second would return
  // the old answer at once.
  Result<std::string> Question(const platform::QuestionDialogOptions& o) override {
    std::unique_lock lk(mu);
    asked.push_back(o);
    cv.notify_all();
    if (fail) return Error("no display");
    cv.wait(lk, [&] { return answer.has_value(); });
    // Tells release() that the answer has been taken. The returned copy is made while the lock is
    // still held.
    answered = true;
    cv.notify_all();
    return *answer;
  }
  // Returns once a dialog has been requested, which lets a test cancel or answer a request that is
  // known to be open.
  void waitAsked() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return !asked.empty(); });
  }
  // Hands over the answer and waits until Question has picked it up. It needs a question already
  // open or on its way, else it blocks for good. On return the gate may not have acted on the
  // answer yet, so effects such as log lines have to be polled for.
  void release(std::string a) {
    std::unique_lock lk(mu);
    answer = std::move(a);
    cv.notify_all();
    cv.wait(lk, [&] { return answered; });
  }
  std::mutex mu;  // guards every field; leaf lock
  // Shared by three different waits (asked, answer present, answer taken), which is why the
  // notifications use notify_all and each wait has its own predicate.
  std::condition_variable cv;
  std::vector<platform::QuestionDialogOptions> asked;
  std::optional<std::string> answer;
  bool fail = false, answered = false;
};

// The gate over a host with scripted dialogs, recorded events and a log the
// test reads back.
struct Harness {
  base::testing::TempDir tmp{"zz-consent"};
  // A test may replace this with another dialog object, but only before make(), which hands the
  // pointer to the host. Answers can still be queued afterwards, because host and test share the
  // object.
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  // Read by make(), so changes such as a shorter confirmTimeout must come first. The same goes for
  // hooks, which the gate receives by value.
  AppTimings timings;
  ConsentGate::Hooks hooks;
  int logFd = -1;
  std::unique_ptr<Host> host;
  std::unique_ptr<ConsentGate> gate;

  // The gate holds a reference to the host, so it goes first. The descriptor is closed after both,
  // because the logger handed to the host writes to it.
  ~Harness() {
    gate.reset();
    host.reset();
    if (logFd >= 0) ::close(logFd);
  }
  // Call once per harness, after setting dialogs, timings and hooks. With ready false the host is
  // never begun or marked ready, which is the state where the gate has no UI to ask through.
  void make(bool ready = true) {
    logFd = ::open((tmp / "log").c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600);
    auto log = std::make_shared<applog::Logger>(std::vector<int>{logFd});
    host = std::make_unique<Host>(
        AppPlatform{dialogs, std::make_shared<platform::RecordingUrlOpener>(), events, {}, log}, timings);
    gate = std::make_unique<ConsentGate>(*host, timings.confirmTimeout, hooks);
    if (ready) {
      HostControl(*host).begin(Context::Background());
      HostControl(*host).markReady();
    }
  }
  // Reads the whole file afresh on each call, so a test can poll it while dialog tasks are still
  // writing.
  std::string log() const {
    std::ifstream f(tmp / "log");
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
};

// Builds RunCode arguments through the JSON writer, so quotes and control characters in the code
// are escaped and reach the gate intact.
std::string runCode(const std::string& code, const std::string& language = "python") {
  return DumpJson(Json{{"language", language}, {"code", code}});
}

// Gives n lines that each end in a line feed, then the tail. lines(19) + "# x\rrun()" is therefore
// 19 + 2 = 21 lines if a lone carriage return counts as a break, but only 20 if it does not.
std::string lines(int n, const std::string& tail = "") {
  std::string out;
  for (int i = 1; i <= n; ++i) out += "print(" + std::to_string(i) + ")\n";
  return out + tail;
}

// Checks both kinds of "no": a refusal by the gate is an error wrapping ErrToolCallDenied, while
// the user's denial is a plain false. Each case also fixes which events the UI gets.
TEST(ConsentGate, RefusalsAndAnswers) {
  struct Case {
    const char* name;
    bool ready = true;
    std::string tool, args;
    std::vector<std::string> answers;
    bool failRandom = false;
    // Expected: the result, the refusal ("" for none), the expiry reason ("" for no events).
    bool approved = false;
    std::string error;
    std::string reason;
  };
  const std::string denied = "tool call denied by the user: ";
  // Over the 4,096-byte limit for a tool that has no summary. The expected message takes its byte
  // count from this string, so it does not depend on how the JSON writer lays out the text.
  const std::string oversized = DumpJson(Json{{"path", "a.md"}, {"content", std::string(5000, 'x')}});
  const std::string tooLong =
      denied +
      "this code block is 21 lines and the confirmation dialog can only show 20, so there is no way to show you "
      "everything that would run. Run it in a terminal, or split it into blocks of at most 20 lines";
  // The refusal cases queue "Yes" as well, so a gate that wrongly opened a dialog would be
  // approved and fail the test. Only the exact approving label counts: "" stands for a closed
  // window, and "Approve" denies here because this dialog style approves with "Yes". In the
  // 20-line case the tail adds four blank lines, which must not push the code over the limit.
  const std::vector<Case> cases = {
      {"before start-up",
       false,
       "create_note",
       "{}",
       {"Yes"},
       false,
       false,
       denied + "no UI available to confirm the call",
       ""},
      {"approved", true, "create_note", R"({"path":"a.md"})", {"Yes"}, false, true, "", "answered"},
      {"denied", true, "create_note", "{}", {"No"}, false, false, "", "answered"},
      {"closed", true, "create_note", "{}", {""}, false, false, "", "answered"},
      {"any other label denies", true, "create_note", "{}", {"Approve"}, false, false, "", "answered"},
      {"no random source",
       true,
       "create_note",
       "{}",
       {"Yes"},
       true,
       false,
       denied + "cannot issue a confirmation token: the secure random source is unavailable: entropy gone",
       ""},
      {"21 lines of code", true, "RunCode", runCode(lines(21)), {"Yes"}, false, false, tooLong, ""},
      {"21 lines, one ended by a carriage return",
       true,
       "RunCode",
       runCode(lines(19) + "# x\rrun()"),
       {"Yes"},
       false,
       false,
       tooLong,
       ""},
      {"20 lines and blank lines",
       true,
       "RunCode",
       runCode(lines(20, "\n\n  \r\n\t\n")),
       {"Yes"},
       false,
       true,
       "",
       "answered"},
      {"oversized create_note",
       true,
       "create_note",
       oversized,
       {"Yes"},
       false,
       false,
       denied +
           "the assistant's “create_note” call was refused because its arguments are too large to show you in "
           "full (" +
           std::to_string(oversized.size()) +
           " bytes, limit 4096), and approving a payload you cannot see would not be consent. Nothing was changed. "
           "Ask the assistant to make the change in smaller pieces, or -- for an existing note -- to propose it with "
           "propose_note_edit, which can be reviewed as a diff at any size.",
       ""},
  };
  for (const auto& c : cases) {
    Harness h;
    // Has to be set before make(), which copies the hooks into the gate.
    if (c.failRandom) h.hooks.random = [](std::size_t) -> Result<std::string> { return Error("entropy gone"); };
    h.make(c.ready);
    h.dialogs->Queue(c.answers);
    auto got = h.gate->ConfirmToolCall(Context::Background(), c.tool, c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.error) << c.name;
      EXPECT_TRUE(got.error().Is(automation::ErrToolCallDenied)) << c.name;
      // A refusal must come before the user is asked anything.
      EXPECT_TRUE(h.dialogs->Asked().empty()) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.approved) << c.name;
    }
    // names() is compared as a whole, so this fixes the order and rules out extra events. A
    // refused call sends none, so the UI never starts a countdown for it.
    const std::vector<std::string> none, both = {"tool-confirm-request", "tool-confirm-expired"};
    EXPECT_EQ(h.events->names(), c.reason.empty() ? none : both) << c.name;
    if (c.reason.empty()) continue;
    auto req = h.events->named("tool-confirm-request")[0].second;
    auto exp = h.events->named("tool-confirm-expired")[0].second;
    EXPECT_EQ(exp, (Json{{"id", req["id"]}, {"reason", c.reason}})) << c.name;
    // 32 hex digits are 16 random bytes, since the source returns two digits per byte.
    EXPECT_EQ(req["id"].get<std::string>().size(), 32u);
    EXPECT_EQ(req["id"].get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(req["tool"], c.tool);
    EXPECT_EQ(req["args"], c.args);
    EXPECT_FALSE(h.gate->isPending(req["id"]));
    // Two minutes from now, in milliseconds.
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The expiry travels as a decimal string, not as a JSON number.
    const long long expires = std::stoll(req["expiresAt"].get<std::string>());
    // The clock is read after the call, so the expiry can be at most 120,000 ms ahead. A request
    // made at 1,000 and checked at 1,050 expires at 121,000, below the upper bound of 121,050. The
    // lower bound leaves ten seconds for a slow run.
    EXPECT_GT(expires, now + 110000);
    EXPECT_LE(expires, now + 120000);
    auto shown = h.dialogs->Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Yes", "No"}));
    // The refusing button is also the default, so accepting the preselected choice does not
    // approve a call.
    EXPECT_EQ(shown[0].defaultButton, "No");
    EXPECT_EQ(shown[0].cancelButton, "No");
  }
}

// Every kind of line break counts towards what the code-run dialog can show:
// twenty lines pass, a twenty-first refuses before any dialog.
TEST(ConsentGate, EveryLineBreakKindCountsForTheCodeDialog) {
  // The last three are the UTF-8 bytes of U+0085, U+2028 and U+2029. CRLF is listed separately
  // because it must count as one break: twenty "x\r\n" are 20 lines, not 40.
  const std::vector<std::pair<const char*, std::string>> breaks = {
      {"CR", "\r"},        {"CRLF", "\r\n"},       {"VT", "\v"},           {"FF", "\f"},
      {"NEL", "\xC2\x85"}, {"LS", "\xE2\x80\xA8"}, {"PS", "\xE2\x80\xA9"},
  };
  for (const auto& [name, br] : breaks) {
    std::string twenty;  // twenty lines, each ended by the break
    for (int i = 0; i < 20; ++i) twenty += "x" + br;
    for (const std::string& code : {twenty, twenty + "x"}) {
      Harness h;
      h.make();
      h.dialogs->Queue({"Yes"});
      auto got = h.gate->ConfirmToolCall(Context::Background(), "RunCode", runCode(code));
      if (code == twenty) {
        ASSERT_TRUE(got) << name << ": " << got.error().Message();
        EXPECT_TRUE(*got) << name;
      } else {
        ASSERT_FALSE(got) << name;
        EXPECT_NE(got.error().Message().find("is 21 lines"), std::string::npos)
            << name << ": " << got.error().Message();
        EXPECT_TRUE(h.dialogs->Asked().empty()) << name;
      }
    }
  }
}

// Compares whole messages, so spacing and paragraph order are part of the contract. The "%s" in
// the tag must come through untouched, which shows that arguments are not used as a format string.
TEST(ConsentGate, TheRecordedDialogAndEvent) {
  Harness h;
  // The line breaks around this sentence are deliberate: the message expected below has one blank
  // line on either side, so the gate trims the annotation. For RunCode the hook returns "" and no
  // empty paragraph may appear.
  h.hooks.confirmDisplayAnnotation = [](std::string_view tool, std::string_view) {
    return std::string(
        tool == "rename_tag" ? "\n\nThis call only counts the notes that carry the tag; nothing is written.\n" : "");
  };
  h.make();
  h.dialogs->Queue({"Yes", "Yes"});
  ASSERT_TRUE(h.gate->ConfirmToolCall(Context::Background(), "rename_tag",
                                      R"({"oldTag":"a%s","newTag":"b","note":"x\u202Ey"})"));
  ASSERT_TRUE(h.gate->ConfirmToolCall(Context::Background(), "RunCode", runCode("print(1)\r\n\tx = 2\u200B\n")));
  auto shown = h.dialogs->Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Count the notes tagged “a%s”?");
  EXPECT_EQ(shown[0].message,
            "The assistant wants to check how many notes a tag rename would change. Nothing is renamed yet.\n\n"
            "From: a%s\nTo: b\n\nNote: x\\u202Ey\n\n"
            "This call only counts the notes that carry the tag; nothing is written.\n\n"
            "Expires in 2 minutes. After that, this window does nothing and the request must be made again.\n\n"
            "Choose Yes to approve, or No to deny.");
  EXPECT_EQ(shown[1].title, "Run this Python code?");
  EXPECT_EQ(shown[1].message,
            "It will run on this computer with your account’s permissions, so it can read, change or delete your "
            "files. Only run code you trust.\n\nPython, 2 lines:\n\nprint(1)\n    x = 2\\u200B\n\n"
            "Expires in 2 minutes. After that, this window does nothing and the request must be made again.\n\n"
            "Choose Yes to run, or No to cancel.");
  auto req = h.events->named("tool-confirm-request");
  ASSERT_EQ(req.size(), 2u);
  // The event carries the dialog's title without the question mark.
  EXPECT_EQ(req[0].second["title"], "Count the notes tagged “a%s”");
  // The UI names a code run by the tool; the dialog names the language.
  EXPECT_EQ(req[1].second["title"], "Run code");
}

TEST(ConsentGate, EverySourceThatWordsACallAddsItsLine) {
  // An annotation source that words a single tool and returns "" for the rest. An empty line makes
  // it silent for that tool too.
  struct Words final : ToolAnnotations {
    explicit Words(std::string line) : line(std::move(line)) {}
    std::string confirmDisplayAnnotation(std::string_view tool, std::string_view) override {
      return tool == "update_spreadsheet_cells" ? line : "";
    }
    std::string line;
  };
  Harness h;
  h.make();
  Words tags(""), files("File: Finance/Budget.xlsx"), more("A second line");
  // The feature has a gate of its own, reached through consent(); the harness supplies the host.
  // It takes plain pointers to the sources and is declared after them, so it is destroyed first.
  AIToolsFeature tools(*h.host, {&tags, &files, &more}, {});
  h.dialogs->Queue({"Yes", "Yes"});
  ASSERT_TRUE(tools.consent().ConfirmToolCall(Context::Background(), "update_spreadsheet_cells", R"({"sheet":"Q1"})"));
  ASSERT_TRUE(tools.consent().ConfirmToolCall(Context::Background(), "create_note", R"({"path":"a.md"})"));
  auto shown = h.dialogs->Shown();
  ASSERT_EQ(shown.size(), 2u);
  // The texts are joined with one line break in the order of the sources, and the empty first one
  // leaves no gap.
  EXPECT_NE(shown[0].message.find("\n\nFile: Finance/Budget.xlsx\nA second line\n\n"), std::string::npos)
      << shown[0].message;
  EXPECT_EQ(shown[1].message.find("File:"), std::string::npos) << shown[1].message;
}

TEST(ConsentGate, DisplayPayloadLimitsAndSummaries) {
  // JSON text of exactly n bytes: {"path":"a.md","content":"xxx…"}.
  auto sized = [](std::size_t n, const std::string& extraKey = "content") {
    const std::string head = "{\"path\":\"a.md\",\"" + extraKey + "\":\"";
    // The 2 is the closing quote and brace. With the default key the head is 26 bytes, so n = 4096
    // gives 4,068 fillers: 26 + 4,068 + 2 = 4,096. n must be at least the head plus 2, else the
    // unsigned subtraction wraps.
    return head + std::string(n - head.size() - 2, 'x') + "\"}";
  };
  auto code = [](std::size_t n) {
    const std::string head = R"({"language":"python","code":")";
    return head + std::string(n - head.size() - 2, 'x') + "\"}";
  };
  struct Case {
    const char* name;
    std::string tool, args;
    // True when the payload must equal the arguments. False together with an empty error means
    // that a summary is expected instead.
    bool whole;
    std::string error;  // start of the refusal after the denial text; "" when shown
  };
  // Each limit is tested at its last allowed byte and one past it. The unsafe tool name must lose
  // its U+202E before it is quoted in the refusal. A summary lists the keys of an object, so an
  // oversized array is refused even for a tool that has one.
  const std::vector<Case> cases = {
      {"4,096 bytes", "create_note", sized(4096), true, ""},
      {"4,097 bytes", "create_note", sized(4097), false, "the assistant's “create_note” call was refused"},
      {"65,536 bytes of code", "RunCode", code(65536), true, ""},
      {"65,537 bytes of code", "RunCode", code(65537), false,
       "the assistant's “RunCode” call was refused because its arguments are too large to show you in full (65537 "
       "bytes, limit 65536), and approving a payload you cannot see would not be consent. Nothing was changed. Run a "
       "smaller block, or run the script outside the app."},
      {"a rename summarised", "rename_tag", sized(4097), false, ""},
      {"a name made safe", "create\u202E_note", sized(4097), false, "the assistant's “create_note” call"},
      {"a summary needs an object", "propose_note_edit", "[" + std::string(5000, '1') + "]", false,
       "the assistant's “propose_note_edit” call"},
  };
  for (const auto& c : cases) {
    auto got = confirmDisplayPayload(c.tool, c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().Is(automation::ErrToolCallDenied));
      // Only the start is compared here; the 65,537-byte code case spells out the whole reason.
      EXPECT_TRUE(got.error().Message().starts_with("tool call denied by the user: " + c.error))
          << c.name << ": " << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got == c.args, c.whole) << c.name;
  }

  // A summary: a line per key in byte order, whole up to 512 bytes, else its
  // size and a hash prefix; the keys made safe; the tool's note last.
  const std::string f512 = "\"" + std::string(510, 'a') + "\"";
  // One byte past what a summary shows whole: 511 letters plus two quotes make 513. The quotes
  // belong to the measured and hashed text, which is why the hash below is taken over f513 itself.
  const std::string f513 = "\"" + std::string(511, 'b') + "\"";
  // The keys are written out of order on purpose, as the summary sorts them: newTag, oldTag, pad,
  // then the last one. The pad value alone is 3,502 bytes with its quotes; with the 512 and 513
  // bytes of the tags the text passes 4,096 and needs a summary.
  const std::string args = "{\"oldTag\":" + f512 + ",\"newTag\":" + f513 + ",\"z\u202Ek\":\"v\u202E\",\"pad\":\"" +
                           std::string(3500, 'p') + "\"}";
  auto summary = confirmDisplayPayload("rename_tag", args);
  ASSERT_TRUE(summary) << summary.error().Message();
  const std::string want =
      "This request is " + std::to_string(args.size()) +
      " bytes -- too much to put in front of you in full, so this is a summary of it:\n\n"
      "newTag: 513 bytes, not shown (SHA-256 " +
      base::Sha256Hex(f513).substr(0, 16) + "…)\noldTag: " + f512 + "\npad: 3502 bytes, not shown (SHA-256 " +
      base::Sha256Hex("\"" + std::string(3500, 'p') + "\"").substr(0, 16) +
      "…)\nzk: \"v\u202E\"\n\nWithout confirmedNoteCount this only counts the notes that carry oldTag and writes "
      "nothing. With it and the token the count issued, approving rewrites oldTag to newTag in the frontmatter of "
      "that many plaintext notes across the vault, in one step.";
  // The key has lost its U+202E, but the value still carries it. The payload is not yet fit for
  // display; that character is escaped when the dialog is built.
  EXPECT_EQ(*summary, want);
  // Shown with the generic prompt, the summary as its details, printable.
  auto dialog = confirmDialogFor("rename_tag", *summary, "", 120s, DialogStyle::kYesNo, nullptr);
  // The summary is not the tool's argument object, so the title cannot tell a count from a real
  // rename, as it does for arguments that fit.
  EXPECT_EQ(dialog.options.title, "Rename tag?");
  EXPECT_NE(dialog.options.message.find("\nzk: \"v\\u202E\"\n"), std::string::npos) << dialog.options.message;
  EXPECT_EQ(dialog.options.message.find("\u202E"), std::string::npos);
}

// Minutes are rounded down, so the text never promises more time than there is: 150 s reads as 2
// minutes and 90 s as 1. Below a minute it counts seconds, and 1.5 s is already too short for a
// number.
TEST(ConsentGate, DialogWording) {
  for (const auto& [budget, want] :
       std::vector<std::pair<std::chrono::milliseconds, std::string>>{{120s, "2 minutes"},
                                                                      {150s, "2 minutes"},
                                                                      {90s, "1 minute"},
                                                                      {60s, "1 minute"},
                                                                      {59s, "59 seconds"},
                                                                      {1500ms, "a few moments"},
                                                                      {2s, "2 seconds"}}) {
    EXPECT_EQ(humanConfirmBudget(budget), want) << budget.count();
  }
  struct Case {
    const char* name;
    std::string tool, payload;
    DialogStyle style;
    // Only the end of the message is compared, so a case can leave out the introduction above it.
    std::string title, messageEnd;
    std::vector<std::string> buttons;
    std::string def, approve;
  };
  // On macOS the buttons carry the action's own words and the closing "Choose Yes" line is absent.
  // The default there depends on the tool: Deny for removing a reminder, Approve for completing a
  // task. An unknown language is not named in the dialog, and RunCode without a code text falls
  // back to the ordinary tool prompt.
  const std::vector<Case> cases = {
      {"careful on macOS",
       "cancel_reminder",
       "{}",
       DialogStyle::kMac,
       "Cancel a reminder?",
       "The reminder is removed and will not go off.\n\nExpires in 1 minute. After that, this window does nothing "
       "and the request must be made again.",
       {"Approve", "Deny"},
       "Deny",
       "Approve"},
      {"not careful on macOS",
       "complete_task",
       "{}",
       DialogStyle::kMac,
       "Mark a task as done?",
       "Expires in 1 minute. After that, this window does nothing and the request must be made again.",
       {"Approve", "Deny"},
       "Approve",
       "Approve"},
      {"code on macOS",
       "RunCode",
       runCode("x", "Ruby"),
       DialogStyle::kMac,
       "Run this Ruby code?",
       "Ruby, 1 line:\n\nx\n\nExpires in 1 minute. After that, this window does nothing and the request must be made "
       "again.",
       {"Run", "Cancel"},
       "Cancel",
       "Run"},
      {"unknown language",
       "RunCode",
       runCode("a\nb", "cobol"),
       DialogStyle::kYesNo,
       "Run this code?",
       "Code, 2 lines:\n\na\nb\n\nExpires in 1 minute. After that, this window does nothing and the request must be "
       "made again.\n\nChoose Yes to run, or No to cancel.",
       {"Yes", "No"},
       "No",
       "Yes"},
      {"code without a code text",
       "RunCode",
       R"({"language":"python"})",
       DialogStyle::kYesNo,
       "Run code?",
       "Language: python\n\nZedizedu can't tell what this tool changes, so check the details first.\n\nExpires in 1 "
       "minute. After that, this window does nothing and the request must be made again.\n\nChoose Yes to approve, "
       "or No to deny.",
       {"Yes", "No"},
       "No",
       "Yes"},
      {"a percent shown once",
       "create_note",
       R"({"path":"100% done.md"})",
       DialogStyle::kYesNo,
       "Create the note “100% done”?",
       "Location: 100% done.md\n\nExpires in 1 minute. After that, this window does nothing and the request must be "
       "made again.\n\nChoose Yes to approve, or No to deny.",
       {"Yes", "No"},
       "No",
       "Yes"},
  };
  for (const auto& c : cases) {
    // 90 s is worded as "1 minute", which is why each expected message says so.
    auto d = confirmDialogFor(c.tool, c.payload, "", 90s, c.style, nullptr);
    EXPECT_EQ(d.options.title, c.title) << c.name;
    EXPECT_TRUE(d.options.message.ends_with(c.messageEnd)) << c.name << ":\n" << d.options.message;
    EXPECT_EQ(d.options.buttons, c.buttons) << c.name;
    EXPECT_EQ(d.options.defaultButton, c.def) << c.name;
    // The second button is the refusing one in each case, whatever its label.
    EXPECT_EQ(d.options.cancelButton, c.buttons[1]) << c.name;
    EXPECT_EQ(d.approve, c.approve) << c.name;
  }
}

// A request ends once, by whichever comes first, and the reason in the expiry event names the
// winner. An answer that arrives later must not change the result.
TEST(ConsentGate, TheFirstOfAnswerCancellationAndTimeOutWins) {
  struct Case {
    const char* name;
    std::string end;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"cancelled", "cancelled",
       "tool call denied by the user: chat turn ended before the call was approved (context canceled)"},
      {"timed out", "timeout", "tool call denied by the user: confirmation timed out"},
      {"answered after a webview answer", "answered", ""},
  };
  for (const auto& c : cases) {
    Harness h;
    auto held = std::make_shared<HeldDialogs>();
    h.dialogs = held;
    // 200 ms lets the time-out win quickly; 30 s keeps it out of the way in the other two cases.
    h.timings.confirmTimeout = c.end == "timeout" ? 200ms : 30s;
    h.make();
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    // ConfirmToolCall blocks this test's thread, so a second one plays the user.
    std::thread user([&, cancel = cancel] {
      // Waiting for the open dialog makes the order certain. The request event has been sent by
      // then, so the lookup of its id below finds it.
      held->waitAsked();
      if (c.end == "cancelled") cancel();
      if (c.end == "answered") {
        // The page's answer changes nothing: the request still waits.
        const std::string id = h.events->named("tool-confirm-request").at(0).second["id"];
        // The call itself succeeds although it approves nothing.
        EXPECT_TRUE(h.gate->AIRespondToolConfirm(id, true));
        // Gives a wrongly accepted page answer time to end the request before the checks.
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(h.gate->isPending(id));
        EXPECT_EQ(h.events->count("tool-confirm-expired"), 0u);
        held->release("Yes");
      }
    });
    auto got = h.gate->ConfirmToolCall(ctx, "create_note", R"({"path":"a.md"})");
    // Joined before any ASSERT, because a failed one returns from the test and destroying a thread
    // that is still joinable ends the process.
    user.join();
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_TRUE(*got);
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.error);
      EXPECT_TRUE(got.error().Is(automation::ErrToolCallDenied));
    }
    auto exp = h.events->named("tool-confirm-expired");
    ASSERT_EQ(exp.size(), 1u) << c.name;
    EXPECT_EQ(exp[0].second["reason"], c.end);
    EXPECT_FALSE(h.gate->isPending(exp[0].second["id"]));
    if (c.end != "answered") {
      // The dialog stays until the user answers; that answer only reaches the log.
      held->release("Yes");
      // The log line is written after release() returns, so it is polled for up to 100 × 10 ms,
      // about a second.
      for (int i = 0; i < 100 && h.log().find("discarding") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
      EXPECT_NE(h.log().find("level=WARN msg=\"discarding an answer to a tool confirmation that had already expired "
                             "or been cancelled\" id=" +
                             exp[0].second["id"].get<std::string>() + " tool=create_note approved=true"),
                std::string::npos)
          << h.log();
      // The late answer must not send a second expiry event.
      EXPECT_EQ(h.events->count("tool-confirm-expired"), 1u);
    }
  }
}

// A dialog that cannot be shown counts as a denial: the result is false without an error and the
// UI sees the reason "answered". Only the log tells the failure apart, with the invisible
// character removed from the tool's name.
TEST(ConsentGate, AFailingDialogDeniesAndIsLogged) {
  Harness h;
  auto held = std::make_shared<HeldDialogs>();
  held->fail = true;
  h.dialogs = held;
  h.make();
  auto got = h.gate->ConfirmToolCall(Context::Background(), "create\u200B_note", "{}");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_FALSE(*got);
  EXPECT_EQ(h.events->named("tool-confirm-expired").at(0).second["reason"], "answered");
  EXPECT_NE(h.log().find("level=ERROR msg=\"native tool-confirmation dialog failed (treated as a denial)\" "
                         "tool=create_note err=\"no display\""),
            std::string::npos)
      << h.log();
  // An id that belongs to no request is treated the same way: success for the caller, a warning in
  // the log.
  EXPECT_TRUE(h.gate->AIRespondToolConfirm("abc", false));
  EXPECT_NE(h.log().find("level=WARN msg=\"ignoring a webview answer to a tool confirmation; consent only comes from "
                         "the native dialog (GN-404)\" id=abc approved=false"),
            std::string::npos)
      << h.log();
}

// Shows how the gate's plain false reaches a caller: the policy turns it into a denial error that
// names the tool.
TEST(ConsentGate, ServesThePolicyAsItsConfirmer) {
  Harness h;
  h.make();
  h.dialogs->Queue({"No"});
  auto reg = std::make_shared<aitools::Registry>();
  reg->Register({"create_note", "", aitools::kEmptyObjectSchema,
                 [](const Context&, std::string_view) -> Result<std::string> { return std::string("made"); }, false});
  // The empty deleter lends the gate to the policy while the harness keeps ownership. The policy
  // is declared after the harness and so is gone before it.
  automation::PolicyRegistry policy(reg, std::shared_ptr<automation::Confirmer>(h.gate.get(), [](auto*) {}));
  auto no = policy.Execute(Context::Background(), "create_note", "{}");
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().Message(), "tool call denied by the user: \"create_note\"");
  h.dialogs->Queue({"Yes"});
  // "made" comes from the tool's own handler, so approval really ran it. The second call asks
  // again; the earlier denial is not remembered.
  EXPECT_EQ(*policy.Execute(Context::Background(), "create_note", "{}"), "made");
}

}  // namespace
}  // namespace zz::app
