/*
 * Drives ClipperFeature over files in a temporary folder and checks what it reports, writes to
 * disk and logs. Saving the switch runs through the integrations service into Relay and on to
 * applyWebClipperState, which starts or stops the loopback server, and ClipperStatus then shows
 * the outcome. Tests that write integrations.json directly skip that callback, so the feature has
 * to read the file for itself. Refusals are compared by their message text, and the last test
 * saves and reads from several threads at once.
 */
#include "internal/app/clipper/feature.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/testing/temp_dir.h"
#include "internal/app/host/test_support.h"
#include "platform/dialogs.h"
#include "platform/loopback_server.h"

namespace zz::app {
namespace {

using namespace std::chrono_literals;

// The clipper over integrations.json and clipper-tokens.json in a temporary
// folder, with no vault; the integration settings call it back after every
// save, as the vault's do.
struct Fixture {
  // With the default range of 0 to 0 the tests expect a running server to report a port above
  // zero, so only the test that passes a range depends on fixed ports. The relay gets its target
  // last, so nothing may save settings before this body ends.
  explicit Fixture(int first = 0, int last = 0, std::function<Result<std::vector<std::string>>()> tags = {}) {
    ClipperFeature::Deps d;
    d.integrations = &integrations;
    d.listTags = std::move(tags);
    d.firstPort = first;
    d.lastPort = last;
    d.tokensFile = tokensFile();
    clipper = std::make_unique<ClipperFeature>(host, std::move(d));
    relay.target = clipper.get();
  }
  // Stops the clipper while the host, the settings service and the folder still exist.
  ~Fixture() { clipper->Stop(Context::Background()); }

  fs::path tokensFile() const { return dir / "clipper-tokens.json"; }
  // The temporary stream closes at the end of the statement, so the text is on disk when this
  // returns. No save callback reaches the clipper.
  void writeIntegrations(const std::string& json) { std::ofstream(dir / "integrations.json") << json; }
  // Saves through the settings service, so the clipper has been told of the switch by the time a
  // test checks the result.
  Result<std::string> set(bool on) {
    return integrations.IntegrationsSet(std::string(R"({"webClipper":{"enabled":)") + (on ? "true" : "false") + "}}");
  }
  // Two paired browsers, as the store writes them.
  void writeTwoBrowsers() {
    std::ofstream(tokensFile()) << R"({"tokens":[)"
                                << R"({"id":"00000000000000aa","tokenHash":")" << std::string(64, 'a')
                                << R"(","browser":"Chromium","createdAt":"2026-01-02T03:04:05Z","lastUsedAt":""},)"
                                << R"({"id":"00000000000000bb","tokenHash":")" << std::string(64, 'b')
                                << R"(","browser":"Firefox","createdAt":"2026-01-03T03:04:05Z","lastUsedAt":""}]})";
  }
  std::string tokensText() const {
    std::ifstream f(tokensFile());
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // Breaks a cycle in construction: the settings service wants its callback when it is built,
  // while the clipper wants the address of that service. The target is null until the fixture's
  // constructor sets it.
  struct Relay : vault::WebClipperControl {
    void applyWebClipperState(const vault::WebClipperSettings& s) override { target->applyWebClipperState(s); }
    ClipperFeature* target = nullptr;
  };

  // Declaration order matters here. The folder comes first because the log and the settings
  // service take paths in it, the log comes before the host that uses its logger, and the clipper
  // comes last so that it is destroyed first.
  base::testing::TempDir dir{"zz-app-clipper"};
  testing::LogCapture log{dir / "app.log"};
  Host host{{std::make_shared<platform::ScriptedDialogs>(), nullptr, nullptr, {}, log.logger}, {}};
  Relay relay;
  vault::IntegrationsService integrations{nullptr, &relay, dir.path()};
  std::unique_ptr<ClipperFeature> clipper;
};

