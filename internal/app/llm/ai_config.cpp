/*
 * Converts the AI settings record to and from JSON and checks the parts a user can get wrong. Both
 * directions walk the same field list, so key names and order are stated once. Decoding checks
 * only the kind of a value and whether a whole number fits; the provider, the base URL and the
 * digest schedule have checks of their own, which the caller must run.
 */
#include "internal/app/llm/ai_config.h"

#include <climits>

#include "base/netip.h"
#include "base/text.h"
#include "base/url.h"
#include "internal/aiproviders/catalog.h"

namespace zz::app {

namespace {

// Field by field, in the record's order, for both directions.
template <class C, class F>
void eachField(C& c, F&& f) {
  // A field missing from this list is neither written nor read. The callback receives the real
  // field, const when encoding, and its type selects the matching decodeField overload.
  f("baseUrl", c.BaseURL);
  f("model", c.Model);
  f("apiKey", c.APIKey);
  f("provider", c.Provider);
  f("authMethod", c.AuthMethod);
  f("geminiProject", c.GeminiProject);
  f("rudezovizavuvaUrl", c.RudezovizavuvaURL);
  f("whisperApiKey", c.WhisperAPIKey);
  f("transcriptionBaseUrl", c.TranscriptionBaseURL);
  f("transcriptionModel", c.TranscriptionModel);
  f("embeddingModel", c.EmbeddingModel);
  f("autoMaintain", c.AutoMaintain);
  f("digestAutoExport", c.DigestAutoExport);
  f("digestSourceNotes", c.DigestSourceNotes);
  f("digestSourceTasks", c.DigestSourceTasks);
  f("digestSourceCalendar", c.DigestSourceCalendar);
  f("digestAiBrief", c.DigestAIBrief);
  f("digestCadence", c.DigestCadence);
  f("digestHour", c.DigestHour);
  f("digestMinute", c.DigestMinute);
  f("digestWeekday", c.DigestWeekday);
}

// The overloads leave the target untouched on error and name the JSON key in the message.
Result<> decodeField(const Json& v, const char* key, std::string& out) {
  if (!v.is_string()) return Errorf("{} must be a string", key);
  out = v.get<std::string>();
  return {};
}

Result<> decodeField(const Json& v, const char* key, bool& out) {
  if (!v.is_boolean()) return Errorf("{} must be true or false", key);
  out = v.get<bool>();
  return {};
}

Result<> decodeField(const Json& v, const char* key, int& out) {
  // Range is checked before the conversion because get<int> narrows silently. Large positive
  // numbers arrive as unsigned: 99999999999 is above INT_MAX and is refused here, while negative
  // ones take the signed branch.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT_MAX)) return Errorf("{} is out of range", key);
  } else if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < INT_MIN || n > INT_MAX) return Errorf("{} is out of range", key);
  } else {
    // Numbers with a fraction, such as 7.5, end up here, and so does 7.0, which the parser stores
    // as floating point.
    return Errorf("{} must be a whole number", key);
  }
  out = v.get<int>();
  return {};
}

std::string masked(const std::string& key) { return key.empty() ? std::string() : std::string(kMaskedKey); }

}  // namespace

Json configJSON(const llmConfig& c) {
  Json j = Json::object();
  eachField(c, [&](const char* key, const auto& v) { j[key] = v; });
  return j;
}

Result<llmConfig> decodeConfig(std::string_view text) {
  auto doc = ParseJson(text);
  if (!doc) return doc.error().Wrap("invalid config");
  if (!doc->is_object()) return Error("invalid config: the settings must be a JSON object");
  llmConfig c;
  // Missing keys are empty, not the defaults.
  eachField(c, [](const char*, auto& v) { v = {}; });
  Result<> bad;
  eachField(c, [&](const char* key, auto& v) {
    // The walk cannot be stopped from inside, so after the first error the remaining fields are
    // skipped and that error is the one reported.
    if (!bad) return;
    auto it = doc->find(key);
    if (it == doc->end() || it->is_null()) return;
    bad = decodeField(*it, key, v);
  });
  if (!bad) return bad.error().Wrap("invalid config");
  return c;
}

