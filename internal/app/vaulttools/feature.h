#pragma once
// The assistant's tools over the vault and the application: the four vault
// tools, then the fifteen application tools, each set built afresh every
// time the tool registry is assembled.

#include <memory>

#include "internal/app/host/feature.h"
#include "internal/app/vaulttools/app_tools.h"
#include "internal/app/vaulttools/backend.h"

namespace zz::app {

class VaultToolsFeature final : public Feature {
 public:
  explicit VaultToolsFeature(VaultToolsDeps deps) : deps_(std::move(deps)) {}
  void AddTools(aitools::Registry& registry) override;

 private:
  VaultToolsDeps deps_;
};

class AppToolsFeature final : public Feature {
 public:
  explicit AppToolsFeature(AppToolsDeps deps) : tools_(std::move(deps)) {}
  void AddTools(aitools::Registry& registry) override;
  // The consent dialog's line about what a call will do.
  std::string confirmDisplayAnnotation(std::string_view tool, std::string_view args) {
    return tools_.confirmDisplayAnnotation(tool, args);
  }

 private:
  AppTools tools_;
};

}  // namespace zz::app
