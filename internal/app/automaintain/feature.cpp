#include "internal/app/automaintain/feature.h"

#include "base/fs.h"
#include "internal/applog/applog.h"
#include "internal/automation/watch_queue.h"
#include "internal/synchub/applehealth/legacy.h"

namespace zz::app {

namespace {

automaintain::AutoMaintainPorts portsOf(Host& host, AutoMaintainFeature::Deps& d) {
  automaintain::AutoMaintainPorts am;
  am.enabled = d.enabled;
  vault::FileService* files = d.files;
  vault::PermissionsService* permissions = d.permissions;
  am.vaultRoot = [files] { return files->VaultPath(); };
  am.readRaw = [](const fs::path& p) { return base::readWholeFile(p); };
  am.excludedFromAI = [permissions](const fs::path& p, const automaintain::NoteMap& fm) {
    return permissions->isNoteExcludedFromAI(p.string(), fm);
  };
  am.healthSensitive = [](std::string_view text) { return synchub::applehealth::HasHealthSensitivity(text); };
  am.writeNote = [files](const fs::path& p, std::string_view current, const automaintain::NoteMap& updates,
                         std::string_view body) { return files->WriteNote(p, current, updates, body); };
  am.model = d.model;
  am.embeddings = d.embeddings;
  am.runtimeReady = [&host] { return host.runtimeReady(); };
  am.emit = [&host](const std::string& name, const Json& payload) { host.emit(name, payload); };
  am.log = host.logHandle();
  return am;
}

}  // namespace

AutoMaintainFeature::AutoMaintainFeature(Host& host, Deps deps)
    : host_(host), enabled_(deps.enabled), timers_(deps.timers), maintainer_(portsOf(host, deps)) {}

AutoMaintainFeature::AutoMaintainFeature(Host& host, const VaultPorts& vault, AISettingsPort& ai,
                                         std::shared_ptr<automaintain::Model> model,
                                         std::shared_ptr<automaintain::Embeddings> embeddings)
    : AutoMaintainFeature(host, Deps{[&ai] {
                                       auto c = ai.llmConfigSnapshot();
                                       return c && c->AutoMaintain;
                                     },
                                     vault.files, vault.permissions, std::move(model), std::move(embeddings),
                                     host.timings().queueTimers}) {
  vault.observe(this);
}

AutoMaintainFeature::~AutoMaintainFeature() {
  if (auto q = queue()) (void)q->Stop();
}

std::shared_ptr<automation::WatchQueue> AutoMaintainFeature::queue() const {
  std::lock_guard lk(mu_);
  return queue_;
}

void AutoMaintainFeature::Start(const Context&) {
  std::shared_ptr<automation::WatchQueue> q = automation::NewWatchQueue(
      1, 64, std::chrono::seconds(3),
      [this](const Context& c, const std::string& path) { maintainer_.maintainNote(c, path); },
      {timers_, host_.logHandle()});
  q->OnDrop([this](const std::string& path) {
    host_.log().Warn("auto-maintain queue full; dropped", "path", applog::sanitizeForLog(path));
  });
  std::lock_guard lk(mu_);
  if (!queue_) queue_ = std::move(q);
}

void AutoMaintainFeature::Stop(const Context&) {
  if (auto q = queue()) (void)q->Stop();
}

void AutoMaintainFeature::enqueue(const std::string& path) {
  if (!path.ends_with(".md")) return;
  auto q = queue();
  if (!q || !enabled_ || !enabled_()) return;
  q->Enqueue(path);
}

void AutoMaintainFeature::enqueueClip(const std::string& path) {
  if (auto q = queue()) q->Enqueue(path);
}

bool AutoMaintainFeature::pathWithinVault(const fs::path& path) const { return maintainer_.pathWithinVault(path); }

}  // namespace zz::app
