/*
 * Reads and writes connector credentials as JSON text in the OS secret store, and performs the
 * authenticated GET that appliance connectors share. Loading goes from keyringRead through
 * DecodeJSON to the record's own reader, with a decoding failure labelled by unmarshalError;
 * saving serializes in keyringWrite before the store is touched. DoBearerGet builds the request,
 * sorts failures into short labelled errors and hands only a 2xx body to the caller's decoder. The
 * state kept between calls is a JSON parser per thread and one compiled identifier pattern.
 */
#include "internal/synchub/appliances/appliances.h"

#include <re2/re2.h>

#include "base/url.h"
#include "internal/synchub/appliances/json_read.h"
#include "internal/synchub/netguard/guard.h"

namespace zz::synchub::appliances {

void to_json(Json& j, const ConsumableAlert& a) {
  j = Json{{"provider", a.Provider},
           {"deviceId", a.DeviceID},
           {"deviceName", a.DeviceName},
           {"itemTitle", a.ItemTitle},
           {"category", a.Category},
           {"low", a.Low},
           {"observedAt", base::FormatRFC3339(a.ObservedAt, false, base::Fraction::kNanosTrimmed)}};
}

std::string KeyringService(std::string_view connectorID) {
  return "zariva-zedizedu-synchub-" + std::string(connectorID);
}

Result<> DecodeJSON(std::string_view text, const char* what, const std::function<void(jsonio::Reader&)>& read) {
  // Each thread reuses its own parser, so concurrent calls share none. A `read` callback that
  // called DecodeJSON again would run this same parser while its own root is still being read.
  thread_local jsonio::Parser parser;
  auto root = parser.Parse(text);
  if (!root) return root.error();
  return jsonio::Decode([&] {
    jsonio::Reader r(*root, what);
    read(r);
  });
}

// Keeps an absent member apart from a present zero: no key gives nullopt, while a value of 0 gives
// an optional holding 0.
std::optional<int> OptInt(jsonio::Reader& r, std::string_view key) {
  if (!r.Member(key)) return std::nullopt;
  int v = 0;
  r.Int(key, v);
  return v;
}

std::optional<double> OptNum(jsonio::Reader& r, std::string_view key) {
  if (!r.Member(key)) return std::nullopt;
  double v = 0;
  r.Num(key, v);
  return v;
}

// An absent member is no error: `read` is simply not called, and whatever it would have filled
// keeps its earlier value.
void WithObject(jsonio::Reader& r, std::string_view key, const char* what,
                const std::function<void(jsonio::Reader&)>& read) {
  if (auto v = r.Member(key)) {
    jsonio::Reader inner(*v, what);
    read(inner);
  }
}

void EachObject(jsonio::Reader& r, std::string_view key, const char* what,
                const std::function<void(jsonio::Reader&)>& read) {
  auto v = r.Member(key);
  if (!v) return;
  auto list = v->AsArray();
  // Fail has to leave this function by throwing, because the loop below dereferences `list`
  // without another check.
  if (!list) r.Fail(key, "expected a list");
  for (jsonio::Value e : *list) {
    jsonio::Reader inner(e, what);
    read(inner);
  }
}

namespace detail {

Result<std::string> keyringRead(platform::SecretStore& store, const std::string& service, const std::string& account,
                                const Sentinel& notConnected) {
  auto text = store.Read(service, account);
  // Swapping the store's own error for the connector's sentinel lets callers tell "not connected"
  // from a store that failed.
  if (!text && text.error().Is(platform::ErrSecretNotFound)) return Error(notConnected);
  return text;
}

Result<> keyringWrite(platform::SecretStore& store, const std::string& service, const std::string& account,
                      std::string_view label, const Json& record) {
  std::string text;
  try {
    // Strict: a token that is not UTF-8 is refused rather than stored altered.
    text = record.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return Error(e.what()).Wrap(fmt::format("marshal {} credentials", label));
  }
  return store.Write(service, account, text);
}

Error unmarshalError(std::string_view label, const Error& cause) {
  return cause.Wrap(fmt::format("unmarshal {} credentials", label));
}

}  // namespace detail

Result<> KeyringDelete(platform::SecretStore& store, const std::string& service, const std::string& account) {
  auto ok = store.Delete(service, account);
  if (!ok && ok.error().Is(platform::ErrSecretNotFound)) return {};
  return ok;
}

std::string TrimTrailingSlashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

std::shared_ptr<platform::HttpClient> defaultCloudHTTPClient() { return netguard::NewPublicHTTPSClient(); }

// Trimming runs after the replacement, so a trailing newline disappears entirely. Inside the text
// "\r\n" turns into two spaces, one for each character.
std::string SanitizeLabel(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return std::string(base::TrimSpace(out));
}

Result<> DoBearerGet(const Context& ctx, platform::HttpClient& client, const BodyDecoder& decode,
                     const std::string& url, const std::string& accessToken, std::string_view accept,
                     std::string_view label, const std::map<std::string, std::string>& extraHeaders) {
  // Parsed only as a check: a malformed URL returns here, before any request is made.
  TRY(base::ParseURL(url));
  platform::HttpRequest req;
  req.url = url;
  auto set = [&](std::string name, std::string value) {
    // Header names are compared without regard to case, so setting "accept" removes an earlier
    // "Accept" instead of sending both.
    std::erase_if(req.headers, [&](const auto& h) { return base::EqualFold(h.first, name); });
    req.headers.emplace_back(std::move(name), std::move(value));
  };
  set("Authorization", "Bearer " + accessToken);
  set("Accept", accept.empty() ? std::string("application/json") : std::string(accept));
  // Applied last, so an extra header replaces even the Authorization or Accept set above.
  for (const auto& [name, value] : extraHeaders) set(name, value);
  req.maxResponseBytes = netguard::kMaxResponseBytes;
  req.maxErrorBodyBytes = 4096;  // an error's body is never read

  const std::string lower = base::AsciiLower(label);
  auto resp = client.Do(ctx, req);
  if (!resp) {
    if (resp.error().Is(netguard::ErrResponseTooLarge)) return resp.error();
    // Both size-limit errors end as the guard's sentinel, leaving callers a single one to test
    // for.
    if (resp.error().Is(platform::ErrResponseTooLarge)) return Error(netguard::ErrResponseTooLarge);
    // The cause may quote the request; the label says enough.
    return Errorf("{} request failed", lower);
  }
  if (resp->status == 401 || resp->status == 403) {
    return Errorf("{} authentication rejected (HTTP {})", lower, resp->status);
  }
  if (resp->status < 200 || resp->status > 299) return Errorf("{} returned HTTP {}", lower, resp->status);
  // The decoder's own error is dropped; callers see only the label.
  if (!decode(resp->body)) return Errorf("invalid JSON response from {}", label);
  return {};
}

const re2::RE2& DeviceIDPattern() {
  static const re2::RE2 re("^[A-Za-z0-9_-]{1,128}$");
  return re;
}

bool MatchesID(const re2::RE2& pattern, std::string_view id) { return re2::RE2::FullMatch(id, pattern); }

}  // namespace zz::synchub::appliances
