#pragma once
// The six named AI providers the settings offer, and the pure resolution of
// the provider part of the AI settings into the connection the model client
// uses. Nothing here performs I/O.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::aiproviders {

using ID = std::string;
using AuthMethod = std::string;  // "apiKey" (or empty) or "signIn"
using SignInKind = std::string;  // "google", "chatgpt", "ollamaLocal" or empty
using Wire = std::string;        // empty, or "responses"

inline constexpr std::string_view kMethodAPIKey = "apiKey";
inline constexpr std::string_view kMethodSignIn = "signIn";
inline constexpr std::string_view kWireResponses = "responses";

struct SignInSupport {
  std::string Kind{};  // a SignInKind
  bool Available = false;
  std::string Label{};  // the sign-in button
  std::string Note{};   // shown beside it, or why it is unavailable
  bool NeedsProject = false;
  bool NeedsGateway = false;
};

struct Provider {
  std::string ID{};
  std::string Label{};
  std::string DefaultModel{};
  std::string KeyHelpURL{};
  std::string KeyPlaceholder{};
  std::string KeyNote{};
  SignInSupport SignIn{};
  std::vector<std::string> SuggestedModels{};
  // The API-key connection; never handed to the UI.
  std::string apiKeyBaseURL{};
  std::string apiKeyChatURL{};  // empty: the client's default chat path
  std::string apiKeyModelsURL{};
};

// The UI's form of a row (the API-key URLs stay out).
void to_json(Json& j, const Provider& p);

struct ResolvedConnection {
  std::string BaseURL;
  std::string ChatURL;
  std::string ModelsURL;
  std::string Model;
  std::string Wire;            // a Wire
  std::string SignInProvider;  // whose stored sign-in authenticates the connection
  bool Local = false;          // a loopback server that needs no key
};

// A fresh copy of the six rows in catalog order; with chatGPTSignIn the
// ChatGPT row is available and says it uses the user's own plan.
std::vector<Provider> Catalogue(bool chatGPTSignIn);
// The row whose id equals id byte for byte.
std::optional<Provider> Lookup(bool chatGPTSignIn, std::string_view id);
// One of the six catalog ids ("custom" is not).
bool IsNamed(std::string_view id);

// The provider part of the AI settings (raw values of provider, authMethod,
// baseUrl, model, geminiProject, rudezovizavuvaUrl) as a connection.
Result<ResolvedConnection> Resolve(bool chatGPTSignIn, std::string_view provider, std::string_view method,
                                   std::string_view baseURL, std::string_view model, std::string_view geminiProject,
                                   std::string_view gatewayURL);

// A Google Cloud project id: 6 to 30 bytes of a-z, 0-9 and "-", starting
// with a letter and not ending in "-".
Result<> ValidateGeminiProject(std::string_view project);

// The model ids of a provider's model-list reply, sorted and unique; empty
// for anything that is not such a reply.
std::vector<std::string> ParseModelList(std::string_view body);

// The model name Vertex AI expects ("google/gemini-2.5-flash").
std::string vertexModel(std::string_view model);
// The URL's host is localhost, 127.0.0.1 or ::1.
bool isLoopback(std::string_view url);
// The user's gateway URL trimmed of blanks and trailing slashes, https (or
// http to this computer) with a host.
Result<std::string> normalizeGatewayURL(std::string_view url);

}  // namespace zz::aiproviders
