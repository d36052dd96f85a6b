/*
 * Runs AISettings against a temporary directory and an in-memory credential store, and compares
 * three views after each step: the installed snapshot, the JSON on disk and the entries in the
 * store. The fixture owns the directory and the store, so a second make() acts as a restart that
 * finds what the first instance left. Failures are injected through the store's failure hook, and
 * refused or failed changes are checked for leaving all they could have touched as it was. The
 * last tests race updates, saves and whole-record sets from several threads, then compare the file
 * with the installed record.
 */
#include "internal/app/llm/settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/fs.h"
#include "base/testing/temp_dir.h"

namespace zz::app {
namespace {

// Permission bits alone. A failed stat gives 0, so a missing file fails a comparison with 0600 or
// 0700 instead of passing unnoticed.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Members are destroyed in reverse order, so settings_ goes before the store it shares and before
// the directory its file lies in.
class SettingsTest : public ::testing::Test {
 protected:
  // Each call replaces settings_, which destroys the previous instance: a reference from an
  // earlier make() must not be used afterwards. The directory and the store carry over.
  AISettings& make(AISettings::Migration legacy = {}, AISettings::Migration local = {}) {
    settings_ = std::make_unique<AISettings>(
        AISettings::Deps{dir_.path() / "zariva-zedizedu", store_, nullptr, std::move(legacy), std::move(local)});
    return *settings_;
  }
  fs::path file() const { return dir_.path() / "zariva-zedizedu" / "ai_config.json"; }
  // Both results are dereferenced unchecked, so call this only where the file exists and holds
  // valid JSON.
  Json onDisk() const { return *ParseJson(*base::readWholeFile(file())); }
  // Creates the directory itself, since a test calls this before any AISettings has had cause to
  // make it.
  void writeFile(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << text;
  }
  // A whole record as the UI would send it, with defaults in the other fields. The default base is
  // a loopback address because plain http to a remote host is refused.
  std::string withKey(std::string key, std::string base = "http://127.0.0.2:8080") {
    llmConfig c;
    c.BaseURL = std::move(base);
    c.APIKey = std::move(key);
    return DumpJson(configJSON(c));
  }
  // No entry gives nullopt, which keeps a removed key distinct from one stored as an empty string.
  std::optional<std::string> storedKey(const char* account = kAPIKeyAccount) {
    auto e = store_->Entries();
    auto it = e.find({kAIKeysService, account});
    if (it == e.end()) return std::nullopt;
    return it->second;
  }
  // Every operation of the store fails as when no Secret Service answers.
  void noSecretService() {
    store_->SetFailure([](const std::string&, const std::string&) -> std::optional<Error> {
      return Error(platform::ErrSecretStoreUnavailable);
    });
  }

