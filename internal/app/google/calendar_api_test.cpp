// The Calendar, Sheets and Slides operations of GoogleAPI against the fake
// Google server: the write gate before the services, the suggestion
// window and its two sources, and the consent before every share.
#include "internal/app/google/calendar_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "internal/app/google/share_consent.h"
#include "internal/applog/applog.h"
#include "internal/googlehttp/test_support.h"
#include "platform/dialogs.h"
#include "tests/fake_google/fake_google.h"

namespace zz::app {
namespace {

using googlehttp::testing::requestsTo;

// Compared whole with Message(), so it has to match the gate's wording character for character,
// the arrow and the ampersand included. The same text heads the workspace entry of kGoogleGates in
// compose_test.cpp; a rewording has to reach both.
const std::string kGate = "google workspace write access is turned off (Settings → Permissions & Privacy)";

// Leaves displayName and self out of the object when they are not given, rather than sending an
// empty name or a false flag. The suggestions test needs both forms: Bo is named in m1 and bare in
// m2.
Json attendee(const std::string& email, const std::string& name = "", bool self = false) {
  Json a = {{"email", email}};
  if (!name.empty()) a["displayName"] = name;
  if (self) a["self"] = true;
  return a;
}

// An event of zero length: start serves as both ends, which is enough for listings that look at
// where an event falls in a window.
Json meeting(const std::string& id, const std::string& start, Json attendees) {
  return {{"id", id},
          {"summary", "Sync " + id},
          {"start", {{"dateTime", start}}},
          {"end", {{"dateTime", start}}},
          {"attendees", std::move(attendees)}};
}

// The extra braces make emailAddresses and names arrays holding one object each, as the People API
// sends them. One pair fewer would make a plain object.
Json person(const std::string& email, const std::string& name = "") {
  Json p = {{"emailAddresses", {{{"value", email}}}}};
  if (!name.empty()) p["names"] = {{{"displayName", name}}};
  return p;
}

// A scripted refusal by Google. The suggestions test expects it to be classified as
// googlehttp::ErrNoAccess. The tests also count on one scripted rule answering one request: after
// it the fake behaves normally, so a test that needs two refusals scripts two.
fake_google::Rule refuse(const std::string& method, const std::string& path) {
  fake_google::Rule r;
  r.method = method;
  r.path = path;
  r.status = 403;
  r.body = R"({"error":{"code":403,"message":"The caller does not have permission","status":"PERMISSION_DENIED"}})";
  return r;
}

class CalendarOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    logFile_ = std::tmpfile();
    auto auth = std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken());
    const std::string base = fake_.BaseURL();
    // One server plays every Google API, so the path tells them apart. People, Docs and Slides
    // share /v1 and differ in what follows it: /v1/people, /v1/documents, /v1/presentations.
    services_.calendar = std::make_shared<googlecalendar::Service>(auth, base + "/calendar/v3");
    services_.people = std::make_shared<googlepeople::Service>(auth, base + "/v1");
    services_.drive = std::make_shared<googledrive::Service>(auth, base + "/drive/v3", base + "/upload/drive/v3");
    services_.docs = std::make_shared<googledocs::Service>(auth, base + "/v1", base + "/drive/v3");
    services_.sheets = std::make_shared<googlesheets::Service>(auth, base + "/v4");
    services_.slides = std::make_shared<googleslides::Service>(auth, base + "/v1");
    frame_.setServices(services_);

