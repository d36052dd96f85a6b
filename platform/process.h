#pragma once
// Child processes: arguments, standard input, merged output capped while it
// is read, exit codes, and an end through the context that kills the whole
// tree, descendants that left the process group included.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zz::platform {

struct ProcessSpec {
  std::string program;  // a path, or a name looked up on PATH
  std::vector<std::string> args;
  // The child's whole environment; nullopt inherits this process's.
  std::optional<std::vector<std::string>> env;
  std::filesystem::path dir;  // working folder; empty keeps ours
  std::string input;          // written to standard input, which is then closed
  // Standard output and error are read together; at most outputCap bytes are
  // kept (0: no cap), the rest is read and dropped.
  std::size_t outputCap = 0;
};

struct ProcessResult {
  int exitCode = -1;       // when the process exited; -1 when a signal ended it
  int signal = 0;          // the signal that ended it, or 0
  std::string output;      // merged standard output and error
  bool truncated = false;  // output passed outputCap
  bool killed = false;     // the context ended and the tree was killed
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // An error only when the process cannot be started; a context that ends
  // kills the tree and gives the output so far with killed set.
  virtual Result<ProcessResult> Run(const Context& ctx, const ProcessSpec& spec) = 0;
};

std::shared_ptr<ProcessRunner> NewProcessRunner();

// Starts a program in a session of its own with standard input, output and
// error on /dev/null, and reaps it when it ends, without waiting for it and
// without touching anything it starts. Only the program, arguments and
// environment of the spec are used. An error only when it cannot be started.
Result<> StartDetached(const ProcessSpec& spec);

// Looks a program name up on PATH (a name with a slash is returned as it is
// when it is executable); empty when not found.
std::string LookPath(const std::string& name);

}  // namespace zz::platform
