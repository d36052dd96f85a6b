#pragma once
// The search family: the bound search operations over the open vault's index.

#include "internal/app/host/feature.h"
#include "internal/app/search/search_api.h"
#include "internal/app/vault/ports.h"

namespace zz::app {

class SearchFeature final : public Feature {
 public:
  SearchFeature(std::function<std::shared_ptr<search::SearchService>()> current,
                std::function<std::filesystem::path()> vaultPath)
      : api_(std::move(current), std::move(vaultPath)) {}
  // Over the open vault's search service.
  explicit SearchFeature(const VaultPorts& vault)
      : SearchFeature(vault.search, [files = vault.files] { return files->VaultPath(); }) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;

 private:
  SearchApi api_;
};

}  // namespace zz::app
