#pragma once
// The "google-tasks" module of the "google" cluster: the Tasks client
// around the sign-in service, provided under "google-tasks.Service".

#include <memory>
#include <string>
#include <vector>

#include "internal/googletasks/googletasks.h"
#include "zividiv/registry.h"
#include "zividiv/services.h"

namespace zz::googletasks {

inline constexpr const char* kModuleName = "google-tasks";

// "google-tasks.Service".
const zividiv::Key<std::shared_ptr<Service>>& ServiceKey();

class Module final : public zividiv::Module {
 public:
  // baseURL: the Tasks API root (googlehttp::Endpoints::Tasks).
  explicit Module(std::string baseURL) : baseURL_(std::move(baseURL)) {}

  std::string Name() const override { return kModuleName; }
  std::vector<std::string> DependsOn() const override;
  Result<> Init(const Context& ctx, zividiv::Registry& registry) override;

  std::shared_ptr<googletasks::Service> service() const { return service_; }

 private:
  std::string baseURL_;
  std::shared_ptr<googletasks::Service> service_;
};

}  // namespace zz::googletasks
