#pragma once
// The account family's tests: the whole family over a temporary
// configuration folder, the AI settings with an in-memory credential store,
// and the fake gateway (a fake model server on 127.0.0.2, so the hosted AI
// is on the chat-completions wire) named by ZARIVA_GATEWAY_URL.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "base/fs.h"
#include "base/testing/env_guard.h"
#include "base/testing/temp_dir.h"
#include "base/url.h"
#include "internal/app/account/account.h"
#include "internal/app/llm/settings.h"
#include "tests/support/fake_gateway.h"

namespace zz::app::testing {

// A sign-in of a neighbour that a test connects and scripts.
struct FakeSignIn : IdentitySignIn {
  bool connected = false;
  Result<std::string> token = std::string("identity-token");
  int disconnects = 0;
  bool Connected() override { return connected; }
  Result<std::string> IdentityToken(const Context&) override { return token; }
  Result<> Disconnect(const Context&) override {
    ++disconnects;
    connected = false;
    return {};
  }
};

struct FakeCache : RemoteSourceCache {
  int cleared = 0;
  void clear() override { ++cleared; }
};

class AccountTest : public ::testing::Test {
 protected:
  AccountTest() { build(); }

  // The family afresh over the same folder, as after a restart.
  void build() {
    account_.reset();
    profiles_.reset();
    settings_ = std::make_unique<AISettings>(AISettings::Deps{dir(), secrets_, nullptr, {}, {}});
    gateway_ = std::make_unique<Gateway>([] { return Context::Background(); });
    profiles_ = std::make_unique<Profiles>(dir(), *gateway_, accounts_, [this] {
      auto c = settings_->llmConfigSnapshot();
      return c && base::sameHTTPHost(c->BaseURL, server_.BaseURL()) ? c->APIKey : std::string();
    });
    account_ = std::make_unique<ZarivaAccount>(ZarivaAccount::Deps{gateway_.get(), &accounts_, profiles_.get(),
                                                                   settings_.get(), &proofs_, &google_, &icloud_,
                                                                   &cache_, [this] { return now_; }});
  }

  fs::path dir() const { return tmp_.path() / "zariva-zedizedu"; }
  persistedAuthStore store() {
    auto lk = accounts_.lock();
    return *accounts_.loadAuthStore();
  }
  std::vector<zz::testing::RecordedRequest> sent(std::string_view path) const { return server_.Requests(path); }
  // A verified account known here and at the gateway, signed in.
  void signedIn(const std::string& email = "ada@example.org", const std::string& password = "correct horse") {
    fake_.AddAccount(email, {password, "Ada", true, false});
    ASSERT_TRUE(account_->ZarivaAuthLoginEmail(email, password));
  }

  base::testing::TempDir tmp_{"zz-account"};
  zz::testing::FakeModelServer server_{"127.0.0.2"};
  zz::testing::FakeGateway fake_{server_};
  base::testing::EnvGuard env_{"ZARIVA_GATEWAY_URL", server_.BaseURL().c_str()};
  std::shared_ptr<platform::MemorySecretStore> secrets_ = std::make_shared<platform::MemorySecretStore>();
  AccountStore accounts_{dir()};
  EmailProofCache proofs_;
  FakeSignIn google_, icloud_;
  FakeCache cache_;
  SysTime now_ = std::chrono::system_clock::now();
  std::unique_ptr<AISettings> settings_;
  std::unique_ptr<Gateway> gateway_;
  std::unique_ptr<Profiles> profiles_;
  std::unique_ptr<ZarivaAccount> account_;
};

}  // namespace zz::app::testing
