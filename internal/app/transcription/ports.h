#pragma once
// What transcription needs of its neighbour: the managed speech-to-text
// server on this computer, which the settings value "local://on-device"
// selects.

#include <string>

#include "base/error.h"

namespace zz::app {

class ManagedTranscriptionServer {
 public:
  virtual ~ManagedTranscriptionServer() = default;
  // The running server's base URL, or empty when it is not running.
  virtual std::string managedBaseURL() = 0;
  // Its program is installed.
  virtual bool managedInstalled() = 0;
  // Starts it and saves it as the transcription endpoint: its base URL.
  virtual Result<std::string> startManaged() = 0;
};

}  // namespace zz::app