    consent_.ready = [this] { return ready_; };
    consent_.ask = [this](const platform::QuestionDialogOptions& o) { return dialogs_.Question(o); };
    // The name lookup for a question about a file known by its id. It goes to Drive through
    // services_, not through the frame. When the lookup fails, the question still appears, worded
    // "Share this file?".
    consent_.fileName = [this](const Context& ctx, const std::string& id) -> Result<std::string> {
      auto f = TRY(services_.drive->GetFile(ctx, id));
      return f.Name;
    };
    GoogleCalendarApi::Deps deps;
    // The route for a notes Doc: the question comes before the Doc is created, so there is no id
    // to look a name up by and the title serves as the label.
    deps.confirmShareNamed = [this](const std::string& label, const std::string& detail) {
      return consent_.confirmShareNamed(label, detail);
    };
    // The route for an attachment, which exists already and is named by its id; consent_ finds the
    // name through fileName above.
    deps.confirmShare = [this](const Context& ctx, const std::string& id, const std::string& detail) {
      return consent_.confirmShare(ctx, id, detail);
    };
    // The logger writes to the descriptor under the temporary file, which lets logText() read back
    // what a lost suggestion source reported.
    deps.log = std::make_shared<applog::Logger>(std::vector<int>{fileno(logFile_)});
    // 31 August 2026, 12:00 in Berlin (summer time).
    deps.now = [] { return *ParseRFC3339("2026-08-31T10:00:00Z"); };
    // Pinned together with the clock so that the expected window does not depend on the machine
    // that runs the test.
    deps.timeZone = "Europe/Berlin";
    // The operations hold frame_ by reference, so a later frame_.setServices() takes effect on the
    // next call through this same object.
    api_ = std::make_unique<GoogleCalendarApi>(frame_, std::move(deps));
  }
  void TearDown() override { std::fclose(logFile_); }
  // Reads with pread at an offset of its own, so the file position the logger writes at stays
  // where it is and the log can be read between two operations. A log of 5000 bytes comes in as
  // 4096 and 904; the next read returns 0 and ends the loop.
  std::string logText() const {
    std::string out;
    char buf[4096];
    off_t at = 0;
    for (ssize_t n; (n = ::pread(fileno(logFile_), buf, sizeof buf, at)) > 0; at += n) out.append(buf, n);
    return out;
  }
  std::vector<std::string> asked() const { return dialogs_.Asked(); }
  std::vector<std::string> emails(const std::vector<googlecalendar::AttendeeSuggestion>& s) {
    std::vector<std::string> out;
    for (const auto& x : s) out.push_back(x.Email + "/" + std::to_string(x.Count));
    return out;
  }
  // The permissions the fake holds on a file: "role:email" each.
  std::vector<std::string> permissionsOf(const std::string& fileId) {
    std::vector<std::string> out;
    // A fresh snapshot on each call, so shares made since the last call are seen.
    const Json state = fake_.State();
    for (const auto& f : state.value("files", Json::array())) {
      // An id the fake does not hold yields the same empty list as a file without permissions; an
      // expectation of "empty" alone does not prove that the file exists.
      if (f.value("id", "") != fileId) continue;
      for (const auto& p : f.value("permissions", Json::array()))
        out.push_back(p.value("role", "") + ":" + p.value("emailAddress", ""));
    }
    return out;
  }

  Context ctx_ = Context::Background();
  fake_google::FakeGoogle fake_;
  std::FILE* logFile_ = nullptr;
  // The full set of clients. Tests hand the frame an empty or reduced set and later restore this
  // one, so it should stay unchanged after SetUp.
  GoogleClients services_;
  // Read through the frame's permissions callback on each request for them; setting it to false
  // closes the write gate at once.
  bool googleWrite_ = true;
  bool ready_ = true;
  platform::ScriptedDialogs dialogs_;
  ShareConsent consent_;
  // The callback builds a new PermissionsConfig each time it is asked, which is what makes
  // googleWrite_ take effect without a new frame.
  GoogleAPI frame_{{[this] {
                      vault::PermissionsConfig p;
                      p.googleWriteAllowed = googleWrite_;
                      return p;
                    },
                    {}}};
  // Declared last and so destroyed first, while the frame it refers to and the consent its
  // callbacks use are still alive.
  std::unique_ptr<GoogleCalendarApi> api_;
};

