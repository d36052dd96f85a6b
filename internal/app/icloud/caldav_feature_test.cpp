// The bound CalDAV operations against radicale behind the recording proxy:
// the write gate, the time arguments, completions, and the reminder-list
// sync with its privacy rules.
#include "internal/app/icloud/caldav_feature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_dir.h"
#include "internal/icloud/testing/peers.h"
#include "internal/vault/permissions.h"

namespace zz::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The test server is started with this account and the service signs in with it, so the two must
// agree.
constexpr char kUser[] = "alice@example.com";
constexpr char kPassword[] = "right-pw-4711";

class ICloudCalDAVFeatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = icloud::testing::startRadicale({{kUser, kPassword}}, /*behindProxy=*/true);
    // A fatal failure in SetUp keeps the test body from running, so no test meets a null peer or
    // feature.
    ASSERT_TRUE(p) << p.error().Message();
    peer = std::move(*p);
    auto svc = std::make_shared<icloud::Service>(
        std::make_shared<icloud::KeyringCredentialStore>(platform::NewSecretServiceStore()), peer->base(),
        platform::NewHttpClient());
    ASSERT_TRUE(svc->Connect(ctx, kUser, kPassword));
    cal = peer->home(kUser) + "cal/";
    // The collection takes both events and to-dos, so one path serves the event tests and the
    // reminder tests.
    ASSERT_TRUE(peer->mkcalendar(kUser, kPassword, cal, "Groceries", {"VEVENT", "VTODO"}));
    fs::create_directories(vault);
    files.SetVaultPath(vault);
    vault::PermissionsDeps pd;
    pd.permissionsDir = tmp / "config";
    permissions = std::make_unique<vault::PermissionsService>(std::move(pd));
    feature = std::make_unique<ICloudCalDAVFeature>(svc, ICloudCalDAVFeature::Deps{&files, permissions.get()});
  }
  // Replaces the whole settings file. The write gate reads the settings afresh, so the next call
  // on the feature already sees the new text.
  void permissionsFile(const std::string& text) {
    fs::create_directories(tmp / "config");
    std::ofstream(tmp / "config" / "permissions.json") << text;
  }
  // Counts what the proxy saw since its last reset. A failed query also returns 0, so the EXPECT
  // is what keeps it from passing as "no requests".
  std::size_t requests() {
    auto seen = peer->proxiedRequests();
    EXPECT_TRUE(seen);
    return seen ? seen->size() : 0;
  }
  // Dereferences the parsed times unchecked, so start and end must be valid texts with a time and
  // a zone.
  icloud::Event event(const std::string& summary, const std::string& start, const std::string& end) {
    icloud::Event e;
    e.Summary = summary;
    e.Start = *base::ParseZonedOrZero(start);
    e.End = *base::ParseZonedOrZero(end);
    return e;
  }

  // Declared first because the initializer of vault reads it, and members are built in the order
  // of declaration.
  base::testing::TempDir tmp;
  fs::path vault = tmp / "vault";
  vault::FileService files{vault::FileService::Ports{}};
  std::unique_ptr<vault::PermissionsService> permissions;
  std::unique_ptr<icloud::testing::CalDAVPeer> peer;
  // Declared after files and permissions, to which it holds raw pointers, so it is destroyed
  // before them.
  std::unique_ptr<ICloudCalDAVFeature> feature;
  std::string cal;
  Context ctx = Context::Background();
};

