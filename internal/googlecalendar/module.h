#pragma once
// The "google-calendar" module of the "google" cluster: the Calendar client
// around the sign-in service, provided under "google-calendar.Service".

#include <memory>
#include <string>
#include <vector>

#include "internal/googlecalendar/googlecalendar.h"
#include "zividiv/registry.h"
#include "zividiv/services.h"

namespace zz::googlecalendar {

inline constexpr const char* kModuleName = "google-calendar";

// "google-calendar.Service".
const zividiv::Key<std::shared_ptr<Service>>& ServiceKey();

class Module final : public zividiv::Module {
 public:
  // baseURL: the Calendar API root (googlehttp::Endpoints::Calendar).
  explicit Module(std::string baseURL) : baseURL_(std::move(baseURL)) {}

  std::string Name() const override { return kModuleName; }
  std::vector<std::string> DependsOn() const override;
  Result<> Init(const Context& ctx, zividiv::Registry& registry) override;

 private:
  std::string baseURL_;
};

}  // namespace zz::googlecalendar