// Fixes the order of the checks: write gate, then service, then arguments and guests. Each step
// makes a later check fail too, or take a shortcut, and expects the earlier answer.
TEST_F(CalendarOperations, TheWriteGateAnswersFirstEvenWithoutServicesAndListingsHaveNone) {
  ASSERT_TRUE(fake_.Seed({{"calendars", {{{"id", "primary"}, {"summary", "Me"}, {"primary", true}}}}}));
  googleWrite_ = false;
  googlecalendar::Event e;
  e.ID = "ev";
  // Collects the errors of the five writing operations. It is a lambda because the same five run
  // twice, with the services present and with none. Calling error() directly presumes that each
  // one fails.
  auto writes = [&] {
    std::vector<Error> out;
    out.push_back(api_->GoogleCalendarCreateEvent(ctx_, "primary", e).error());
    out.push_back(api_->GoogleCalendarUpdateEvent(ctx_, "primary", e).error());
    out.push_back(api_->GoogleCalendarDeleteEvent(ctx_, "primary", "ev").error());
    out.push_back(api_->GoogleCalendarCreateNotesDoc(ctx_, "Notes", {"a@x.org"}).error());
    out.push_back(api_->GoogleCalendarShareAttachment(ctx_, "f1", {"a@x.org"}).error());
    return out;
  };
  for (const auto& err : writes()) EXPECT_EQ(err.Message(), kGate);
  // With no services both checks would refuse; the gate's text shows that it is asked first.
  frame_.setServices({});
  for (const auto& err : writes()) EXPECT_EQ(err.Message(), kGate);
  // A closed gate has to stop the operation before any traffic and before any question to the
  // user.
  EXPECT_TRUE(fake_.Requests().empty());
  EXPECT_TRUE(asked().empty());

  frame_.setServices(services_);
  // googleWrite_ is still false here, so these three show that reading does not pass through the
  // gate.
  EXPECT_TRUE(api_->GoogleCalendarListCalendars(ctx_));
  EXPECT_TRUE(api_->GoogleCalendarListEvents(ctx_, "primary", "2026-08-01T00:00:00Z", "2026-09-01T00:00:00Z"));
  EXPECT_TRUE(api_->GoogleCalendarListAttendeeSuggestions(ctx_));

  frame_.setServices({});
  // "x" and "y" are no valid times, yet the answer is about the service: the clients are checked
  // before the times are parsed.
  EXPECT_EQ(api_->GoogleCalendarListEvents(ctx_, "primary", "x", "y").error().Message(),
            "google calendar is unavailable in this session");
  EXPECT_EQ(api_->GoogleSheetsPreview(ctx_, "s", "").error().Message(), "google sheets is unavailable in this session");
  EXPECT_EQ(api_->GoogleSlidesDeck(ctx_, "p").error().Message(), "google slides is unavailable in this session");
  // The gate has to be open from here on, otherwise its text would hide the answer about the
  // missing service.
  googleWrite_ = true;
  EXPECT_EQ(api_->GoogleCalendarCreateNotesDoc(ctx_, "Notes", {}).error().Message(),
            "google docs is unavailable in this session");
  // Without guests there is nothing to share and the operation would succeed with null, but the
  // missing Drive service is reported before that shortcut.
  EXPECT_EQ(api_->GoogleCalendarShareAttachment(ctx_, "f1", {}).error().Message(),
            "google drive is unavailable in this session");
}

