#pragma once
// What App uses of the subsystems around it: the AI settings, the vault's
// file and search services, capture, pollers, the web clipper, the periodic
// passes, the assistant's tool sources and the module clusters. Neighbours
// is the seam: each member's default is a stand-in that answers with
// "<service> is unavailable in this session" (or does nothing where the
// service would do nothing without its configuration); each subsystem
// overrides its members when it lands, and tests override them to record.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/aitools/tool.h"
#include "zividiv/registry.h"
#include "zividiv/services.h"

namespace zz::app {

// "<service> is unavailable in this session".
Error unavailable(std::string_view service);

// The AI settings fields the application itself reads.
struct LLMConfig {
  bool AutoMaintain = false;
  std::string DigestCadence;  // "daily", "weekly" or "" (off)
  int DigestHour = 0;
  int DigestMinute = 0;
  int DigestWeekday = 0;  // 0 Sunday … 6 Saturday
};

// A stored timed reminder, as the scheduler arms it.
struct StoredReminder {
  std::string id;
  std::string fireAt;  // RFC 3339
};

// One saved clip, as the web clipper reports it.
struct ClipResult {
  std::string NotePath;  // absolute path of the saved note
  bool Encrypted = false;
};

// The callbacks App hands to the web clipper's server configuration.
struct ClipperCallbacks {
  std::function<std::string()> VaultPath;
  std::function<void(const ClipResult&, bool autoSummary)> OnNoteClipped;
  std::function<Result<>(std::string path)> OpenNote;
};

// A service provided by a module cluster; the stand-in knows only its name.
struct CloudService {
  std::string name;  // as the unavailable text says it, e.g. "google calendar"
};
using CloudServiceRef = std::shared_ptr<const CloudService>;

// A note's front matter as the AI features read it.
using NoteMap = std::map<std::string, Json, std::less<>>;

// One message of a chat completion.
struct ChatMessage {
  std::string role;  // "system", "user" or "assistant"
  std::string content;
};

class Neighbours {
 public:
  virtual ~Neighbours() = default;

  // AI connections: the persisted settings; none when the file is missing.
  virtual Result<std::optional<LLMConfig>> loadAIConfig() { return std::optional<LLMConfig>{}; }

  // Vault: the open vault's search index.
  virtual Result<> closeSearchIndex() { return {}; }

  // AI features: meeting audio and the local speech-to-text server.
  virtual bool hasMeetingAudio() { return false; }
  virtual void pruneOldRecordings() {}
  virtual bool meetingRecording() { return false; }
  virtual Result<> stopMeetingCapture() { return unavailable("meeting capture"); }
  virtual bool hasLocalTranscription() { return false; }
  virtual Result<> stopLocalTranscription() { return unavailable("local transcription"); }
  virtual Result<> reindexEmbeddings(const Context&, bool /*force*/) { return unavailable("embeddings"); }

  // AI features used by auto-maintenance: one chat completion from the
  // settings' chat client (the reply text; the finish reason is not needed),
  // the chunk embeddings of a note from the settings' embedding client, and
  // the open vault's embedding store keyed by note path and content hash.
  virtual Result<std::string> completeWithFinish(const Context&, const LLMConfig&, const std::vector<ChatMessage>&,
                                                 int /*maxTokens*/, double /*temperature*/) {
    return unavailable("the model");
  }
  virtual Result<Json> embedNoteChunks(const Context&, const LLMConfig&, const std::string& /*body*/,
                                       const NoteMap&) {
    return unavailable("embeddings");
  }
  // The content hash stored with a note's embeddings: the body, preceded by
  // a heading line from the keys student/students, course/class and
  // caseload_status when present; no other key enters it.
  virtual std::string embeddingHash(const std::string& body, const NoteMap& frontMatter);
  virtual bool embeddingUpToDate(const std::string& /*path*/, const std::string& /*hash*/) { return false; }
  virtual Result<> upsertEmbeddings(const std::string& /*path*/, const std::string& /*hash*/, const Json& /*chunks*/) {
    return unavailable("embeddings");
  }

  // Pollers: one Google Health sync and one Google Keep check.
  virtual bool hasGoogleHealth() { return false; }
  virtual Result<> googleHealthSync(const Context&) { return unavailable("google health"); }
  virtual Result<> keepDriveCheck(const Context&) { return unavailable("google keep"); }

  // Web clipper: whether its integration is on, and its loopback server.
  virtual bool webClipperEnabled() { return false; }
  virtual Result<> startClipperServer() { return unavailable("web clipper"); }
  virtual Result<> stopClipperServer() { return {}; }

  // The periodic passes, each returning its own outcome unfiltered.
  virtual Result<> dailyDigest(const Context&) { return {}; }
  virtual Result<> macRemindersSync(const Context&) { return Error("no vault is open"); }
  virtual Result<> backupPass(const Context&) { return Error("no vault is open"); }
  virtual Result<> taskSyncPass(const Context&) { return Error("no vault is open"); }
  virtual std::vector<StoredReminder> storedReminders() { return {}; }
  virtual Result<> fireReminder(const Context&, const std::string& id);

  // Tool sources of the assistant, each in its owner's order.
  virtual std::vector<aitools::Tool> vaultTools();
  virtual std::vector<aitools::Tool> appHelperTools();
  virtual std::vector<aitools::Tool> interchangeTools();
  virtual std::vector<aitools::Tool> taskSyncTools();
  virtual void registerMCPTools(aitools::Registry&) {}
  // The tools of one resolved cluster service (calendar, drive, …).
  virtual std::vector<aitools::Tool> cloudServiceTools(const CloudService& svc);

  // The module clusters, in registration order.
  virtual std::vector<std::shared_ptr<zividiv::Module>> googleModules();
  virtual std::vector<std::shared_ptr<zividiv::Module>> icloudCloudKitModules();
};

// One service of a cluster: its module's name and its typed key.
struct ClusterService {
  std::string module;
  zividiv::Key<CloudServiceRef> key;
};
// The nine services of "google" and the three of "icloud-cloudkit", in
// registration order.
const std::vector<ClusterService>& googleClusterServices();
const std::vector<ClusterService>& icloudClusterServices();

// Stand-in tools: each named tool answers "<service> is unavailable in this
// session" when run.
std::vector<aitools::Tool> standInTools(std::string_view service, const std::vector<std::string>& names);

}  // namespace zz::app
