/*
 * Sends a fixed set of named events to a collector over HTTP and keeps the on/off switch and a
 * random client id in a small JSON file. The file is read again for each status query, switch and
 * send, so the service holds no copy of that state. A send checks the event name, filters the
 * parameters, tests the switch and credentials under the mutex, and makes the request after
 * releasing it. Options run inside NewService before the service is handed out, so the setters
 * they call need no lock.
 */
#include "internal/analytics/analytics.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/randhex/randhex.h"

namespace zz::analytics {

namespace {

constexpr const char* kDefaultCollectURL = "https://www.google-analytics.com/mp/collect";
// A name outside this list makes Track fail, whereas a parameter outside the next list is dropped
// without an error.
const char* const kAllowedEvents[] = {"welcome_tour_start",    "welcome_tour_skip",  "welcome_tour_complete",
                                      "first_cloud_connected", "first_note_created", "feature_used"};
const char* const kAllowedParams[] = {"provider", "surface", "step_index"};

// An unset variable and a blank one both come back empty, which configured() counts as missing.
std::string trimmedEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(base::TrimSpace(v)) : std::string();
}

bool allowedEvent(std::string_view n) {
  for (const char* e : kAllowedEvents) {
    if (n == e) return true;
  }
  return false;
}

bool allowedParam(std::string_view n) {
  for (const char* p : kAllowedParams) {
    if (n == p) return true;
  }
  return false;
}

// Percent-encoding for a query component.
std::string queryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string o;
  // The bytes must be unsigned: as a negative char, 0xC3 would index before the start of the hex
  // table. "é" (C3 A9) becomes "%C3%A9".
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      o.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      o.push_back('+');
    } else {
      o.push_back('%');
      o.push_back(hex[c >> 4]);
      o.push_back(hex[c & 15]);
    }
  }
  return o;
}

}  // namespace

void to_json(Json& j, const Status& s) { j = Json{{"enabled", s.enabled}, {"configured", s.configured}}; }

std::shared_ptr<Service> Service::NewService(const std::filesystem::path& configDir,
                                             const std::vector<Option>& options) {
  auto s = std::make_shared<Service>();
  s->configPath_ = configDir / "analytics.json";
  s->measurementID_ = trimmedEnv("ZARIVA_GA4_MEASUREMENT_ID");
  s->apiSecret_ = trimmedEnv("ZARIVA_GA4_API_SECRET");
  s->collectURL_ = kDefaultCollectURL;
  s->http_ = platform::NewHttpClient();
  // Options run last, so they override the environment's credentials and the default endpoint and
  // client.
  for (const auto& o : options) o(*s);
  return s;
}

constexpr std::size_t kStateReadCap = std::size_t{1} << 20;

// Each failure returns the defaults, off and without an id, so an unreadable or damaged file reads
// as opted out.
Service::Persisted Service::load() {
  Persisted p;
  // A pipe, a device or an oversized file in its place reads as no state.
  auto text = base::readWholeFile(configPath_, kStateReadCap);
  if (!text) return p;
  auto j = ParseJson(*text);
  if (!j || !j->is_object()) return p;
  auto e = j->find("enabled");
  auto c = j->find("clientId");
  // Both types are checked before either value is taken. A file with "enabled": true but a number
  // as "clientId" therefore reads as off, not as half loaded.
  if (e != j->end() && !e->is_boolean()) return p;
  if (c != j->end() && !c->is_string()) return p;
  if (e != j->end()) p.enabled = e->get<bool>();
  if (c != j->end()) p.clientId = c->get<std::string>();
  return p;
}

Result<> Service::save(const Persisted& p) {
  std::error_code ec;
  std::filesystem::create_directories(configPath_.parent_path(), ec);
  if (ec) return Error(ec.message()).WrapAs("create analytics config dir: " + ec.message());
  Json j{{"enabled", p.enabled}};
  // After an opt-out the id is empty and its key is left out, so nothing of the old id stays in
  // the file.
  if (!p.clientId.empty()) j["clientId"] = p.clientId;
  auto w = base::atomicWriteFile(configPath_, DumpJson(j, 2), 0600);
  if (!w) return w.error().Wrap("commit analytics config");
  return {};
}

Status Service::GetStatus() {
  std::lock_guard<std::mutex> lk(mu_);
  return Status{load().enabled, configured()};
}