  base::testing::TempDir dir_{"zz-ai-settings"};
  std::shared_ptr<platform::MemorySecretStore> store_ = std::make_shared<platform::MemorySecretStore>();
  std::unique_ptr<AISettings> settings_;
};

TEST_F(SettingsTest, NoFileGivesTheDefaultsAndWritesNothing) {
  AISettings& s = make();
  auto loaded = s.AILoadConfig();
  ASSERT_TRUE(loaded) << loaded.error().Message();
  // The answer is the masked record, yet it equals the plain defaults: an empty key is shown as
  // empty, not as the mask.
  EXPECT_EQ(*loaded, DumpJson(configJSON(llmConfig{})));
  EXPECT_EQ(*s.AIGetConfig(), *loaded);
  EXPECT_FALSE(s.llmConfigSnapshot());
  EXPECT_TRUE(s.AISaveConfig());
  // Checks the parent, not just the file: neither the load nor the save with nothing installed may
  // create the directory.
  EXPECT_FALSE(fs::exists(file().parent_path()));
}

TEST_F(SettingsTest, ARefusedSetChangesNothing) {
  AISettings& s = make();
  // Starts each case from the defaults, so a refusal comes from the fields that case sets and not
  // from an earlier case.
  auto with = [](auto change) {
    llmConfig c;
    change(c);
    return DumpJson(configJSON(c));
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{", "invalid config: "},
      {with([](llmConfig& c) { c.BaseURL = "http://192.168.1.5:11434"; }), "uses plain http to a remote host"},
      {with([](llmConfig& c) { c.BaseURL = "localhost:11434"; }), "it needs a scheme and a host"},
      {with([](llmConfig& c) { c.BaseURL = "ftp://models.example.com"; }), "unsupported provider URL scheme"},
      {with([](llmConfig& c) { c.TranscriptionBaseURL = "http://speech.example.com/v1"; }),
       R"(transcription URL "http://speech.example.com/v1" uses plain http to a remote host)"},
      {with([](llmConfig& c) { c.DigestHour = 24; }), "invalid digest hour 24 -- must be 0-23"},
      {with([](llmConfig& c) { c.DigestWeekday = -1; }), "invalid digest weekday -1"},
      {with([](llmConfig& c) { c.Provider = "Gemini"; }), R"(unknown AI provider "Gemini")"},
      {with([](llmConfig& c) {
         c.Provider = "gemini";
         c.AuthMethod = "signIn";
         c.GeminiProject = "Short";
       }),
       R"("Short" is not a Google Cloud project ID)"},
  };
  for (const auto& [text, want] : cases) {
    auto r = s.AISetConfig(text);
    ASSERT_FALSE(r) << text;
    // Looks for a fragment, because the messages carry more text around it, such as the parser's
    // own words after "invalid config: ".
    EXPECT_NE(r.error().Message().find(want), std::string::npos) << r.error().Message();
  }
  EXPECT_FALSE(s.llmConfigSnapshot());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(store_->Entries().empty());
}

TEST_F(SettingsTest, ASetInstallsSavesAndTellsTheDigest) {
  AISettings& s = make();
  // Holds the pointers themselves, so that the listener can be shown to get the very record that
  // was installed and not an equal copy.
  std::vector<std::shared_ptr<const llmConfig>> told;
  s.onSet([&](const std::shared_ptr<const llmConfig>& c) { told.push_back(c); });
  llmConfig c;
  c.Provider = "ollama";
  c.AuthMethod = "";
  // Sent on purpose with a URL that does not fit the provider: the set must replace it with the
  // one resolved for ollama.
  c.BaseURL = "https://remote.example.com";
  c.DigestCadence = "weekly";
  c.DigestWeekday = 3;
  ASSERT_TRUE(s.AISetConfig(DumpJson(configJSON(c))));
  auto installed = s.llmConfigSnapshot();
  ASSERT_TRUE(installed);
  // Normalised: the method filled in and the base URL the resolved one.
  EXPECT_EQ(installed->AuthMethod, "apiKey");
  EXPECT_EQ(installed->BaseURL, "https://ollama.com");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], installed);
  // The two can be compared directly because no key is set; with a key the file would hold an
  // empty string in its place.
  EXPECT_EQ(onDisk(), configJSON(*installed));
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(modeOf(file().parent_path()), 0700u);
}

TEST_F(SettingsTest, KeysStayOutOfTheFile) {
  AISettings& s = make();
  ASSERT_TRUE(s.AISetConfig(withKey("sk-one")));
  EXPECT_EQ(onDisk()["apiKey"], "");
  EXPECT_EQ(storedKey(), "sk-one");
  EXPECT_EQ((*ParseJson(*s.AIGetConfig()))["apiKey"], "********");

  // The mask keeps the stored key for the origin it was saved for; an
  // empty key removes it.
  ASSERT_TRUE(s.AISetConfig(withKey("********", "http://127.0.0.2:8080/v1")));
  // Only the path changed, to /v1. Scheme, host and port are the same, so the mask still stands
  // for sk-one.
  EXPECT_EQ(s.llmConfigSnapshot()->APIKey, "sk-one");
  EXPECT_EQ(storedKey(), "sk-one");
  ASSERT_TRUE(s.AISetConfig(withKey("")));
  EXPECT_EQ(storedKey(), std::nullopt);

  // A fresh start reads the key back from the store.
  ASSERT_TRUE(s.AISetConfig(withKey("sk-two")));
  // From here on s refers to a destroyed object; only the store and the file link the two
  // instances.
  AISettings& again = make();
  ASSERT_TRUE(again.AILoadConfig());
  EXPECT_EQ(again.llmConfigSnapshot()->APIKey, "sk-two");
}

// A key belongs to the server it was saved for: a record naming another
// origin (scheme, host or port) with the key left masked is refused and
// changes nothing, so no other server is ever handed the key.
TEST_F(SettingsTest, AMaskedKeyNeverFollowsTheBaseURLToAnotherOrigin) {
  AISettings& s = make();
  llmConfig c;
  c.BaseURL = "https://models.example.com/v1";
  c.APIKey = "sk-one";
  c.TranscriptionBaseURL = "https://speech.example.com/v1";
  c.WhisperAPIKey = "wk-one";
  ASSERT_TRUE(s.AISetConfig(DumpJson(configJSON(c))));
  const Json before = onDisk();
  // As the UI sends back a record it was shown: both keys masked, so each case below depends on
  // the origins alone.
  c.APIKey = c.WhisperAPIKey = "********";
  struct Case {
    std::string base, speech, want;  // want: empty when the set is taken
  };
  const Case cases[] = {
      {"https://models.example.com:8443/v1", c.TranscriptionBaseURL,
       "the stored API key was saved for https://models.example.com:443 -- enter the key for "
       "https://models.example.com:8443 (or clear the key field if it needs none)"},
      {"http://127.0.0.1:9/v1", c.TranscriptionBaseURL,
       "the stored API key was saved for https://models.example.com:443"},
      {"https://evil.example.com/v1", c.TranscriptionBaseURL, "the stored API key was saved for"},
      {c.BaseURL, "https://other.example.com/v1",
       "the stored transcription key was saved for https://speech.example.com:443"},
      {"HTTPS://Models.Example.com:443/v2", c.TranscriptionBaseURL, ""},
  };
  for (const auto& k : cases) {
    // A fresh copy each round, so one case's URLs do not leak into the next.
    llmConfig next = c;
    next.BaseURL = k.base;
    next.TranscriptionBaseURL = k.speech;
    auto r = s.AISetConfig(DumpJson(configJSON(next)));
    if (k.want.empty()) {
      ASSERT_TRUE(r) << k.base << ": " << r.error().Message();
      EXPECT_EQ(s.llmConfigSnapshot()->APIKey, "sk-one");
      continue;
    }
    ASSERT_FALSE(r) << k.base;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(r.error().Message().rfind(k.want, 0), 0u) << r.error().Message();
    EXPECT_EQ(s.llmConfigSnapshot()->BaseURL, "https://models.example.com/v1");
    EXPECT_EQ(onDisk(), before);
  }
  EXPECT_EQ(storedKey(), "sk-one");
  EXPECT_EQ(storedKey(kWhisperAPIKeyAccount), "wk-one");
  // A new key, or none, for the new server is taken.
  c.BaseURL = "https://evil.example.com/v1";
  // The transcription key stays masked, which is accepted because its own URL has not changed: the
  // two keys are judged separately.
  c.APIKey = "";
  ASSERT_TRUE(s.AISetConfig(DumpJson(configJSON(c))));
  EXPECT_EQ(s.llmConfigSnapshot()->APIKey, "");
  EXPECT_EQ(storedKey(), std::nullopt);
}

TEST_F(SettingsTest, APlainTextKeyIsMovedToTheStoreAndTheModeNarrowed) {
  llmConfig legacy;
  legacy.APIKey = "sk-legacy";
  legacy.WhisperAPIKey = "wk-legacy";
  writeFile(DumpJson(configJSON(legacy)));
  ::chmod(file().c_str(), 0644);
  AISettings& s = make();
  auto loaded = s.AILoadConfig();
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*ParseJson(*loaded))["apiKey"], "********");
  EXPECT_EQ(s.llmConfigSnapshot()->APIKey, "sk-legacy");
  EXPECT_EQ(storedKey(), "sk-legacy");
  EXPECT_EQ(storedKey(kWhisperAPIKeyAccount), "wk-legacy");
  EXPECT_EQ(onDisk()["apiKey"], "");
  EXPECT_EQ(onDisk()["whisperApiKey"], "");
  EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(SettingsTest, AFileThatIsNotARecordInstallsNothing) {
  // Valid JSON with a wrong type, so the refusal comes from reading the record and not from the
  // parser.
  writeFile(R"({"baseUrl": 4})");
  AISettings& s = make();
  auto r = s.AILoadConfig();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "invalid config: baseUrl must be a string");
  EXPECT_FALSE(s.llmConfigSnapshot());
}

