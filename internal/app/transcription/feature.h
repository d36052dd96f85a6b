#pragma once
// The transcription family: audio to text through the endpoint the AI
// settings name (a cloud service, the maker's gateway, a speech server of
// the user's own on this computer, or the managed local server), bound as
// TranscribeAudio (audio the UI holds) and TranscribeAudioFile (a meeting
// recording in the recordings folder).

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/llm/settings_port.h"
#include "internal/app/transcription/ports.h"
#include "internal/transcription/transcription.h"

namespace zz::app {

class TranscriptionFeature final : public Feature {
 public:
  struct Deps {
    AISettingsPort* settings = nullptr;
    std::filesystem::path recordingsDir{};
    // None: "local://on-device" answers that local transcription is
    // unavailable.
    ManagedTranscriptionServer* managed = nullptr;
    // None: the process's service (OpenAI's base by default, 120 s per
    // request, the platform decoder).
    std::shared_ptr<transcription::Service> service{};
  };
  TranscriptionFeature(Host& host, Deps deps);

  void Bind(bridge::Registry& app, bridge::Registry& google) override;

  // The bound operations; both run under the window's context.
  // audio: standard Base64 with padding.
  Result<std::string> TranscribeAudio(std::string audio, std::string fileName, std::string contentType,
                                      std::string prompt);
  // path: a recording inside the recordings folder (relative paths count
  // from it); sent as "audio/mp4" under its base name.
  Result<std::string> TranscribeAudioFile(std::string path, std::string prompt);

  // The endpoint of the settings in force; "local://on-device" (blanks
  // around it ignored) is the managed server, started when needed.
  Result<transcription::Config> resolveTranscriptionConfig();
  Result<transcription::Config> resolveManagedTranscriptionConfig(const std::string& baseURL, const std::string& model,
                                                                  const std::string& key);

 private:
  Host& host_;
  Deps deps_;
};

// The process's transcription service: OpenAI's /v1 base as the default,
// an HTTP client with 120 s per request, the platform's audio decoder; a
// hosted-AI key goes only to the maker's gateway.
std::shared_ptr<transcription::Service> newTranscriptionService();

}  // namespace zz::app
