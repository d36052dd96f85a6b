#pragma once
// A loopback fake of CloudKit Web Services, so that no test reaches Apple.
// It serves the private database of any container under
// http://127.0.0.1:PORT/database/1/<container>/<environment>/private/...,
// checks both tokens in the query of every request there, rotates the
// web-auth token when told to, and plays the consenting browser of the
// sign-in at /signin, which redirects to
// http://127.0.0.1:<callbackPort>/icloud/callback?ckWebAuthToken=<new token>.
//
// Control routes under /__fake/ (reset, seed, script, requests, state) as
// tests/support/fake_frame.h gives them. The state (every key optional):
//   "apiToken": text       the container's API token (kDefaultAPIToken)
//   "callbackPort": number where /signin sends the browser (53127)
//   "user": {"userRecordName", ...}  the answer of /users/current
//   "webAuthTokens": [text]  the web-auth tokens accepted now
//   "rotate": number       the next that many accepted requests each retire
//                          their token and answer a new one in the body's
//                          top-level "ckWebAuthToken"
// A request without ckAPIToken or with another one gets 401
// AUTHENTICATION_FAILED; one without a web-auth token the fake accepts gets
// 421 AUTHENTICATION_REQUIRED with a "redirectURL" to /signin.

#include <memory>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "tests/support/fake_frame.h"

namespace zz::fake_cloudkit {

inline constexpr const char* kDefaultAPIToken = "fake-cloudkit-api-token";
inline constexpr const char* kDefaultUserRecordName = "_fake0123456789abcdef0123456789ab";

using Rule = testing::Rule;
inline Result<Rule> RuleFromJson(const Json& j) { return testing::RuleFromJson(j, "fake cloudkit"); }

struct Impl;

class FakeCloudKit {
 public:
  // port 0 picks a free one. The control token is random.
  explicit FakeCloudKit(int port = 0);
  ~FakeCloudKit();
  FakeCloudKit(const FakeCloudKit&) = delete;
  FakeCloudKit& operator=(const FakeCloudKit&) = delete;

  // Binds 127.0.0.1 (a taken port is an error) and serves on a thread.
  Result<> Start();
  void Stop();

  int Port() const;
  std::string BaseURL() const;  // "http://127.0.0.1:PORT"
  const std::string& Token() const;

  // The control routes, for tests in this process.
  void Reset();
  Result<> Seed(const Json& state);
  void Script(Rule rule);
  Json Requests() const;
  Json State() const;

  // A web-auth token the fake accepts from now on, as a sign-in would give.
  std::string IssueToken();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zz::fake_cloudkit
