// The transcription operations in the application: what reaches the
// transcriber from the UI's audio and from a recording, the refusals before
// any audio leaves, the endpoint the settings resolve to, and the managed
// server started on demand through the stand-in whisper-server.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "base/digest.h"
#include "base/fs.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "internal/app/host/test_support.h"
#include "internal/app/llm/settings.h"
#include "internal/app/localtranscription/feature.h"
#include "internal/app/meeting/feature.h"
#include "internal/app/transcription/feature.h"
#include "internal/localtranscription/testdata/stub_install.h"
#include "platform/dialogs.h"

namespace zz::app {
namespace {

namespace fs = std::filesystem;

// Remembers each call and answers "heard <n> bytes".
class RecordingTranscriber : public transcription::Transcriber {
 public:
  // Owns its strings, because the views passed to Transcribe need not outlive the call.
  struct Call {
    transcription::Config cfg;
    std::string audio, fileName, contentType, prompt;
  };
  Result<std::string> Transcribe(const Context&, const transcription::Config& cfg, std::string_view audio,
                                 std::string_view fileName, std::string_view contentType,
                                 std::string_view prompt) override {
    std::lock_guard lk(mu);
    calls.push_back({cfg, std::string(audio), std::string(fileName), std::string(contentType), std::string(prompt)});
    // The byte count lets a test see from the result alone that the decoded audio arrived: "voice
    // note" gives "heard 10 bytes".
    return "heard " + std::to_string(audio.size()) + " bytes";
  }
  std::mutex mu;
  std::vector<Call> calls;
};

// A managed server reduced to settable state. A successful start makes it running, and `starts`
// counts attempts, including failed ones.
class FakeManaged : public ManagedTranscriptionServer {
 public:
  std::string managedBaseURL() override { return running; }
  bool managedInstalled() override { return installed; }
  Result<std::string> startManaged() override {
    ++starts;
    // Fails after counting and before `running` is set, so a failed start still reads as not
    // running.
    if (!startErr.empty()) return Error(startErr);
    running = "http://127.0.0.1:40000/tok/v1";
    return running;
  }
  std::string running, startErr;
  bool installed = false;
  int starts = 0;
};

// Member order matters: the environment variable must point into the temporary folder before Host
// is built, and the settings and recordings path are derived from host.configDir(). Destruction
// runs in reverse, so the folder goes last.
struct Harness {
  base::testing::TempDir tmp{"zz-app-transcription"};
  base::testing::ScopedEnv config{"XDG_CONFIG_HOME", (tmp / "config").string()};
  testing::LogCapture log{tmp / "log"};
  Host host{{std::make_shared<platform::ScriptedDialogs>(), nullptr, nullptr, {}, log.logger}, {}};
  AISettings settings{{host.configDir(), std::make_shared<platform::MemorySecretStore>(), log.logger.get(), {}, {}}};
  fs::path recordings = host.configDir() / "recordings";
  std::shared_ptr<RecordingTranscriber> transcriber = std::make_shared<RecordingTranscriber>();
  FakeManaged managed;

