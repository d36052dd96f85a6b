/*
 * Runs one script text as a child process and reduces the result to at most one failure. Run puts
 * a time limit on the caller's context, passes the process runner a spec with separate, capped
 * streams, copies both outputs and lets the first matching check name the failure. NewOsascript
 * passes no process runner off macOS, which makes Run fail before starting anything.
 */
#include "platform/osascript.h"

#include <cctype>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "base/timefmt.h"

namespace zz::platform {

namespace {

// Signals named in lower case, as "signal: killed".
std::string signalName(int sig) {
  std::string name = ::strsignal(sig);
  // The cast matters: tolower is undefined for a negative char.
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

}  // namespace

Osascript::Osascript(std::shared_ptr<ProcessRunner> processes, OsascriptOptions options)
    : processes_(std::move(processes)), options_(std::move(options)) {}

OsascriptRun Osascript::Run(const Context& ctx, const std::string& script,
                            const std::vector<std::string>& args) const {
  OsascriptRun run;
  if (!processes_) {
    run.failure = Error(ErrOsascriptUnavailable);
    return run;
  }
  auto [limited, cancel] = Context::WithTimeout(ctx, options_.timeLimit);
  ScopedCancel endLimit(cancel);
  ProcessSpec spec;
  spec.program = options_.program;
  spec.args = {"-e", script};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.outputCap = options_.outputCap;
  spec.separateErrors = true;
  auto res = processes_->Run(limited, spec);
  if (!res) {
    run.failure = res.error();
    return run;
  }
  // Copied before the checks, so a failed run still shows what it printed.
  run.output = std::move(res->output);
  run.errorOutput = std::move(res->errorOutput);
  // Tested first so that a run ended by its context or the limit is reported as that, not as a
  // signal or exit status.
  if (res->killed) {
    // Asks the caller's context, not limited: if it is still live, the time limit ended the run.
    if (auto e = ctx.Err()) {
      run.failure = *e;
    } else {
      run.failure = Error(ErrDeadlineExceeded)
                        .WrapAs(fmt::format("osascript did not finish within {}",
                                            FormatDuration(std::chrono::nanoseconds(options_.timeLimit))));
    }
  } else if (res->truncated || res->errorTruncated) {
    run.failure = Errorf("osascript printed more than {} bytes", options_.outputCap);
  } else if (res->signal != 0) {
    run.failure = Errorf("signal: {}", signalName(res->signal));
  } else if (res->exitCode != 0) {
    run.failure = Errorf("exit status {}", res->exitCode);
  }
  return run;
}

std::shared_ptr<Osascript> NewOsascript(std::shared_ptr<ProcessRunner> processes) {
#if defined(__APPLE__)
  return std::make_shared<Osascript>(std::move(processes), OsascriptOptions{});
#else
  (void)processes;
  return std::make_shared<Osascript>(nullptr, OsascriptOptions{});
#endif
}

}  // namespace zz::platform
