#pragma once
// Cross-suite sync in the application: the engine's ports over the open
// vault, its registry and the Google leg through the Drive service; the
// bound operations (list, get, read and write the three models, sync,
// resolve, check out, release a hold, register); and the assistant's five
// tools over one engine per assembly of the tool registry. Nothing is kept
// between calls: every call reads the vault folder and the switches anew.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/aitools/tool.h"
#include "internal/app/aitools/ports.h"
#include "internal/app/google/services.h"
#include "internal/app/host/feature.h"
#include "internal/app/vault/ports.h"
#include "internal/bridge/bridge.h"
#include "internal/interchange/engine.h"
#include "internal/interchange/model/model.h"
#include "internal/vault/file_service.h"
#include "internal/vault/integrations.h"
#include "internal/vault/permissions.h"

namespace zz::googledrive {
class Service;
}

namespace zz::app {

// The reason a push to Google gets while Google writes are switched off.
inline constexpr const char* kGoogleWriteOffReason =
    "Google write access is turned off (Settings → Permissions & Privacy)";

class InterchangeFeature final : public Feature, public ToolAnnotations {
 public:
  struct Deps {
    vault::FileService* files = nullptr;
    vault::IntegrationsService* integrations = nullptr;
    vault::PermissionsService* permissions = nullptr;
    // The Drive service, or null while the Google modules are not running.
    std::function<std::shared_ptr<googledrive::Service>()> drive{};
    // For tests: runs between a write-back's read of the hub and its commit.
    std::function<void()> afterHubRead{};
  };

  explicit InterchangeFeature(Deps deps);
  // Over the open vault and the Google Drive client.
  InterchangeFeature(const VaultPorts& vault, const GoogleServices& google)
      : InterchangeFeature(
            Deps{vault.files, vault.integrations, vault.permissions, [&google] { return google.drive(); }, {}}) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  void AddTools(aitools::Registry& registry) override;

  Result<std::vector<interchange::Snapshot>> InterchangeListDocuments(const Context& ctx);
  Result<interchange::Snapshot> InterchangeGetDocument(const Context& ctx, std::string id);
  // The model goes out as text written straight from it: a long document
  // has a node for every run.
  Result<bridge::JsonText<interchange::model::Document>> InterchangeReadDocumentModel(const Context& ctx,
                                                                                      std::string id);
  // A model is written back only over the file it was read from (its
  // `source`); one without blocks (slides) only when allowEmpty says so.
  Result<interchange::Snapshot> InterchangeWriteDocumentModel(const Context& ctx, std::string id,
                                                              interchange::model::Document doc,
                                                              std::optional<bool> allowEmpty);
  Result<interchange::model::Workbook> InterchangeReadWorkbookModel(const Context& ctx, std::string id);
  Result<interchange::Snapshot> InterchangeWriteWorkbookModel(const Context& ctx, std::string id,
                                                              interchange::model::Workbook wb);
  Result<interchange::model::Deck> InterchangeReadDeckModel(const Context& ctx, std::string id);
  Result<interchange::Snapshot> InterchangeWriteDeckModel(const Context& ctx, std::string id,
                                                          interchange::model::Deck deck,
                                                          std::optional<bool> allowEmpty);
  Result<interchange::PassResult> InterchangeSyncDocument(const Context& ctx, std::string id);
  Result<interchange::Snapshot> InterchangeResolveConflict(const Context& ctx, std::string id, std::string winner);
  Result<interchange::Snapshot> InterchangeCheckoutMirror(const Context& ctx, std::string id, std::string side);
  Result<interchange::Snapshot> InterchangeReleaseHold(const Context& ctx, std::string id, std::string side,
                                                       std::string force);
  Result<interchange::Snapshot> InterchangeRegisterDocument(const Context& ctx, std::string path);

  // The five tools over a fresh engine.
  std::vector<aitools::Tool> interchangeTools();
  // For a call that names a registered document by its id, the file it is
  // in ("File: Finance/Budget.xlsx"), so the consent question names the
  // file and not the id; empty for every other call.
  std::string confirmDisplayAnnotation(std::string_view tool, std::string_view args) override;
  Result<> requireCrossSuiteEnabled();
  bool crossSuiteLegEnabled(const std::string& side);
  // For tests: the engines' clock.
  void setClock(std::shared_ptr<interchange::Clock> c) { clock_ = std::move(c); }

  // The ports, over the application's live services.
  std::shared_ptr<interchange::VaultFS> vaultPort();
  std::shared_ptr<interchange::RegistryStore> registryPort();
  std::shared_ptr<interchange::MirrorAdapter> googleLeg();

  // The switch test, then the document by its trimmed id.
  Result<interchange::Document> loadDoc(const Context& ctx, const std::string& id, bool refuseEncrypted);
  Result<interchange::Snapshot> reloadSnapshot(const Context& ctx, const std::string& id);
  // Reads and writes of the hub for one model kind.
  template <class Model>
  struct HubOps;
  template <class Model>
  Result<Model> readModel(const Context& ctx, const std::string& id, const HubOps<Model>& ops);
  template <class Model>
  Result<interchange::Snapshot> writeModel(const Context& ctx, const std::string& id, const Model& m,
                                           const HubOps<Model>& ops, bool allowEmpty);
  // Puts the hub's new fingerprint and inventory on its record and clears
  // the winner; the caller holds the document's lock.
  Result<interchange::Snapshot> refreshHubSnapshot(const Context& ctx, const std::string& id);
  const Deps& deps() const { return deps_; }

 private:
  interchange::Engine engine();

  Deps deps_;
  std::shared_ptr<interchange::Clock> clock_;
};

}  // namespace zz::app
