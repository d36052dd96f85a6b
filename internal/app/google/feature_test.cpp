// The Google family's frame: the cluster's services, the sign-in's
// connection operations around the dashboards' cache, and the tag-sync
// generations.
#include "internal/app/google/feature.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/testing/env_guard.h"
#include "internal/aitools/tool.h"
#include "internal/app/host/test_support.h"
#include "internal/googleauth/module.h"
#include "tests/fake_google/fake_google.h"
#include "zividiv/services.h"

namespace zz::app {
namespace {

// `secrets` is declared before `host` because the host is built with it. Both share one store, so
// what a test saves or makes fail there is what the sign-in meets.
struct Fixture {
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  std::shared_ptr<Host> host = std::make_shared<Host>(AppPlatform{nullptr,
                                                                  std::make_shared<platform::RecordingUrlOpener>(),
                                                                  std::make_shared<testing::RecordingEvents>(),
                                                                  {},
                                                                  {},
                                                                  secrets},
                                                      AppTimings{});
  std::atomic<int> cacheClears{0};
  // Empty dependencies leave the endpoints open, and the feature then fills them in from its host.
  GoogleAPI::Deps deps() { return {}; }
  // Counts the account changes the frame announces.
  void count(GoogleAPI& api) {
    // The callback captures the fixture, so the fixture has to outlive the API it counts for.
    api.onAccountChange([this] { ++cacheClears; });
  }
};

TEST(GoogleCluster, NormalStartResolvesTheSignInOnce) {
  Fixture f;
  // No modules are passed, so the feature builds its full default set, as the running program
  // does.
  GoogleFeature feature(*f.host, f.deps());
  feature.Start(Context::Background());
  auto s = feature.api().clients();
  ASSERT_TRUE(s.auth);
  // Each client asks the one sign-in for its authorised HTTP clients.
  ASSERT_TRUE(s.tasks);
  // The cast turns the sign-in into the interface type the client holds, so the two pointers
  // compare by identity: the client must use this very object, not an equal second one.
  EXPECT_EQ(s.tasks->auth(), std::static_pointer_cast<googlehttp::HTTPClientProvider>(s.auth));
  // The fixture's host has no peers, so the addresses are Google's public ones. They are only
  // compared here, not called.
  EXPECT_EQ(s.tasks->baseURL(), "https://tasks.googleapis.com/tasks/v1");
  ASSERT_TRUE(s.sheets);
  EXPECT_EQ(s.sheets->auth(), std::static_pointer_cast<googlehttp::HTTPClientProvider>(s.auth));
  EXPECT_EQ(s.sheets->baseURL(), googlehttp::Endpoints::Google().Sheets);
  ASSERT_TRUE(s.slides);
  EXPECT_EQ(s.slides->baseURL(), googlehttp::Endpoints::Google().Slides);
  ASSERT_TRUE(s.drive);
  EXPECT_EQ(s.drive->auth(), std::static_pointer_cast<googlehttp::HTTPClientProvider>(s.auth));
  EXPECT_EQ(s.drive->baseURL(), "https://www.googleapis.com/drive/v3");
  EXPECT_EQ(s.drive->uploadBaseURL(), "https://www.googleapis.com/upload/drive/v3");
  ASSERT_TRUE(s.docs);
  EXPECT_EQ(s.docs->auth(), std::static_pointer_cast<googlehttp::HTTPClientProvider>(s.auth));
  EXPECT_EQ(s.docs->docsBaseURL(), "https://docs.googleapis.com/v1");
  EXPECT_EQ(s.docs->driveBaseURL(), "https://www.googleapis.com/drive/v3");
  ASSERT_TRUE(s.calendar);
  EXPECT_EQ(s.calendar->baseURL(), "https://www.googleapis.com/calendar/v3");
  ASSERT_TRUE(s.people);
  EXPECT_EQ(s.people->auth(), std::static_pointer_cast<googlehttp::HTTPClientProvider>(s.auth));
  // Meet is read through the interface other families are given, which returns a Result, so this
  // also covers the accessor and not just the stored pointer.
  auto meet = feature.services().googleMeet();
  ASSERT_TRUE(meet);
  EXPECT_EQ((*meet)->baseURL(), "https://meet.googleapis.com/v2");
  feature.Stop(Context::Background());
}

TEST(GoogleCluster, TheToolsOfASignedInClusterAnswerFromGoogle) {
  fake_google::FakeGoogle fake;
  ASSERT_TRUE(fake.Start());
  Json event = {{"id", "ev1"},
                {"summary", "Dentist"},
                {"start", {{"dateTime", "2026-10-24T09:00:00Z"}}},
                {"end", {{"dateTime", "2026-10-24T10:00:00Z"}}}};
  // Two files are called Minutes, and the second carries the zarivaEncrypted property. It is there
  // to be left out of the results below, although its name matches the search too.
  ASSERT_TRUE(fake.Seed(
      {{"calendars", {{{"id", "me@x"}, {"summary", "Me"}, {"primary", true}, {"events", {event}}}}},
       {"connections", {{{"names", {{{"displayName", "Ann Lee"}}}}, {"emailAddresses", {{{"value", "ann@x.org"}}}}}}},
       {"files",
        {{{"id", "d1"}, {"name", "Minutes"}, {"mimeType", "application/vnd.google-apps.document"}},
         {{"id", "n1"}, {"name", "Minutes (sealed)"}, {"appProperties", {{"zarivaEncrypted", "true"}}}}}},
       {"spreadsheets",
        {{{"spreadsheetId", "s1"},
          {"properties", {{"title", "Budget"}}},
          {"sheets",
           {{{"properties", {{"title", "Q1"}}}, {"values", Json::array({Json::array({"Rent", 1200})})}}}}}}}}));
  Fixture f;
  platform::oauth2::Token token;
  token.AccessToken = fake.GrantToken();
  token.TokenType = "Bearer";
  // The token is stored before the feature starts, so the sign-in finds an account in the store
  // and no browser step is needed.
  ASSERT_TRUE(googleauth::KeyringTokenStore(f.secrets).Save(token));
  TestPeers peers;
  // This peer entry makes the host give the fake's address as the Google endpoint, so all the
  // clients reach the fake. The fixture's own host has no such entry, hence the second host below,
  // which shares the same secret store.
  ASSERT_TRUE(peers.add("google", fake.BaseURL()));
  Host host(AppPlatform{nullptr,
                        std::make_shared<platform::RecordingUrlOpener>(),
                        std::make_shared<testing::RecordingEvents>(),
                        {},
                        {},
                        f.secrets,
                        peers},
            AppTimings{});
  GoogleFeature feature(host, f.deps());
  feature.Start(Context::Background());
  aitools::Registry tools;
  feature.AddTools(tools);
  std::vector<std::string> names;
  for (const auto& t : tools.List()) names.push_back(t.Name);
  // The exact order is checked: calendar, Drive, tasks, Docs, Sheets, then contacts, as AddTools
  // registers them. A new tool or a changed order has to be entered here.
  EXPECT_EQ(names, (std::vector<std::string>{"list_calendar_events", "create_calendar_event", "update_calendar_event",
                                             "delete_calendar_event", "list_drive_folders", "create_drive_folder",
                                             "search_drive_files", "list_task_lists", "list_tasks", "create_task",
                                             "complete_task", "list_docs", "read_doc", "create_doc", "read_sheet",
                                             "search_contacts"}));
  auto docs = tools.Lookup("list_docs")->Execute(Context::Background(), "{}");
  ASSERT_TRUE(docs) << docs.error().Message();
  // Compared as raw text, which fixes the order of the keys as well; the checks that parse the
  // answer first do not depend on it.
  EXPECT_EQ(*docs, R"([{"id":"d1","title":"Minutes"}])");
  auto hits = tools.Lookup("search_drive_files")->Execute(Context::Background(), R"({"query":"minutes"})");
  ASSERT_TRUE(hits) << hits.error().Message();
  // The lower-case query finds "Minutes", and only d1 comes back: the marked file n1 is dropped.
  EXPECT_EQ(*hits, R"({"files":[{"id":"d1","name":"Minutes","mimeType":"application/vnd.google-apps.document"}]})");

  // The window is the whole of 24 October in UTC, so the event from 09:00 to 10:00 lies inside it.
  auto listed =
      tools.Lookup("list_calendar_events")
          ->Execute(Context::Background(), R"({"timeMin":"2026-10-24T00:00:00Z","timeMax":"2026-10-25T00:00:00Z"})");
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_EQ(Json::parse(*listed)[0]["summary"], "Dentist");
  auto sheet = tools.Lookup("read_sheet")->Execute(Context::Background(), R"({"spreadsheetId":"s1"})");
  ASSERT_TRUE(sheet) << sheet.error().Message();
  // The seeded number 1200 comes back as the text "1200".
  EXPECT_EQ(Json::parse(*sheet)["rows"], Json::parse(R"([["Rent","1200"]])"));
  // The query matches part of the display name without regard to case: "lee" finds "Ann Lee".
  auto found = tools.Lookup("search_contacts")->Execute(Context::Background(), R"({"query":"lee"})");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(Json::parse(*found),
            Json::parse(R"({"contacts":[{"email":"ann@x.org","displayName":"Ann Lee"}],"truncated":false})"));
  feature.Stop(Context::Background());
}

TEST(GoogleConnection, WithoutTheSignInNothingIsTouched) {
  Fixture f;
  // The frame is used on its own and gets no clients, which is the state a feature is in before
  // its cluster has started.
  GoogleAPI api(f.deps());
  f.count(api);
  EXPECT_FALSE(api.GoogleAuthConfigured());
  EXPECT_FALSE(api.GoogleAuthStatus());
  // The user-info call returns another Result type, so its error is wrapped in an empty Result to
  // fit the list. All three calls have run before the first check.
  for (auto r : {api.GoogleConnect(Context::Background()), api.GoogleDisconnect(),
                 Result<>(api.GoogleUserInfo(Context::Background()).error())}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "google integration is unavailable in this session");
  }
  // Each service has its own message; this one names Meet and not the whole integration.
  EXPECT_EQ(api.googleMeet().error().Message(), "google meet is unavailable in this session");
  // Nothing was changed without a sign-in, so not even the disconnect announces an account change.
  EXPECT_EQ(f.cacheClears, 0);
}

TEST(GoogleConnection, ConnectAndDisconnectClearTheCacheEvenWhenTheyFail) {
  // Both variables are cleared so that a client configured on the developer's machine cannot let
  // the sign-in go ahead.
  base::testing::EnvGuard id("GOOGLE_OAUTH_CLIENT_ID", nullptr), secret("GOOGLE_OAUTH_CLIENT_SECRET", nullptr);
  Fixture f;
  GoogleAPI api(f.deps());
  f.count(api);
  // Without a client the sign-in fails at once.
  auto svc = std::make_shared<googleauth::Service>(googleauth::ClientCredentials{}, googleauth::SignInScopes(),
                                                   std::make_shared<googleauth::KeyringTokenStore>(f.secrets), nullptr);
  // Only the sign-in is set, as connecting and disconnecting need none of the product clients.
  GoogleClients only;
  only.auth = svc;
  api.setServices(only);
  EXPECT_FALSE(api.GoogleAuthConfigured());
  auto r = api.GoogleConnect(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("no Google OAuth client configured"), std::string::npos);
  // The failed connect still counts as one account change, so cached data is dropped whatever the
  // outcome.
  EXPECT_EQ(f.cacheClears, 1);
  // Only deletes fail, with the error of a locked store; other operations return no error here and
  // go on as usual. Disconnecting has to remove the saved token, so it meets this failure.
  f.secrets->SetFailure([](const std::string& op, const std::string&) -> std::optional<Error> {
    if (op == "delete") return Error(platform::ErrSecretStoreLocked);
    return std::nullopt;
  });
  EXPECT_FALSE(api.GoogleDisconnect());
  // The count goes from 1 to 2, so the failed disconnect was announced exactly once.
  EXPECT_EQ(f.cacheClears, 2);
}

TEST(TagSyncGenerations, CountPerFileAndOnlyTheNewestIsCurrent) {
  GoogleAPI api({});
  // A file with no generation yet counts as 0, so 0 is current for it and 1 is not. Asking does
  // not need the file to be known.
  EXPECT_TRUE(api.isCurrentTagSyncGeneration("never", 0));
  EXPECT_FALSE(api.isCurrentTagSyncGeneration("never", 1));
  EXPECT_EQ(api.nextTagSyncGeneration("f"), 1u);
  EXPECT_EQ(api.nextTagSyncGeneration("f"), 2u);
  // Two calls made 2 the newest, so work started under 1 can tell that it has been overtaken.
  EXPECT_FALSE(api.isCurrentTagSyncGeneration("f", 1));
  EXPECT_TRUE(api.isCurrentTagSyncGeneration("f", 2));
  // Another file starts at 1 again, so activity on "f" does not outdate work on "g".
  EXPECT_EQ(api.nextTagSyncGeneration("g"), 1u);

  // Eight threads take 1000 generations each for the same file, so the last must be 8 × 1000 =
  // 8000. A single lost increment would leave the count lower and fail the check.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) (void)api.nextTagSyncGeneration("busy");
    });
  }
  // All threads must have finished before the check, or the newest generation would still be
  // moving.
  for (auto& t : threads) t.join();
  EXPECT_TRUE(api.isCurrentTagSyncGeneration("busy", 8000));
}

}  // namespace
}  // namespace zz::app