  // The feature keeps a reference to this harness's host and a pointer to its settings, so the
  // harness must outlive it. The service gets no decoder, and the fake transcriber takes the place
  // of a network call.
  TranscriptionFeature make(ManagedTranscriptionServer* m) {
    return TranscriptionFeature(
        host, {&settings, recordings, m, std::make_shared<transcription::Service>(transcriber, nullptr)});
  }
  void endpoint(std::string base, std::string model = "", std::string key = "") {
    // A failed ASSERT here returns from this helper only; the test that called it carries on.
    ASSERT_TRUE(settings.update([&](llmConfig& c) -> Result<> {
      c.TranscriptionBaseURL = base;
      c.TranscriptionModel = model;
      c.WhisperAPIKey = key;
      return {};
    }));
  }
};

TEST(TranscribeOperations, TheUIsAudioAndARecordingReachTheTranscriberAsTheyAre) {
  Harness h;
  auto feature = h.make(&h.managed);
  h.endpoint("https://speech.example.com/v1", "whisper-large", "sk-speech");

  auto heard = feature.TranscribeAudio(base::Base64Encode("voice note"), "memo.webm", "audio/webm", "Agenda");
  ASSERT_TRUE(heard) << heard.error().Message();
  EXPECT_EQ(*heard, "heard 10 bytes");
  // The star is at index 3, counted from zero, which is the position the message must name. The
  // input is eight characters long, so its length is not what is wrong.
  auto bad = feature.TranscribeAudio("abc*defg", "memo.webm", "audio/webm", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "invalid audio data: illegal base64 data at input byte 3");

  fs::create_directories(h.recordings);
  std::ofstream(h.recordings / "20240305-140709-meeting.m4a") << "m4a bytes";
  fs::create_directories(h.tmp / "outside");
  std::ofstream(h.tmp / "outside" / "private.m4a") << "not a recording";
  fs::create_symlink(h.tmp / "outside" / "private.m4a", h.recordings / "link.m4a");
  // A climbing path, an absolute path outside, a link inside that points out and a missing file
  // must all give the same message, so the answer does not reveal which one applied.
  for (const std::string& path :
       {std::string("../../outside/private.m4a"), (h.tmp / "outside" / "private.m4a").string(), std::string("link.m4a"),
        std::string("missing.m4a")}) {
    auto r = feature.TranscribeAudioFile(path, "");
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().Message(), "refusing to read a file outside the recordings directory") << path;
  }
  // The relative and the absolute form of one recording must both be accepted and lead to
  // identical calls.
  for (const std::string& path :
       {std::string("20240305-140709-meeting.m4a"), (h.recordings / "20240305-140709-meeting.m4a").string()}) {
    auto r = feature.TranscribeAudioFile(path, "Weekly sync");
    ASSERT_TRUE(r) << path << ": " << r.error().Message();
  }

  std::lock_guard lk(h.transcriber->mu);
  // One call from the UI's audio and two from the recording. The five refused requests, one with
  // bad Base64 and four with bad paths, must have added none.
  ASSERT_EQ(h.transcriber->calls.size(), 3u);
  const auto& ui = h.transcriber->calls[0];
  EXPECT_EQ(ui.cfg.BaseURL, "https://speech.example.com/v1");
  EXPECT_EQ(ui.cfg.Model, "whisper-large");
  EXPECT_EQ(ui.cfg.APIKey, "sk-speech");
  EXPECT_EQ(ui.audio, "voice note");
  EXPECT_EQ(ui.fileName, "memo.webm");
  EXPECT_EQ(ui.contentType, "audio/webm");
  EXPECT_EQ(ui.prompt, "Agenda");
  for (std::size_t i = 1; i < 3; ++i) {
    const auto& file = h.transcriber->calls[i];
    EXPECT_EQ(file.audio, "m4a bytes");
    // Even the absolute path is reduced to its base name before it is sent.
    EXPECT_EQ(file.fileName, "20240305-140709-meeting.m4a");
    EXPECT_EQ(file.contentType, "audio/mp4");
    EXPECT_EQ(file.prompt, "Weekly sync");
  }
}

TEST(TranscribeOperations, TheSettingsDecideTheEndpoint) {
  const std::string unset =
      "transcription: local transcription isn't set up -- open AI Settings to download the local "
      "transcription server";
  // One row per settings value and server state. An empty wantErr means success, and an empty
  // wantURL then means that the saved address comes back unchanged. wantStarts is 0 when the
  // server already runs or cannot be started, and 1 when a start was tried, even if it failed.
  struct Case {
    std::string base;
    bool hasManaged, running, installed;
    std::string startErr;
    std::string wantURL, wantErr;
    int wantStarts;
  } cases[] = {
      {"", true, false, false, "", "", "", 0},
      {"http://localhost:9000/v1", true, true, true, "", "http://localhost:9000/v1", "", 0},
      {" local://on-device ", false, false, false, "", "",
       "transcription: local transcription is unavailable in this session", 0},
      {"local://on-device", true, true, true, "", "http://127.0.0.1:40000/tok/v1", "", 0},
      {" local://on-device", true, false, true, "", "http://127.0.0.1:40000/tok/v1", "", 1},
      {"local://on-device", true, false, true, "whisper-server exited during startup", "",
       "transcription: whisper-server exited during startup", 1},
      {"local://on-device", true, false, false, "", "", unset, 0},
  };
  for (const auto& c : cases) {
    // A fresh harness per row keeps the start count and the running address from leaking into the
    // next one.
    Harness h;
    h.managed.installed = c.installed;
    if (c.running) h.managed.running = "http://127.0.0.1:40000/tok/v1";
    h.managed.startErr = c.startErr;
    // A null pointer stands for a session without a managed server, which must be refused before
    // any other state is looked at.
    auto feature = h.make(c.hasManaged ? &h.managed : nullptr);
    h.endpoint(c.base, "whisper-large", "sk-speech");
    auto got = feature.resolveTranscriptionConfig();
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(got) << c.base;
      EXPECT_EQ(got.error().Message(), c.wantErr);
    } else {
      ASSERT_TRUE(got) << c.base << ": " << got.error().Message();
      EXPECT_EQ(got->BaseURL, c.wantURL.empty() ? c.base : c.wantURL);
      // The managed server names no model: the request says "whisper-1".
      EXPECT_EQ(got->Model, c.wantURL.starts_with("http://127.0.0.1:40000") ? "" : "whisper-large") << c.base;
      // The key stays in the resolved config for the managed server too; the last test checks what
      // is actually sent.
      EXPECT_EQ(got->APIKey, "sk-speech");
    }
    // Checked for failures as well, so a refusal for a server that isn't installed also proves
    // that no start was tried.
    EXPECT_EQ(h.managed.starts, c.wantStarts) << c.base;
  }

