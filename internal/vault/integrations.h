#pragma once
// The switches of the optional integrations (integrations.json in the
// settings folder). Every operation of an optional integration tests its
// switch first and answers ErrIntegrationOff when it is off.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::vault {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrIntegrationOff{"this integration is turned off (Settings → Integrations)"};

inline constexpr const char* kIntegrationsFile = "integrations.json";

struct IntegrationSwitch {
  bool enabled = false;
  bool operator==(const IntegrationSwitch&) const = default;
};

struct GoogleChatSettings {
  bool enabled = false;
  bool allowPost = false;
  bool operator==(const GoogleChatSettings&) const = default;
};

struct WebClipperSettings {
  bool enabled = false;
  bool autoSummary = false;
  std::string devExtensionId;
  // Absent (written as null) when never set; an empty list once set.
  std::optional<std::vector<std::string>> publishedExtensionIds;
  bool operator==(const WebClipperSettings&) const = default;
};

struct CrossSuiteDocsSettings {
  bool enabled = false;
  bool google = false;
  bool apple = false;
  bool proton = false;
  bool operator==(const CrossSuiteDocsSettings&) const = default;
};

struct TaskSyncProviders {
  bool googleTasks = false;
  bool microsoftToDo = false;
  bool caldav = false;
  bool todoist = false;
  bool ticktick = false;
  bool appleReminders = false;
  bool operator==(const TaskSyncProviders&) const = default;
};

struct TaskSyncSettings {
  bool enabled = false;
  bool syncNoteChecklists = false;
  std::string noteChecklistFilter;  // "due_or_flagged" or "all"; left out when empty
  TaskSyncProviders providers;
  bool operator==(const TaskSyncSettings&) const = default;
};

// A default-built record has every integration off.
struct IntegrationsConfig {
  IntegrationSwitch googleMeet;
  GoogleChatSettings googleChat;
  WebClipperSettings webClipper;
  CrossSuiteDocsSettings crossSuiteDocs;
  IntegrationSwitch dashboardWebSources;
  IntegrationSwitch workConnectors;
  IntegrationSwitch twoDriveSync;
  IntegrationSwitch filesAutomation;
  IntegrationSwitch notesBridges;
  IntegrationSwitch smartHome;
  IntegrationSwitch mcpClient;
  TaskSyncSettings taskSync;
  bool operator==(const IntegrationsConfig&) const = default;

  // The enabled field of the named integration; false for an unknown name.
  bool enabled(std::string_view name) const;
};

// Absent keys (and nulls) read as off, empty or an empty list; a value of
// the wrong type throws nlohmann's type_error.
void to_json(Json& j, const IntegrationsConfig& c);
void from_json(const Json& j, IntegrationsConfig& c);

// Sub-records that fail their parent's switch are reset.
IntegrationsConfig normalizeIntegrationsConfig(IntegrationsConfig c);

// nullopt when the file does not exist; "invalid integrations file: …" when
// it is not a valid record.
Result<std::optional<IntegrationsConfig>> readIntegrationsFile(const fs::path& file);
// Replaces the file whole, flushed to disk before the rename, mode 0600.
Result<> writeIntegrationsFile(const fs::path& file, const IntegrationsConfig& c);

// Whether the Google sign-in is connected.
class GoogleConnection {
 public:
  virtual ~GoogleConnection() = default;
  virtual bool Connected() = 0;
};

// Starts or stops the web clipper's loopback server to match its settings
// (switched off, its tokens are revoked). Logs its own failures.
class WebClipperControl {
 public:
  virtual ~WebClipperControl() = default;
  virtual void applyWebClipperState(const WebClipperSettings& settings) = 0;
};

class IntegrationsService {
 public:
  // Either may be absent: no sign-in counts as not connected, no clipper
  // means nothing to start or stop. settingsDir blank: the application's
  // settings folder.
  IntegrationsService(GoogleConnection* google, WebClipperControl* clipper, fs::path settingsDir = {});

  Result<fs::path> integrationsPath() const;

  // The integrations lock, for callers of loadIntegrationsLocked and
  // writeIntegrationsFile that change single switches.
  std::mutex& lock() { return mu_; }
  // The caller holds lock(). Writes the first-use record when the file is
  // missing.
  Result<IntegrationsConfig> loadIntegrationsLocked();

  // False while the file cannot be read or is invalid.
  bool integrationEnabled(std::string_view name);

  Result<std::string> IntegrationsGet();
  Result<std::string> IntegrationsSet(std::string configJson);

 private:
  GoogleConnection* google_;
  WebClipperControl* clipper_;
  fs::path settingsDir_;
  // The integrations lock: around every read and read-modify-write of
  // integrations.json, never while the clipper starts or stops or an
  // integration runs, never together with the permissions lock. A leaf lock.
  std::mutex mu_;
};

}  // namespace zz::vault
