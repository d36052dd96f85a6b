#pragma once
// The sync hub's Google Health import: its own sign-in (separate from the
// Google account connection), the four operations the health panel calls,
// the sync that writes one day note per date under
// Health/Sources/google_health, the small state file google-health.json
// beside integrations.json, and the hourly background poller: the sync
// hub's "google_health" connector.
//
// Syncs run one at a time (googleHealthMu); Status, the sign-in step of
// Connect and Disconnect never wait for a running sync.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "internal/app/google/services.h"
#include "internal/app/host/host.h"
#include "internal/app/synchub/connector.h"
#include "internal/app/vault/ports.h"
#include "internal/googleauth/googleauth.h"
#include "internal/googlehttp/googlehttp.h"
#include "internal/health/day.h"
#include "internal/vault/file_service.h"
#include "internal/vault/integrations.h"

namespace zz::app {

inline constexpr const char* kGoogleHealthNotSetUp = "sign-in to Google Health is not set up in this build yet";
inline constexpr const char* kGoogleHealthNotConnected = "not connected to Google Health";
inline constexpr const char* kGoogleHealthStateFile = "google-health.json";

// The Google Health sign-in as the import uses it.
class GoogleHealthAuth {
 public:
  virtual ~GoogleHealthAuth() = default;
  // An OAuth client id and secret are both set.
  virtual bool Configured() = 0;
  // The interactive browser sign-in that stores the token.
  virtual Result<> Connect(const Context& ctx) = 0;
  // A token is held or stored.
  virtual bool Connected() = 0;
  // Forgets the token and deletes the stored entry.
  virtual Result<> Disconnect() = 0;
  virtual Result<std::shared_ptr<platform::HttpClient>> HTTPClient(const Context& ctx) = 0;
  virtual Result<googleauth::Token> Token(const Context& ctx) = 0;
};

// The port over a sign-in Service.
std::shared_ptr<GoogleHealthAuth> googleHealthAuthOf(std::shared_ptr<googleauth::Service> service);

struct GoogleHealthStatus {
  bool configured = false;
  bool connected = false;
  std::string lastSync;
  int days = 0;
  bool operator==(const GoogleHealthStatus&) const = default;
};
void to_json(Json& j, const GoogleHealthStatus& s);
void from_json(const Json& j, GoogleHealthStatus& s);

// google-health.json: the end of the last successful sync (UTC, RFC 3339 to
// the second) and the number of notes it wrote; each left out when empty.
struct GoogleHealthState {
  std::string lastSync;
  int days = 0;
};
// The settings folder's google-health.json.
Result<fs::path> googleHealthStatePath(const vault::IntegrationsService& integrations);
// Any failure reads as the empty state.
GoogleHealthState readGoogleHealthState(const vault::IntegrationsService& integrations);
// Logs its failures and returns nothing: a state file that cannot be
// written never fails a sync.
void writeGoogleHealthState(const vault::IntegrationsService& integrations, applog::Logger& log,
                            const GoogleHealthState& state);

// Text without its "updated_at:" lines.
std::string withoutUpdatedAt(std::string_view text);
// The two notes differ at most in their updated_at lines.
bool sameRollup(std::string_view stored, std::string_view fresh);
// Writes each day's note unless its stored text is the same roll-up; the
// number written. A refused path or a failed write ends it (notes written
// before stay).
Result<int> writeHealthDays(vault::FileService& files, const fs::path& vault, const std::vector<health::Day>& days);

// What GoogleHealthConnector is handed besides the host, the vault and Google.
struct GoogleHealthDeps {
  // Empty: the sign-in of the environment's client, its token in the OS
  // credential store, consent in the system browser.
  std::shared_ptr<GoogleHealthAuth> auth{};
  // Empty: the system clock.
  std::function<SysTime()> now{};
  // The retry loop's waits of the client; none: the real ones.
  std::optional<googlehttp::Timing> timing{};
};

class GoogleHealthConnector final : public SyncHubConnector,
                                    public std::enable_shared_from_this<GoogleHealthConnector> {
 public:
  using Deps = GoogleHealthDeps;
  // The sign-in and the client go where google's clients go.
  GoogleHealthConnector(Host& host, vault::FileService& files, vault::IntegrationsService& integrations,
                        const GoogleServices& google, Deps deps = {});
  GoogleHealthConnector(Host& host, const VaultPorts& vault, const GoogleServices& google)
      : GoogleHealthConnector(host, *vault.files, *vault.integrations, google) {}

  std::string name() const override { return "google_health"; }
  void bind(bridge::Registry& app, SyncHub& hub) override;
  // Starts the poller (20 s after start-up, then hourly).
  void start(const Context& ctx) override;
  // SyncHubGoogleHealthStatus.
  Json status() override { return SyncHubGoogleHealthStatus(); }
  // A sync of the last week (of the last 30 days before the first one).
  Result<> syncNow(const Context& ctx) override;

  GoogleHealthStatus SyncHubGoogleHealthStatus();
  // A sign-in client is configured, so the user can sign in.
  bool Configured() const { return auth_ && auth_->Configured(); }
  Result<GoogleHealthStatus> SyncHubGoogleHealthConnect();
  Result<GoogleHealthStatus> SyncHubGoogleHealthSync();
  Result<> SyncHubGoogleHealthDisconnect();

  // Reads the last `days` days (today included) and writes their notes.
  Result<GoogleHealthStatus> syncGoogleHealth(const Context& ctx, int days);
  void startGoogleHealthPoller();

 private:
  Context operationContext() const { return host_.backgroundContext(); }
  SysTime now() const { return deps_.now ? deps_.now() : std::chrono::system_clock::now(); }
  void resetState();
  void pollPass(const Context& ctx);
  applog::Logger& log() const;

  Host& host_;
  vault::FileService& files_;
  vault::IntegrationsService& integrations_;
  Deps deps_;
  // Copied from the host: a poller pass may outlive it.
  const googlehttp::Endpoints endpoints_;
  const std::shared_ptr<applog::Logger> log_;
  // Set once at construction; never changed.
  std::shared_ptr<GoogleHealthAuth> auth_;
  // Serialises syncs: a second caller waits, then runs its own.
  std::mutex googleHealthMu_;
};

}  // namespace zz::app
