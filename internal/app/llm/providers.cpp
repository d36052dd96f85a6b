#include "internal/app/llm/providers.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/url.h"
#include "internal/app/llm/clients.h"
#include "internal/llm/gateway.h"

namespace zz::app {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kModelListLimit = 4 << 20;
// An error status's body is not read; only its status matters.
constexpr std::size_t kErrorBodyLimit = 4096;

// The Authorization of the model-list request (and Anthropic's own pair).
Result<> setModelsAuth(const Context& ctx, platform::HttpRequest& req, const llmConfig& settings,
                       const aiproviders::ResolvedConnection& conn, const aiproviders::Provider& row,
                       aiproviders::Manager& manager) {
  std::string key;
  if (!conn.SignInProvider.empty()) {
    key = TRY(manager.AccessToken(ctx, conn.SignInProvider));
  } else if (!conn.Local) {
    key = std::string(base::TrimSpace(settings.APIKey));
    if (key.empty()) return Errorf("add your {} API key first", row.Label);
  }
  if (key.empty()) return {};
  // A hosted-AI key goes to the maker's gateway only.
  if (base::HasPrefix(key, llm::kGatewayKeyPrefix) && !base::sameHTTPHost(conn.ModelsURL, llm::zarivaGatewayURL())) {
    return {};
  }
  req.headers.emplace_back("Authorization", "Bearer " + key);
  if (settings.Provider == "claude") {
    req.headers.emplace_back("x-api-key", key);
    req.headers.emplace_back("anthropic-version", "2023-06-01");
  }
  return {};
}

Error modelsReachError(const Error& cause, const aiproviders::ResolvedConnection& conn,
                       const aiproviders::Provider& row) {
  if (conn.Local) {
    return Errorf("the Ollama app is not answering at {} -- open the Ollama app or run \"ollama serve\"",
                  base::RedactURL(conn.BaseURL));
  }
  return cause.Wrap(fmt::format("could not reach {}", row.Label));
}

Error modelsStatusError(int status, const aiproviders::Provider& row) {
  if (status == 401 || status == 403) {
    return Errorf("{} did not accept this connection (HTTP {}) -- check the key or sign in again", row.Label, status);
  }
  return Errorf("{} returned HTTP {} while listing models", row.Label, status);
}

}  // namespace

Result<std::vector<std::string>> listProviderModels(const Context& ctx, const llmConfig& s,
                                                    aiproviders::Manager& manager, platform::HttpClient& http,
                                                    bool chatGPTSignIn) {
  const aiproviders::ResolvedConnection conn = TRY(aiproviders::Resolve(
      chatGPTSignIn, s.Provider, s.AuthMethod, s.BaseURL, s.Model, s.GeminiProject, s.RudezovizavuvaURL));
  auto row = aiproviders::Lookup(chatGPTSignIn, s.Provider);
  if (!row) return Errorf("unknown AI provider {}", Quote(s.Provider));
  if (conn.ModelsURL.empty()) return row->SuggestedModels;

  platform::HttpRequest req;
  req.url = conn.ModelsURL;
  req.headers.emplace_back("Accept", "application/json");
  req.timeout = 20s;
  req.maxResponseBytes = kModelListLimit;
  req.maxErrorBodyBytes = kErrorBodyLimit;
  int status = 0;
  req.onHeaders = [&status](int code, const platform::Headers&) -> Result<> {
    status = code;
    return {};
  };
  TRY(setModelsAuth(ctx, req, s, conn, *row, manager));

  auto res = http.Do(ctx, req);
  if (!res) {
    // A list past the limit is cut there, and a cut list parses to nothing.
    if (res.error().Is(platform::ErrResponseTooLarge) && status == 200) return row->SuggestedModels;
    return modelsReachError(res.error(), conn, *row);
  }
  if (res->status != 200) return modelsStatusError(res->status, *row);
  auto models = aiproviders::ParseModelList(res->body);
  if (models.empty()) return row->SuggestedModels;
  return models;
}

AIProviders::AIProviders(Deps deps) : deps_(std::move(deps)) {
  if (!deps_.http) deps_.http = platform::NewHttpClient();
  if (!deps_.context) deps_.context = [] { return Context::Background(); };
}

aiproviders::Manager& AIProviders::manager() const {
  return deps_.manager ? *deps_.manager : sharedAIProviderManager();
}

bool AIProviders::chatGPT() const { return deps_.chatGPTSignIn ? deps_.chatGPTSignIn() : chatGPTSignInOn(); }

std::vector<aiproviders::Provider> AIProviders::AIProviderCatalog() const { return aiproviders::Catalogue(chatGPT()); }

std::vector<aiproviders::Account> AIProviders::AIProviderAccounts() const {
  std::vector<aiproviders::Account> out;
  for (const auto& row : aiproviders::Catalogue(chatGPT())) {
    if (row.SignIn.Kind == "google" || row.SignIn.Kind == "chatgpt") out.push_back(manager().Status(row.ID));
  }
  return out;
}

Result<aiproviders::Account> AIProviders::AIProviderSignIn(std::string id) const {
  auto row = aiproviders::Lookup(chatGPT(), id);
  if (!row) return Errorf("unknown AI provider {}", Quote(id));
  return manager().SignIn(deps_.context(), deps_.openBrowser, *row);
}

Result<> AIProviders::AIProviderSignOut(std::string id) const {
  if (!aiproviders::IsNamed(id)) return Errorf("unknown AI provider {}", Quote(id));
  return manager().SignOut(id);
}

Result<std::vector<std::string>> AIProviders::AIProviderModels() const {
  auto s = deps_.settings->llmConfigSnapshot();
  if (!s || !aiproviders::IsNamed(s->Provider)) return Error("choose a provider first");
  return listProviderModels(deps_.context(), *s, manager(), *deps_.http, chatGPT());
}

Result<std::vector<std::string>> AIProviders::AITestConnection() const {
  auto s = deps_.settings->llmConfigSnapshot();
  if (s && aiproviders::IsNamed(s->Provider)) return AIProviderModels();
  llm::LLMClient c = deps_.settings->llmForChat();
  auto models = c.ListModels(deps_.context());
  if (!models) {
    return models.error().WrapAs(
        fmt::format("no model server answered at {}: {}", base::RedactURL(c.BaseURL), models.error().Message()));
  }
  return models;
}

}  // namespace zz::app