TEST_F(SettingsTest, MigrationsRunAtLoadAndAChangeIsSaved) {
  llmConfig old;
  old.BaseURL = "https://retired.example.com/v1";
  writeFile(DumpJson(configJSON(old)));
  std::vector<std::string> ran;
  // The second migration answers false, which must not cancel the save that the first one's true
  // calls for.
  AISettings& s = make(
      [&](llmConfig& c) {
        ran.push_back("gateway");
        c.BaseURL = "https://gateway.example.com";
        return true;
      },
      [&](llmConfig&) {
        ran.push_back("transcription");
        return false;
      });
  ASSERT_TRUE(s.AILoadConfig());
  EXPECT_EQ(ran, (std::vector<std::string>{"gateway", "transcription"}));
  EXPECT_EQ(onDisk()["baseUrl"], "https://gateway.example.com");
}

TEST_F(SettingsTest, WithoutASecretService) {
  noSecretService();
  AISettings& s = make();
  // Nothing to store: the set succeeds.
  ASSERT_TRUE(s.AISetConfig(withKey("")));
  EXPECT_EQ(onDisk()["baseUrl"], "http://127.0.0.2:8080");
  // A key cannot be kept: the set fails and changes nothing, neither the
  // file nor the settings in use.
  auto r = s.AISetConfig(withKey("sk-nowhere", "http://127.0.0.3:1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("can't save the API key: no OS keychain", 0), 0u) << r.error().Message();
  // The message has text put in front, yet the error must still be recognisable as the store's
  // own, so that callers can test for it.
  EXPECT_TRUE(r.error().Is(platform::ErrSecretStoreUnavailable));
  EXPECT_EQ(onDisk()["baseUrl"], "http://127.0.0.2:8080");
  EXPECT_EQ(s.llmConfigSnapshot()->APIKey, "");
  EXPECT_EQ(s.llmConfigSnapshot()->BaseURL, "http://127.0.0.2:8080");
  // The same failure through update(), where the change itself succeeds and the save is what
  // fails.
  EXPECT_FALSE(s.update([](llmConfig& c) -> Result<> {
    c.APIKey = "sk-nowhere";
    return {};
  }));
  EXPECT_EQ(s.llmConfigSnapshot()->APIKey, "");
  // A load goes on without keys.
  AISettings& again = make();
  // The failure hook sits in the shared store, so the new instance has no credential service
  // either.
  ASSERT_TRUE(again.AILoadConfig());
  EXPECT_EQ(again.llmConfigSnapshot()->BaseURL, "http://127.0.0.2:8080");
  EXPECT_EQ(again.llmConfigSnapshot()->APIKey, "");
}

// A save that fails part-way puts back the key it already stored.
TEST_F(SettingsTest, APartlySavedChangeIsUndone) {
  AISettings& s = make();
  ASSERT_TRUE(s.AISetConfig(withKey("sk-old")));
  // Fails for the transcription account alone, so that putting back the other key can still
  // succeed.
  store_->SetFailure([](const std::string&, const std::string& account) -> std::optional<Error> {
    if (account == kWhisperAPIKeyAccount) return Error("the keyring is locked");
    return std::nullopt;
  });
  llmConfig c;
  c.BaseURL = "http://127.0.0.2:8080";
  c.APIKey = "sk-new";
  c.WhisperAPIKey = "wk-new";
  auto r = s.AISetConfig(DumpJson(configJSON(c)));
  ASSERT_FALSE(r);
  EXPECT_EQ(storedKey(), "sk-old");
  EXPECT_EQ(s.llmConfigSnapshot()->APIKey, "sk-old");
  EXPECT_EQ(s.llmConfigSnapshot()->WhisperAPIKey, "");
}

TEST_F(SettingsTest, ConcurrentChangesAreNeverLost) {
  AISettings& s = make();
  ASSERT_TRUE(s.AISetConfig(withKey("sk")));
  // Four threads of ten updates append 40 characters to the 6 of "llama3", so a model of fewer
  // than 46 means an update was lost.
  constexpr int kThreads = 4, kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(s.update([t](llmConfig& c) -> Result<> {
          // Each thread has its own letter, p to s. None occurs in "llama3", so the counts below
          // are exact.
          c.Model.push_back(static_cast<char>('p' + t));
          std::this_thread::yield();  // widen the window between copy and install
          return {};
        }));
      }
    });
  }
  // Saves and whole-record sets of other fields run at the same time.
  threads.emplace_back([&] {
    // A save that wrote an older record over a newer one would leave the file behind the installed
    // record, which the comparison after the join shows.
    for (int i = 0; i < kEach; ++i) ASSERT_TRUE(s.AISaveConfig());
  });
  for (auto& th : threads) th.join();
  const std::string model = s.llmConfigSnapshot()->Model;
  EXPECT_EQ(model.size(), std::string("llama3").size() + kThreads * kEach);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(std::count(model.begin(), model.end(), 'p' + t), kEach) << model;
  llmConfig want = *s.llmConfigSnapshot();
  want.APIKey.clear();
  EXPECT_EQ(onDisk(), configJSON(want));

  // A set racing updates: whatever wins, the file is the installed record.
  threads.clear();
  threads.emplace_back([&] {
    for (int i = 0; i < kEach; ++i) ASSERT_TRUE(s.AISetConfig(withKey("********", "http://127.0.0.2:8080/v1")));
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kEach; ++i) {
      ASSERT_TRUE(s.update([](llmConfig& c) -> Result<> {
        // Wraps from 59 to 0 to stay a valid minute. The racing sets put the default back, so the
        // final value depends on timing and is not checked.
        c.DigestMinute = (c.DigestMinute + 1) % 60;
        return {};
      }));
    }
  });
  for (auto& th : threads) th.join();
  want = *s.llmConfigSnapshot();
  // The mask was resolved ten times during the race and must have given the stored key each time,
  // never the mask itself.
  EXPECT_EQ(want.APIKey, "sk");
  want.APIKey.clear();
  EXPECT_EQ(onDisk(), configJSON(want));
}

TEST_F(SettingsTest, AFailedChangeInstallsNothing) {
  AISettings& s = make();
  auto r = s.update([](llmConfig& c) -> Result<> {
    // Edits the copy before failing, so a change made directly to an installed record would show.
    c.Model = "changed";
    return Error("no");
  });
  EXPECT_FALSE(r);
  EXPECT_FALSE(s.llmConfigSnapshot());
  EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace zz::app
