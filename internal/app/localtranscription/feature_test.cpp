// The local transcription family in the application: the seven operations
// with this platform's answers, downloads reporting progress to the UI once
// it is ready, a start through the stand-in whisper-server saving the
// managed endpoint, and the settings load's migration.

#include <httplib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/fs.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "base/text.h"
#include "internal/app/host/host_control.h"
#include "internal/app/host/test_support.h"
#include "internal/app/llm/settings.h"
#include "internal/app/localtranscription/feature.h"
#include "internal/localtranscription/testdata/stub_install.h"
#include "platform/dialogs.h"

namespace zz::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Members are built in the order they are declared and destroyed in reverse. The folder must come
// first because the environment value, the log and, through host.configDir(), the settings are all
// made from what stands above them. These settings get an empty migration hook, so a load through
// them rewrites nothing.
struct Harness {
  base::testing::TempDir tmp{"zz-app-localtranscription"};
  base::testing::ScopedEnv config{"XDG_CONFIG_HOME", (tmp / "config").string()};
  testing::LogCapture log{tmp / "log"};
  std::shared_ptr<testing::RecordingEvents> events = std::make_shared<testing::RecordingEvents>();
  Host host{{std::make_shared<platform::ScriptedDialogs>(), nullptr, events, {}, log.logger}, {}};
  AISettings settings{{host.configDir(), std::make_shared<platform::MemorySecretStore>(), log.logger.get(), {}, {}}};

  // Reads the file on disk rather than the settings in memory, so a check through it proves that
  // the save happened. It dereferences the read at once, so call it only after something has
  // written ai_config.json.
  Json savedFile() const { return ParseJson(*base::readWholeFile(host.configDir() / "ai_config.json")).value(); }
};

// Builds the feature with default options, so the build's own pins apply. The expectations hold
// only while those pins have no entry for the platform that runs the test.
TEST(LocalTranscription, ThisPlatformHasNoPublishedServer) {
  Harness h;
  HostControl(h.host).begin(Context::Background());
  HostControl(h.host).markReady();
  LocalTranscriptionFeature local(h.host, &h.settings);
  EXPECT_TRUE(local.LocalTranscriptionModels().empty());
  auto status = local.LocalTranscriptionStatus();
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_EQ(Json(*status), (Json{{"platformSupported", false},
                                 {"platform", localtranscription::RunningPlatformKey()},
                                 {"binaryInstalled", false},
                                 {"model", "base"},
                                 {"modelInstalled", false},
                                 {"running", false},
                                 {"baseUrl", ""}}));

  // The refusal comes before any download. The host was already marked ready, so the empty event
  // list below means that no progress was reported, not that it was held back.
  auto install = local.LocalTranscriptionInstallBinary();
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error().Message(), "local transcription isn't available on " +
                                           localtranscription::RunningPlatformKey() +
                                           " yet -- the managed whisper-server build hasn't been published for this "
                                           "platform");
  EXPECT_TRUE(h.events->names().empty());

  // A refused size leaves the earlier choice in place. "small" is then accepted although the model
  // list is empty, so choosing a size needs neither a pin nor an installed file.
  EXPECT_EQ(local.LocalTranscriptionSetModel("medium").error().Message(), R"(unknown transcription model "medium")");
  EXPECT_EQ(local.service().Model(), "base");
  ASSERT_TRUE(local.LocalTranscriptionSetModel("small"));
  EXPECT_EQ(local.LocalTranscriptionStatus()->model, "small");

  // The endpoint is saved only after a successful start: this one fails, and the settings still
  // have no snapshot. Stopping a server that never ran counts as success.
  EXPECT_EQ(local.LocalTranscriptionStart().error().Message(), "the local transcription server isn't installed yet");
  EXPECT_FALSE(h.settings.llmConfigSnapshot());
  EXPECT_TRUE(local.LocalTranscriptionStop());
}

// A model served over plain http on this computer, which downloads accept.
TEST(LocalTranscription, ModelDownloadsReportProgressOnlyOnceTheUIIsReady) {
  Harness h;
  const std::string weights(100000, 'w');
  httplib::Server srv;
  srv.Get("/repo/resolve/rev/ggml-small.bin", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(weights, "application/octet-stream");
  });
  // One request per connection, so no idle keep-alive connection delays the join at the end.
  srv.set_keep_alive_max_count(1);
  // Binding before the thread starts gives the port that the options need and lets early
  // connections queue until the loop accepts them.
  const int port = srv.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { srv.listen_after_bind(); });

  localtranscription::ServiceOptions options;
  options.pins.platformKey = "linux/amd64";
  // The digest must be that of the served bytes. The repository, "/resolve/", the revision and the
  // file name together must match the route above, and "small" is the only size listed because it
  // is the only one pinned.
  options.pins.modelDigests["small"] = base::Sha256Hex(weights);
  options.pins.modelRepository = "http://127.0.0.1:" + std::to_string(port) + "/repo";
  options.pins.modelRevision = "rev";
  LocalTranscriptionFeature local(h.host, &h.settings, options);
  std::vector<std::string> sizes;
  for (const auto& m : local.LocalTranscriptionModels()) sizes.push_back(m.size);
  EXPECT_EQ(sizes, std::vector<std::string>{"small"});

  // The host has not begun yet: the install itself succeeds, but its progress events are dropped.
  ASSERT_TRUE(local.LocalTranscriptionInstallModel("small"));
  EXPECT_TRUE(h.events->names().empty());

  HostControl(h.host).begin(Context::Background());
  HostControl(h.host).markReady();
  // Installing the same size again still reports progress. The last event has both numbers at
  // 100000, the length of the weights.
  ASSERT_TRUE(local.LocalTranscriptionInstallModel("small"));
  auto got = h.events->named("localtranscription:model-progress");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().second, (Json{{"downloaded", 100000}, {"total", 100000}}));
  EXPECT_EQ(h.events->count("localtranscription:binary-progress"), 0u);
  ASSERT_TRUE(local.LocalTranscriptionSetModel("small"));
  EXPECT_TRUE(local.LocalTranscriptionStatus()->modelInstalled);

  EXPECT_EQ(local.LocalTranscriptionInstallModel("tiny").error().Message(), R"(unknown model "tiny")");
  // Stopping ends the listening loop, and without that the join would wait forever.
  srv.stop();
  serving.join();
}

