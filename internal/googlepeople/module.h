#pragma once
// The "google-people" module of the "google" cluster: the contacts client
// around the sign-in service, provided under "google-people.Service".

#include <memory>
#include <string>
#include <vector>

#include "internal/googlepeople/googlepeople.h"
#include "zividiv/registry.h"
#include "zividiv/services.h"

namespace zz::googlepeople {

inline constexpr const char* kModuleName = "google-people";

// "google-people.Service".
const zividiv::Key<std::shared_ptr<Service>>& ServiceKey();

class Module final : public zividiv::Module {
 public:
  // baseURL: the People API root (googlehttp::Endpoints::People); log as
  // for Service.
  explicit Module(std::string baseURL, std::shared_ptr<applog::Logger> log = nullptr)
      : baseURL_(std::move(baseURL)), log_(std::move(log)) {}

  std::string Name() const override { return kModuleName; }
  std::vector<std::string> DependsOn() const override;
  Result<> Init(const Context& ctx, zividiv::Registry& registry) override;

 private:
  std::string baseURL_;
  std::shared_ptr<applog::Logger> log_;
};

}  // namespace zz::googlepeople