TEST(ClipperFeature, StartUpOffMakesNothingAndTheStatusMakesTheServerWithoutStartingIt) {
  Fixture f;
  f.writeIntegrations(R"({"webClipper":{"enabled":false}})");
  f.writeTwoBrowsers();
  f.clipper->Start(Context::Background());
  // Has to be checked before ClipperStatus, which makes the server as a side effect.
  EXPECT_FALSE(f.clipper->clipperCreated());

  auto s = f.clipper->ClipperStatus();
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_TRUE(f.clipper->clipperCreated());
  EXPECT_EQ(s->Port, 0);
  EXPECT_FALSE(s->Running);
  EXPECT_EQ(s->PairingCode, "");
  EXPECT_EQ(s->PairingExpiresAt, "");
  ASSERT_EQ(s->PairedBrowsers.size(), 2u);
  EXPECT_EQ(s->PairedBrowsers[0].ID, "00000000000000aa");
  EXPECT_EQ(s->PairedBrowsers[1].Browser, "Firefox");
  // Every key is present, the token hash is not.
  EXPECT_EQ(DumpJson(Json(*s)),
            R"({"port":0,"running":false,"pairingCode":"","pairingExpiresAt":"","pairedBrowsers":[)"
            R"({"id":"00000000000000aa","browser":"Chromium","createdAt":"2026-01-02T03:04:05Z","lastUsedAt":""},)"
            R"({"id":"00000000000000bb","browser":"Firefox","createdAt":"2026-01-03T03:04:05Z","lastUsedAt":""}]})");
}

TEST(ClipperFeature, SwitchingOnStartsAndPairsSwitchingOffStopsAndForgetsEveryBrowser) {
  Fixture f;
  f.writeTwoBrowsers();
  // No Start call is needed, because the save itself brings the server up.
  ASSERT_TRUE(f.set(true));
  auto code = f.clipper->ClipperGeneratePairingCode();
  ASSERT_TRUE(code) << code.error().Message();
  EXPECT_EQ(code->Code.size(), 6u);
  EXPECT_EQ(code->Code.find_first_not_of("0123456789"), std::string::npos);
  // RFC 3339 in UTC with whole seconds.
  EXPECT_EQ(code->ExpiresAt.size(), 20u) << code->ExpiresAt;
  // Together with the size of 20 this fixes the form: 2026-01-02T03:04:05Z is 10 characters of
  // date, a T, 8 of time and a Z. Fractions or a numeric offset would make it longer.
  EXPECT_EQ(code->ExpiresAt.back(), 'Z');

  auto on = f.clipper->ClipperStatus();
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->Running);
  EXPECT_GT(on->Port, 0);
  // The status repeats the live code and its expiry instead of issuing a new one.
  EXPECT_EQ(on->PairingCode, code->Code);
  EXPECT_EQ(on->PairingExpiresAt, code->ExpiresAt);
  EXPECT_EQ(on->PairedBrowsers.size(), 2u);

  ASSERT_TRUE(f.set(false));
  // The space after the colon shows that the store rewrote the file, since writeTwoBrowsers leaves
  // none there. Reading it before the next status call ties the rewrite to the switch.
  EXPECT_NE(f.tokensText().find(R"("tokens": [])"), std::string::npos) << f.tokensText();
  auto off = f.clipper->ClipperStatus();
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->Running);
  EXPECT_EQ(off->PairingCode, "") << "the live code goes with the switch";
  EXPECT_TRUE(off->PairedBrowsers.empty());

  ASSERT_TRUE(f.set(true));
  auto again = f.clipper->ClipperStatus();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Running);
  EXPECT_TRUE(again->PairedBrowsers.empty());
}

