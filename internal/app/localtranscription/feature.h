#pragma once
// The local transcription family: the managed speech-to-text server on this
// computer, bound as the seven LocalTranscription operations of the settings
// page, and the transcription path's way to start it on demand. A start
// saves "local://on-device" as the transcription endpoint; the settings
// load turns an address an older build saved for the server into that
// value. Shut-down stops the server.

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/llm/settings_port.h"
#include "internal/app/transcription/ports.h"
#include "internal/localtranscription/localtranscription.h"

namespace zz::app {

// What the settings page shows of the managed server.
struct LocalTranscriptionStatus {
  bool platformSupported = false;
  std::string platform;
  bool binaryInstalled = false;  // present and matching its pinned digest
  std::string model;
  bool modelInstalled = false;
  bool running = false;
  std::string baseUrl;
};
void to_json(Json& j, const LocalTranscriptionStatus& s);

class LocalTranscriptionFeature : public Feature, public ManagedTranscriptionServer {
 public:
  // options: the build's pins and the downloads' client unless a test
  // gives its own.
  LocalTranscriptionFeature(Host& host, AISettingsPort* settings, localtranscription::ServiceOptions options = {});

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Stops the server.
  void Stop(const Context& ctx) override;

  localtranscription::Service& service() { return *service_; }

  // The bound operations. Downloads and starts run under the window's
  // context; progress reaches the UI as "localtranscription:model-progress"
  // and "localtranscription:binary-progress" {downloaded, total}.
  std::vector<localtranscription::ModelInfo> LocalTranscriptionModels();
  Result<app::LocalTranscriptionStatus> LocalTranscriptionStatus();
  Result<> LocalTranscriptionSetModel(std::string size);
  Result<> LocalTranscriptionInstallModel(std::string size);
  Result<> LocalTranscriptionInstallBinary();
  Result<std::string> LocalTranscriptionStart();
  Result<> LocalTranscriptionStop();

  // Saves the managed server as the transcription endpoint, filling empty
  // chat defaults; a failed save is logged.
  void persistManagedTranscriptionEndpoint();

  // ManagedTranscriptionServer.
  std::string managedBaseURL() override { return service_->BaseURL(); }
  bool managedInstalled() override { return service_->IsBinaryInstalled(); }
  Result<std::string> startManaged() override { return LocalTranscriptionStart(); }

  // Shut-down's step (tests record it).
  virtual bool hasLocalTranscription() { return true; }
  virtual Result<> stopLocalTranscription() { return service_->Stop(); }

 private:
  localtranscription::ProgressFunc progressEvent(std::string name);

  Host& host_;
  AISettingsPort* settings_;
  std::shared_ptr<localtranscription::Service> service_;
};

// The settings load's rewrite of an address the application itself saved
// for the managed server (http://127.0.0.1:<ephemeral port>/v1, with no
// transcription model) into "local://on-device"; true when it changed c.
bool migrateManagedLocalTranscriptionURL(llmConfig* c);
// The same as the AI settings' migration on every load.
inline bool migrateManagedLocalTranscription(llmConfig& c) { return migrateManagedLocalTranscriptionURL(&c); }

// Whether the endpoint is on this computer: "localhost" or a loopback
// address, blanks around the URL ignored; no name is looked up.
bool isLoopbackTranscriptionURL(std::string_view url);

}  // namespace zz::app