Result<Status> Service::SetEnabled(bool enabled) {
  std::lock_guard<std::mutex> lk(mu_);
  Persisted p = load();
  if (enabled) {
    // Enabling twice keeps the id. Disabling erases it, so a later opt-in gets a new one that
    // cannot be linked to the old.
    if (p.clientId.empty()) {
      auto id = randhex::UUIDv4();
      if (!id) return id.error().Wrap("generate analytics client id");
      p.clientId = *id;
    }
  } else {
    p.clientId.clear();
  }
  p.enabled = enabled;
  // A failed save returns here, so the caller never gets a status that was not stored.
  TRY(save(p));
  return Status{enabled, configured()};
}

std::optional<Params> SanitizeParams(const Params& params) {
  if (params.empty()) return std::nullopt;
  Params out;
  for (const auto& [k, v] : params) {
    if (!allowedParam(k)) continue;
    auto t = base::TrimSpace(v);
    // The length is measured in bytes after trimming, so blanks around a 48-byte value do not
    // count against it.
    if (t.empty() || t.size() > 48) continue;
    if (t.find_first_of("@/\\?") != std::string_view::npos) continue;
    out.emplace(k, std::string(t));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Result<bool> Service::Track(const Context& ctx, const std::string& rawName, const Params& params) {
  std::string name(base::TrimSpace(rawName));
  // The name is checked before the switch, so an unknown event is an error even while analytics is
  // off.
  if (!allowedEvent(name)) {
    return Errorf("analytics event is not in the ADR 013 allowlist: {}", Quote(name));
  }
  auto clean = SanitizeParams(params);

  std::string clientId, endpoint, mid, secret;
  std::shared_ptr<platform::HttpClient> http;
  {
    std::lock_guard<std::mutex> lk(mu_);
    Persisted p = load();
    if (!p.enabled || !configured()) return false;
    // A file can say enabled and hold no id. The new id is saved before the send, so that later
    // events carry the same one.
    if (p.clientId.empty()) {
      auto id = randhex::UUIDv4();
      if (!id) return id.error().Wrap("generate analytics client id");
      p.clientId = *id;
      p.enabled = true;
      TRY(save(p));
    }
    // The request works on these copies without mu_; holding it for a send of up to five seconds
    // would block GetStatus and SetEnabled.
    clientId = p.clientId;
    endpoint = collectURL_;
    mid = measurementID_;
    secret = apiSecret_;
    http = http_;
  }

  // Replace any measurement_id/api_secret already in the endpoint's query
  // and write the keys in sorted order.
  auto q = endpoint.find('?');
  // Without a '?' q is npos, and substr returns the whole endpoint.
  std::string base = endpoint.substr(0, q);
  std::map<std::string, std::string> query;
  if (q != std::string::npos) {
    std::string_view rest(endpoint);
    rest.remove_prefix(q + 1);
    while (!rest.empty()) {
      auto amp = rest.find('&');
      auto pair = rest.substr(0, amp);
      auto eq = pair.find('=');
      // "api_secret=old&x=1" gives api_secret "old" and x "1". A piece without '=' gets an empty
      // value, and the last of repeated keys wins. Values are kept in the encoded form they
      // already have; only the two credentials are escaped below.
      query[std::string(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  query["measurement_id"] = queryEscape(mid);
  query["api_secret"] = queryEscape(secret);
  std::string url = base + "?";
  bool first = true;
  for (const auto& [k, v] : query) {
    if (!first) url += "&";
    first = false;
    url += k + "=" + v;
  }

  Json ev{{"name", name}};
  // The key is left out when no parameter survived the filter.
  if (clean) ev["params"] = *clean;
  Json body{{"client_id", clientId}, {"events", Json::array({ev})}};

  platform::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = DumpJson(body);
  req.timeout = std::chrono::seconds(5);
  req.maxRedirects = 0;
  req.onData = [](std::string_view) -> Result<> { return {}; };  // read to the end, keep nothing
  auto [sub, cancel] = Context::WithTimeout(ctx, std::chrono::seconds(5));
  auto resp = http->Do(sub, req);
  cancel();
  if (!resp) {
    // The error text would carry the URL, whose query holds the secret.
    applog::Warn("analytics measurement protocol request failed", "event", name);
    return Error("send analytics event: network request failed");
  }
  if (resp->status >= 200 && resp->status <= 299) return true;
  // Only the event name and the status are logged, because the URL holds the secret.
  applog::Warn("analytics measurement protocol non-2xx status", "event", name, "status", resp->status);
  return Errorf("analytics endpoint returned HTTP {}", resp->status);
}

}  // namespace zz::analytics