TEST(ClipperFeature, SwitchedOffPairingIsRefusedButRevokingWorks) {
  Fixture f;
  f.writeIntegrations(R"({"webClipper":{"enabled":false}})");
  f.writeTwoBrowsers();
  auto code = f.clipper->ClipperGeneratePairingCode();
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().Message(), "this integration is turned off (Settings → Integrations)");
  // The refusal comes before any server object is made.
  EXPECT_FALSE(f.clipper->clipperCreated());

  ASSERT_TRUE(f.clipper->ClipperRevokeToken("00000000000000aa"));
  // The first id was revoked just above, so a second attempt finds nothing. An empty id must not
  // match an entry either.
  for (const char* id : {"00000000000000aa", ""}) {
    auto again = f.clipper->ClipperRevokeToken(id);
    ASSERT_FALSE(again) << id;
    EXPECT_EQ(again.error().Message(), "clipper token not found");
  }
  auto s = f.clipper->ClipperStatus();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->PairedBrowsers.size(), 1u);
  EXPECT_EQ(s->PairedBrowsers[0].ID, "00000000000000bb");
  EXPECT_FALSE(s->Running) << "revoking neither starts nor stops the server";
}

TEST(ClipperFeature, WithEveryPortTakenTheStatusShowsNotRunningAndPairingGivesTheBindError) {
  // Keeps the listeners alive, and with them the ports taken, until the vector is cleared further
  // down.
  std::vector<std::unique_ptr<platform::LoopbackServer>> held;
  for (int p = clipper::Server::kFirstPort; p <= clipper::Server::kLastPort; ++p) {
    // A port another program holds is just as taken.
    if (auto s = platform::LoopbackServer::Listen(p, platform::LoopbackOptions{})) held.push_back(std::move(*s));
  }
  Fixture f(clipper::Server::kFirstPort, clipper::Server::kLastPort);
  // The save succeeds although no port could be bound; the failure only shows in the log.
  ASSERT_TRUE(f.set(true));
  EXPECT_NE(f.log.text().find("failed to start web clipper loopback listener"), std::string::npos) << f.log.text();
  auto s = f.clipper->ClipperStatus();
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_FALSE(s->Running);
  EXPECT_EQ(s->Port, 0);
  auto code = f.clipper->ClipperGeneratePairingCode();
  ASSERT_FALSE(code);
  EXPECT_TRUE(code.error().Message().starts_with("failed to bind loopback port in range 47800-47809: "))
      << code.error().Message();

  // Destroying the listeners frees their ports. The switch is still on, so the next status call
  // can start the server without another save.
  held.clear();
  auto freed = f.clipper->ClipperStatus();
  ASSERT_TRUE(freed);
  EXPECT_TRUE(freed->Running) << "the status tries again";
  // Another program may still hold some of the ports, so the whole range is accepted, not just its
  // first port.
  EXPECT_GE(freed->Port, clipper::Server::kFirstPort);
  EXPECT_LE(freed->Port, clipper::Server::kLastPort);
}

TEST(ClipperFeature, TheSettingsCallbacksReadTheSwitchAtEachCall) {
  Fixture f;
  const std::string builtin(clipper::kBuiltinChromeID);
  struct Case {
    std::string json;
    std::vector<std::string> published;
    std::string dev;
    bool autoSummary;
  };
  // In the first case the blank entries drop out, trimming turns the padded run of b's into a
  // duplicate, and the built-in id moves to the front and appears once, leaving built-in, b's,
  // c's. The developer id loses its spaces and tab.
  const std::vector<Case> cases = {
      {R"({"webClipper":{"enabled":true,"autoSummary":true,"devExtensionId":"  abcdefghijklmnopabcdefghijklmnop\t",)"
       R"("publishedExtensionIds":[" ","bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",")" +
           builtin + R"(","  bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb ","cccccccccccccccccccccccccccccccc",""]}})",
       {builtin, std::string(32, 'b'), std::string(32, 'c')},
       "abcdefghijklmnopabcdefghijklmnop",
       true},
      // Auto-summary counts as off while the clipper is.
      {R"({"webClipper":{"enabled":false,"autoSummary":true}})", {builtin}, "", false},
      {R"({"webClipper":{"enabled":true,"autoSummary":false}})", {builtin}, "", false},
      // An unreadable file: only the built-in id, nothing else on.
      {"{", {builtin}, "", false},
  };
  // One fixture serves every case, so a value remembered from an earlier file would fail a later
  // one.
  for (const auto& c : cases) {
    // The file as a user's hand left it, not through the settings writer.
    f.writeIntegrations(c.json);
    EXPECT_EQ(f.clipper->clipperPublishedExtensionIDs(), c.published) << c.json;
    EXPECT_EQ(f.clipper->clipperDevExtensionID(), c.dev) << c.json;
    EXPECT_EQ(f.clipper->clipperAutoSummaryEnabled(), c.autoSummary) << c.json;
  }
  // Unreadable: start-up starts nothing.
  f.clipper->Start(Context::Background());
  // Relies on the last case having left a lone brace in the file; reordering the cases changes
  // what is checked here.
  EXPECT_FALSE(f.clipper->clipperCreated());
}