// The installer fills the options in place, so it has to run before the feature is built from
// them.
TEST(LocalTranscription, AStartSavesTheManagedEndpointAndShutDownStopsTheServer) {
  Harness h;
  localtranscription::ServiceOptions options;
  localtranscription::testing::installStubServer(h.host.configDir(), options);
  auto local = std::make_unique<LocalTranscriptionFeature>(h.host, &h.settings, options);

  // Empty settings: the chat defaults are written along with the marker.
  auto url = local->LocalTranscriptionStart();
  ASSERT_TRUE(url) << url.error().Message();
  EXPECT_TRUE(base::HasPrefix(*url, "http://127.0.0.1:")) << *url;
  EXPECT_EQ(local->managedBaseURL(), *url);
  Json saved = h.savedFile();
  EXPECT_EQ(saved["baseUrl"], "http://localhost:11434");
  EXPECT_EQ(saved["model"], "llama3");
  EXPECT_EQ(saved["embeddingModel"], "nomic-embed-text");
  EXPECT_EQ(saved["transcriptionBaseUrl"], "local://on-device");
  EXPECT_EQ(saved["transcriptionModel"], "");

  // A chat server of the user's own stays; only the transcription keys change.
  ASSERT_TRUE(h.settings.update([](llmConfig& c) -> Result<> {
    c.BaseURL = "https://models.example.com/v1";
    c.Model = " ";
    c.TranscriptionBaseURL = "https://speech.example.com/v1";
    c.TranscriptionModel = "large";
    return {};
  }));
  // The server is already running, so the second start returns the same address, yet it saves the
  // endpoint again. The blank model " " counts as empty and becomes "llama3", while the base URL
  // that was set stays.
  EXPECT_EQ(*local->LocalTranscriptionStart(), *url);
  saved = h.savedFile();
  EXPECT_EQ(saved["baseUrl"], "https://models.example.com/v1");
  EXPECT_EQ(saved["model"], "llama3");
  EXPECT_EQ(saved["transcriptionBaseUrl"], "local://on-device");
  EXPECT_EQ(saved["transcriptionModel"], "");
  EXPECT_TRUE(local->LocalTranscriptionStatus()->running);

  local->Stop(Context::Background());
  EXPECT_FALSE(local->service().IsRunning());
  EXPECT_EQ(local->LocalTranscriptionStatus()->baseUrl, "");
}

// Only the first case is rewritten: loopback, port 50000 and no model. A model name marks the
// second as the user's own choice, and 8080 in the third is not an ephemeral port.
TEST(LocalTranscription, TheLoadTurnsAnAddressSavedForTheServerIntoTheMarker) {
  struct Case {
    std::string url, model, want;
  } cases[] = {
      {"http://127.0.0.1:50000/v1", "", "local://on-device"},
      {"http://127.0.0.1:50000/v1", "whisper-large", "http://127.0.0.1:50000/v1"},
      {"http://127.0.0.1:8080/v1", "", "http://127.0.0.1:8080/v1"},
  };
  for (const auto& c : cases) {
    Harness h;
    // The harness's settings have no migration, so this test builds its own over the same folder,
    // with the rewrite as the hook.
    AISettings settings{{h.host.configDir(),
                         std::make_shared<platform::MemorySecretStore>(),
                         h.log.logger.get(),
                         {},
                         [](llmConfig& cfg) { return migrateManagedLocalTranscriptionURL(&cfg); }}};
    llmConfig stored;
    stored.TranscriptionBaseURL = c.url;
    stored.TranscriptionModel = c.model;
    // Nothing has created the folder yet. The file is written directly, so that the load meets the
    // old address as stored data.
    ASSERT_TRUE(base::mkdirAll(h.host.configDir(), 0700));
    ASSERT_TRUE(base::atomicWriteFile(settings.aiConfigPath(), DumpJson(configJSON(stored)), 0600));
    ASSERT_TRUE(settings.AILoadConfig());
    EXPECT_EQ(settings.llmConfigSnapshot()->TranscriptionBaseURL, c.want) << c.url << " " << c.model;
    // The rewrite must reach the disk too, not just the loaded copy.
    EXPECT_EQ(h.savedFile()["transcriptionBaseUrl"], c.want);
  }
  EXPECT_FALSE(migrateManagedLocalTranscriptionURL(nullptr));
}

TEST(LocalTranscription, LoopbackEndpoints) {
  // Covers letter case, a trailing dot, a bracketed IPv6 address, surrounding blanks and a 127.x
  // address other than 127.0.0.1.
  for (const char* url : {"http://LOCALHOST.:9000/v1", "http://[::1]:9000", " http://127.0.0.5:9000/v1 "}) {
    EXPECT_TRUE(isLoopbackTranscriptionURL(url)) << url;
  }
  // "localhost.example" only begins like localhost. The marker is not a loopback address either,
  // although it stands for a server on this computer.
  for (const char* url : {"http://10.0.0.5:9000", "http://localhost.example:9000", "", "local://on-device"}) {
    EXPECT_FALSE(isLoopbackTranscriptionURL(url)) << url;
  }
}

}  // namespace
}  // namespace zz::app
