#pragma once
// The daily digest in the application: made on demand and by the
// "daily-digest" job at the AI settings' schedule, with a short AI-written
// morning brief when asked for, kept in the vault's .zedizedu/digest.json,
// announced to the UI as "digest-updated", and written into the user's
// Google Doc "_Daily". Also the refresh of the open vault's Google Docs note
// cache that each generation starts with.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "internal/app/google/services.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/llm/settings_port.h"
#include "internal/app/vault/ports.h"
#include "internal/digest/digest.h"
#include "internal/googlecalendar/googlecalendar.h"
#include "internal/googledocs/service.h"
#include "internal/googledrive/service.h"
#include "internal/googletasks/googletasks.h"
#include "internal/llm/client.h"
#include "internal/notecache/notecache.h"
#include "internal/vault/permissions.h"

namespace zz::app {

namespace fs = std::filesystem;

// When the digest is made, from the AI settings.
struct DigestSchedule {
  std::string cadence;  // "daily", "weekly" or "" (off)
  int hour = 0;
  int minute = 0;
  int weekday = 0;  // 0 Sunday … 6 Saturday
};

// The digest keys of one snapshot of the AI settings, with the chat client
// built from the same snapshot.
struct DigestSettings {
  std::string cadence;
  bool sourceTasks = false;
  bool sourceCalendar = false;
  bool sourceNotes = false;
  bool aiBrief = false;
  bool autoExport = false;
  std::function<llm::LLMClient()> chatClient{};
};

// The schedule of one record of the AI settings; none without one.
std::optional<DigestSchedule> digestScheduleOf(const llmConfig* settings);

inline constexpr const char* kDailyDocName = "_Daily";
// The system message of the brief's model request.
extern const char* const kDigestBriefSystemPrompt;

// White space collapsed to single blanks, trimmed, at most 600 code points.
std::string sanitizeDigestBrief(std::string_view text);

class DigestFeature : public Feature {
 public:
  struct Deps {
    // A snapshot of the AI settings; none when none are loaded.
    std::function<std::optional<DigestSettings>()> settings{};
    // The schedule of the settings in force; none when none are loaded.
    std::function<std::optional<DigestSchedule>()> schedule{};
    // The Google services; null while one is unavailable.
    std::function<std::shared_ptr<googletasks::Service>()> tasks{};
    std::function<std::shared_ptr<googlecalendar::Service>()> calendar{};
    std::function<std::shared_ptr<googledocs::Service>()> docs{};
    std::function<std::shared_ptr<googledrive::Service>()> drive{};
    // The open vault's folder (empty when none) and its note cache.
    std::function<fs::path()> vaultPath{};
    std::function<std::shared_ptr<notecache::NoteCache>()> noteCache{};
    // The permission and privacy settings; null: Google writes are refused
    // and every note counts as excluded from AI.
    vault::PermissionsService* permissions = nullptr;
  };

  DigestFeature(Host& host, Deps deps) : host_(host), deps_(std::move(deps)) {}
  // Over the open vault and the Google clients, at the schedule of the AI
  // settings in force, following each change of them.
  DigestFeature(Host& host, const VaultPorts& vault, const GoogleServices& google, AISettingsPort& ai);

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Registers "daily-digest" for the current schedule.
  void Start(const Context& ctx) override;
  // Registers "daily-digest" daily or weekly at the schedule's time, or
  // unregisters it for any other cadence.
  void reschedule(std::optional<DigestSchedule> s);

  // The last saved digest; the empty record (lists null) without a vault or
  // a digest. Never an error.
  digest::Digest DigestGet();
  // Refreshes the note cache, then generates, saves and announces a digest.
  Result<digest::Digest> DigestGenerate(const Context& ctx);
  // Writes the text of the last saved digest into the user's "_Daily" Doc,
  // made in the Drive root when there is none.
  Result<googledocs::Doc> DigestExportToDailyDoc(const Context& ctx);

  // The job: nothing without a vault or a cadence; else refresh, generate,
  // and export when the settings ask for it.
  Result<> runDailyDigest(const Context& ctx);
  // One generation; a second one waits for the first, then makes its own.
  Result<digest::Digest> generateDigest(const Context& ctx);
  // Brings the open vault's note cache up to date when the Docs and Drive
  // services and a cache are there; a failure is only logged.
  void refreshNoteCache(const Context& ctx);

 private:
  void maybeAttachDigestAIBrief(const Context& ctx, const DigestSettings& s, digest::Digest& d,
                                const digest::DigestSources& src);
  Result<std::string> synthesizeDigestBrief(const Context& ctx, const DigestSettings& s,
                                            const digest::DigestSources& src, const digest::Digest& d);

  Host& host_;
  Deps deps_;
  // Serialises generations: both the job and the bound call write the state
  // file whole. Taken before any lock of the services it calls.
  std::mutex generateMu_;
};

// The user message of the brief's model request (exposed for tests).
// `allowed` tells whether a changed note or follow-up of this path may reach
// the model at all; `summary` gives a changed note's summary, or "".
std::string digestBriefMessage(const digest::Digest& d, const std::function<bool(const std::string&)>& allowed,
                               const std::function<std::string(const std::string&)>& summary);

// A changed note's front-matter "summary" for the brief, or "" for a cached
// Doc, a note outside the vault, one the skip test leaves out, an encrypted
// or unreadable one, and one without that key.
std::string readChangedNoteSummary(const digest::DigestSources& src, const std::string& notePath);

}  // namespace zz::app
