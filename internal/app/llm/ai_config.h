#pragma once
// The AI settings record: the model connection, the transcription
// connection, the embedding model, auto-maintenance and the daily digest. It
// is kept in ai_config.json with its two keys emptied (they live in the OS
// credential store) and handed to the UI with the keys masked.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace zz::app {

// What the UI sees in place of a stored key; sent back, it keeps the key.
inline constexpr std::string_view kMaskedKey = "********";

struct llmConfig {
  std::string BaseURL = "http://localhost:11434";
  std::string Model = "llama3";  // empty: the provider's default model
  std::string APIKey;
  std::string Provider;    // empty or "custom", or a catalog id
  std::string AuthMethod;  // "apiKey" or "signIn"
  std::string GeminiProject;
  std::string RudezovizavuvaURL;  // the user's own gateway
  std::string WhisperAPIKey;
  std::string TranscriptionBaseURL;  // "local://on-device": the managed local server
  std::string TranscriptionModel;
  std::string EmbeddingModel = "nomic-embed-text";
  bool AutoMaintain = false;
  bool DigestAutoExport = false;
  bool DigestSourceNotes = false;
  bool DigestSourceTasks = false;
  bool DigestSourceCalendar = false;
  bool DigestAIBrief = false;
  std::string DigestCadence;  // "", "daily" or "weekly"
  int DigestHour = 0;         // 0-23
  int DigestMinute = 0;       // 0-59
  int DigestWeekday = 0;      // 0 Sunday … 6 Saturday
};

// Every key, in the record's order.
Json configJSON(const llmConfig& c);
// The record of a JSON text: missing or null keys are empty, false or 0
// (not the defaults), unknown keys are ignored, a key of the wrong kind is
// an error.
Result<llmConfig> decodeConfig(std::string_view text);
// The compact JSON the UI receives: both keys as kMaskedKey when set.
Result<std::string> maskedConfigJSON(const llmConfig& c);

// A catalog provider's part checked through the connection resolver, its
// base URL replaced by the resolved one; "" and "custom" stay as they are.
Result<> normalizeProviderConfig(llmConfig& c, bool chatGPTSignIn);
// Empty, https, or plain http to this computer only (the key and the notes
// go there).
Result<> validateLLMBaseURL(std::string_view url);
// localhost, *.localhost, or an address of 127.0.0.0/8 or ::1; brackets and
// letter case ignored.
bool isLoopbackHost(std::string_view host);
Result<> validateDigestCadence(const llmConfig& c);

}  // namespace zz::app
