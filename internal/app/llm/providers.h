#pragma once
// The provider part of the AI settings page: the catalog, the sign-ins of
// the providers that need no key, and the models a provider lists for the
// connection the installed settings name. Sign-in state lives in the OS
// credential store through the process's one sign-in manager; the settings
// are only read here.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/aiproviders/signin.h"
#include "internal/app/llm/settings.h"
#include "platform/http_client.h"

namespace zz::app {

// The models the provider of the settings lists for their connection, or
// the row's suggested models when it lists none (or has no list). Tokens of
// a sign-in come from manager; requests go through http with a 20 s limit.
Result<std::vector<std::string>> listProviderModels(const Context& ctx, const llmConfig& settings,
                                                    aiproviders::Manager& manager, platform::HttpClient& http,
                                                    bool chatGPTSignIn);

class AIProviders {
 public:
  struct Deps {
    const AISettings* settings = nullptr;
    // The context sign-ins and model lists run under.
    std::function<Context()> context{};
    // Opens the sign-in page in the user's browser.
    aiproviders::OpenBrowser openBrowser{};
    // None: sharedAIProviderManager().
    aiproviders::Manager* manager = nullptr;
    // None: a client of its own.
    std::shared_ptr<platform::HttpClient> http{};
    // None: chatGPTSignInOn, asked at every call.
    std::function<bool()> chatGPTSignIn{};
  };
  explicit AIProviders(Deps deps);

  // The bound operations.
  std::vector<aiproviders::Provider> AIProviderCatalog() const;
  // One entry per row with a Google or ChatGPT sign-in, in catalog order.
  std::vector<aiproviders::Account> AIProviderAccounts() const;
  // Returns once the sign-in has finished, failed or timed out.
  Result<aiproviders::Account> AIProviderSignIn(std::string id) const;
  // Removes the provider's stored sign-in; the settings stay as they are.
  Result<> AIProviderSignOut(std::string id) const;
  Result<std::vector<std::string>> AIProviderModels() const;
  // The connection test of the settings: the models the service in force
  // lists (a provider's as AIProviderModels gives them; your own server's
  // from the server itself, on the wire it speaks).
  Result<std::vector<std::string>> AITestConnection() const;

 private:
  aiproviders::Manager& manager() const;
  bool chatGPT() const;

  Deps deps_;
};

}  // namespace zz::app