// The event and the reminder are made while writing is still allowed, so the refused updates,
// completions and deletions below aim at objects that exist.
TEST_F(ICloudCalDAVFeatureTest, TheWritePermissionGatesEveryWriteBeforeAnyRequest) {
  // A missing permission file allows writes.
  auto made = feature->ICloudCreateEvent(ctx, cal, event("Lunch", "2024-05-02T12:00:00Z", "2024-05-02T13:00:00Z"));
  ASSERT_TRUE(made) << made.error().Message();
  icloud::Reminder r;
  r.Title = "Milk";
  auto milk = feature->ICloudCreateReminder(ctx, cal, r);
  ASSERT_TRUE(milk) << milk.error().Message();

  // A switch turned off and a file that is not JSON must give the same refusal: broken settings
  // never open the gate.
  for (const std::string file : {R"({"icloudWriteAllowed": false})", "{not json"}) {
    SCOPED_TRACE(file);
    permissionsFile(file);
    ASSERT_TRUE(peer->resetProxy());
    const std::string off = "icloud write access is turned off (Settings → Permissions & Privacy)";
    EXPECT_EQ(feature->ICloudCreateEvent(ctx, cal, *made).error().Message(), off);
    EXPECT_EQ(feature->ICloudUpdateEvent(ctx, *made).error().Message(), off);
    EXPECT_EQ(feature->ICloudDeleteEvent(ctx, made->Path).error().Message(), off);
    EXPECT_EQ(feature->ICloudCreateReminder(ctx, cal, r).error().Message(), off);
    EXPECT_EQ(feature->ICloudCompleteReminder(ctx, *milk).error().Message(), off);
    EXPECT_EQ(feature->ICloudDeleteReminder(ctx, milk->Path).error().Message(), off);
    auto sync = feature->SyncHubSyncICloudCalDAVReminders(ctx, {"Groceries", "Groceries.md"});
    EXPECT_EQ(sync.error().Message(), off);
    // Counted before the listing below, which does reach the server.
    EXPECT_EQ(requests(), 0u);
    EXPECT_FALSE(fs::exists(vault / "Groceries.md"));
    // Reading is no write.
    auto listed = feature->ICloudListEvents(ctx, cal, "2024-05-01T00:00:00Z", "2024-06-01T00:00:00Z");
    ASSERT_TRUE(listed) << listed.error().Message();
    // Still the one Lunch event: the refused calls neither added a second nor deleted it. The
    // reminder in the same collection is not listed as an event.
    EXPECT_EQ(listed->size(), 1u);
  }
}

TEST_F(ICloudCalDAVFeatureTest, ListsTheWeekBetweenTwoRFC3339Times) {
  for (const auto& [summary, start, end] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"before", "2024-04-30T20:00:00Z", "2024-04-30T21:00:00Z"},   // 22:00 at +02:00, 30 April
           {"first", "2024-04-30T22:30:00Z", "2024-04-30T23:30:00Z"},    // 1 May at +02:00
           {"last", "2024-05-07T23:00:00Z", "2024-05-07T23:30:00Z"},
           {"after", "2024-05-08T00:30:00Z", "2024-05-08T01:00:00Z"}}) {
    ASSERT_TRUE(feature->ICloudCreateEvent(ctx, cal, event(summary, start, end)));
  }
  // The start is 22:00Z on 30 April, so "first" at 22:30Z is inside only if the offset is applied.
  // The end is midnight UTC on 8 May: "last" ends at 23:30Z the day before, while "after" starts
  // at 00:30Z and is left out.
  auto week = feature->ICloudListEvents(ctx, cal, "2024-05-01T00:00:00+02:00", "2024-05-08T00:00:00Z");
  ASSERT_TRUE(week) << week.error().Message();
  // A set, so the order in which the server returns the events does not matter.
  std::set<std::string> got;
  for (const auto& e : *week) got.insert(e.Summary);
  EXPECT_EQ(got, (std::set<std::string>{"first", "last"}));

  auto dateOnly = feature->ICloudListEvents(ctx, cal, "2024-05-01", "2024-05-08T00:00:00Z");
  ASSERT_FALSE(dateOnly);
  EXPECT_THAT(dateOnly.error().Message(), StartsWith("invalid start time: "));
  auto badEnd = feature->ICloudListEvents(ctx, cal, "2024-05-01T00:00:00Z", "soon");
  ASSERT_FALSE(badEnd);
  EXPECT_THAT(badEnd.error().Message(), StartsWith("invalid end time: "));
}

