/*
 * Runs connector tests against one shared fake server and checks after each test that no secret
 * leaked. The fake starts before a suite's first test, is reset before each test and is deleted
 * after the last. Standard error is captured while a test runs, then searched together with
 * app.log and the texts the test recorded.
 */
#include "internal/synchub/connectors/testing/connector_test.h"

#include <fstream>
#include <iterator>

#include "base/userdirs.h"
#include "internal/synchub/netguard/guard.h"
#include "platform/process.h"

namespace zz::synchub::connectors::testing {

fake_synchub::FakeSyncHub* ConnectorTest::fake_ = nullptr;

void ConnectorTest::SetUpTestSuite() {
  fake_ = new fake_synchub::FakeSyncHub();
  auto ok = fake_->Start();
  ASSERT_TRUE(ok) << ok.error().Message();
}

void ConnectorTest::TearDownTestSuite() {
  delete fake_;
  fake_ = nullptr;
}

void ConnectorTest::SetUp() {
  fake_->Reset();
  ::testing::internal::CaptureStderr();
}

void ConnectorTest::TearDown() {
  // Ends the capture begun in SetUp. The text is written out again at the end, so that it is not
  // lost.
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::string log;
  // Without a directory or a log file, log stays empty and its check passes.
  if (auto dir = base::AppConfigDir()) {
    std::ifstream f(*dir / "app.log");
    log.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  for (const auto& s : secrets_) {
    // An empty secret would be found in every text and fail the test, so tests must name non-empty
    // ones.
    EXPECT_EQ(err.find(s), std::string::npos) << "a secret on standard error";
    EXPECT_EQ(log.find(s), std::string::npos) << "a secret in app.log";
    for (const auto& t : seen_) EXPECT_EQ(t.find(s), std::string::npos) << "a secret in " << t;
  }
  std::fputs(err.c_str(), stderr);
}

std::shared_ptr<platform::HttpClient> ConnectorTest::client() {
  return netguard::NewPublicHTTPSClientForLoopback(fake_->Port(), fake_->CAFile());
}

std::shared_ptr<platform::SecretStore> ConnectorTest::secrets() { return platform::NewSecretServiceStore(); }

void ConnectorTest::seed(const Json& state) {
  auto ok = fake_->Seed(state);
  ASSERT_TRUE(ok) << ok.error().Message();
}

void ConnectorTest::script(const Json& rule) {
  auto r = zz::testing::RuleFromJson(rule);
  ASSERT_TRUE(r) << r.error().Message();
  fake_->Script(*r);
}

Json ConnectorTest::requests() { return fake_->Requests(); }

std::string ConnectorTest::SawError(const Error& e) {
  Saw(e.Message());
  return e.Message();
}

std::string ConnectorTest::lookup(const char* service) {
  platform::ProcessSpec spec;
  spec.program = "secret-tool";
  spec.args = {"lookup", "service", service, "account", "credentials"};
  auto r = platform::NewProcessRunner()->Run(Context::Background(), spec);
  // A failed run gives an empty string too, just like a missing entry.
  return r ? r->output : "";
}

}  // namespace zz::synchub::connectors::testing
