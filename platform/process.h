#pragma once
// Child processes: arguments, standard input, output capped while it is read
// (standard output and error merged, or kept apart), exit codes, and an end
// through the context that kills the whole tree, descendants that left the
// process group included.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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
  // Standard error is read apart from standard output, into errorOutput;
  // each of the two keeps at most outputCap bytes.
  bool separateErrors = false;
};

struct ProcessResult {
  int exitCode = -1;            // when the process exited; -1 when a signal ended it
  int signal = 0;               // the signal that ended it, or 0
  std::string output;           // standard output, merged with standard error unless separateErrors
  std::string errorOutput{};    // standard error, with separateErrors
  bool truncated = false;       // output passed outputCap
  bool errorTruncated = false;  // errorOutput passed outputCap
  bool killed = false;          // the context ended and the tree was killed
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

// A child that keeps running after the call that started it (a local
// server). It is started from an open program file, so the file that was
// checked is the file that runs, even if its path is replaced meanwhile.
struct HeldProcessSpec {
  // Open for reading (close-on-exec is fine). Must be a binary: a script
  // cannot find its own file once its descriptor closes at exec.
  int programFd = -1;
  std::string argv0;  // the name the program sees as its own
  std::vector<std::string> args;
  // The child's whole environment; nullopt inherits this process's.
  std::optional<std::vector<std::string>> env;
  // Standard output and error both go here (not owned); -1 sends them to
  // /dev/null. Standard input is always /dev/null.
  int outputFd = -1;
};

// The child runs in a process group of its own. One thread per child waits
// for its end; destroying the handle kills the child and waits for it, so no
// child outlives its handle.
class HeldProcess {
 public:
  static Result<std::shared_ptr<HeldProcess>> Start(const HeldProcessSpec& spec);
  ~HeldProcess();
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;

  int Pid() const { return pid_; }
  // Kills the child and its group; no error once the child has ended.
  Result<> Kill();
  // Ends once the child has ended and been reaped.
  const Context& Exited() const { return exited_; }
  // Once Exited() has ended: the exit code (-1 when a signal ended it) and
  // the signal (0 when it exited).
  int ExitCode() const;
  int TermSignal() const;

 private:
  HeldProcess(int pid, int pidfd);
  void waitForExit();

  int pid_;
  int pidfd_;
  Context exited_;
  CancelFunc markExited_;
  // Guards reaped_ and the exit status; taken by Kill so that a signal never
  // reaches a reused process id. Leaf lock.
  mutable std::mutex mu_;
  bool reaped_ = false;
  int exitCode_ = -1;
  int signal_ = 0;
  std::thread waiter_;
};

// Variables a program started for the user must not see: this program's
// own settings and its secrets.
bool privateVariable(std::string_view name);
// This process's environment without the private variables.
std::vector<std::string> publicEnvironment();

// Looks a program name up on PATH (a name with a slash is returned as it is
// when it is executable); empty when not found.
std::string LookPath(const std::string& name);

}  // namespace zz::platform
