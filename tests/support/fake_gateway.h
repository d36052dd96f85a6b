#pragma once
// The maker's gateway for tests, on a fake model server (so it also serves
// the hosted AI's chat completions): e-mail accounts with a six-digit code
// that every e-mail "carries", e-mail proofs, hosted-AI keys (zrv_…)
// handed out for a proof, a Google ID token or an iCloud web-auth token,
// the account profile behind a key, and the newsletter. Scripts of the
// server answer first, so a test can make any path fail, wait or say
// something else.
//
//   POST /v1/auth/email/register       {email, password, fullName?, newsletterSubscribed?}
//   POST /v1/auth/email/start          {email}
//   POST /v1/auth/email/verify         {email, code}  → {emailProof, expiresAt}
//   POST /v1/auth/email/login          {email, password} → 200 | 401 | 403
//   POST /v1/auth/email/reset-password {email, code, newPassword}
//   POST /v1/account/provision         one identity → {zarivaApiKey, expiresAt}
//   GET  /v1/account/profile           Bearer key → the profile
//   POST /v1/account/profile           Bearer key, {fullName, jobTitle, company, avatar}
//   POST /v1/newsletter/subscribe      {email, source, subscribed}
//   POST /v1/tasks/reminder-mappings/bulk-get     Bearer zrv_…, {googleTaskIds} → {mappings}
//   POST /v1/tasks/reminder-mappings/bulk-update  Bearer zrv_…, {mappings: [{googleTaskId,
//        appleReminderId, expectedVersion}]} → {results}: "ok" with the new version when the
//        expected version is the one held (0: none), else "conflict" with the held pair

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/support/fake_model_server.h"

namespace zz::testing {

class FakeGateway {
 public:
  // The code every e-mail of the gateway carries.
  static constexpr const char* kCode = "123456";

  // Mounts the gateway's paths on the server, which must outlive it.
  explicit FakeGateway(FakeModelServer& server);

  struct Account {
    std::string password, fullName;
    bool verified = false, newsletter = false;
  };
  // Accounts by e-mail as the gateway keeps them, and the addresses a code
  // was sent to, in order.
  std::map<std::string, Account> Accounts() const;
  std::vector<std::string> CodesSent() const;
  // An account the gateway already knows.
  void AddAccount(const std::string& email, Account a);
  // The profile behind each key handed out.
  Json Profile(const std::string& key) const;

  // The reminder-pair registry: one pair and version per Google task id.
  struct ReminderMapping {
    std::string appleReminderId;
    std::int64_t version = 0;
  };
  std::map<std::string, ReminderMapping> ReminderMappings() const;
  void SetReminderMapping(const std::string& googleTaskId, ReminderMapping m);

 private:
  FakeReply handle(const std::string& path, const RecordedRequest& req);

  // Guards everything below; a leaf lock.
  mutable std::mutex mu_;
  std::map<std::string, Account> accounts_;
  std::vector<std::string> codesSent_;
  std::map<std::string, std::string> proofs_;  // proof → e-mail
  std::map<std::string, Json> profiles_;       // key → profile
  std::map<std::string, ReminderMapping> reminderMappings_;  // by Google task id
  int issued_ = 0;
};

}  // namespace zz::testing
