#pragma once
// Test support: the stand-in whisper-server installed under a configuration
// folder with a model, and both pinned in the service's options, so that a
// start launches it for real. ZZ_STUB_WHISPER_SERVER names the built stub.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/digest.h"
#include "base/fs.h"
#include "internal/localtranscription/localtranscription.h"

namespace zz::localtranscription::testing {

inline void installStubServer(const std::filesystem::path& configDir, ServiceOptions& options) {
  namespace fs = std::filesystem;
  const fs::path program = configDir / "whisper" / "bin" / "whisper-server";
  fs::create_directories(program.parent_path());
  fs::create_directories(configDir / "whisper" / "models");
  fs::copy_file(ZZ_STUB_WHISPER_SERVER, program, fs::copy_options::overwrite_existing);
  ::chmod(program.c_str(), 0755);
  std::ofstream(configDir / "whisper" / "models" / "ggml-base.bin") << "model weights";
  options.pins.platformKey = "darwin/arm64";
  options.pins.binaryDigests["darwin/arm64"] = base::Sha256Hex(*base::readWholeFile(program));
  options.pins.modelDigests["base"] = base::Sha256Hex("model weights");
  options.healthTimeout = std::chrono::seconds(5);
}

}  // namespace zz::localtranscription::testing
