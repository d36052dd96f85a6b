/*
 * Turns the saved AI settings into the addresses, model and wire format that requests use, without
 * contacting anything. Resolve passes a custom endpoint through, and otherwise finds the
 * provider's row and branches on the connection method. Key connections copy their URLs from the
 * row, while sign-ins are built according to the row's kind. Both ways of using the gateway meet
 * in resolveGateway, so the same URL rules hold for them. Bad input comes back as an error written
 * for the user.
 */
#include "base/text.h"
#include "base/url.h"
#include "internal/aiproviders/catalog.h"

namespace zz::aiproviders {

namespace {

// No trailing slash, as the path appended to it starts with one.
constexpr const char* kVertexAPI = "https://aiplatform.googleapis.com";
constexpr const char* kDefaultOllama = "http://localhost:11434";
constexpr const char* kGatewayExample = "https://my-gateway.rudezovizavuva.dev";

// The length test comes first because front() and back() are undefined on an empty view. Bytes are
// compared, so each byte of a non-ASCII letter fails the range test.
bool projectIDOK(std::string_view p) {
  if (p.size() < 6 || p.size() > 30) return false;
  if (p.front() < 'a' || p.front() > 'z' || p.back() == '-') return false;
  for (char c : p) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

Result<ResolvedConnection> resolveGateway(std::string_view gatewayURL, const std::string& model,
                                          std::string signInProvider) {
  std::string base = TRY(normalizeGatewayURL(gatewayURL));
  ResolvedConnection c;
  c.BaseURL = base;
  c.ChatURL = base + "/v1/chat/completions";
  c.ModelsURL = base + "/v1/models";
  c.Model = model;
  c.SignInProvider = std::move(signInProvider);
  return c;
}

// Availability is checked before the kind, so a row that is switched off reports its own note,
// whatever the other settings hold.
Result<ResolvedConnection> resolveSignIn(const Provider& row, const std::string& model, std::string_view baseURL,
                                         std::string_view geminiProject, std::string_view gatewayURL) {
  if (!row.SignIn.Available) return Errorf("{} sign-in is not available: {}", row.Label, row.SignIn.Note);
  const std::string& kind = row.SignIn.Kind;
  ResolvedConnection c;
  if (kind == "google") {
    // Two rows share the Google sign-in. The gateway one needs a gateway URL and no project, so it
    // must leave before the project is validated.
    if (row.ID == "rudezovizavuva") return resolveGateway(gatewayURL, model, row.ID);
    std::string project(base::TrimSpace(geminiProject));
    // Must precede building the URL: the project becomes a path segment unescaped, which works
    // because just lowercase letters, digits and hyphens pass.
    TRY(ValidateGeminiProject(project));
    c.BaseURL = kVertexAPI;
    c.ChatURL = std::string(kVertexAPI) + "/v1/projects/" + project + "/locations/global/endpoints/openapi" +
                "/chat/completions";
    c.Model = vertexModel(model);
    c.SignInProvider = row.ID;
    return c;
  }
  if (kind == "chatgpt") {
    // The plan is served by the same API as the row's keys.
    c.BaseURL = row.apiKeyBaseURL;
    c.ChatURL = row.apiKeyBaseURL + "/v1/responses";
    c.ModelsURL = row.apiKeyBaseURL + "/v1/models";
    c.Model = model;
    // Marks the one connection that uses the responses format; elsewhere Wire stays empty.
    c.Wire = std::string(kWireResponses);
    c.SignInProvider = row.ID;
    return c;
  }
  if (kind == "ollamaLocal") {
    std::string b(base::TrimSpace(baseURL));
    if (b.empty() || !isLoopback(b)) b = kDefaultOllama;
    // One trailing slash is dropped for the models URL alone; BaseURL keeps the address as
    // entered, apart from outer blanks.
    std::string root = b;
    if (base::HasSuffix(root, "/")) root.pop_back();
    c.BaseURL = b;
    c.ModelsURL = root + "/api/tags";
    c.Model = model;
    c.Local = true;
    return c;
  }
  return Errorf("{} has no sign-in", row.Label);
}

}  // namespace

Result<ResolvedConnection> Resolve(bool chatGPTSignIn, std::string_view provider, std::string_view method,
                                   std::string_view baseURL, std::string_view model, std::string_view geminiProject,
                                   std::string_view gatewayURL) {
  // Custom endpoints ignore the method and keep URL and model exactly as given, blanks included.
  // The chat and models URLs stay empty.
  if (provider.empty() || provider == "custom") {
    ResolvedConnection c;
    c.BaseURL = std::string(baseURL);
    c.Model = std::string(model);
    c.Local = isLoopback(baseURL);
    return c;
  }
  auto row = Lookup(chatGPTSignIn, provider);
  if (!row) return Errorf("unknown AI provider {}", Quote(provider));
  std::string m(base::TrimSpace(model));
  // A blank model means the row's default, so the branches below receive a non-empty name if the
  // row has one.
  if (m.empty()) m = row->DefaultModel;
  // An empty method counts as the API key method.
  if (method.empty() || method == kMethodAPIKey) {
    if (row->ID == "rudezovizavuva") return resolveGateway(gatewayURL, m, "");
    ResolvedConnection c;
    c.BaseURL = row->apiKeyBaseURL;
    c.ChatURL = row->apiKeyChatURL;
    c.ModelsURL = row->apiKeyModelsURL;
    c.Model = m;
    return c;
  }
  if (method == kMethodSignIn) return resolveSignIn(*row, m, baseURL, geminiProject, gatewayURL);
  return Errorf("unknown connection method {}", Quote(method));
}

// Trims for the check but returns no cleaned text, so a caller must trim its own copy before using
// it, as resolveSignIn does.
Result<> ValidateGeminiProject(std::string_view project) {
  if (projectIDOK(base::TrimSpace(project))) return {};
  return Errorf(
      "{} is not a Google Cloud project ID: use the lowercase ID shown in the Cloud console (6 to 30 letters, "
      "digits or hyphens)",
      Quote(project));
}

std::string vertexModel(std::string_view model) {
  std::string m(base::TrimSpace(model));
  // Has to run before the slash test, or the slash in "models/" would pass for a publisher.
  // "models/gemini-2.5-pro" becomes "gemini-2.5-pro", then "google/gemini-2.5-pro".
  if (m.size() >= 7 && base::HasPrefix(m, "models/")) m.erase(0, 7);
  if (m.find('/') == std::string::npos) m = "google/" + m;
  return m;
}

// Compares the host's text without looking it up, so a name that merely resolves to this machine
// is not loopback. An unparsable URL is not loopback either.
bool isLoopback(std::string_view url) {
  auto u = base::ParseURL(base::TrimSpace(url));
  if (!u) return false;
  std::string host = base::AsciiLower(u->Hostname());
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

Result<std::string> normalizeGatewayURL(std::string_view url) {
  std::string_view t = base::TrimSpace(url);
  while (base::HasSuffix(t, "/")) t.remove_suffix(1);
  std::string trimmed(t);
  // Reached for blanks and also for input made of slashes alone, since those were stripped above.
  if (trimmed.empty()) return Errorf("enter your Rudezovizavuva gateway URL, e.g. {}", kGatewayExample);
  auto u = base::ParseURL(trimmed);
  if (!u || u->host.empty()) {
    return Errorf("invalid Rudezovizavuva gateway URL {}: it needs a scheme and a host, e.g. {}",
                  Quote(base::RedactURL(url)), kGatewayExample);
  }
  if (u->scheme == "https") return trimmed;
  if (u->scheme == "http") {
    if (isLoopback(trimmed)) return trimmed;
    return Errorf(
        "gateway URL {} uses plain http to a remote host, which would send your credentials and note content "
        "unencrypted -- use https:// (plain http is only allowed for a local gateway such as "
        "http://localhost:8080)",
        Quote(trimmed));
  }
  return Errorf("unsupported gateway URL scheme {} -- use https:// (or http:// for a local gateway)", Quote(u->scheme));
}

}  // namespace zz::aiproviders