TEST_F(CalendarOperations, EventsAreListedCreatedUpdatedAndDeleted) {
  ASSERT_TRUE(fake_.Seed({{"calendars",
                           {{{"id", "primary"},
                             {"summary", "Me"},
                             {"primary", true},
                             {"events", {meeting("m1", "2026-09-01T09:00:00Z", {})}}},
                            {{"id", "team"}, {"summary", "Team"}}}}}));
  auto cals = api_->GoogleCalendarListCalendars(ctx_);
  ASSERT_TRUE(cals) << cals.error().Message();
  EXPECT_EQ(cals->size(), 2u);

  // Both times are malformed and only timeMin is named, so it is parsed first. rfind with position
  // 0 is a "starts with" test, since the rest of the message is the parser's own text.
  auto bad = api_->GoogleCalendarListEvents(ctx_, "primary", "yesterday", "not a time either");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("invalid timeMin: ", 0), 0u) << bad.error().Message();
  EXPECT_EQ(api_->GoogleCalendarListEvents(ctx_, "primary", "2026-09-01T00:00:00Z", "later")
                .error()
                .Message()
                .rfind("invalid timeMax: ", 0),
            0u);
  EXPECT_TRUE(fake_.Requests().size() == 1u);  // the calendar list alone

  // The window opens at 22:00 UTC on 31 August and closes at midnight UTC on 2 September; m1, at
  // 09:00 UTC on 1 September, lies inside.
  auto listed = api_->GoogleCalendarListEvents(ctx_, "primary", "2026-09-01T00:00:00+02:00", "2026-09-02T00:00:00Z");
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->size(), 1u);
  auto sent = requestsTo(fake_.Requests(), "GET", "/calendar/v3/calendars/primary/events");
  // The caller's offset reaches Google as written; the time is not turned into UTC on the way.
  EXPECT_EQ(sent.back()["query"].value("timeMin", ""), "2026-09-01T00:00:00+02:00");

  googlecalendar::Event e;
  e.Summary = "Planning";
  e.Start.DateTime = "2026-09-03T10:00:00Z";
  e.End.DateTime = "2026-09-03T11:00:00Z";
  auto created = api_->GoogleCalendarCreateEvent(ctx_, "team", e);
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_FALSE(created->ID.empty());
  created->Summary = "Planning (moved)";
  // The event returned by the create call is passed back because its ID says which event to
  // change.
  auto updated = api_->GoogleCalendarUpdateEvent(ctx_, "team", *created);
  ASSERT_TRUE(updated) << updated.error().Message();
  EXPECT_EQ(updated->Summary, "Planning (moved)");
  ASSERT_TRUE(api_->GoogleCalendarDeleteEvent(ctx_, "team", created->ID));
  auto left = api_->GoogleCalendarListEvents(ctx_, "team", "2026-09-01T00:00:00Z", "2026-09-30T00:00:00Z");
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

TEST(SuggestionWindow, SixMonthsBackAndTwoAheadInLocalTime) {
  struct Case {
    const char *now, *zone, *from, *to;
  } cases[] = {
      // 31 February runs over into March; 31 October is in winter time.
      {"2026-08-31T10:00:00Z", "Europe/Berlin", "2026-03-03T12:00:00+01:00", "2026-10-31T12:00:00+01:00"},
      // The local day, not the UTC one, is moved.
      {"2026-08-31T23:30:00Z", "Asia/Tokyo", "2026-03-01T08:30:00+09:00", "2026-11-01T08:30:00+09:00"},
      {"2026-05-15T00:00:00Z", "UTC", "2025-11-15T00:00:00Z", "2026-07-15T00:00:00Z"},
  };
  for (const auto& c : cases) {
    // Traced for the first case: 31 August less six months is 31 February; February 2026 has 28
    // days, so 31 - 28 leaves 3 March. The clock stays at 12:00 while the offset goes from +02:00
    // to +01:00, so the window's ends are the same wall time rather than a fixed number of hours
    // away.
    auto w = GoogleCalendarApi::suggestionWindow(*ParseRFC3339(c.now), c.zone);
    ASSERT_TRUE(w) << w.error().Message();
    EXPECT_EQ(base::FormatRFC3339Zoned(w->first), c.from) << c.now << " " << c.zone;
    EXPECT_EQ(base::FormatRFC3339Zoned(w->second), c.to) << c.now << " " << c.zone;
  }
  // An unknown zone is an error; there is no silent fall back to UTC or the local zone.
  EXPECT_FALSE(GoogleCalendarApi::suggestionWindow(SysTime{}, "Nowhere/Atlantis"));
}

