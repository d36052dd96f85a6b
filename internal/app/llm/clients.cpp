/*
 * Turns the stored AI settings into ready clients for chat and for embeddings. Both start from the
 * default client and override what the settings give; catalog providers go through applyProvider,
 * which resolves address, model and credentials together. Sign-in tokens come from one shared
 * manager, asked at request time rather than when the client is built.
 */
#include "internal/app/llm/clients.h"

#include <cstdlib>
#include <mutex>

#include "base/text.h"
#include "internal/googleauth/googleauth.h"
#include "platform/secret_store.h"

namespace zz::app {

bool chatGPTSignInOn() {
  if (std::string_view(ZZ_CHATGPT_SIGNIN) == "1") return true;
  const char* env = std::getenv("ZEDIZEDU_CHATGPT_SIGNIN");
  return env && std::string_view(env) == "1";
}

aiproviders::Manager& sharedAIProviderManager() {
  // Function statics, so the manager is made on first use, and the lock keeps two first callers
  // from making two.
  static std::mutex mu;  // guards made; leaf lock
  static std::unique_ptr<aiproviders::Manager> made;
  std::lock_guard lk(mu);
  if (!made) {
    made = std::make_unique<aiproviders::Manager>();
    made->Store = std::make_shared<aiproviders::KeyringStore>(platform::NewSecretServiceStore());
    auto google = googleauth::ClientFromEnv();
    made->Google = {google.ID, google.Secret};
  }
  return *made;
}

namespace {

llm::BearerSource providerTokenSource(std::string provider) {
  return [provider = std::move(provider)](const Context& ctx) {
    return sharedAIProviderManager().AccessToken(ctx, provider);
  };
}

bool blank(std::string_view s) { return base::TrimSpace(s).empty(); }

}  // namespace

void applyProvider(llm::LLMClient& c, const llmConfig& s) {
  auto conn = aiproviders::Resolve(chatGPTSignInOn(), s.Provider, s.AuthMethod, s.BaseURL, s.Model, s.GeminiProject,
                                   s.RudezovizavuvaURL);
  if (!conn) {
    if (!blank(s.BaseURL)) c.BaseURL = s.BaseURL;
    // Nothing is reported here: the resolver's error becomes the token source's answer, so it
    // surfaces when the client asks for a token.
    c.TokenSource = [err = conn.error()](const Context&) -> Result<std::string> { return err; };
    return;
  }
  if (!blank(conn->BaseURL)) c.BaseURL = conn->BaseURL;
  if (!blank(conn->Model)) c.Model = conn->Model;
  c.ChatURL = conn->ChatURL;
  c.Wire = conn->Wire;
  c.OpenAIParams = s.Provider == "chatgpt";
  // A signed-in provider gets a token source, a remote one the stored key, and a local one
  // neither, so the key is not handed to it.
  if (!conn->SignInProvider.empty()) {
    c.TokenSource = providerTokenSource(conn->SignInProvider);
  } else if (!conn->Local) {
    c.APIKey = s.APIKey;
  }
}

llm::LLMClient llmForChatFrom(const llmConfig* s) {
  llm::LLMClient c = llm::NewLLMClient();
  if (!s) return c;
  if (aiproviders::IsNamed(s->Provider)) {
    applyProvider(c, *s);
    return c;
  }
  if (!blank(s->BaseURL)) c.BaseURL = s->BaseURL;
  if (!blank(s->Model)) c.Model = s->Model;
  c.APIKey = s->APIKey;
  return c;
}

llm::LLMClient llmForEmbeddingsFrom(const llmConfig* s) {
  llm::LLMClient c = llm::NewLLMClient();
  if (!s) return c;
  if (s->Provider.empty() || s->Provider == "custom") {
    if (!blank(s->BaseURL)) c.BaseURL = s->BaseURL;
    c.APIKey = s->APIKey;
  } else if (s->Provider == "ollama" || (s->Provider == "chatgpt" && s->AuthMethod != aiproviders::kMethodSignIn)) {
    // Any other named provider matches neither branch, so the client keeps its default address and
    // gets no key from the settings.
    applyProvider(c, *s);
    // The resolved chat address has no use in an embeddings client.
    c.ChatURL.clear();
  }
  c.EmbeddingModel = s->EmbeddingModel;
  return c;
}

}  // namespace zz::app
