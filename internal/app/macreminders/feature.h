#pragma once
// Apple Reminders in the application: every enabled list mapping of the
// open vault run one after another with its engine (Google Tasks or a
// checklist note), one pass at a time across the scheduled job
// "mac-reminders-periodic-sync" and the manual trigger, a status for the
// UI, a pause while macOS refuses the automation permission, the mappings,
// the list names and the creation of one reminder. Only macOS has the
// script runner: elsewhere every Reminders operation fails with the
// client's runner message, and the scheduled pass records it and stays
// quiet.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/vault/ports.h"
#include "internal/googletasks/googletasks.h"
#include "internal/macreminders/client.h"
#include "internal/macreminders/engine.h"
#include "internal/macreminders/mappings.h"
#include "platform/http_client.h"

namespace zz::app {

inline constexpr Sentinel ErrMacRemindersSyncUnavailable{"mac reminders sync is unavailable in this session"};
inline constexpr Sentinel ErrMacRemindersUnavailable{"mac reminders is unavailable in this session"};
inline constexpr Sentinel ErrMacRemindersSyncBusy{"a mac reminders sync is already in progress"};
inline constexpr Sentinel ErrMacRemindersPaused{"mac reminders sync is paused, re-enable Reminders access first"};

struct MacRemindersSyncStatus {
  bool Authorized = true;
  bool Paused = false;
  bool SnapshotUnreadable = false;
  std::string SnapshotPath;
  bool DeletesHeldBack = false;
  std::string LastError;
  std::string LastSyncAt;  // RFC 3339 in UTC; the key is left out when empty
};
void to_json(Json& j, const MacRemindersSyncStatus& s);

class MacRemindersFeature final : public Feature {
 public:
  struct Deps {
    // The vault's file service, permissions and settings folder.
    const VaultPorts* vault = nullptr;
    // The Google Tasks service while Google is connected, else null.
    std::function<std::shared_ptr<googletasks::Service>()> googleTasks;
    // The hosted-AI key the gateway may receive; read for every request.
    std::function<std::string()> apiKey;
    // The Reminders client; none: the host's "reminders" fake in a test
    // build, else the script runner's client.
    std::shared_ptr<macreminders::RemindersClient> client;
    // The gateway's transport; none: a client of its own.
    std::shared_ptr<platform::HttpClient> gatewayHTTP;
  };
  MacRemindersFeature(Host& host, Deps deps);

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Registers "mac-reminders-periodic-sync" every 15 minutes.
  void Start(const Context& ctx) override;

  // The client that readers of Reminders (the dashboards) may use: none
  // where this platform cannot reach Reminders.app.
  std::shared_ptr<macreminders::RemindersClient> readerClient() const;
  bool syncPaused() const;

  // ---- Bound operations.
  Result<std::vector<macreminders::ListMapping>> GetMacRemindersListMappings();
  Result<std::vector<macreminders::ListMapping>> SaveMacRemindersListMappings(
      std::vector<macreminders::ListMapping> mappings);
  MacRemindersSyncStatus GetMacRemindersSyncStatus();
  Result<> RetryMacRemindersSyncPermission(const Context& ctx);
  Result<> TriggerMacRemindersSync(const Context& ctx);
  Result<std::vector<std::string>> GetMacRemindersLists(const Context& ctx);
  Result<> PushToMacReminders(const Context& ctx, std::string listName, std::string title,
                              std::string dueDate);

  // ---- The passes.
  // One guarded pass over every enabled mapping.
  Result<macreminders::SyncResult> syncMacReminders(const Context& ctx);
  // The scheduled job: no vault, no Google account and no script runner
  // count as nothing to do.
  Result<> runMacRemindersScheduledSync(const Context& ctx);

 private:
  Result<macreminders::SyncResult> runMacRemindersSync(const Context& ctx);
  Result<macreminders::SyncResult> executeMacReminderMappings(const Context& ctx, const fs::path& vault,
                                                              const std::vector<macreminders::ListMapping>& mappings);
  // Skipped: a Google Tasks mapping without a Google account.
  Result<macreminders::SyncResult> runOneReminderMapping(const Context& ctx, const fs::path& vault,
                                                         const macreminders::ListMapping& m, bool& skipped);
  Result<macreminders::SyncResult> runNoteMapping(const Context& ctx, const fs::path& vault,
                                                  const macreminders::ListMapping& m, const fs::path& snapshot);
  void recordMacRemindersSyncOutcome(const std::optional<Error>& err, const macreminders::SyncResult& res);
  void rememberReminderAccess(const std::optional<Error>& err);
  std::vector<macreminders::ListMapping> defaultReminderMappings(const fs::path& vault) const;
  fs::path vaultPath() const;

  Host& host_;
  Deps deps_;
  std::shared_ptr<macreminders::RemindersClient> client_;
  // Whether client_ reaches a Reminders (macOS, or the test fake).
  bool clientReaches_ = false;
  std::shared_ptr<platform::HttpClient> gatewayHTTP_;

  // One pass at a time, set and cleared atomically; not a queue.
  std::atomic<bool> syncing_{false};
  // Guards the five status fields below; a leaf lock, never held across a
  // pass or a call to Reminders.
  mutable std::mutex statusMu_;
  bool paused_ = false;
  std::string lastErr_;
  bool snapshotUnreadable_ = false;
  bool deletesHeldBack_ = false;
  SysTime lastSyncAt_{};
};

}  // namespace zz::app
