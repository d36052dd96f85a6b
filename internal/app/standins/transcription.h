#pragma once
// STAND-IN(transcription): cloud transcription of audio until it lands.

#include "internal/app/host/feature.h"

namespace zz::app {

class TranscriptionStandIn final : public Feature {
 public:
  void Bind(bridge::Registry& app, bridge::Registry& google) override;
};

}  // namespace zz::app