  // No settings at all: no endpoint, refused before anything is sent.
  Harness h;
  // The harness's endpoint() is not called, so the settings keep their defaults and resolution
  // succeeds with nothing configured. The error comes from the real Service in front of the fake
  // transcriber.
  auto feature = h.make(&h.managed);
  EXPECT_EQ(feature.TranscribeAudio(base::Base64Encode("x"), "a.wav", "audio/wav", "").error().Message(),
            "transcription: no provider configured (set a transcription API key, or a custom transcription URL for a "
            "local server)");
  EXPECT_TRUE(h.transcriber->calls.empty());
}

// Runs the whole path with the real service and a stub program: settings, start on demand,
// request, and the stub's description of what it received.
TEST(TranscribeOperations, TheManagedServerStartsOnDemandAndHearsAWAVWithoutTheKey) {
  Harness h;
  localtranscription::ServiceOptions options;
  // Must come before the feature below is built, since that takes the same options.
  localtranscription::testing::installStubServer(h.host.configDir(), options);
  LocalTranscriptionFeature local(h.host, &h.settings, options);
  // The empty service makes the constructor build the real one. `local` is declared first so that
  // it outlives the feature pointing to it.
  TranscriptionFeature feature(h.host, {&h.settings, h.recordings, &local, {}});
  // The blanks around the address check that trimming works on the way to a real start.
  h.endpoint(" local://on-device ", "whisper-large", "sk-never-sent");

  // At 16 kHz, 16000 samples are one second of sound.
  std::vector<std::int16_t> tone(16000);
  // A sawtooth that repeats every 40 samples, or 400 times a second, running from -10000 to 9500.
  // The subtraction is unsigned and wraps for small i; the cast back to 16 bits restores the
  // negative value, so i = 0 gives -10000.
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i % 40) * 500 - 10000);
  auto heard =
      feature.TranscribeAudio(base::Base64Encode(transcription::WriteWAV16kMono(tone)), "clip.webm", "audio/webm", "");
  ASSERT_TRUE(heard) << heard.error().Message();
  // The bytes are a WAV although the call names them "clip.webm", and they arrive as "clip.wav"
  // with the matching type. "auth=none" shows that the key from the settings was not sent, and
  // "whisper-1" that the saved model was not used.
  EXPECT_EQ(*heard, "model=whisper-1 file=clip.wav type=audio/wav auth=none wav=yes");
  EXPECT_TRUE(local.service().IsRunning());
  // The start saved the endpoint again, now without the blanks it was entered with.
  EXPECT_EQ(h.settings.llmConfigSnapshot()->TranscriptionBaseURL, "local://on-device");
  (void)local.LocalTranscriptionStop();
}

}  // namespace
}  // namespace zz::app
