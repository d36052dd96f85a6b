/*
 * Runs a fake cloud for a test and gives access to the credential store from outside the code
 * under test. The constructor starts the fake, whose port and certificate file then feed each
 * client: look-ups answer the addresses the test chose, while every connection goes to the fake on
 * the loopback address. The credential helpers run the secret-tool program, so they see entries as
 * another process would.
 */
#include "internal/synchub/appliances/testing/cloud_fixture.h"

#include <gtest/gtest.h>

#include "internal/synchub/netguard/guard.h"
#include "platform/process.h"

namespace zz::synchub::appliances::testing {

FakeCloud::FakeCloud() {
  auto ok = fake_.Start();
  EXPECT_TRUE(ok) << ok.error().Message();
}

std::shared_ptr<platform::HttpClient> FakeCloud::Client(std::vector<std::string> addrs) {
  const int port = fake_.Port();
  return netguard::NewPublicHTTPSClientForTest(
      [addrs](const Context&, const std::string&) -> Result<std::vector<base::IPAddr>> {
        std::vector<base::IPAddr> out;
        for (const auto& a : addrs) out.push_back(*base::IPAddr::Parse(a));
        return out;
      },
      [port](const std::string&, int) -> Result<std::pair<std::string, int>> {
        return std::pair<std::string, int>{"127.0.0.1", port};
      },
      fake_.CAFile());
}

void FakeCloud::Seed(const Json& state) {
  auto ok = fake_.Seed(state);
  EXPECT_TRUE(ok) << ok.error().Message();
}

void FakeCloud::Script(const Json& rule) {
  auto r = zz::testing::RuleFromJson(rule);
  // ASSERT_TRUE returns from this function alone, so a malformed rule is not dereferenced but the
  // calling test goes on.
  ASSERT_TRUE(r) << r.error().Message();
  fake_.Script(*r);
}

std::vector<std::string> FakeCloud::Paths() const {
  std::vector<std::string> out;
  for (const auto& r : fake_.Requests()) out.push_back(r.value("path", ""));
  return out;
}

namespace {
std::string secretTool(std::vector<std::string> args, std::string input = {}) {
  platform::ProcessSpec spec;
  spec.program = "secret-tool";
  spec.args = std::move(args);
  spec.input = std::move(input);
  auto r = platform::NewProcessRunner()->Run(Context::Background(), spec);
  EXPECT_TRUE(r) << r.error().Message();
  return r ? r->output : "";
}
}  // namespace

std::string SecretLookup(const std::string& service) {
  return secretTool({"lookup", "service", service, "account", "credentials"});
}

void SecretStoreText(const std::string& service, const std::string& text) {
  // secret-tool store takes the secret from standard input, not from its arguments.
  secretTool({"store", "--label", "test", "service", service, "account", "credentials"}, text);
}

}  // namespace zz::synchub::appliances::testing
