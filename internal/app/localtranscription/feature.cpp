/*
 * Offers the local transcription service to the UI: models, status, installs, start and stop, each
 * a thin call into service_. A successful start also writes the managed endpoint into the AI
 * settings, so that transcription uses the local server from then on. Install progress goes back
 * as events through the host. The free functions at the end judge transcription URLs and rewrite
 * outdated ones in a record.
 */
#include "internal/app/localtranscription/feature.h"

#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/bridge/bridge.h"
#include "internal/transcription/transcription.h"

namespace zz::app {

namespace lt = localtranscription;

// The key names are spelled out here, so renaming a field of the struct does not change what the
// UI receives.
void to_json(Json& j, const LocalTranscriptionStatus& s) {
  j = Json{{"platformSupported", s.platformSupported},
           {"platform", s.platform},
           {"binaryInstalled", s.binaryInstalled},
           {"model", s.model},
           {"modelInstalled", s.modelInstalled},
           {"running", s.running},
           {"baseUrl", s.baseUrl}};
}

LocalTranscriptionFeature::LocalTranscriptionFeature(Host& host, AISettingsPort* settings, lt::ServiceOptions options)
    : host_(host), settings_(settings), service_(lt::Service::NewService(host.configDir(), std::move(options))) {}

void LocalTranscriptionFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  using F = LocalTranscriptionFeature;
  app.with(*this)
      .bind("LocalTranscriptionModels", &F::LocalTranscriptionModels)
      .bind("LocalTranscriptionStatus", &F::LocalTranscriptionStatus)
      .bind("LocalTranscriptionSetModel", &F::LocalTranscriptionSetModel)
      .bind("LocalTranscriptionInstallModel", &F::LocalTranscriptionInstallModel)
      .bind("LocalTranscriptionInstallBinary", &F::LocalTranscriptionInstallBinary)
      .bind("LocalTranscriptionStart", &F::LocalTranscriptionStart)
      .bind("LocalTranscriptionStop", &F::LocalTranscriptionStop);
}

// An error is logged and goes no further, so a server that will not stop does not hold up the rest
// of the shutdown.
void LocalTranscriptionFeature::Stop(const Context&) {
  if (!hasLocalTranscription()) return;
  if (auto ok = stopLocalTranscription(); !ok) {
    host_.log().Error("failed to stop the local transcription server during shutdown", "err", ok.error());
  }
}

std::vector<lt::ModelInfo> LocalTranscriptionFeature::LocalTranscriptionModels() { return service_->PinnedModels(); }

Result<LocalTranscriptionStatus> LocalTranscriptionFeature::LocalTranscriptionStatus() {
  // Qualified because inside the class the plain name means this method, not the struct.
  app::LocalTranscriptionStatus s;
  s.model = service_->Model();
  // A failure here returns at once, so the caller gets an error and never a half-filled status.
  auto model = TRY(service_->ModelStatus(s.model));
  s.platformSupported = service_->PlatformSupported();
  s.platform = service_->PlatformKey();
  s.binaryInstalled = service_->IsBinaryVerified();
  s.modelInstalled = model.installed;
  s.running = service_->IsRunning();
  s.baseUrl = service_->BaseURL();
  return s;
}

Result<> LocalTranscriptionFeature::LocalTranscriptionSetModel(std::string size) {
  // Checked before SetModel, so an unknown size leaves the current choice in place.
  if (!lt::FindModel(size)) return Errorf("unknown transcription model {}", base::Quote(size));
  service_->SetModel(size);
  return {};
}

lt::ProgressFunc LocalTranscriptionFeature::progressEvent(std::string name) {
  // The closure owns its name but only points to this feature, which must therefore outlive the
  // install that reports through it.
  return [this, name = std::move(name)](std::int64_t downloaded, std::int64_t total) {
    // Before start-up has returned nothing reaches the UI; the report is dropped.
    if (!host_.runtimeReady()) return;
    host_.emit(name, Json{{"downloaded", downloaded}, {"total", total}});
  };
}

Result<> LocalTranscriptionFeature::LocalTranscriptionInstallModel(std::string size) {
  return service_->InstallModel(host_.windowContext(), size, progressEvent("localtranscription:model-progress"));
}

Result<> LocalTranscriptionFeature::LocalTranscriptionInstallBinary() {
  return service_->InstallBinary(host_.windowContext(), progressEvent("localtranscription:binary-progress"));
}

Result<std::string> LocalTranscriptionFeature::LocalTranscriptionStart() {
  std::string url = TRY(service_->Start(host_.windowContext()));
  // Reached only when the start succeeded, so a failed one leaves the settings alone. A failure to
  // save is logged and the URL is still returned, since the server is running.
  persistManagedTranscriptionEndpoint();
  return url;
}

// Leaves the settings as they are: the endpoint written by a start stays in the record.
Result<> LocalTranscriptionFeature::LocalTranscriptionStop() { return service_->Stop(); }

void LocalTranscriptionFeature::persistManagedTranscriptionEndpoint() {
  if (!settings_) return;
  auto saved = settings_->update([](llmConfig& c) -> Result<> {
    const llmConfig defaults;
    // The copy may have blank fields, and one of spaces alone counts as blank. Only those get
    // defaults; values the user has set are kept.
    if (base::TrimSpace(c.BaseURL).empty()) c.BaseURL = defaults.BaseURL;
    if (base::TrimSpace(c.Model).empty()) c.Model = defaults.Model;
    if (base::TrimSpace(c.EmbeddingModel).empty()) c.EmbeddingModel = defaults.EmbeddingModel;
    // Stores the fixed managed endpoint, not the URL that Start returned.
    c.TranscriptionBaseURL = std::string(lt::kManagedEndpoint);
    c.TranscriptionModel.clear();
    return {};
  });
  if (!saved)
    host_.log().Error("localtranscription: failed to persist transcriptionBaseUrl after Start", "err", saved.error());
}

// True only when the record was changed and needs saving. A record that names a transcription
// model is left alone, whatever its URL.
bool migrateManagedLocalTranscriptionURL(llmConfig* c) {
  if (!c || !c->TranscriptionModel.empty() || !lt::isAppWrittenEphemeralLoopbackURL(c->TranscriptionBaseURL)) {
    return false;
  }
  c->TranscriptionBaseURL = std::string(lt::kManagedEndpoint);
  return true;
}

// Trimmed first, so stray spaces around a URL do not alter the verdict.
bool isLoopbackTranscriptionURL(std::string_view url) { return transcription::isLoopbackBaseURL(base::TrimSpace(url)); }

}  // namespace zz::app
