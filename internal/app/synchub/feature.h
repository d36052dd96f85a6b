#pragma once
// The sync hub family. Only the Apple Health archive import has landed; the
// hub's other operations still answer from its stand-in.

#include "internal/app/host/feature.h"
#include "internal/app/synchub/apple_health_api.h"

namespace zz::app {

class SyncHubFeature final : public Feature {
 public:
  SyncHubFeature(Host& host, vault::FileService& files) : appleHealth_(host, files) {}
  AppleHealthImportApi& appleHealth() { return appleHealth_; }
  void Bind(bridge::Registry& app, bridge::Registry& google) override;

 private:
  AppleHealthImportApi appleHealth_;
};

}  // namespace zz::app
