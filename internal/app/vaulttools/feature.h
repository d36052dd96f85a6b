#pragma once
// The assistant's tools over the vault and the application: the four vault
// tools, then the fifteen application tools, each set built afresh every
// time the tool registry is assembled.

#include <memory>

#include "internal/app/aitools/ports.h"
#include "internal/app/dashboard/ports.h"
#include "internal/app/host/feature.h"
#include "internal/app/vault/events.h"
#include "internal/app/vault/ports.h"
#include "internal/app/vaulttools/app_tools.h"
#include "internal/app/vaulttools/backend.h"
#include "internal/app/vaulttools/ports.h"

namespace zz::app {

class VaultToolsFeature final : public Feature {
 public:
  explicit VaultToolsFeature(VaultToolsDeps deps) : deps_(std::move(deps)) {}
  // Over the open vault, its search index and the embedding store.
  VaultToolsFeature(const VaultPorts& vault, SemanticSearch& semantic);
  void AddTools(aitools::Registry& registry) override;

 private:
  VaultToolsDeps deps_;
};

class AppToolsFeature final : public Feature, public VaultObserver, public ToolAnnotations {
 public:
  explicit AppToolsFeature(AppToolsDeps deps) : tools_(std::move(deps)) {}
  // Over the open vault (whose locks and openings forget the pending tag
  // renames), the dashboards and the durable reminders.
  AppToolsFeature(const VaultPorts& vault, DashboardTools& dashboards, ReminderTools& reminders);
  void AddTools(aitools::Registry& registry) override;
  // The consent dialog's line about what a call will do.
  std::string confirmDisplayAnnotation(std::string_view tool, std::string_view args) override {
    return tools_.confirmDisplayAnnotation(tool, args);
  }

  void vaultLocking() override {
    if (renames_) renames_->clear();
  }

 private:
  std::shared_ptr<tagRenameConfirmationStore> renames_;
  AppTools tools_;
};

}  // namespace zz::app
