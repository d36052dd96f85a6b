/*
 * Imports Google Health days into vault notes and remembers the last successful sync in a small
 * state file. Connect, manual sync, syncNow and the poller all end in syncGoogleHealth, which
 * checks the sign-in, takes the sync lock, fetches a window of days, writes the notes that changed
 * and then records the state. The stored lastSync decides how far back the next requested sync
 * reads, so resetting the state on connect and disconnect brings back the 30-day window. Writes of
 * the state file share one process-wide mutex, separate from the sync lock.
 */
#include "internal/app/synchub/googlehealth/google_health_api.h"

#include <time.h>

#include <chrono>

#include "base/fs.h"
#include "base/text.h"
#include "internal/app/synchub/hub.h"
#include "internal/applog/applog.h"
#include "internal/bridge/bridge.h"
#include "internal/googlehealth/googlehealth.h"
#include "internal/health/note.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_errors.h"

namespace zz::app {

using namespace std::chrono_literals;

namespace {

// Bounds the revoke request in Disconnect, so a server that does not answer delays the local
// sign-out by a limited time.
constexpr auto kRevokeLimit = 15s;

class ServiceAuth final : public GoogleHealthAuth {
 public:
  explicit ServiceAuth(std::shared_ptr<googleauth::Service> s) : s_(std::move(s)) {}
  bool Configured() override { return s_->Configured(); }
  Result<> Connect(const Context& ctx) override { return s_->Connect(ctx); }
  bool Connected() override { return s_->Connected(); }
  Result<> Disconnect() override { return s_->Disconnect(); }
  Result<std::shared_ptr<platform::HttpClient>> HTTPClient(const Context& ctx) override { return s_->HTTPClient(ctx); }
  Result<googleauth::Token> Token(const Context& ctx) override { return s_->Token(ctx); }

 private:
  std::shared_ptr<googleauth::Service> s_;
};

// Consent pages open in the system browser, as the host opens links.
class HostBrowser final : public googleauth::BrowserLauncher {
 public:
  explicit HostBrowser(Host& host) : host_(host) {}
  void OpenURL(const Context&, const std::string& url) override { host_.openBrowserURL(url); }