Result<std::string> maskedConfigJSON(const llmConfig& c) {
  // Masks a copy, so the caller's record keeps its real keys.
  llmConfig shown = c;
  shown.APIKey = masked(c.APIKey);
  shown.WhisperAPIKey = masked(c.WhisperAPIKey);
  return DumpJson(configJSON(shown));
}

Result<> normalizeProviderConfig(llmConfig& c, bool chatGPTSignIn) {
  if (c.Provider.empty() || c.Provider == "custom") return {};
  if (!aiproviders::IsNamed(c.Provider)) return Errorf("unknown AI provider {}", base::Quote(c.Provider));
  // Filled in before resolving, since the resolver is given the method. If resolving then fails,
  // this default stays in the record while the URLs and the project are unchanged.
  if (c.AuthMethod.empty()) c.AuthMethod = std::string(aiproviders::kMethodAPIKey);
  auto conn = TRY(aiproviders::Resolve(chatGPTSignIn, c.Provider, c.AuthMethod, c.BaseURL, c.Model, c.GeminiProject,
                                       c.RudezovizavuvaURL));
  c.BaseURL = conn.BaseURL;
  c.GeminiProject = std::string(base::TrimSpace(c.GeminiProject));
  c.RudezovizavuvaURL = std::string(base::TrimSpace(c.RudezovizavuvaURL));
  return {};
}

bool isLoopbackHost(std::string_view host) {
  std::string h = base::AsciiLower(host);
  // Takes the brackets off an IPv6 host, turning "[::1]" into "::1" for the address parser.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  // The leading dot matters: "models.localhost" matches, but "notlocalhost" and
  // "localhost.example.com" do not.
  if (h == "localhost" || base::HasSuffix(h, ".localhost")) return true;
  auto ip = base::IPAddr::Parse(h);
  return ip && ip->Unmap().IsLoopback();
}

Result<> validateLLMBaseURL(std::string_view raw) {
  const std::string url(base::TrimSpace(raw));
  if (url.empty()) return {};
  auto u = base::ParseURL(url);
  if (!u) return u.error().Wrap(fmt::format("invalid provider URL {}", base::Quote(base::RedactURL(url))));
  // Catches a forgotten scheme: in "localhost:11434" the part before the colon is not taken as a
  // host. It comes before the scheme checks so that the user gets the more helpful message.
  if (u->host.empty()) {
    return Errorf("invalid provider URL {}: it needs a scheme and a host, e.g. https://api.openai.com",
                  base::Quote(base::RedactURL(url)));
  }
  if (u->scheme == "https") return {};
  if (u->scheme == "http") {
    if (isLoopbackHost(u->Hostname())) return {};
    return Errorf(
        "provider URL {} uses plain http to a remote host, which would send your API key and note content "
        "unencrypted -- use https:// (plain http is only allowed for a local provider such as "
        "http://localhost:11434)",
        base::Quote(base::RedactURL(url)));
  }
  return Errorf("unsupported provider URL scheme {} -- use https:// (or http:// for a local provider)",
                base::Quote(u->scheme));
}

Result<> validateDigestCadence(const llmConfig& c) {
  if (!c.DigestCadence.empty() && c.DigestCadence != "daily" && c.DigestCadence != "weekly") {
    return Errorf(R"(invalid digest cadence {} -- use "daily", "weekly", or "" (off))", base::Quote(c.DigestCadence));
  }
  // The time fields are checked even when the cadence is empty, so a digest that is off cannot
  // store a time that would be invalid once it is turned on.
  if (c.DigestHour < 0 || c.DigestHour > 23) return Errorf("invalid digest hour {} -- must be 0-23", c.DigestHour);
  if (c.DigestMinute < 0 || c.DigestMinute > 59) {
    return Errorf("invalid digest minute {} -- must be 0-59", c.DigestMinute);
  }
  if (c.DigestWeekday < 0 || c.DigestWeekday > 6) {
    return Errorf("invalid digest weekday {} -- must be 0 (Sunday) through 6 (Saturday)", c.DigestWeekday);
  }
  return {};
}

}  // namespace zz::app