TEST_F(CalendarOperations, SuggestionsFromHistoryThenContactsSurviveTheLossOfOneSource) {
  ASSERT_TRUE(fake_.Seed(
      {{"calendars",
        {{{"id", "primary"},
          {"summary", "Me"},
          {"primary", true},
          {"events",
           {meeting("m1", "2026-08-20T09:00:00Z", {attendee("me@x.org", "Me", true), attendee("Bo@x.org", "Bo")}),
            meeting("m2", "2026-08-21T09:00:00Z", {attendee("bo@x.org"), attendee("cy@x.org")})}}}}},
       {"connections",
        {person("BO@X.ORG", "Bo Again"), person("zed@x.org", "Zed"), person("amy@x.org"), person("ann@x.org", "Ann"),
         person("ann@x.org", "Ann Twice")}}}));
  auto both = api_->GoogleCalendarListAttendeeSuggestions(ctx_);
  ASSERT_TRUE(both) << both.error().Message();
  // Amy has no name and sorts by her address among the names.
  EXPECT_EQ(emails(*both),
            (std::vector<std::string>{"Bo@x.org/2", "cy@x.org/1", "amy@x.org/0", "ann@x.org/0", "zed@x.org/0"}));
  EXPECT_EQ((*both)[3].DisplayName, "Ann");
  // One listing request, with the window worked out from the fixture's clock and zone.
  auto sent = requestsTo(fake_.Requests(), "GET", "/calendar/v3/calendars/primary/events");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["query"].value("timeMin", ""), "2026-03-03T12:00:00+01:00");
  EXPECT_EQ(sent[0]["query"].value("timeMax", ""), "2026-10-31T12:00:00+01:00");

  // Contacts failing: the history alone.
  auto contactsFail = [&] {
    // Contacts come from two endpoints, the user's own connections and the "other contacts"; both
    // are refused so that the whole source is lost.
    fake_.Script(refuse("GET", "/v1/people/me/connections"));
    fake_.Script(refuse("GET", "/v1/otherContacts"));
  };
  contactsFail();
  auto history = api_->GoogleCalendarListAttendeeSuggestions(ctx_);
  ASSERT_TRUE(history) << history.error().Message();
  EXPECT_EQ(emails(*history), (std::vector<std::string>{"Bo@x.org/2", "cy@x.org/1"}));
  EXPECT_NE(logText().find("attendee suggestions: contacts unavailable"), std::string::npos) << logText();

  // History failing: the contacts alone, each at 0.
  fake_.Script(refuse("GET", "/calendar/v3/calendars/primary/events"));
  auto contacts = api_->GoogleCalendarListAttendeeSuggestions(ctx_);
  ASSERT_TRUE(contacts) << contacts.error().Message();
  EXPECT_EQ(emails(*contacts), (std::vector<std::string>{"amy@x.org/0", "ann@x.org/0", "BO@X.ORG/0", "zed@x.org/0"}));
  EXPECT_NE(logText().find("attendee suggestions: calendar history unavailable"), std::string::npos);

  // Both failing, or no People service: the history's error.
  fake_.Script(refuse("GET", "/calendar/v3/calendars/primary/events"));
  contactsFail();
  auto none = api_->GoogleCalendarListAttendeeSuggestions(ctx_);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(googlehttp::ErrNoAccess));
  // Both sources were refused with the same status, so the service name is what tells that the
  // history's error was passed on and not the contacts' one.
  EXPECT_EQ(none.error().As<googlehttp::APIError>()->Service, "Calendar");
  // A copy, so services_ keeps its People client.
  GoogleClients noPeople = services_;
  noPeople.people = nullptr;
  frame_.setServices(noPeople);
  fake_.Script(refuse("GET", "/calendar/v3/calendars/primary/events"));
  EXPECT_TRUE(api_->GoogleCalendarListAttendeeSuggestions(ctx_).error().Is(googlehttp::ErrNoAccess));
}

