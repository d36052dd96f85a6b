/*
 * Answers the account, key, profile, newsletter and reminder-pair calls out of maps held in
 * memory. The constructor registers one lambda per route, and they all lead to handle, which picks
 * its branch by the path string it is given and holds mu_ until the answer is built. The calls
 * build on each other through that state: the right code turns an address into a proof, provision
 * turns the proof into a key, and the key opens a profile. Tests read or preset the same maps
 * through the locking accessors.
 */
#include "tests/support/fake_gateway.h"

#include <chrono>

#include "base/text.h"
#include "base/timefmt.h"

namespace zz::testing {

namespace {

FakeReply answer(int status, const Json& body) { return FakeReply::Status(status, DumpJson(body)); }

FakeReply refusal(int status, const char* code, const char* message) {
  return answer(status, Json{{"error", {{"code", code}, {"message", message}}}});
}

// A body that is not an object, a missing key and a value of another type all read as "", so
// callers cannot tell an absent field from an empty one.
std::string text(const Json& j, const char* key) {
  auto it = j.is_object() ? j.find(key) : j.end();
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// The time is only reported to the client; proofs_ and profiles_ store no expiry to check against.
std::string inFifteenMinutes() {
  return base::FormatRFC3339(std::chrono::system_clock::now() + std::chrono::minutes(15));
}

}  // namespace

FakeGateway::FakeGateway(FakeModelServer& server) {
  for (const char* path :
       {"/v1/auth/email/register", "/v1/auth/email/start", "/v1/auth/email/verify", "/v1/auth/email/login",
        "/v1/auth/email/reset-password", "/v1/account/provision", "/v1/account/profile", "/v1/newsletter/subscribe",
       "/v1/tasks/reminder-mappings/bulk-get", "/v1/tasks/reminder-mappings/bulk-update"}) {
    // The captured path, not the request, is what handle branches on.
    server.Handle("POST", path, [this, p = std::string(path)](const RecordedRequest& r) { return handle(p, r); });
  }
  // Reading and writing share one path, so the GET route passes a key with the method in front to
  // let handle tell them apart.
  server.Handle("GET", "/v1/account/profile",
                [this](const RecordedRequest& r) { return handle("GET /v1/account/profile", r); });
}

std::map<std::string, FakeGateway::Account> FakeGateway::Accounts() const {
  std::lock_guard lk(mu_);
  return accounts_;
}

std::vector<std::string> FakeGateway::CodesSent() const {
  std::lock_guard lk(mu_);
  return codesSent_;
}

void FakeGateway::AddAccount(const std::string& email, Account a) {
  std::lock_guard lk(mu_);
  // Replaces any account held under the address. Requests look accounts up by the lower-cased
  // e-mail, so the key must be given in lower case to be found.
  accounts_[email] = std::move(a);
}

Json FakeGateway::Profile(const std::string& key) const {
  std::lock_guard lk(mu_);
  auto it = profiles_.find(key);
  // An unknown key gives a null Json.
  return it == profiles_.end() ? Json() : it->second;
}

std::map<std::string, FakeGateway::ReminderMapping> FakeGateway::ReminderMappings() const {
  std::lock_guard lk(mu_);
  return reminderMappings_;
}

void FakeGateway::SetReminderMapping(const std::string& googleTaskId, ReminderMapping m) {
  std::lock_guard lk(mu_);
  // The version is stored as given: after presetting 3, an update must expect 3 to succeed.
  reminderMappings_[googleTaskId] = std::move(m);
}

FakeReply FakeGateway::handle(const std::string& path, const RecordedRequest& req) {
  const Json body = req.JSON();
  const std::string email = base::ToLower(text(body, "email"));
  // Held for the whole request, so a check and the write after it act as one step. The mutex is
  // not recursive: nothing below may call the public accessors.
  std::lock_guard lk(mu_);
  auto desktop = [&](const std::string& who) {
    // operator[] would create a missing account, so callers must have found it first, as login and
    // reset-password do.
    const Account& a = accounts_[who];
    return answer(
        200,
        Json{
            {"authenticated", true}, {"email", who}, {"fullName", a.fullName}, {"newsletterSubscribed", a.newsletter}});
  };
  if (path == "/v1/auth/email/register") {
    auto it = accounts_.find(email);
    // Only a verified account blocks the address; an unverified one is overwritten, so registering
    // can be repeated until the code is confirmed.
    if (it != accounts_.end() && it->second.verified) {
      return refusal(409, "email_taken", "an account with this email already exists");
    }
    accounts_[email] = {text(body, "password"), text(body, "fullName"), false,
                        body.value("newsletterSubscribed", false)};
    codesSent_.push_back(email);
    return answer(200, Json::object());
  }
  if (path == "/v1/auth/email/start") {
    // The address is noted whether or not an account exists.
    codesSent_.push_back(email);
    return answer(200, Json::object());
  }
  if (path == "/v1/auth/email/verify" || path == "/v1/auth/email/reset-password") {
    if (text(body, "code") != kCode) return refusal(400, "invalid_code", "that code is not right");
    if (path == "/v1/auth/email/reset-password") {
      auto it = accounts_.find(email);
      if (it == accounts_.end()) return refusal(404, "not_found", "no such account");
      it->second.password = text(body, "newPassword");
      // The right code also proves the address, so a login with the new password works at once.
      it->second.verified = true;
      return desktop(email);
    }
    // A proof is issued even when no account has this address; an existing account becomes
    // verified as well.
    if (auto it = accounts_.find(email); it != accounts_.end()) it->second.verified = true;
    // Proofs and keys draw on one counter: after "proof-1" the next key is "zrv_fake_2".
    std::string proof = "proof-" + std::to_string(++issued_);
    proofs_[proof] = email;
    return answer(200, Json{{"emailProof", proof}, {"expiresAt", inFifteenMinutes()}});
  }
  if (path == "/v1/auth/email/login") {
    auto it = accounts_.find(email);
    // The password is checked before the verified flag, so 403 is seen only by a caller who knows
    // the password.
    if (it == accounts_.end() || it->second.password != text(body, "password")) {
      return refusal(401, "invalid_credentials", "invalid email or password");
    }
    if (!it->second.verified) return refusal(403, "email_not_verified", "confirm your email first");
    return desktop(email);
  }
  if (path == "/v1/account/provision") {
    // The first identity present wins: Google, then Apple, then the e-mail proof. Any non-empty
    // token stands for a fixed address.
    std::string who;
    if (!text(body, "googleIdToken").empty()) {
      who = "google-user@example.com";
    } else if (!text(body, "appleWebAuthToken").empty()) {
      who = "apple-user@example.com";
    } else {
      auto it = proofs_.find(text(body, "emailProof"));
      // The proof must have been issued for the very address named. It stays in the map, so it can
      // be used again.
      if (it == proofs_.end() || it->second != base::ToLower(text(body, "emailAccount"))) {
        return refusal(401, "email_not_verified", "verify your email first");
      }
      who = it->second;
    }
    std::string key = "zrv_fake_" + std::to_string(++issued_);
    // Profiles hang on the key, not the address: two keys for one person start with separate,
    // blank profiles.
    profiles_[key] = Json{{"email", who}, {"fullName", ""}, {"jobTitle", ""}, {"company", ""}, {"avatar", ""}};
    return answer(200, Json{{"zarivaApiKey", key}, {"expiresAt", inFifteenMinutes()}});
  }
  if (path == "/v1/account/profile" || path == "GET /v1/account/profile") {
    auto auth = req.Header("Authorization").value_or("");
    // 7 is the length of "Bearer "; the rest must be a key that provision handed out.
    auto it = base::HasPrefix(auth, "Bearer ") ? profiles_.find(auth.substr(7)) : profiles_.end();
    if (it == profiles_.end()) return refusal(401, "unauthorized", "unknown key");
    if (path == "GET /v1/account/profile") return answer(200, it->second);
    // All four fields are replaced, and one left out of the body becomes "". The e-mail stays.
    for (const char* k : {"fullName", "jobTitle", "company", "avatar"}) it->second[k] = text(body, k);
    return answer(200, Json::object());
  }
  if (path == "/v1/newsletter/subscribe") return answer(200, Json::object());
  if (base::HasPrefix(path, "/v1/tasks/reminder-mappings/")) {
    // Only the prefix counts here, so a test may use a key that was never provisioned.
    if (!base::HasPrefix(req.Header("Authorization").value_or(""), "Bearer zrv_")) {
      return refusal(401, "unauthorized", "a Zedizedu API key is required");
    }
    if (path == "/v1/tasks/reminder-mappings/bulk-get") {
      Json mappings = Json::array();
      auto ids = body.is_object() ? body.find("googleTaskIds") : body.end();
      if (ids == body.end() || !ids->is_array()) return refusal(400, "bad_request", "googleTaskIds is required");
      for (const auto& id : *ids) {
        auto it = id.is_string() ? reminderMappings_.find(id.get<std::string>()) : reminderMappings_.end();
        // Unknown ids are left out, so the answer can be shorter than the question.
        if (it == reminderMappings_.end()) continue;
        mappings.push_back(
            {{"googleTaskId", it->first}, {"appleReminderId", it->second.appleReminderId}, {"version", it->second.version}});
      }
      return answer(200, Json{{"mappings", mappings}});
    }
    auto updates = body.is_object() ? body.find("mappings") : body.end();
    if (updates == body.end() || !updates->is_array()) return refusal(400, "bad_request", "mappings is required");
    Json results = Json::array();
    // Each pair is judged alone and sees the writes before it: the same new id twice with
    // expectedVersion 0 gives "ok" with version 1, then "conflict" with version 1.
    for (const auto& u : *updates) {
      const std::string id = text(u, "googleTaskId");
      const std::int64_t expected = u.is_object() ? u.value("expectedVersion", std::int64_t{0}) : 0;
      auto it = reminderMappings_.find(id);
      const std::int64_t held = it == reminderMappings_.end() ? 0 : it->second.version;
      if (held != expected) {
        Json conflict = {{"googleTaskId", id}, {"status", "conflict"}, {"version", held}};
        // With nothing held there is no reminder id to report: expecting 3 for an unknown id gives
        // a conflict with version 0 alone.
        if (it != reminderMappings_.end()) conflict["appleReminderId"] = it->second.appleReminderId;
        results.push_back(std::move(conflict));
        continue;
      }
      reminderMappings_[id] = {text(u, "appleReminderId"), held + 1};
      results.push_back({{"googleTaskId", id}, {"status", "ok"}, {"version", held + 1}});
    }
    return answer(200, Json{{"results", results}});
  }
  return refusal(404, "not_found", "not found");
}

}  // namespace zz::testing