 private:
  Host& host_;
};

// Serialises writes of the state file; reads rely on the atomic rename.
std::mutex& stateMu() {
  static std::mutex mu;
  return mu;
}

// Noon of the calendar day `back` days before t's local date.
SysTime localDaysBefore(SysTime t, int back) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // The day may become zero or negative, and mktime normalises it. From 7 March 2024 with back =
  // 29 it is -22, which becomes 7 February, since day 0 is 29 February.
  tm.tm_mday -= back;
  tm.tm_hour = 12;
  tm.tm_min = tm.tm_sec = 0;
  // -1 makes mktime work out daylight saving for the target date. Keeping the flag of t's own date
  // could shift the result by an hour when a clock change lies between the two.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace

std::shared_ptr<GoogleHealthAuth> googleHealthAuthOf(std::shared_ptr<googleauth::Service> service) {
  return std::make_shared<ServiceAuth>(std::move(service));
}

void to_json(Json& j, const GoogleHealthStatus& s) {
  j = Json{{"configured", s.configured}, {"connected", s.connected}, {"lastSync", s.lastSync}, {"days", s.days}};
}

void from_json(const Json& j, GoogleHealthStatus& s) {
  s.configured = j.value("configured", false);
  s.connected = j.value("connected", false);
  s.lastSync = j.value("lastSync", std::string());
  s.days = j.value("days", 0);
}

// ---- state file ----

Result<fs::path> googleHealthStatePath(const vault::IntegrationsService& integrations) {
  auto file = TRY(integrations.integrationsPath());
  return file.parent_path() / kGoogleHealthStateFile;
}

GoogleHealthState readGoogleHealthState(const vault::IntegrationsService& integrations) {
  auto path = googleHealthStatePath(integrations);
  if (!path) return {};
  auto text = base::readWholeFile(*path, 64 << 10);
  if (!text) return {};
  auto j = ParseJson(*text);
  if (!j || !j->is_object()) return {};
  GoogleHealthState s;
  // The two fields are checked separately, so a wrong type in one leaves only that one at its
  // default and the other is still read.
  if (auto it = j->find("lastSync"); it != j->end() && it->is_string()) s.lastSync = it->get<std::string>();
  if (auto it = j->find("days"); it != j->end() && it->is_number_integer()) s.days = it->get<int>();
  return s;
}

void writeGoogleHealthState(const vault::IntegrationsService& integrations, applog::Logger& log,
                            const GoogleHealthState& state) {
  std::lock_guard lk(stateMu());
  auto path = googleHealthStatePath(integrations);
  if (!path) return;
  if (auto ok = base::mkdirAll(path->parent_path(), 0700); !ok) {
    log.Info("google health: state dir", "err", ok.error());
    return;
  }
  Json j = Json::object();
  base::SetIfNotEmpty(j, "lastSync", state.lastSync);
  // A zero count is left out like an empty lastSync, so writing the empty state produces a file
  // holding just {} and does not remove it.
  if (state.days != 0) j["days"] = state.days;
  if (auto ok = writeSyncHubAtomicJSON(*path, j); !ok) log.Info("google health: state write", "err", ok.error());
}

// ---- day notes ----

std::string withoutUpdatedAt(std::string_view text) {
  // Copies line by line and puts the newline before each kept line but the first, so dropping a
  // line leaves no gap: "a\nupdated_at: 1\nb\n" gives "a\nb\n". The final newline survives as an
  // empty last line. Only lines that start with the key are dropped; an indented one stays.
  std::string out;
  bool first = true;
  for (std::string_view rest = text;;) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!base::HasPrefix(line, "updated_at:")) {
      if (!first) out.push_back('\n');
      out.append(line);
      first = false;
    }
    // Must come before the advance below: npos + 1 wraps to 0, which would remove nothing and loop
    // forever on the last line.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

bool sameRollup(std::string_view stored, std::string_view fresh) {
  return withoutUpdatedAt(stored) == withoutUpdatedAt(fresh);
}

Result<int> writeHealthDays(vault::FileService& files, const fs::path& vault, const std::vector<health::Day>& days) {
  int written = 0;
  for (const auto& day : days) {
    auto rel = health::FilePath(day.Source, day.Date);
    // A day without a valid path or a rendered text is skipped and not counted, whereas the TRY
    // calls below end the whole run with their error.
    if (!rel) continue;
    auto text = health::Render(day);
    if (!text) continue;
    auto target = TRY(vault::requireDestructiveTarget(vault, vault / fs::path(*rel).make_preferred()));
    // An unchanged note keeps its old updated_at stamp. A note that cannot be read, for instance
    // because it does not exist yet, counts as changed and is written.
    if (auto stored = files.ReadFile(target); stored && sameRollup(*stored, *text)) continue;
    TRY(files.WriteFile(target, *text));
    ++written;
  }
  return written;
}

// ---- the feature ----

GoogleHealthConnector::GoogleHealthConnector(Host& host, vault::FileService& files,
                                             vault::IntegrationsService& integrations, const GoogleServices& google,
                                             Deps deps)
    : host_(host),
      files_(files),
      integrations_(integrations),
      deps_(std::move(deps)),
      endpoints_(google.endpoints()),
      log_(host.logHandle()) {
  auth_ = deps_.auth;
  if (!auth_) {
    googleauth::ServiceOptions o;
    o.endpoints = endpoints_;
    auth_ = googleHealthAuthOf(googlehealth::NewAuth(
        std::make_shared<googleauth::KeyringTokenStore>(host.secrets(), googlehealth::kTokenEntry),
        std::make_shared<HostBrowser>(host), o));
  }
}

void GoogleHealthConnector::bind(bridge::Registry& app, SyncHub&) {
  app.with(*this)
      .bind("SyncHubGoogleHealthStatus", &GoogleHealthConnector::SyncHubGoogleHealthStatus)
      .bind("SyncHubGoogleHealthConnect", &GoogleHealthConnector::SyncHubGoogleHealthConnect)
      .bind("SyncHubGoogleHealthSync", &GoogleHealthConnector::SyncHubGoogleHealthSync)
      .bind("SyncHubGoogleHealthDisconnect", &GoogleHealthConnector::SyncHubGoogleHealthDisconnect);
}

void GoogleHealthConnector::start(const Context&) { startGoogleHealthPoller(); }

applog::Logger& GoogleHealthConnector::log() const { return log_ ? *log_ : applog::Process(); }

void GoogleHealthConnector::resetState() { writeGoogleHealthState(integrations_, log(), {}); }

GoogleHealthStatus GoogleHealthConnector::SyncHubGoogleHealthStatus() {
  GoogleHealthStatus s;
  if (!auth_) return s;
  s.configured = auth_->Configured();
  s.connected = auth_->Connected();
  // The stored values are reported only while connected, so a state file left on disk does not
  // show a last sync to a user who is signed out.
  if (s.connected) {
    auto state = readGoogleHealthState(integrations_);
    s.lastSync = state.lastSync;
    s.days = state.days;
  }
  return s;
}

Result<GoogleHealthStatus> GoogleHealthConnector::SyncHubGoogleHealthConnect() {
  if (!auth_ || !auth_->Configured()) return Error(kGoogleHealthNotSetUp);
  const Context ctx = operationContext();
  TRY(auth_->Connect(ctx));
  // Cleared before the first read, so that if the read fails the state stays empty and the next
  // requested sync asks for 30 days again. The sign-in itself is kept in that case.
  resetState();
  return syncGoogleHealth(ctx, 30);
}

Result<GoogleHealthStatus> GoogleHealthConnector::SyncHubGoogleHealthSync() {
  const bool synced = !readGoogleHealthState(integrations_).lastSync.empty();
  return syncGoogleHealth(operationContext(), synced ? 7 : 30);
}

Result<> GoogleHealthConnector::syncNow(const Context& ctx) {
  const bool synced = !readGoogleHealthState(integrations_).lastSync.empty();
  TRY(syncGoogleHealth(ctx, synced ? 7 : 30));
  return {};
}

Result<> GoogleHealthConnector::SyncHubGoogleHealthDisconnect() {
  if (!auth_) return {};
  const Context ctx = operationContext();
  // The token has to be fetched before auth_->Disconnect forgets it. Without one the revoke is
  // skipped, and a failed revoke is only logged, so the local sign-out goes on either way.
  if (auto token = auth_->Token(ctx)) {
    const std::string& text = token->RefreshToken.empty() ? token->AccessToken : token->RefreshToken;
    auto [limited, cancel] = Context::WithTimeout(ctx, kRevokeLimit);
    ScopedCancel end(cancel);
    if (auto ok = googlehealth::Revoke(limited, *platform::NewHttpClient(), text, endpoints_.RevokeURL); !ok) {
      log().Info("google health: revoke failed, deleting the local token anyway", "err", ok.error());
    }
  }
  resetState();
  return auth_->Disconnect();
}

Result<GoogleHealthStatus> GoogleHealthConnector::syncGoogleHealth(const Context& ctx, int days) {
  // Checked ahead of the lock, so a caller who is not connected gets the refusal at once and does
  // not wait for a running sync.
  if (!auth_ || !auth_->Connected()) return Error(kGoogleHealthNotConnected);
  std::lock_guard lk(googleHealthMu_);
  const fs::path vault = files_.VaultPath();
  if (vault.empty()) return vault::ErrNoVaultOpen;
  auto http = TRY(auth_->HTTPClient(ctx));
  // One instant serves as the end of the window, the time handed to the fetch and the recorded
  // lastSync, so a sync running past midnight still describes a single day range.
  const SysTime at = now();
  googlehealth::ClientOptions o;
  o.baseURL = endpoints_.Health;
  o.timing = deps_.timing;
  o.log = log_;
  googlehealth::Client client(std::move(http), o);
  // Today counts as one of the days, hence days - 1: a 7-day sync on 7 March starts on 1 March.
  auto fetched = TRY(client.FetchDays(ctx, localDaysBefore(at, days - 1), at, at));
  const int written = TRY(writeHealthDays(files_, vault, fetched));
  // Reached only after the fetch and the note writes succeeded; an earlier error leaves the
  // previous lastSync in place. The count is of notes written, not of days fetched, so it is 0
  // when nothing changed.
  writeGoogleHealthState(integrations_, log(), {FormatRFC3339(std::chrono::floor<std::chrono::seconds>(at)), written});
  return SyncHubGoogleHealthStatus();
}

void GoogleHealthConnector::startGoogleHealthPoller() {
  if (!auth_) return;
  // The poller keeps this feature alive: after a bounded shut-down wait a
  // pass stuck in I/O may still end later.
  host_.startPoller(1h, [self = shared_from_this()](const Context& ctx) { self->pollPass(ctx); });
}

void GoogleHealthConnector::pollPass(const Context& ctx) {
  // auth_ needs no null check here, because startGoogleHealthPoller starts no poller without it.
  if (!auth_->Connected() || files_.VaultPath().empty()) return;
  // Background passes read a week whatever the state says. An error after the context ended is
  // expected at shut-down and is not logged.
  if (auto ok = syncGoogleHealth(ctx, 7); !ok && !ctx.Done()) {
    log().Info("google health: background read failed", "err", ok.error());
  }
}

}  // namespace zz::app
