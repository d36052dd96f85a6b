/*
 * Turns audio into text by resolving an endpoint from the AI settings and handing the bytes to a
 * shared transcription service. Both bound operations first obtain their bytes, from Base64 or
 * from a recording, and only then resolve the endpoint, so unusable input never starts the local
 * server. Resolution reads the settings afresh on each call, which lets a changed endpoint apply
 * to the next request. The managed local server is reached through a port that may be absent.
 */
#include "internal/app/transcription/feature.h"

#include "base/digest.h"
#include "base/fs.h"
#include "base/text.h"
#include "internal/bridge/bridge.h"
#include "internal/llm/gateway.h"
#include "internal/meetingaudio/meetingaudio.h"

namespace zz::app {

namespace {

// A recording is read whole; an hour of meeting audio is tens of MiB.
constexpr std::size_t kMaxRecordingBytes = std::size_t{1} << 30;

}  // namespace

// The gateway's address is passed as a function, so the adapter can ask for it when needed instead
// of keeping the value from construction.
std::shared_ptr<transcription::Service> newTranscriptionService() {
  auto adapter = std::make_shared<transcription::openAICompatAdapter>(
      std::string(transcription::kOpenAIBaseURL), platform::NewHttpClient(), [] { return llm::zarivaGatewayURL(); });
  return std::make_shared<transcription::Service>(std::move(adapter), meetingaudio::NewDecoder());
}

// A service given in the dependencies is kept, which lets tests put their own transcriber behind
// it.
TranscriptionFeature::TranscriptionFeature(Host& host, Deps deps) : host_(host), deps_(std::move(deps)) {
  if (!deps_.service) deps_.service = newTranscriptionService();
}

void TranscriptionFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this)
      .bind("TranscribeAudio", &TranscriptionFeature::TranscribeAudio)
      .bind("TranscribeAudioFile", &TranscriptionFeature::TranscribeAudioFile);
}

Result<std::string> TranscriptionFeature::TranscribeAudio(std::string audio, std::string fileName,
                                                          std::string contentType, std::string prompt) {
  auto bytes = base::Base64Decode(audio);
  if (!bytes) return bytes.error().Wrap("invalid audio data");
  auto cfg = TRY(resolveTranscriptionConfig());
  return deps_.service->Transcribe(host_.windowContext(), cfg, *bytes, fileName, contentType, prompt);
}

Result<std::string> TranscriptionFeature::TranscribeAudioFile(std::string path, std::string prompt) {
  // Reading and naming both use c.resolved, not the caller's path, so the file opened is the one
  // the containment check resolved.
  base::Contained c = base::containedRelPath(deps_.recordingsDir, path, false);
  if (!c.ok) return Error("refusing to read a file outside the recordings directory");
  auto bytes = base::readWholeFile(c.resolved, kMaxRecordingBytes);
  if (!bytes) return bytes.error().Wrap("failed to read recording");
  auto cfg = TRY(resolveTranscriptionConfig());
  return deps_.service->Transcribe(host_.windowContext(), cfg, *bytes, c.resolved.filename().string(), "audio/mp4",
                                   prompt);
}

// Missing settings give an empty Config and not an error; the refusal of an unconfigured endpoint
// is left to the service.
Result<transcription::Config> TranscriptionFeature::resolveTranscriptionConfig() {
  auto settings = deps_.settings ? deps_.settings->llmConfigSnapshot() : nullptr;
  if (!settings) return transcription::Config{};
  const llmConfig& c = *settings;
  if (base::TrimSpace(c.TranscriptionBaseURL) == transcription::kManagedLocalURL) {
    return resolveManagedTranscriptionConfig(c.TranscriptionBaseURL, c.TranscriptionModel, c.WhisperAPIKey);
  }
  return transcription::Config{c.TranscriptionBaseURL, c.TranscriptionModel, c.WhisperAPIKey};
}

// Tries the cheapest answer first: a running server's address, then a check that it is installed,
// then a start. The saved address and model are ignored because the server supplies its own.
Result<transcription::Config> TranscriptionFeature::resolveManagedTranscriptionConfig(const std::string&,
                                                                                      const std::string&,
                                                                                      const std::string& key) {
  if (!deps_.managed) return Error("transcription: local transcription is unavailable in this session");
  // The managed server takes its own model, so none is named: the request
  // says "whisper-1". Being on loopback, it never receives the key.
  if (std::string url = deps_.managed->managedBaseURL(); !url.empty()) return transcription::Config{url, "", key};
  if (!deps_.managed->managedInstalled()) {
    return Error(
        "transcription: local transcription isn't set up -- open AI Settings to download the local transcription "
        "server");
  }
  auto url = deps_.managed->startManaged();
  // The prefix matches the other refusals: "whisper-server exited during startup" becomes
  // "transcription: whisper-server exited during startup".
  if (!url) return url.error().Wrap("transcription");
  return transcription::Config{*url, "", key};
}

}  // namespace zz::app
