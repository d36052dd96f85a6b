// The reminder list and checklist note reconciler against radicale (behind
// the recording proxy), on a note and a snapshot in a temporary folder.
#include "internal/icloud/reminders_sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "base/testing/temp_dir.h"
#include "base/url.h"
#include "internal/icloud/etag.h"
#include "internal/icloud/service.h"
#include "internal/icloud/testing/peers.h"

namespace zz::icloud {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kUser[] = "alice@example.com";
constexpr char kPassword[] = "right-pw-4711";

// Each pair holds a raw list argument and the slug expected for it. In "Einkäufe" the "ä" is two
// UTF-8 bytes outside the allowed set, and the run gives a single "-". In the path case the outer
// slashes also turn into "-" but are trimmed off, while "@" and "." stay as separators inside.
TEST(CalDAVSnapshotSlug, NamesOneSnapshotPerListArgument) {
  const std::pair<std::string, std::string> cases[] = {
      {"Groceries", "groceries"},        {"  gROCERIES ", "groceries"}, {"  Groceries & More ", "groceries-more"},
      {"&&& !!", "default"},             {"", "default"},               {"/alice@example.com/groceries/", "alice-example-com-groceries"},
      {"a_b-c", "a_b-c"},                {"Einkäufe", "eink-ufe"},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(caldavSnapshotSlug(arg), want) << arg;
  EXPECT_EQ(caldavSnapshotFileName("Groceries & More"), "icloud-caldav-reminders-groceries-more.json");
}

// The service with hooks run before some of its operations: to hold a
// pass in its listing, or to change an object on the server right before
// a conditional write that works from an older listing.
class HookedBackend final : public ReminderListBackend {
 public:
  // Keeps a reference only, so the wrapped backend must outlive this object. A hook left unset is
  // an empty std::function and is skipped, which leaves plain forwarding.
  explicit HookedBackend(const ReminderListBackend& inner) : inner_(inner) {}
  std::function<void()> beforeListing;
  std::function<void(const Reminder&)> beforeComplete;
  Result<Reminder> CompleteReminder(const Context& c, const Reminder& r) const override {
    // Runs between the pass's listing and the server write. The reminder passed on is still the
    // one the pass holds, so a change made by the hook leaves its ETag out of date.
    if (beforeComplete) beforeComplete(r);
    return inner_.CompleteReminder(c, r);
  }
  Result<Reminder> CreateReminder(const Context& c, const std::string& l, const Reminder& r) const override {
    return inner_.CreateReminder(c, l, r);
  }
  Result<> DeleteReminder(const Context& c, const std::string& p) const override { return inner_.DeleteReminder(c, p); }
  Result<std::vector<Calendar>> ListReminderLists(const Context& c) const override {
    // Runs on the thread of the calling pass, so a hook that blocks holds that pass before it has
    // seen any list.
    if (beforeListing) beforeListing();
    return inner_.ListReminderLists(c);
  }
  Result<std::vector<Reminder>> ListReminders(const Context& c, const std::string& l) const override {
    return inner_.ListReminders(c, l);
  }
  Result<Reminder> ReopenReminder(const Context& c, const Reminder& r) const override {
    return inner_.ReopenReminder(c, r);
  }

 private:
  const ReminderListBackend& inner_;
};

// Gives each test its own server, account, empty "Groceries" list and temporary folder. Tests
// change the note or the server, run a pass, then look at both sides again; nothing is cached in
// between, as readNote() and remote() fetch the current state on every call.
class ReminderNoteSync : public ::testing::Test {
 protected:
  void SetUp() override {
    // The proxy is needed by the test that scripts a failing DELETE.
    auto p = testing::startRadicale({{kUser, kPassword}}, /*behindProxy=*/true);
    ASSERT_TRUE(p) << p.error().Message();
    peer = std::move(*p);
    svc = std::make_unique<Service>(std::make_shared<KeyringCredentialStore>(platform::NewSecretServiceStore()),
                                    peer->base(), platform::NewHttpClient());
    // Connect must come before any listing: it saves the credentials that the service loads again
    // for its later calls.
    ASSERT_TRUE(svc->Connect(ctx, kUser, kPassword));
    list = peer->home(kUser) + "groceries/";
    ASSERT_TRUE(peer->mkcalendar(kUser, kPassword, list, "Groceries", {"VTODO"}));
  }

  // Returns the raw result, for tests that expect a refusal or pass a hooked backend; ok() is for
  // passes that must succeed. The snapshot path comes from the argument's slug, so "Groceries" and
  // "  gROCERIES " share one file while the list's path gets another.
  Result<ReminderSyncResult> pass(const std::string& listArg = "Groceries", const ReminderListBackend* backend = nullptr) {
    return sync.SyncCalDAVListWithChecklistNote(
        ctx, backend ? backend : svc.get(), listArg, dir / ".zedizedu" / caldavSnapshotFileName(listArg),
        [this]() -> Result<std::optional<std::string>> {
          // A missing note is reported as no value, not as empty text. The pass treats the two
          // differently: a missing note is written afresh, whereas lines gone from an existing
          // note count as deletions.
          if (!fs::exists(note)) return std::optional<std::string>();
          return std::optional<std::string>(readNote());
        },
        [this](const std::string& text) -> Result<> {
          // Counts the writes so a test can show that a pass without changes left the note alone,
          // which comparing the text could not prove.
          ++writes;
          std::ofstream(note, std::ios::binary | std::ios::trunc) << text;
          return {};
        });
  }
  ReminderSyncResult ok(const std::string& listArg = "Groceries") {
    auto r = pass(listArg);
    EXPECT_TRUE(r) << r.error().Message();
    return r ? *r : ReminderSyncResult{};
  }
  // The note's heading and its lines in sorted order: the server lists
  // reminders in an order of its own.
  std::pair<std::string, std::set<std::string>> noteShape() {
    // The blank line under the heading ends up in the set as "", which is why the expected sets
    // contain it. Being a set, it also hides repeated lines; use readNote() where the count or
    // order matters.
    std::istringstream in(readNote());
    std::string head, line;
    std::getline(in, head);
    std::set<std::string> rest;
    while (std::getline(in, line)) rest.insert(line);
    return {head, rest};
  }
  std::string readNote() {
    std::ifstream f(note, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  void writeNote(const std::string& text) { std::ofstream(note, std::ios::binary | std::ios::trunc) << text; }
  void replaceInNote(const std::string& from, const std::string& to) {
    std::string t = readNote();
    auto at = t.find(from);
    // Guards against an edit that silently does nothing. ASSERT_NE leaves only this helper, so the
    // note stays unchanged and the calling test runs on, already marked as failed.
    ASSERT_NE(at, std::string::npos) << from;
    writeNote(t.replace(at, from.size(), to));
  }
  Reminder add(const std::string& title, bool completed = false) {
    Reminder r;
    r.Title = title;
    r.Completed = completed;
    auto made = svc->CreateReminder(ctx, list, r);
    EXPECT_TRUE(made) << made.error().Message();
    return made ? *made : Reminder{};
  }
  // Keyed by the exact title, and emplace keeps the first of two equal titles, so size() counts
  // distinct titles. Titles differing in case remain separate entries here, although the pass
  // treats them as one.
  std::map<std::string, Reminder> remote() {
    std::map<std::string, Reminder> out;
    auto rs = svc->ListReminders(ctx, list);
    EXPECT_TRUE(rs);
    for (auto& r : rs ? *rs : std::vector<Reminder>{}) out.emplace(r.Title, r);
    return out;
  }
  // A failed request gives an empty string, so callers that search the text fail on their own
  // check.
  std::string get(const std::string& path) {
    platform::HttpRequest req;
    req.url = path;
    auto r = peer->request(kUser, kPassword, req);
    return r ? r->body : "";
  }

  base::testing::TempDir dir;
  // Must stay below dir: members are initialised in the order of declaration and this one is built
  // from dir.
  fs::path note = dir / "Groceries.md";
  std::unique_ptr<testing::CalDAVPeer> peer;
  std::unique_ptr<Service> svc;
  // One object serves all passes of a test, because the set of running snapshots lives in it.
  // Passes on separate objects would not see each other.
  CalDAVReminderSync sync;
  std::string list;
  int writes = 0;
  Context ctx = Context::Background();
};

TEST_F(ReminderNoteSync, AFirstPassWritesTheNoteAndLaterOnesCarryEachSide) {
  add("Milk");
  add("Bread", true);
  auto first = ok();
  EXPECT_EQ(first.ListPath, list);
  EXPECT_EQ(first.ListName, "Groceries");
  EXPECT_EQ(noteShape(), (std::pair<std::string, std::set<std::string>>{
                             "# Groceries", {"", "- [ ] Milk", "- [x] Bread"}}));
  // Counts the two lines appended to the note; no reminder was made, since both already existed on
  // the server.
  EXPECT_EQ(first.Created, 2);
  // The argument in other case and with spaces shares the snapshot.
  const fs::path snapshot = dir / ".zedizedu" / "icloud-caldav-reminders-groceries.json";
  struct stat written{};
  ASSERT_EQ(::stat(snapshot.c_str(), &written), 0);
  auto same = ok("  gROCERIES ");
  EXPECT_EQ(same.Created + same.Updated + same.Deleted + same.Skipped, 0);
  // A pass that changed nothing writes neither the note nor the snapshot.
  EXPECT_EQ(writes, 1);
  struct stat kept{};
  ASSERT_EQ(::stat(snapshot.c_str(), &kept), 0);
  // A snapshot replaced through a temporary file would have a new inode, so an equal number shows
  // that the file was not replaced.
  EXPECT_EQ(kept.st_ino, written.st_ino);

  // A new line becomes a reminder; a new reminder a line at the end.
  const std::string before = readNote();
  writeNote(before + "- [ ] Eggs\n");
  add("Butter");
  auto second = ok();
  EXPECT_EQ(second.Created, 2);  // Eggs made, Butter appended
  // Compares the whole text: the old lines keep their bytes and order, and the line from the
  // server goes after the one typed into the note.
  EXPECT_EQ(readNote(), before + "- [ ] Eggs\n- [ ] Butter\n");
  EXPECT_EQ(remote().count("Eggs"), 1u);
}

TEST_F(ReminderNoteSync, TickingCompletesConditionallyAndAConflictUnticksTheLine) {
  add("Milk");
  add("Bread");
  ok();
  replaceInNote("- [ ] Milk", "- [x] Milk");
  auto ticked = ok();
  EXPECT_TRUE(ticked.Errors.empty());
  EXPECT_EQ(ticked.Updated, 1);
  EXPECT_TRUE(remote()["Milk"].Completed);

  // Bread changes on the server after the pass listed it: the conditional
  // completion fails and the line follows the reminder again.
  replaceInNote("- [ ] Bread", "- [x] Bread");
  HookedBackend changing(*svc);
  // Rewrites the object without a condition just before the pass completes it. The server then
  // holds a new ETag, and the completion, which relies on the listed one, must be refused.
  changing.beforeComplete = [&](const Reminder& r) {
    platform::HttpRequest req;
    req.method = "PUT";
    req.url = r.Path;
    req.headers = {{"Content-Type", "text/calendar"}};
    req.body = get(r.Path);
    // "SUMMARY:Bread" is 13 characters. The replacement adds a DESCRIPTION line after it and
    // leaves the line end that followed the title in place.
    req.body.replace(req.body.find("SUMMARY:Bread"), 13, "SUMMARY:Bread\r\nDESCRIPTION:wholemeal");
    ASSERT_TRUE(peer->request(kUser, kPassword, req));
  };
  auto conflict = pass("Groceries", &changing);
  ASSERT_TRUE(conflict) << conflict.error().Message();
  ASSERT_EQ(conflict->Errors.size(), 1u);
  EXPECT_TRUE(conflict->Errors[0].Is(errRemoteObjectChanged));
  // The refused tick is taken back in the note within the same pass, so the next pass does not
  // push it again.
  EXPECT_THAT(readNote(), HasSubstr("- [ ] Bread\n"));
  EXPECT_FALSE(remote()["Bread"].Completed);
  // The note text added in between survived, so the pass did not overwrite the newer object.
  EXPECT_EQ(remote()["Bread"].Notes, "wholemeal");
}

TEST_F(ReminderNoteSync, UntickingReopensTheReminderInPlace) {
  // Put on the server as raw text so that it carries a priority and an alarm, whose survival is
  // checked after the reopening.
  std::string todo =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Fixture//EN\r\nBEGIN:VTODO\r\nUID:milk-1\r\n"
      "DTSTAMP:20240401T000000Z\r\nSUMMARY:Milk\r\nSTATUS:COMPLETED\r\nCOMPLETED:20240401T000000Z\r\n"
      "PERCENT-COMPLETE:100\r\nPRIORITY:1\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT1H\r\n"
      "DESCRIPTION:Milk\r\nEND:VALARM\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
  platform::HttpRequest req;
  req.method = "PUT";
  req.url = list + "milk-1.ics";
  req.headers = {{"Content-Type", "text/calendar"}};
  req.body = todo;
  ASSERT_TRUE(peer->request(kUser, kPassword, req));
  ok();
  EXPECT_THAT(readNote(), HasSubstr("- [x] Milk\n"));
  const Reminder before = remote()["Milk"];
  replaceInNote("- [x] Milk", "- [ ] Milk");
  auto reopened = ok();
  EXPECT_TRUE(reopened.Errors.empty());
  EXPECT_EQ(reopened.Updated, 1);
  const auto after = remote();
  // A single reminder with the same path and UID shows an edit in place, not a delete and a new
  // object; the changed ETag shows that it really was written.
  ASSERT_EQ(after.size(), 1u);
  const Reminder& milk = after.at("Milk");
  EXPECT_FALSE(milk.Completed);
  EXPECT_EQ(milk.Path, before.Path);
  EXPECT_EQ(milk.UID, "milk-1");
  EXPECT_NE(milk.ETag, before.ETag);
  const std::string text = get(milk.Path);
  EXPECT_THAT(text, HasSubstr("STATUS:NEEDS-ACTION"));
  EXPECT_THAT(text, HasSubstr("PERCENT-COMPLETE:0"));
  EXPECT_THAT(text, HasSubstr("TRIGGER:-PT1H"));
  EXPECT_THAT(text, HasSubstr("PRIORITY:1"));
  // Looks for the completion time property. "PERCENT-COMPLETE:" does not match, as it lacks the
  // "D" before the colon.
  EXPECT_THAT(text, ::testing::Not(HasSubstr("COMPLETED:")));
  EXPECT_EQ(ok().Updated, 0);  // settled
}

TEST_F(ReminderNoteSync, DeletionsOnEitherSide) {
  const Reminder milk = add("Milk");
  add("Bread");
  add("Eggs");
  ok();
  // Deleted on the server: the line stays, skipped once, made again next.
  ASSERT_TRUE(svc->DeleteReminder(ctx, milk.Path));
  // The pair is in the snapshot but the reminder is gone, so the pass reads this as a deletion on
  // the server and does not recreate it. It also forgets the pair, so the next pass sees the line
  // as new.
  auto skipped = ok();
  EXPECT_EQ(skipped.Skipped, 1);
  EXPECT_EQ(remote().count("Milk"), 0u);
  auto remade = ok();
  EXPECT_EQ(remade.Created, 1);
  EXPECT_EQ(remote().count("Milk"), 1u);

  // A line removed from the note deletes its reminder; a failed delete is
  // tried again at the next pass.
  const Reminder bread = remote()["Bread"];
  base::URL u;
  u.path = bread.Path;
  // With "times" at 1 only the first DELETE for this path is answered with 500; the retry gets
  // through to the server.
  ASSERT_TRUE(peer->scriptProxy(Json::array({{{"method", "DELETE"}, {"path", u.EscapedPath()}, {"status", 500},
                                              {"body", "boom"}, {"times", 1}}})));
  replaceInNote("- [ ] Bread\n", "");
  auto failed = ok();
  // Deleted counts successes only. The pair has to stay in the snapshot after the failure,
  // otherwise the next pass would take Bread for a new reminder and append its line again.
  EXPECT_EQ(failed.Deleted, 0);
  ASSERT_EQ(failed.Errors.size(), 1u);
  EXPECT_THAT(failed.Errors[0].Message(), HasSubstr("500"));
  EXPECT_EQ(remote().count("Bread"), 1u);
  auto retried = ok();
  EXPECT_EQ(retried.Deleted, 1);
  EXPECT_EQ(remote().count("Bread"), 0u);
  EXPECT_THAT(readNote(), ::testing::Not(HasSubstr("Bread")));

  // A note that went missing deletes nothing: it is written afresh.
  fs::remove(note);
  auto fresh = ok();
  EXPECT_EQ(fresh.Deleted, 0);
  EXPECT_EQ(remote().size(), 2u);
  EXPECT_EQ(noteShape(), (std::pair<std::string, std::set<std::string>>{
                             "# Groceries", {"", "- [ ] Eggs", "- [ ] Milk"}}));
}

TEST_F(ReminderNoteSync, MassDeletesAreHeldBackAndTheFirstOfAKeyWins) {
  std::string lines = "# Groceries\n\n";
  for (int i = 0; i < 15; ++i) lines += fmt::format("- [ ] Item {:02}\n", i);
  writeNote(lines);
  auto made = ok();
  EXPECT_EQ(made.Created, 15);
  EXPECT_EQ(remote().size(), 15u);
  // 12 of 15 lines removed: more than half of the pairs would go.
  std::string kept = "# Groceries\n\n- [ ] Item 00\n- [ ] Item 01\n- [ ] Item 02\n";
  writeNote(kept);
  auto held = ok();
  EXPECT_EQ(held.Deleted, 0);
  EXPECT_EQ(held.Skipped, 12);
  ASSERT_FALSE(held.Errors.empty());
  EXPECT_TRUE(held.Errors.back().Is(errCalDAVDeletesHeldBack));
  EXPECT_THAT(held.Errors.back().Message(), HasSubstr("(12 of 15 synced items)"));
  EXPECT_EQ(remote().size(), 15u);
  // Holding back the deletes does not put the removed lines back into the note either.
  EXPECT_EQ(readNote(), kept);

  // Two reminders whose titles differ in case: only the first listed takes
  // part, so one line.
  HookedBackend hooked(*svc);
  add("apples");
  add("APPLES");
  // Removing the note makes the next pass write every listed reminder afresh, without deleting
  // any.
  fs::remove(note);
  ok();
  const std::string text = readNote();
  // Two line ends for the heading and the blank line, 15 for the items and one for the two apples
  // together, 18 in all.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 15 + 1);
  EXPECT_THAT(text, ::testing::AnyOf(HasSubstr("- [ ] apples\n"), HasSubstr("- [ ] APPLES\n")));
}

TEST_F(ReminderNoteSync, OnePassPerSnapshotAtATime) {
  add("Milk");
  HookedBackend held(*svc);
  std::promise<void> entered, release;
  held.beforeListing = [&] {
    entered.set_value();
    release.get_future().wait();
  };
  // launch::async is required: a deferred pass would not start before first.get(), and the wait
  // for entered would never end.
  auto first = std::async(std::launch::async, [&] { return pass("Groceries", &held); });
  entered.get_future().wait();
  // Uses the plain service, so no hook blocks it. It fails while the first pass is still in its
  // listing, which shows that the snapshot is claimed before that point.
  auto second = pass("Groceries");
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(errCalDAVSyncInProgress));
  EXPECT_EQ(second.error().Message(), "a caldav reminders sync is already in progress");
  // Has to come before first.get(), since the first pass waits for it inside the hook.
  release.set_value();
  auto done = first.get();
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_TRUE(ok().Errors.empty());  // free again
}

TEST_F(ReminderNoteSync, RefusalsEndThePassBeforeAnyChange) {
  add("Milk");
  EXPECT_EQ(sync.SyncCalDAVListWithChecklistNote(ctx, nullptr, "Groceries", dir / "s.json", nullptr, nullptr)
                .error()
                .Message(),
            "caldav reminders sync requires non-nil backend and note callbacks");
  EXPECT_EQ(pass("  ").error().Message(), "caldav reminder list name or path is required");
  auto missing = pass("Shopping");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(errCalDAVReminderListNotFound));
  EXPECT_EQ(missing.error().Message(), "icloud CalDAV reminder list not found: \"Shopping\"");
  fs::create_directories(dir / ".zedizedu");
  // Each text breaks a different level: the JSON itself, the top-level type, the type of listPath,
  // of items, of one item, and of its completed flag. None may be taken for an empty snapshot,
  // because the pass would then lose track of what was synced.
  for (const char* snapshot : {"{not json", "[]", R"({"listPath": 1})", R"({"items": []})", R"({"items": {"milk": 1}})",
                               R"({"items": {"milk": {"path": "/a.ics", "completed": "yes"}}})"}) {
    std::ofstream(dir / ".zedizedu" / "icloud-caldav-reminders-groceries.json", std::ios::trunc) << snapshot;
    auto unreadable = pass();
    ASSERT_FALSE(unreadable) << snapshot;
    EXPECT_TRUE(unreadable.error().Is(errCalDAVRemindersSnapshotUnreadable)) << unreadable.error().Message();
  }
  EXPECT_FALSE(fs::exists(note));
  // By its path, the list has a snapshot of its own.
  EXPECT_TRUE(pass(list));
  EXPECT_EQ(readNote(), "# Groceries\n\n- [ ] Milk\n");
}

}  // namespace
}  // namespace zz::icloud
