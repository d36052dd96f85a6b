#pragma once
// Recorded audio to text through any endpoint of the OpenAI audio-
// transcription form: a cloud service, the maker's gateway, or a speech
// server on this computer. Audio over the single-request limit goes in
// overlapping windows; audio for a loopback server is converted to a 16 kHz
// WAV first, since such servers often read nothing else.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/audio_decoder.h"
#include "platform/http_client.h"

namespace zz::transcription {

// Largest audio sent in one request unless the endpoint is on loopback.
inline constexpr std::size_t kMaxSingleRequestBytes = 26214400;  // 25 MiB
inline constexpr std::chrono::seconds kWindowLength{600};
// 2 s at 16 kHz carried from one window into the next.
inline constexpr std::size_t kOverlapSamples = 32000;
inline constexpr std::size_t kCarriedPromptRunes = 800;
inline constexpr std::size_t kMaxOverlapWords = 40;
inline constexpr std::size_t kErrorBodyBytes = 4096;
inline constexpr std::string_view kDefaultModel = "whisper-1";
// The OpenAI API's base, the default endpoint.
inline constexpr std::string_view kOpenAIBaseURL = "https://api.openai.com/v1";
// The settings value that selects the managed local server.
inline constexpr std::string_view kManagedLocalURL = "local://on-device";

// The endpoint of one call.
struct Config {
  std::string BaseURL;  // empty: the adapter's default base
  std::string Model;    // empty: "whisper-1"
  std::string APIKey;   // empty: no key
};

class Transcriber {
 public:
  virtual ~Transcriber() = default;
  virtual Result<std::string> Transcribe(const Context& ctx, const Config& cfg, std::string_view audio,
                                         std::string_view fileName, std::string_view contentType,
                                         std::string_view prompt) = 0;
};

using AudioDecoder = platform::AudioDecoder;

// The transcriber of every endpoint: one POST of a multipart form to
// "<base>/audio/transcriptions".
class openAICompatAdapter final : public Transcriber {
 public:
  // gatewayURL gives the maker's gateway address (empty: none); a hosted-AI
  // key ("zrv_…") goes only to that origin.
  openAICompatAdapter(std::string baseURL, std::shared_ptr<platform::HttpClient> client,
                      std::function<std::string()> gatewayURL,
                      std::chrono::milliseconds timeout = std::chrono::seconds(120));

  Result<std::string> Transcribe(const Context& ctx, const Config& cfg, std::string_view audio,
                                 std::string_view fileName, std::string_view contentType,
                                 std::string_view prompt) override;

 private:
  std::string baseURL_;
  std::shared_ptr<platform::HttpClient> client_;
  std::function<std::string()> gatewayURL_;
  std::chrono::milliseconds timeout_;
};

// Keeps no state between calls; safe for concurrent calls.
class Service {
 public:
  // decoder may be null: then oversized audio is refused and loopback audio
  // is sent as it is.
  Service(std::shared_ptr<Transcriber> transcriber, std::shared_ptr<AudioDecoder> decoder);

  // Every error begins with "transcription: ".
  Result<std::string> Transcribe(const Context& ctx, const Config& cfg, std::string_view audio,
                                 std::string_view fileName, std::string_view contentType, std::string_view prompt);
  void SetDecoder(std::shared_ptr<AudioDecoder> decoder);

 private:
  std::shared_ptr<AudioDecoder> decoderNow() const;
  Result<std::string> transcribeOversized(const Context& ctx, AudioDecoder* decoder, const Config& cfg,
                                          std::string_view audio, std::string_view fileName, std::string_view prompt);

  std::shared_ptr<Transcriber> transcriber_;
  // Guards decoder_ (replaced by SetDecoder while calls run). Leaf lock.
  mutable std::mutex mu_;
  std::shared_ptr<AudioDecoder> decoder_;
};

// The bytes of a WAV file of 16 kHz mono signed 16-bit samples.
std::string WriteWAV16kMono(std::span<const std::int16_t> samples);

// Empties every line that holds only a non-speech marker ("[BLANK_AUDIO]",
// "(Music)", …), then trims the whole text.
std::string stripNonSpeechMarkers(std::string_view text);

// The new window's text without the words that repeat the end of the
// previous window's text (at most 40, compared ignoring case).
std::string dedupeOverlap(std::string_view previous, std::string_view next);
// Appends dedupeOverlap(previous, next) to the transcript, with one space
// when both hold text.
void appendDeduped(std::string& transcript, std::string_view previous, std::string_view next);
// The prompt carried into the next window: the text trimmed, its last 800
// code points.
std::string carryOverPrompt(std::string_view previousText);

// A base URL whose host is "localhost" or a loopback address (no name is
// looked up); an empty or unparseable URL is not.
bool isLoopbackBaseURL(std::string_view baseURL);

// The file name's extension (".m4a"), from its last "." within its last
// path element; empty when there is none.
std::string fileExtension(std::string_view name);
std::string withWAVExtension(std::string_view name);

// The file name as it may stand in the form's Content-Disposition: control
// bytes, "%" and DEL as "%XX" (the form's writer then escapes '"' and '\').
std::string sanitizeFilename(std::string_view name);
// The caller's content type when it is a sound media type, else
// "application/octet-stream".
std::string safeContentType(std::string_view contentType);

// The check of a transcription endpoint in the settings: empty and
// "local://on-device" pass; otherwise https, or plain http only to this
// computer, since the key and the recordings travel there.
Result<> validateTranscriptionBaseURL(std::string_view url);

}  // namespace zz::transcription