TEST(ClipperFeature, WithoutAVaultTheNoteCallbacksNeedTheVaultKey) {
  Fixture f;
  EXPECT_EQ(f.clipper->clipperVaultPath(), "");
  auto wrote = f.clipper->writeClipperEncryptedNote(f.dir / "n.md", "x");
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().Message(), "encrypted zedizedu requires vault public key");
  auto read = f.clipper->readClipperNote(f.dir / "n.md");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message(), "encrypted zedizedu requires vault public key");
  // A refused write must not leave even an empty file behind.
  EXPECT_FALSE(fs::exists(f.dir / "n.md"));
  // The fixture's host is built with a null URL opener, and the call still reports success.
  EXPECT_TRUE(f.clipper->ClipperOpenSafariExtensions());
}

TEST(ClipperFeature, TagsComeSortedByteWiseAndAFailureUnchanged) {
  Fixture sorted(0, 0, []() -> Result<std::vector<std::string>> {
    return std::vector<std::string>{"recipes", "Bread", "bread", "éclair", "art"};
  });
  // Bytes decide the order: B is 0x42, the lower-case letters start at 0x61, and é begins with
  // 0xC3 in UTF-8, so it lands after recipes.
  auto tags = sorted.clipper->listSortedVaultTags();
  ASSERT_TRUE(tags);
  EXPECT_EQ(*tags, (std::vector<std::string>{"Bread", "art", "bread", "recipes", "éclair"}));
  Fixture closed(0, 0, []() -> Result<std::vector<std::string>> { return Error("search service closed"); });
  auto refused = closed.clipper->listSortedVaultTags();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "search service closed");
}

// Saving the switches and reading the status at once, from many threads:
// the clipper's lock and the integrations lock are never held together, so
// ThreadSanitizer sees no lock-order inversion and nothing deadlocks.
TEST(ClipperFeature, SwitchSavesAndStatusReadsRaceSafely) {
  Fixture f;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Threads 0 to 3 save the switch and 4 to 7 read the status. Writers 0 and 2 begin with on, 1
  // and 3 with off, and each flips after every save, so starts and stops overlap.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      bool on = i % 2 == 0;
      while (!stop.load()) {
        if (i < 4) {
          if (!f.set(on)) ++failures;
          on = !on;
        } else if (!f.clipper->ClipperStatus()) {
          ++failures;
        }
      }
    });
  }
  std::this_thread::sleep_for(2s);
  stop = true;
  // The threads hold references to locals of this test, so they must end before it returns. A
  // deadlock would show as a join that never finishes.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Which writer saved last is a matter of chance, so the switch is set once more before the final
  // state is checked.
  ASSERT_TRUE(f.set(true));
  auto s = f.clipper->ClipperStatus();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Running);
}

}  // namespace
}  // namespace zz::app
