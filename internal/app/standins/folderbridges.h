#pragma once
// STAND-IN(folderbridges): the folder bridges (drive pairs, watched inbox
// folders, Apple Notes and Google Keep imports, note-to-PDF export) until
// they land: their operations answer with their service's unavailable text,
// and the Google Keep poller's check answers "google keep is unavailable in
// this session".

#include <memory>

#include "base/error.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"

namespace zz::app {

class FolderBridgesStandIn : public Feature, public std::enable_shared_from_this<FolderBridgesStandIn> {
 public:
  explicit FolderBridgesStandIn(Host& host) : host_(host) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Starts the Google Keep poller (every 6 hours).
  void Start(const Context& ctx) override;

  virtual Result<> keepDriveCheck(const Context& ctx);

 private:
  Host& host_;
};

}  // namespace zz::app
