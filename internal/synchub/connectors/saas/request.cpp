#include "internal/synchub/connectors/saas/request.h"

#include <re2/re2.h>

#include <charconv>

#include "base/text.h"
#include "base/url.h"

namespace zz::synchub::connectors::saas {

namespace {

// Sets a header, replacing one of the same name (any letter case).
void setHeader(platform::Headers& hs, const std::string& name, const std::string& value) {
  for (auto& h : hs) {
    if (base::EqualFold(h.first, name)) {
      h.second = value;
      return;
    }
  }
  hs.emplace_back(name, value);
}

// Seconds of a Retry-After that names a wait of one second to one day.
std::optional<long long> retryAfterSeconds(std::string_view header) {
  std::string_view t = base::TrimSpace(header);
  long long n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  if (n < 1 || n > 86400) return std::nullopt;
  return n;
}

}  // namespace

bool validID(std::string_view id) {
  static const RE2 idPattern("^[A-Za-z0-9_.:=-]{1,128}$");
  return RE2::FullMatch(id, idPattern);
}

Result<platform::HttpRequest> buildJSONRequest(const jsonRequestSpec& spec) {
  auto u = base::ParseURL(spec.url);
  if (!u || u->host.empty() || u->user) return Error::Because(ErrInvalidInput, "invalid connector endpoint");
  platform::HttpRequest req;
  req.method = spec.method;
  req.url = spec.url;
  if (spec.body) req.body = DumpJson(*spec.body);
  setHeader(req.headers, "Authorization", "Bearer " + spec.token);
  setHeader(req.headers, "Accept", "application/json");
  if (spec.body) setHeader(req.headers, "Content-Type", "application/json");
  for (const auto& [name, value] : spec.headers) setHeader(req.headers, name, value);
  return req;
}

Result<> checkHTTPStatus(const Provider& provider, const platform::HttpResponse& resp) {
  const int s = resp.status;
  if (s >= 200 && s <= 299) return {};
  Error e("");
  if (s == 401 || s == 403) {
    e = Errorf("{} authentication rejected (HTTP {})", provider, s);
  } else if (s == 429) {
    auto wait = retryAfterSeconds(resp.Header("Retry-After"));
    e = wait ? Errorf(ErrRateLimited, "{} returned HTTP 429 (retry after {}s)", provider, *wait)
             : Errorf(ErrRateLimited, "{} returned HTTP 429", provider);
  } else {
    e = Errorf("{} returned HTTP {}", provider, s);
  }
  return e.WithDetail(platform::HttpStatus{s});
}

Result<JSONAnswer> doJSONSpec(const Context& ctx, platform::HttpClient& client, const jsonRequestSpec& spec,
                              const Decoder& target) {
  platform::HttpRequest req = TRY(buildJSONRequest(spec));
  auto resp = client.Do(ctx, req);
  if (!resp) {
    // The client holds bodies to the guard's cap; a longer one is a read
    // failure, not a failed request.
    if (resp.error().Is(platform::ErrResponseTooLarge)) {
      return resp.error().Wrap(fmt::format("{} response read error", spec.provider));
    }
    // The cause may quote the address; the provider's name is enough.
    return Errorf("{} request failed", spec.provider);
  }
  JSONAnswer answer{resp->Header("ETag"), false};
  if (resp->status == 304) {
    answer.notModified = true;
    return answer;
  }
  TRY(checkHTTPStatus(spec.provider, *resp));
  if (target) {
    jsonio::Parser parser;
    auto root = parser.Parse(resp->body);
    if (!root || !jsonio::Decode([&] { target(*root); })) {
      return Errorf("invalid JSON response from {}", spec.provider);
    }
  }
  return answer;
}

Result<JSONAnswer> doGetJSON(const Context& ctx, const Peer& peer, const std::string& token, std::string url,
                             platform::Headers headers, const Decoder& target) {
  jsonRequestSpec spec{peer.provider, token, "GET", std::move(url), std::nullopt, std::move(headers)};
  return doJSONSpec(ctx, peer.client, spec, target);
}

Result<JSONAnswer> doPostJSON(const Context& ctx, const Peer& peer, const std::string& token, std::string url,
                              Json body, platform::Headers headers, const Decoder& target) {
  jsonRequestSpec spec{peer.provider, token, "POST", std::move(url), std::move(body), std::move(headers)};
  return doJSONSpec(ctx, peer.client, spec, target);
}

}  // namespace zz::synchub::connectors::saas
