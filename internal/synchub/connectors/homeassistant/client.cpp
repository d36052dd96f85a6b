// The request routines every Home Assistant operation stands on, and the
// renewal of a browser sign-in's access token.
#include <fmt/format.h>

#include "base/text.h"
#include "internal/synchub/appliances/json_read.h"
#include "internal/synchub/connectors/homeassistant/homeassistant.h"

namespace zz::synchub::connectors::homeassistant {

namespace {

// Whole seconds since the epoch, the unit in which ExpiresAt is stored and compared; the fraction
// is cut off.
long long unixSeconds(base::SysTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

// The first three fields are written even when empty; the others are left out when empty or zero,
// so a record with a pasted token carries no renewal fields.
void to_json(Json& j, const Credentials& c) {
  j = Json{{"baseUrl", c.BaseURL}, {"accessToken", c.AccessToken}, {"allowHomeHubLan", c.AllowHomeHubLAN}};
  if (!c.LocationName.empty()) j["locationName"] = c.LocationName;
  if (!c.Version.empty()) j["version"] = c.Version;
  if (!c.RefreshToken.empty()) j["refreshToken"] = c.RefreshToken;
  if (!c.ClientID.empty()) j["clientId"] = c.ClientID;
  if (c.ExpiresAt != 0) j["expiresAt"] = c.ExpiresAt;
}

// The key names have to match those to_json writes, or a stored record loses the field when it is
// read back.
void readRecord(jsonio::Reader& r, Credentials& c) {
  r.Str("baseUrl", c.BaseURL);
  r.Str("accessToken", c.AccessToken);
  r.Bool("allowHomeHubLan", c.AllowHomeHubLAN);
  r.Str("locationName", c.LocationName);
  r.Str("version", c.Version);
  r.Str("refreshToken", c.RefreshToken);
  r.Str("clientId", c.ClientID);
  r.Int64("expiresAt", c.ExpiresAt);
}

Service::Service() : Service(Options{}) {}

// Store and client builder fall back to the keyring and BuildHTTPClient when not given. The clock
// may stay empty, because now() then reads the system clock.
Service::Service(Options o)
    : store_(o.store ? std::move(o.store) : std::make_shared<KeyringCredentialStore>()),
      clientBuild_(o.clientBuild ? std::move(o.clientBuild) : ClientBuilder(BuildHTTPClient)),
      clock_(std::move(o.clock)),
      signInTimeout_(o.signInTimeout) {}

base::SysTime Service::now() const { return clock_ ? clock_() : std::chrono::system_clock::now(); }

// Turns a lifetime into an absolute time: at 1000, a lifetime of 1800 gives 2800. Zero or a
// negative number uses the default lifetime instead of yielding a token that has already expired.
long long Service::expiry(long long lifetimeSeconds) const {
  return unixSeconds(now()) + (lifetimeSeconds > 0 ? lifetimeSeconds : kDefaultLifetime.count());
}

namespace {

// Sends one request with a new client for the record; transport failures
// come back as the user may see them.
Result<platform::HttpResponse> send(const Context& ctx, const ClientBuilder& build, const Credentials& c,
                                    platform::HttpRequest req) {
  auto client = TRY(build(c.BaseURL, c.AllowHomeHubLAN));
  req.maxResponseBytes = netguard::kMaxResponseBytes;
  req.maxErrorBodyBytes = 4096;  // an error's body is never read
  auto resp = client->Do(ctx, req);
  if (!resp) {
    // Either layer's size limit ends up as the netguard error, so callers need to test for one
    // kind only.
    if (resp.error().Is(netguard::ErrResponseTooLarge)) return resp.error();
    if (resp.error().Is(platform::ErrResponseTooLarge)) return Error(netguard::ErrResponseTooLarge);
    return curateClientErr(resp.error()).Wrap("home assistant request failed");
  }
  return resp;
}

}  // namespace

// A null body sends neither content nor Content-Type, and a null decode leaves a successful
// reply's body unread.
Result<> Service::doJSONOnce(const Context& ctx, const std::string& method, const std::string& path, const Json* body,
                             const Credentials& c, const appliances::BodyDecoder* decode) {
  platform::HttpRequest req;
  req.method = method;
  // Slashes at the end of the base URL are cut, so path must bring its own leading one.
  req.url = appliances::TrimTrailingSlashes(c.BaseURL) + path;
  if (body) {
    try {
      // The strict handler throws on text that is not valid UTF-8; the catch turns that into an
      // error result.
      req.body = body->dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
      return Error(e.what());
    }
    req.headers.emplace_back("Content-Type", "application/json");
  }
  req.headers.emplace_back("Authorization", "Bearer " + c.AccessToken);
  req.headers.emplace_back("Accept", "application/json");
  const auto resp = TRY(send(ctx, clientBuild_, c, std::move(req)));
  if (resp.status == 401 || resp.status == 403) {
    // The error must still answer to ErrAuthentication, since doJSON decides by it whether to
    // renew and send again.
    return Error(ErrAuthentication).WrapAs(fmt::format("{} (HTTP {})", ErrAuthentication.text, resp.status));
  }
  if (resp.status < 200 || resp.status > 299) return Errorf("home assistant returned HTTP {}", resp.status);
  if (decode && !(*decode)(resp.body)) return Error("invalid JSON response from Home Assistant");
  return {};
}

Result<std::string> Service::postForm(const Context& ctx, const base::FormValues& form, const Credentials& c) {
  platform::HttpRequest req;
  req.method = "POST";
  req.url = appliances::TrimTrailingSlashes(c.BaseURL) + "/auth/token";
  req.body = base::EncodeForm(form);
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  auto resp = TRY(send(ctx, clientBuild_, c, std::move(req)));
  // 400 counts as a refusal here because an OAuth token endpoint answers a rejected grant with it.
  if (resp.status == 400 || resp.status == 401 || resp.status == 403) {
    return Errorf("home assistant refused the sign-in (HTTP {}); sign in again", resp.status);
  }
  if (resp.status < 200 || resp.status > 299) return Errorf("home assistant returned HTTP {}", resp.status);
  return std::move(resp.body);
}

Result<tokenResponse> Service::postToken(const Context& ctx, const base::FormValues& form, const Credentials& c) {
  const std::string body = TRY(postForm(ctx, form, c));
  tokenResponse t;
  auto ok = appliances::DecodeJSON(body, "token response", [&](jsonio::Reader& r) {
    r.Str("access_token", t.access_token);
    r.Str("refresh_token", t.refresh_token);
    r.Int64("expires_in", t.expires_in);
    r.Str("token_type", t.token_type);
  });
  // A reply without an access token is an error even if it decodes, which keeps fresh from saving
  // an empty token over a working record.
  if (!ok || t.access_token.empty()) return Error("unexpected token response from Home Assistant");
  return t;
}

Result<Credentials> Service::fresh(const Context& ctx, bool force, const Credentials& c) {
  if (c.RefreshToken.empty()) return c;  // a pasted token is never renewed
  // A token must outlast now by more than the margin. An ExpiresAt of 0 therefore never passes,
  // and such a record is renewed.
  auto validAt = [this](const Credentials& x) { return unixSeconds(now()) + kRenewMargin.count() < x.ExpiresAt; };
  if (!force && validAt(c)) return c;
  // Taken only once a renewal seems due, so calls with a valid token do not wait. It is held until
  // the new record is saved.
  auto held = TRY(refreshMu_.Lock(ctx));
  // A task that waited here finds the record the one before it stored.
  if (auto stored = store_->Load();
      stored && stored->RefreshToken == c.RefreshToken && stored->AccessToken != c.AccessToken && validAt(*stored)) {
    // The same refresh token means the same sign-in, and a different access token means someone
    // has renewed it since. The second test matters when forced: the refused token may still look
    // valid by its time.
    return *stored;
  }
  auto tok = postToken(
      ctx, {{"grant_type", {"refresh_token"}}, {"refresh_token", {c.RefreshToken}}, {"client_id", {c.ClientID}}}, c);
  if (!tok) return tok.error().Wrap("renew the Home Assistant sign-in");
  // Starts from the old record, so refresh token, client id and the other fields carry over.
  Credentials out = c;
  out.AccessToken = tok->access_token;
  out.ExpiresAt = expiry(tok->expires_in);
  // If saving fails the call fails too, and the new token is not returned.
  TRY(store_->Save(out));
  return out;
}

Result<> Service::doJSON(const Context& ctx, const std::string& method, const std::string& path, const Json* body,
                         const Credentials& c, const appliances::BodyDecoder* decode) {
  Credentials cur = TRY(fresh(ctx, false, c));
  auto r = doJSONOnce(ctx, method, path, body, cur, decode);
  // One renewal and one repeat at most; a second refusal goes back to the caller. A pasted token
  // has nothing to renew with, so its refusal is returned directly.
  if (!r && r.error().Is(ErrAuthentication) && !cur.RefreshToken.empty()) {
    // Passes cur, not c. Had the first call renewed A to B and B been refused, passing c would
    // make the stored B look newer than A, and B would be sent again.
    cur = TRY(fresh(ctx, true, cur));
    return doJSONOnce(ctx, method, path, body, cur, decode);
  }
  return r;
}

}  // namespace zz::synchub::connectors::homeassistant
