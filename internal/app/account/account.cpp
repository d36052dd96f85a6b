/*
 * Signs the user in and out by e-mail address, keeping accounts both at a gateway reached over
 * HTTP and in a local account store. Each store change is a load, edit and save under the accounts
 * lock, while gateway requests are made with that lock released. Registering or resending a code
 * marks an address as pending; confirming the mailed code makes it the active one, from which
 * later status calls build the signed-in state. A connected Google or Apple sign-in takes
 * precedence over the active address. Gateway replies can also carry a key for the AI settings and
 * a proof of the address, which provisioning uses.
 */
#include "internal/app/account/account.h"

#include "base/text.h"

namespace zz::app {

namespace {

// Returned alike for an unknown address, a wrong local password and a 401 from the gateway, so the
// message does not tell which it was.
const Error kInvalidCredentials("invalid email or password");
const Error kNoAccount("no account found for this email");

// Reads an optional text member without throwing: a non-object, a missing key or a value of
// another type gives "". For example {"fullName": 5} reads as "", which callers treat as not sent.
std::string textOf(const Json& j, const char* key) {
  auto it = j.is_object() ? j.find(key) : j.end();
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Same leniency as textOf: only a real JSON true counts, so "true" as a string or 1 as a number
// reads as false.
bool flagOf(const Json& j, const char* key) {
  auto it = j.is_object() ? j.find(key) : j.end();
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// Signed in by e-mail with this record.
ZarivaAuthState emailState(const persistedAuthStore& s, const persistedAccountRecord& r) {
  ZarivaAuthState st;
  st.authenticated = true;
  st.provider = "email";
  st.email = r.email;
  st.fullName = r.fullName;
  st.emailVerified = true;
  // The choice is kept per account and once for the whole store; either one is enough, so a record
  // with false still reports true when the store's flag is set.
  st.newsletterSubscribed = r.newsletterSubscribed || s.newsletterSubscribed;
  return st;
}

}  // namespace

// Writes all seven keys each time, including empty strings and false, so the reader need not
// handle missing ones.
void to_json(Json& j, const ZarivaAuthState& s) {
  j = Json{{"authenticated", s.authenticated},
           {"provider", s.provider},
           {"email", s.email},
           {"fullName", s.fullName},
           {"emailVerified", s.emailVerified},
           {"newsletterSubscribed", s.newsletterSubscribed},
           {"pendingVerificationEmail", s.pendingVerificationEmail}};
}

ZarivaAccount::ZarivaAccount(Deps d) : d_(std::move(d)) {}

// The injected clock, when there is one, replaces the system's; ZarivaAIProvision passes the
// result on when it builds its request.
SysTime ZarivaAccount::now() const { return d_.now ? d_.now() : SysTime(std::chrono::system_clock::now()); }

// Works out the state afresh on each call. The store is copied out under the lock, which is
// released before the sign-in services and the profile are asked. A store that cannot be loaded
// fails the call even when Google or Apple is connected.
Result<ZarivaAuthState> ZarivaAccount::ZarivaAuthStatus() {
  persistedAuthStore s;
  {
    auto lk = d_.accounts->lock();
    s = TRY(d_.accounts->loadAuthStore());
  }
  // The order sets the precedence: Google, then Apple, then the e-mail account below. Either
  // pointer may be null. With Google connected and an active e-mail address stored, the answer is
  // "google" and the address comes from the profile.
  for (auto [signIn, provider] : {std::pair{d_.google, "google"}, {d_.icloud, "apple"}}) {
    if (!signIn || !signIn->Connected()) continue;
    ZarivaAuthState st;
    st.authenticated = true;
    st.provider = provider;
    st.emailVerified = true;
    std::tie(st.email, st.fullName) = d_.profiles->readProfileEmailAndName();
    st.newsletterSubscribed = s.newsletterSubscribed;
    return st;
  }
  // An active address counts only while its record exists and is verified; otherwise the result
  // carries just the newsletter flag and the address still awaiting its code.
  auto it = s.accounts.find(s.activeEmail);
  if (!s.activeEmail.empty() && it != s.accounts.end() && it->second.emailVerified) return emailState(s, it->second);
  ZarivaAuthState st;
  st.newsletterSubscribed = s.newsletterSubscribed;
  st.pendingVerificationEmail = s.pendingVerificationEmail;
  return st;
}

// Saves the account locally as unverified, then asks the gateway to register it. Input checks and
// hashing come first, so a rejected address or password changes nothing and the lock is not held
// while hashing.
Result<> ZarivaAccount::ZarivaAuthRegisterEmail(std::string rawEmail, std::string password, std::string fullName,
                                                bool newsletter) {
  const std::string email = TRY(normalizeAuthEmail(rawEmail));
  TRY(checkNewPassword(password));
  const std::string name(base::TrimSpace(fullName));
  const std::string hash = TRY(hashPassword(password));
  {
    auto lk = d_.accounts->lock();
    persistedAuthStore s = TRY(d_.accounts->loadAuthStore());
    // Only a verified account blocks registration. An unverified record for the same address is
    // replaced, hash and name included, so an abandoned attempt can be started again.
    if (auto it = s.accounts.find(email); it != s.accounts.end() && it->second.emailVerified) {
      return Error("an account with this email already exists; please sign in instead");
    }
    s.accounts[email] = {email, name, hash, false, newsletter};
    s.pendingVerificationEmail = email;
    if (newsletter) {
      s.newsletterSubscribed = true;
      s.newsletterEmail = email;
    }
    // Saved before the gateway is contacted: if that request fails, the caller gets the error but
    // the pending record stays, and ZarivaAuthResendVerification can carry on from it.
    TRY(d_.accounts->saveAuthStore(s));
  }
  Json payload{{"email", email}, {"password", password}};
  if (!name.empty()) payload["fullName"] = name;
  if (newsletter) payload["newsletterSubscribed"] = true;
  return gatewayRegisterOrStart(payload, email);
}

// Succeeds when the gateway has accepted the registration or, after a 404, the request for a code.
// Other statuses, such as 409 or 500, become an error made from the reply.
Result<> ZarivaAccount::gatewayRegisterOrStart(const Json& payload, const std::string& email) {
  GatewayReply r = TRY(d_.gateway->gatewayEmailPostStatus("/v1/auth/email/register", payload));
  if (r.status == 200) return {};
  // A gateway without registration still mails a code.
  if (r.status == 404) {
    TRY(d_.gateway->gatewayEmailPost("/v1/auth/email/start", Json{{"email", email}}));
    return {};
  }
  return gatewayErrorMessage(r.status, r.body);
}

// The gateway request comes first, so a failure there leaves the store as it was.
Result<> ZarivaAccount::ZarivaAuthResendVerification(std::string rawEmail) {
  const std::string email = TRY(normalizeAuthEmail(rawEmail));
  TRY(d_.gateway->gatewayEmailPost("/v1/auth/email/start", Json{{"email", email}}));
  auto lk = d_.accounts->lock();
  persistedAuthStore s = TRY(d_.accounts->loadAuthStore());
  // Creates a placeholder with no name or hash for an address not known here; without a record,
  // confirmEmailCode would answer kNoAccount to the mailed code.
  if (!s.accounts.count(email)) s.accounts[email] = {email, "", "", false, false};
  s.pendingVerificationEmail = email;
  return d_.accounts->saveAuthStore(s);
}

// Shared end of sign-up and of the local password reset: checks the code with the gateway, then
// marks the record verified and makes it active. The optional change edits the store in the same
// save, so its edits and the verification are stored together or not at all.
Result<persistedAccountRecord> ZarivaAccount::confirmEmailCode(const std::string& email, const std::string& code,
                                                               const RecordChange& change) {
  {
    auto lk = d_.accounts->lock();
    persistedAuthStore s = TRY(d_.accounts->loadAuthStore());
    // Checked first so that a code for an address without a record is not sent to the gateway.
    if (!s.accounts.count(email)) return kNoAccount;
  }
  TRY(gatewayEmailVerify(email, code));
  auto lk = d_.accounts->lock();
  // Loaded afresh because the lock was released during the request and another operation may have
  // saved meanwhile; writing back the earlier copy would undo that, and the record may be gone.
  persistedAuthStore s = TRY(d_.accounts->loadAuthStore());
  auto it = s.accounts.find(email);
  if (it == s.accounts.end()) return kNoAccount;
  it->second.emailVerified = true;
  s.activeEmail = email;
  s.pendingVerificationEmail.clear();
  // Runs after the fields above are set and before the save. The record is a reference into s, so
  // a callback that copies s last gets its own edits too.
  if (change) change(s, it->second);
  TRY(d_.accounts->saveAuthStore(s));
  return it->second;
}

Result<ZarivaAuthState> ZarivaAccount::ZarivaAuthVerifyEmail(std::string rawEmail, std::string rawCode) {
  const std::string email = TRY(normalizeAuthEmail(rawEmail));
  const std::string code = TRY(checkVerificationCode(rawCode));
  // Filled by the callback, since confirmEmailCode returns only the record while emailState needs
  // the store as well. If the save fails, TRY returns before it is used.
  persistedAuthStore after;
  persistedAccountRecord r = TRY(confirmEmailCode(email, code, [&](persistedAuthStore& s, persistedAccountRecord& rec) {
    if (rec.newsletterSubscribed) {
      s.newsletterSubscribed = true;
      s.newsletterEmail = email;
    }
    after = s;
  }));
  // Runs after confirmEmailCode has released the account lock, because loading the profile can
  // take that lock.
  d_.profiles->syncProfileIdentity(email, r.fullName);
  if (r.newsletterSubscribed) (void)dispatchNewsletterSubscription(email, "app-signup", true);
  return emailState(after, r);
}

// Asks the gateway first when one is configured and falls back to the local hash on no answer, a
// 404 or an unreadable 200. A 401 refuses, a 403 means the address still needs its code, and other
// statuses, such as 500, are returned as errors.
Result<ZarivaAuthState> ZarivaAccount::ZarivaAuthLoginEmail(std::string rawEmail, std::string password) {
  const std::string email = TRY(normalizeAuthEmail(rawEmail));
  if (password.empty()) return Error("password is required");

  if (!d_.gateway->url().empty()) {
    auto r = d_.gateway->gatewayEmailPostStatus("/v1/auth/email/login", Json{{"email", email}, {"password", password}});
    // No answer, or an unreadable one, leaves the decision to the local record.
    if (r) {
      if (r->status == 200) {
        auto reply = ParseJson(r->body);
        if (reply && reply->is_object()) return persistGatewayAuthenticatedEmail(email, password, *reply);
      } else if (r->status == 401) {
        // The gateway knows the account and refused this password: a local
        // hash of an older password must not sign in.
        return kInvalidCredentials;
      } else if (r->status == 403) {
        {
          auto lk = d_.accounts->lock();
          // Remembering the pending address is best effort: a store that cannot be loaded or saved
          // does not change the answer, which still names the address to verify.
          if (auto s = d_.accounts->loadAuthStore()) {
            if (!s->accounts.count(email)) s->accounts[email] = {email, "", "", false, false};
            s->pendingVerificationEmail = email;
            (void)d_.accounts->saveAuthStore(*s);
          }
        }
        ZarivaAuthState st;
        st.email = email;
        st.pendingVerificationEmail = email;
        return st;
      } else if (r->status != 404) {
        return gatewayErrorMessage(r->status, r->body);
      }
    }
  }

  persistedAuthStore s;
  persistedAccountRecord rec;
  {
    auto lk = d_.accounts->lock();
    s = TRY(d_.accounts->loadAuthStore());
    auto it = s.accounts.find(email);
    if (it == s.accounts.end() || !passwordMatches(it->second.passwordHash, password)) return kInvalidCredentials;
    rec = it->second;
    // The password was right but the address is unproven: it becomes pending and activeEmail is
    // left alone. That save may fail quietly, whereas a verified sign-in must be saved to succeed,
    // since later status calls read it from the store.
    if (!rec.emailVerified) {
      s.pendingVerificationEmail = email;
      (void)d_.accounts->saveAuthStore(s);
    } else {
      s.activeEmail = email;
      s.pendingVerificationEmail.clear();
      TRY(d_.accounts->saveAuthStore(s));
    }
  }
  // Done outside the lock because it contacts the gateway; a failed request for a new code still
  // returns the pending state.
  if (!rec.emailVerified) {
    (void)d_.gateway->gatewayEmailPostStatus("/v1/auth/email/start", Json{{"email", email}});
    ZarivaAuthState st;
    st.email = rec.email;
    st.fullName = rec.fullName;
    st.newsletterSubscribed = rec.newsletterSubscribed || s.newsletterSubscribed;
    st.pendingVerificationEmail = email;
    return st;
  }
  d_.profiles->syncProfileIdentity(rec.email, rec.fullName);
  return emailState(s, rec);
}

// Adopts an account the gateway has just accepted, for both login and password reset. The
// password's hash is stored too, so the same password works later when the gateway does not
// answer.
Result<ZarivaAuthState> ZarivaAccount::persistGatewayAuthenticatedEmail(const std::string& email,
                                                                        const std::string& password,
                                                                        const Json& reply) {
  const std::string hash = TRY(hashPassword(password));
  persistedAuthStore s;
  persistedAccountRecord rec;
  {
    auto lk = d_.accounts->lock();
    s = TRY(d_.accounts->loadAuthStore());
    auto it = s.accounts.find(email);
    // A copy, empty for an address new to this store; it supplies the name and newsletter choice
    // when the reply leaves them out.
    const persistedAccountRecord existing = it == s.accounts.end() ? persistedAccountRecord{} : it->second;
    std::string name = textOf(reply, "fullName");
    if (name.empty()) name = existing.fullName;
    // The reply can switch the newsletter on but not off: reply false, record true gives true.
    // Only ZarivaNewsletterSetSubscribed clears the choice.
    const bool newsletter =
        flagOf(reply, "newsletterSubscribed") || existing.newsletterSubscribed || s.newsletterSubscribed;
    rec = {email, name, hash, true, newsletter};
    s.accounts[email] = rec;
    s.activeEmail = email;
    s.pendingVerificationEmail.clear();
    if (newsletter) {
      s.newsletterSubscribed = true;
      s.newsletterEmail = email;
    }
    TRY(d_.accounts->saveAuthStore(s));
  }
  if (std::string key = textOf(reply, "zarivaApiKey"); !key.empty()) {
    (void)applyZarivaGatewayToken(*d_.settings, d_.gateway->url(), key);
  }
  // Merges the gateway's profile only when a local one can be read; otherwise sign-in goes on
  // without it.
  if (auto local = d_.profiles->readLocalProfile()) {
    gatewayProfileWire remote{
        email, "", rec.fullName, textOf(reply, "jobTitle"), textOf(reply, "company"), textOf(reply, "avatar")};
    d_.profiles->mergeRemoteProfile(*local, remote);
  }
  return emailState(s, rec);
}

// Lets the gateway change the password when it can. On a 404 it checks the code through
// confirmEmailCode instead, which needs an existing local record, and stores the new hash there.
Result<ZarivaAuthState> ZarivaAccount::ZarivaAuthResetPassword(std::string rawEmail, std::string rawCode,
                                                               std::string newPassword) {
  const std::string email = TRY(normalizeAuthEmail(rawEmail));
  TRY(checkNewPassword(newPassword));
  const std::string code = TRY(checkVerificationCode(rawCode));
  GatewayReply r = TRY(d_.gateway->gatewayEmailPostStatus(
      "/v1/auth/email/reset-password", Json{{"email", email}, {"code", code}, {"newPassword", newPassword}}));
  if (r.status == 200) {
    auto reply = ParseJson(r.body);
    // A 200 already means the password was changed, so an unreadable body is replaced by an empty
    // object and the name and choices come from the local record.
    return persistGatewayAuthenticatedEmail(email, newPassword, reply && reply->is_object() ? *reply : Json::object());
  }
  if (r.status != 404) return gatewayErrorMessage(r.status, r.body);
  // The gateway has no reset: the code proves the address, the new hash is
  // kept here.
  const std::string hash = TRY(hashPassword(newPassword));
  persistedAuthStore after;
  persistedAccountRecord rec = TRY(confirmEmailCode(email, code, [&](persistedAuthStore& s, persistedAccountRecord& c) {
    c.passwordHash = hash;
    after = s;
  }));
  d_.profiles->syncProfileIdentity(rec.email, rec.fullName);
  return emailState(after, rec);
}

// Signs out of whatever ZarivaAuthStatus could report. Account records and their hashes are kept,
// so the user can sign in again with the local record.
Result<> ZarivaAccount::ZarivaAuthLogout() {
  {
    auto lk = d_.accounts->lock();
    persistedAuthStore s = TRY(d_.accounts->loadAuthStore());
    s.activeEmail.clear();
    s.pendingVerificationEmail.clear();
    TRY(d_.accounts->saveAuthStore(s));
  }
  const Context ctx = d_.gateway->context();
  if (d_.google && d_.google->Connected()) {
    // Cleared before disconnecting, so the cache is emptied even when Disconnect then fails.
    if (d_.dashboardRemoteCache) d_.dashboardRemoteCache->clear();
    TRY(d_.google->Disconnect(ctx));
  }
  if (d_.icloud && d_.icloud->Connected()) TRY(d_.icloud->Disconnect(ctx));
  return {};
}

// Saves the choice before telling the gateway. The address needs no account here; a matching
// record gets the flag too.
Result<> ZarivaAccount::ZarivaNewsletterSubscribe(std::string rawEmail, std::string rawSource) {
  const std::string email = TRY(normalizeAuthEmail(rawEmail));
  std::string source(base::TrimSpace(rawSource));
  if (source.empty()) source = "desktop-app";
  {
    auto lk = d_.accounts->lock();
    persistedAuthStore s = TRY(d_.accounts->loadAuthStore());
    s.newsletterSubscribed = true;
    s.newsletterEmail = email;
    if (auto it = s.accounts.find(email); it != s.accounts.end()) it->second.newsletterSubscribed = true;
    TRY(d_.accounts->saveAuthStore(s));
  }
  return dispatchNewsletterSubscription(email, source, true);
}

Result<> ZarivaAccount::ZarivaNewsletterSetSubscribed(bool subscribed) {
  std::string address;
  {
    auto lk = d_.accounts->lock();
    persistedAuthStore s = TRY(d_.accounts->loadAuthStore());
    // The signed-in address wins over the one last used for the newsletter; the profile's is the
    // last resort.
    address = !s.activeEmail.empty() ? s.activeEmail : s.newsletterEmail;
  }
  // The profile is read without the account lock: loading it can take it.
  if (address.empty()) address = d_.profiles->readProfileEmailAndName().first;
  // An address that does not normalise counts as none: the store's flag is still saved below, but
  // no record is changed and nothing is sent.
  if (!address.empty()) address = normalizeAuthEmail(address).value_or("");
  {
    auto lk = d_.accounts->lock();
    persistedAuthStore s = TRY(d_.accounts->loadAuthStore());
    s.newsletterSubscribed = subscribed;
    if (!address.empty()) {
      s.newsletterEmail = address;
      if (auto it = s.accounts.find(address); it != s.accounts.end()) it->second.newsletterSubscribed = subscribed;
    }
    TRY(d_.accounts->saveAuthStore(s));
  }
  if (address.empty()) return {};
  return dispatchNewsletterSubscription(address, "profile-settings", subscribed);
}

// Returns success whatever the gateway does, and sends nothing when no gateway is configured.
Result<> ZarivaAccount::dispatchNewsletterSubscription(const std::string& email, const std::string& source,
                                                       bool subscribed) {
  const std::string url = d_.gateway->url();
  if (url.empty()) return {};
  platform::HttpRequest req;
  req.method = "POST";
  req.url = url + "/v1/newsletter/subscribe";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = DumpJson(Json{{"email", email}, {"source", source}, {"subscribed", subscribed}});
  req.maxResponseBytes = 4096;
  // Unreachable, refused or answering at length: the choice is kept here.
  (void)d_.gateway->Do(d_.gateway->context(), std::move(req));
  return {};
}

// Gives an address only when e-mail is the sign-in in effect: with Google or Apple connected, or
// when the status cannot be read, it returns nothing.
std::optional<std::string> ZarivaAccount::signedInZarivaEmail() {
  auto st = ZarivaAuthStatus();
  if (!st || !st->authenticated || st->provider != "email" || st->email.empty()) return std::nullopt;
  return st->email;
}

// Exchanges a mailed code for a dated proof of the address and keeps it for ZarivaAIProvision. It
// does not touch the account store; confirmEmailCode does that afterwards.
Result<> ZarivaAccount::gatewayEmailVerify(const std::string& email, const std::string& code) {
  const std::string body =
      TRY(d_.gateway->gatewayEmailPost("/v1/auth/email/verify", Json{{"email", email}, {"code", code}}));
  auto doc = ParseJson(body);
  const std::string proof = doc ? textOf(*doc, "emailProof") : "";
  auto expires = doc ? ParseRFC3339(textOf(*doc, "expiresAt")) : Result<SysTime>(Error("unreadable"));
  // Both proof and expiry are required. Passing this check also means doc holds a value, which the
  // dereference below relies on.
  if (proof.empty() || !expires) return Error("the Zedizedu gateway returned an unreadable verification");
  d_.proofs->set(email, proof, *expires);
  if (std::string key = textOf(*doc, "zarivaApiKey"); !key.empty()) {
    (void)applyZarivaGatewayToken(*d_.settings, d_.gateway->url(), key);
  }
  return {};
}

// Gets an AI key using whichever identities are at hand (Google, iCloud or a proven e-mail
// address) and writes it to the settings.
Result<> ZarivaAccount::ZarivaAIProvision() {
  const std::string url = d_.gateway->url();
  if (url.empty()) return Error("no Zedizedu AI Gateway URL configured for this build");
  const Context ctx = d_.gateway->context();
  zarivaProvisionRequest req =
      TRY(buildZarivaProvisionRequest(ctx, d_.google, d_.icloud, signedInZarivaEmail(), *d_.proofs, now()));
  auto key = provisionZarivaToken(ctx, *d_.gateway, url, req);
  if (!key) {
    // The gateway wants the address proven again, so the kept proofs are dropped rather than
    // offered on the next try; ZarivaEmailProofStart and ZarivaEmailProofVerify obtain a new one.
    if (key.error().Is(errEmailVerificationRequired)) d_.proofs->clear();
    return key.error();
  }
  return applyZarivaGatewayToken(*d_.settings, url, *key);
}

Result<> ZarivaAccount::ZarivaEmailProofStart() {
  auto email = signedInZarivaEmail();
  if (!email) return Error("sign in with your Zedizedu email account first");
  TRY(d_.gateway->gatewayEmailPost("/v1/auth/email/start", Json{{"email", *email}}));
  return {};
}

// Renews the proof for the account already signed in, so it calls gatewayEmailVerify directly and
// leaves the stored account as it is.
Result<> ZarivaAccount::ZarivaEmailProofVerify(std::string rawCode) {
  auto email = signedInZarivaEmail();
  if (!email) return Error("sign in with your Zedizedu email account first");
  const std::string code = TRY(checkVerificationCode(rawCode));
  return gatewayEmailVerify(*email, code);
}

}  // namespace zz::app