TEST_F(ICloudCalDAVFeatureTest, ACompletionGivesTheETagTheNextEditUses) {
  icloud::Reminder r;
  r.Title = "Milk";
  auto milk = feature->ICloudCreateReminder(ctx, cal, r);
  ASSERT_TRUE(milk);
  auto listed = feature->ICloudListReminders(ctx, cal);
  ASSERT_TRUE(listed && listed->size() == 1u);
  auto done = feature->ICloudCompleteReminder(ctx, listed->front());
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_TRUE(done->Completed);
  EXPECT_NE(done->ETag, listed->front().ETag);
  // Completing a reminder that is already done is still a write: it succeeds with the ETag of the
  // first completion and gives the object a new one.
  auto again = feature->ICloudCompleteReminder(ctx, *done);
  ASSERT_TRUE(again) << again.error().Message();
  // Sends the same reminder once more, whose ETag the call before has just outdated, so it must be
  // refused and not overwrite the newer object.
  auto stale = feature->ICloudCompleteReminder(ctx, *done);
  ASSERT_FALSE(stale);
  EXPECT_THAT(stale.error().Message(), HasSubstr("remote calendar object changed since it was last read"));
  // Deletion takes only the path, so the old ETag in milk does not stand in its way.
  ASSERT_TRUE(feature->ICloudDeleteReminder(ctx, milk->Path));
}

TEST_F(ICloudCalDAVFeatureTest, SyncsAChecklistNoteAndWithholdsPrivateOnes) {
  icloud::Reminder r;
  r.Title = "Milk";
  ASSERT_TRUE(feature->ICloudCreateReminder(ctx, cal, r));
  // Neither the note nor its Lists folder exists yet; the sync makes both and brings the one
  // reminder over as an open checklist item.
  auto first = feature->SyncHubSyncICloudCalDAVReminders(ctx, {"Groceries", "Lists/Groceries.md"});
  ASSERT_TRUE(first) << first.error().Message();
  // Comparing the whole JSON text also fixes the field names and their order, and shows that the
  // list name was resolved to its path.
  EXPECT_EQ(Json(*first).dump(),
            fmt::format(R"({{"listPath":"{}","listName":"Groceries","created":1,"updated":0,"deleted":0,"skipped":0}})",
                        cal));
  EXPECT_EQ(*files.ReadFile(vault / "Lists" / "Groceries.md"), "# Groceries\n\n- [ ] Milk\n");
  EXPECT_TRUE(fs::exists(vault / ".zedizedu" / "icloud-caldav-reminders-groceries.json"));

  const std::pair<std::string, std::string> refused[] = {
      {"---\nsensitivity: health\n---\n- [ ] Insulin\n", "carries sensitivity: health"},
      {"---\ntags: [private]\n---\n- [ ] Gift\n", "excluded from AI features"},
      {"-----BEGIN PGP MESSAGE-----\n\nxx\n-----END PGP MESSAGE-----\n", "encrypted notes cannot be synced externally"},
  };
  // Only the second row depends on this file; the health mark and the encrypted text are refused
  // without it. It does not mention icloudWriteAllowed, and the calls still get past the write
  // gate, so an absent switch counts as on.
  permissionsFile(R"({"aiExcludedTags": ["private"]})");
  for (const auto& [text, want] : refused) {
    SCOPED_TRACE(want);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // sync reads it. Each row overwrites the same note.
    std::ofstream(vault / "Private.md", std::ios::trunc) << text;
    ASSERT_TRUE(peer->resetProxy());
    auto r2 = feature->SyncHubSyncICloudCalDAVReminders(ctx, {"Groceries", "Private.md"});
    ASSERT_FALSE(r2);
    EXPECT_THAT(r2.error().Message(), HasSubstr(want));
    // The refusal must come before the list is even looked up on the server.
    EXPECT_EQ(requests(), 0u);
  }
  EXPECT_EQ(feature->SyncHubSyncICloudCalDAVReminders(ctx, {"Groceries", "../x.md"}).error().Message(),
            "path is outside the vault");
}

}  // namespace
}  // namespace zz::app
