#pragma once
// The macOS script runner, /usr/bin/osascript: one AppleScript text run as
// "osascript -e SCRIPT", with standard output and standard error kept
// apart. Only macOS has it. Elsewhere the runner of this platform fails at
// once with ErrOsascriptUnavailable and starts nothing: whatever file sits
// at that path there is not Apple's program. Each caller words that failure
// in its own terms.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/process.h"

namespace zz::platform {

inline constexpr Sentinel ErrOsascriptUnavailable{"the script runner osascript exists only on macOS"};

struct OsascriptOptions {
  std::string program = "/usr/bin/osascript";
  // A run ends after this long even while its caller's context lives on: a
  // script can wait for ever on a permission prompt nobody answers.
  std::chrono::milliseconds timeLimit = std::chrono::seconds(60);
  // Bytes kept of each of the two streams; a run that prints more fails.
  std::size_t outputCap = std::size_t{16} << 20;
};

struct OsascriptRun {
  std::string output;       // standard output, as printed
  std::string errorOutput;  // standard error, as printed
  // None on success. Otherwise why not: the program could not start (its
  // start error, or ErrOsascriptUnavailable), it exited non-zero ("exit
  // status N"), a signal ended it ("signal: killed"), the caller's context
  // ended (that context's error), the time limit passed (an error that is
  // ErrDeadlineExceeded), or a stream passed the cap.
  std::optional<Error> failure;
};

class Osascript {
 public:
  // A runner of options.program through `processes`, on any platform (a
  // stand-in program in tests). Without a process runner every run fails
  // with ErrOsascriptUnavailable.
  Osascript(std::shared_ptr<ProcessRunner> processes, OsascriptOptions options);

  // Runs the script with args as its run handler's arguments; the run is
  // killed, with everything it started, when the context ends or the time
  // limit passes.
  OsascriptRun Run(const Context& ctx, const std::string& script, const std::vector<std::string>& args = {}) const;

 private:
  std::shared_ptr<ProcessRunner> processes_;
  OsascriptOptions options_;
};

// The runner of this platform: /usr/bin/osascript on macOS, with the
// default time limit and cap; elsewhere one that never starts a program.
std::shared_ptr<Osascript> NewOsascript(std::shared_ptr<ProcessRunner> processes = NewProcessRunner());

}  // namespace zz::platform
