#pragma once
// STAND-IN(localtranscription): the managed local speech-to-text server
// until the AI features land: its operations answer "local transcription is
// unavailable in this session" and there is no server to stop.

#include "base/error.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"

namespace zz::app {

class LocalTranscriptionStandIn : public Feature {
 public:
  explicit LocalTranscriptionStandIn(Host& host) : host_(host) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Stops the local server when there is one.
  void Stop(const Context& ctx) override;

  virtual bool hasLocalTranscription() { return false; }
  virtual Result<> stopLocalTranscription();

 private:
  Host& host_;
};

}  // namespace zz::app