TEST_F(CalendarOperations, NotesDocAsksBeforeSharingWithTheGuests) {
  // Only blank guests: no question, no share.
  auto alone = api_->GoogleCalendarCreateNotesDoc(ctx_, "Standup", {" ", ""});
  ASSERT_TRUE(alone) << alone.error().Message();
  EXPECT_EQ(alone->Doc.Title, "Standup");
  EXPECT_TRUE(asked().empty());
  EXPECT_TRUE(requestsTo(fake_.Requests(), "POST", "/drive/v3/files/" + alone->Doc.ID + "/permissions").empty());
  EXPECT_FALSE(Json(*alone).contains("shareErrors"));

  dialogs_.Queue({"Share"});
  // The title carries outer spaces and U+202E, the right-to-left override, which would make the
  // rest of the question display backwards. The question has to show the cleaned title, and the
  // guests trimmed and without the blank one.
  auto shared = api_->GoogleCalendarCreateNotesDoc(ctx_, "  Weekly \u202Esync ", {" ann@x.org ", "", "bo@x.org"});
  ASSERT_TRUE(shared) << shared.error().Message();
  const auto shown = dialogs_.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Share \u201cWeekly sync\u201d?");
  EXPECT_EQ(shown[0].message, "ann@x.org, bo@x.org will be able to open it as Editor.");
  EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Share", "Cancel"}));
  EXPECT_EQ(shown[0].defaultButton, "Share");
  EXPECT_EQ(shown[0].cancelButton, "Cancel");
  // What the question calls "Editor" is the role "writer" in Drive.
  EXPECT_EQ(permissionsOf(shared->Doc.ID), (std::vector<std::string>{"writer:ann@x.org", "writer:bo@x.org"}));
  for (const auto& r : requestsTo(fake_.Requests(), "POST", "/drive/v3/files/" + shared->Doc.ID + "/permissions"))
    EXPECT_EQ(r["query"].value("sendNotificationEmail", ""), "false");

  // One failing share: the Doc and one entry for that guest.
  dialogs_.Queue({"Share"});
  // The path ends in a wildcard because the new Doc's id is not known until the call has created
  // it. The rule catches the first share, Ann's; Bo's then goes through, so one failure does not
  // stop the remaining guests.
  fake_google::Rule once = refuse("POST", "/drive/v3/files/*");
  fake_.Script(once);
  auto partly = api_->GoogleCalendarCreateNotesDoc(ctx_, "Retro", {"ann@x.org", "bo@x.org"});
  ASSERT_TRUE(partly) << partly.error().Message();
  ASSERT_EQ(partly->ShareErrors.size(), 1u);
  EXPECT_EQ(partly->ShareErrors[0].rfind("ann@x.org: ", 0), 0u) << partly->ShareErrors[0];
  EXPECT_EQ(permissionsOf(partly->Doc.ID), std::vector<std::string>{"writer:bo@x.org"});
  EXPECT_EQ(Json(*partly)["shareErrors"].size(), 1u);

  // Cancelled, or asked before the window is ready: nothing is created.
  const auto docsBefore = requestsTo(fake_.Requests(), "POST", "/v1/documents").size();
  // The first round is the user's own Cancel, the second a question asked while ready_ is false.
  // Callers get the same error for both.
  for (bool ready : {true, false}) {
    ready_ = ready;
    dialogs_.Queue({"Cancel"});
    auto cancelled = api_->GoogleCalendarCreateNotesDoc(ctx_, "Retro", {"ann@x.org"});
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().Is(ErrSharingCancelled));
    EXPECT_EQ(cancelled.error().Message(), "sharing was cancelled");
  }
  // An unchanged count shows that consent comes before creation, so a cancel leaves no stray Doc
  // behind.
  EXPECT_EQ(requestsTo(fake_.Requests(), "POST", "/v1/documents").size(), docsBefore);
}

