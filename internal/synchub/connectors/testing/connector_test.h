#pragma once
// The frame of a connector's tests: one fake of the connectors' services
// for the whole test program, a guarded client whose every host leads to
// it, and the session's real credential store (the tests run under
// tests/support/with-keyring). After every test the secrets a test named
// with Secret appear nowhere: not on standard error, not in app.log, and
// not in any text the test passed to Saw (its error texts and statuses).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/http_client.h"
#include "platform/secret_store.h"
#include "tests/fake_synchub/fake_synchub.h"

namespace zz::synchub::connectors::testing {

class ConnectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  static fake_synchub::FakeSyncHub& fake() { return *fake_; }
  static std::shared_ptr<platform::HttpClient> client();
  static std::shared_ptr<platform::SecretStore> secrets();
  static void seed(const Json& state);
  static void script(const Json& rule);
  // The fake's log of API requests (the control routes left out).
  static Json requests();

  // A secret the test uses; TearDown checks it leaked nowhere.
  void Secret(std::string s) { secrets_.push_back(std::move(s)); }
  // A text the test was shown: an error's message, a status.
  void Saw(std::string text) { seen_.push_back(std::move(text)); }
  // Saw(e.Message()) and returns it.
  std::string SawError(const Error& e);

  // secret-tool's answer for the entry of a service (account
  // "credentials"); empty when there is none.
  static std::string lookup(const char* service);

 private:
  static fake_synchub::FakeSyncHub* fake_;
  std::vector<std::string> secrets_, seen_;
};

}  // namespace zz::synchub::connectors::testing
