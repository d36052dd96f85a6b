#pragma once
// Model clients built from the AI settings in force: one afresh for each
// piece of work, for completions and the tool loop or for embeddings, and
// the process's one provider sign-in manager that the clients ask for
// sign-in tokens.

#include "internal/aiproviders/signin.h"
#include "internal/app/llm/ai_config.h"
#include "internal/llm/client.h"

namespace zz::app {

// Whether the ChatGPT-plan sign-in is offered: the build setting, else
// ZEDIZEDU_CHATGPT_SIGNIN, is exactly "1".
bool chatGPTSignInOn();

// Made on first use: tokens in the OS credential store, the Google client
// from GOOGLE_OAUTH_CLIENT_ID and GOOGLE_OAUTH_CLIENT_SECRET (else the
// build's).
aiproviders::Manager& sharedAIProviderManager();

// Fills the client from the settings' catalog provider. A provider that does
// not resolve leaves a client whose every request fails with that error
// before anything is sent.
void applyProvider(llm::LLMClient& c, const llmConfig& settings);

// For completions and the tool loop; no settings: the local server at
// http://localhost:11434 with llama3 and no key.
llm::LLMClient llmForChatFrom(const llmConfig* settings);
// For Embed. Only the custom server, the Ollama provider and the ChatGPT API
// key embed at the provider; every other provider embeds on the local server.
llm::LLMClient llmForEmbeddingsFrom(const llmConfig* settings);

}  // namespace zz::app