TEST_F(CalendarOperations, AttachmentSharingNamesTheFileAndAsksFirst) {
  ASSERT_TRUE(fake_.Seed({{"files",
                           {{{"id", "f1"}, {"name", " Plan.pdf "}, {"mimeType", "application/pdf"}},
                            {{"id", "f2"}, {"name", "\u202E" + std::string(100, 'x')}, {"mimeType", "text/plain"}}}}}));
  EXPECT_EQ(api_->GoogleCalendarShareAttachment(ctx_, "", {"ann@x.org"}).error().Message(), "fileID is required");
  auto nobody = api_->GoogleCalendarShareAttachment(ctx_, "f1", {"  "});
  ASSERT_TRUE(nobody);
  // No failures is an empty optional, which becomes JSON null rather than an empty list.
  EXPECT_FALSE(nobody->has_value());
  EXPECT_EQ(Json(*nobody), Json());
  EXPECT_TRUE(asked().empty());
  // With no guest left after trimming, not even the file's name is looked up.
  EXPECT_TRUE(fake_.Requests().empty());

  dialogs_.Queue({"Cancel"});
  EXPECT_TRUE(api_->GoogleCalendarShareAttachment(ctx_, "f1", {"ann@x.org"}).error().Is(ErrSharingCancelled));
  EXPECT_TRUE(permissionsOf("f1").empty());

  // An answer of "Yes" counts as consent just as "Share" does.
  dialogs_.Queue({"Yes"});
  auto done = api_->GoogleCalendarShareAttachment(ctx_, "f1", {"ann@x.org", "bo@x.org"});
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_FALSE(done->has_value());
  EXPECT_EQ(permissionsOf("f1"), (std::vector<std::string>{"writer:ann@x.org", "writer:bo@x.org"}));

  // A name from someone else is cleaned and cut; an unknown file is "this file".
  dialogs_.Queue({"Cancel", "Cancel"});
  (void)api_->GoogleCalendarShareAttachment(ctx_, "f2", {"ann@x.org"});
  (void)api_->GoogleCalendarShareAttachment(ctx_, "gone", {"ann@x.org"});
  // Holds every question of this test so far: the cancelled and the accepted one for f1, then f2
  // and the unknown file. For f2 the override character is removed before the cut, so the 80
  // characters that remain are all x.
  EXPECT_EQ(asked(), (std::vector<std::string>{
                         "question: Share \u201cPlan.pdf\u201d?", "question: Share \u201cPlan.pdf\u201d?",
                         "question: Share \u201c" + std::string(80, 'x') + "\u201d?", "question: Share this file?"}));

  // Failures listed per guest.
  dialogs_.Queue({"Share"});
  fake_.Script(refuse("POST", "/drive/v3/files/f1/permissions"));
  auto failed = api_->GoogleCalendarShareAttachment(ctx_, "f1", {"cy@x.org", "di@x.org"});
  ASSERT_TRUE(failed) << failed.error().Message();
  ASSERT_TRUE(failed->has_value());
  ASSERT_EQ((*failed)->size(), 1u);
  EXPECT_EQ((**failed)[0].rfind("cy@x.org: ", 0), 0u);
}

TEST_F(CalendarOperations, PreviewsAnswerTheUsersTextOfAClassifiedRefusal) {
  ASSERT_TRUE(fake_.Seed(
      {{"spreadsheets",
        {{{"spreadsheetId", "s1"},
          {"properties", {{"title", "Budget"}}},
          {"sheets",
           {{{"properties", {{"title", "Q1"}}}, {"values", Json::array({Json::array({"Rent", "1200"})})}}}}}}},
       {"presentations", {{{"presentationId", "p1"}, {"title", "Deck"}, {"slides", {{{"objectId", "g1"}}}}}}}}));
  auto preview = api_->GoogleSheetsPreview(ctx_, "s1", "");
  ASSERT_TRUE(preview) << preview.error().Message();
  EXPECT_EQ(preview->Rows, (std::vector<std::vector<std::string>>{{"Rent", "1200"}}));
  auto deck = api_->GoogleSlidesDeck(ctx_, "p1");
  ASSERT_TRUE(deck) << deck.error().Message();
  EXPECT_EQ(deck->Slides.size(), 1u);

  // The refusal's body says "The caller does not have permission"; the operation has to answer
  // with a sentence meant for the user instead, naming the product the item belongs to.
  fake_.Script(refuse("GET", "/v4/spreadsheets/s1"));
  EXPECT_EQ(api_->GoogleSheetsPreview(ctx_, "s1", "").error().Message(),
            "Your Google account can't open this item in Sheets.");
  fake_.Script(refuse("GET", "/v1/presentations/p1"));
  EXPECT_EQ(api_->GoogleSlidesDeck(ctx_, "p1").error().Message(),
            "Your Google account can't open this item in Slides.");
  // An unclassified failure keeps its text.
  EXPECT_EQ(api_->GoogleSheetsPreview(ctx_, "", "").error().Message(), "spreadsheetID is required");
}

}  // namespace
}  // namespace zz::app
