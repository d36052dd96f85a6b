#pragma once
// Runs the text of a note's code block with a tool installed on this machine,
// after the user approved it: bounded to 30 seconds and 256 KiB of output,
// the process tree killed on time-out, every temporary file removed.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/process.h"

namespace zz::runcode {

struct languageInfo {
  std::string Command;
  std::string Extension;
  std::vector<std::string> Args;
  std::vector<std::string> Aliases;
};

// The fifteen languages, by canonical name.
const std::map<std::string, languageInfo>& runCodeLanguages();
std::optional<std::string> resolveLanguage(const std::string& name);

// The consent gate: (context, tool name, JSON arguments) → approved.
using ConfirmFunc = std::function<Result<bool>(const Context&, const std::string&, const std::string&)>;

class CodeRunner {
 public:
  CodeRunner(ConfirmFunc confirm, std::shared_ptr<platform::ProcessRunner> processes);

  // ctx is the window's context: its end (shut-down) stops a run without the
  // time-out mark.
  Result<std::string> RunCode(const Context& ctx, const std::string& language, const std::string& code);

  // The tool's full path on the runner's PATH, or "%q not found in PATH".
  Result<std::string> lookToolPath(const std::string& tool);
  // The folders tools are looked up in: this process's PATH, the login
  // shell's and well-known tool folders, each folder once, absolute only.
  const std::string& runCodePATH();
  // The environment a run gets: ours without this program's own settings and
  // secrets, PATH replaced by the runner's.
  std::vector<std::string> childEnvironment();

  // Test hook: replaces the PATH computation.
  void setPATHForTest(std::string path);

  static constexpr std::size_t kOutputCap = 262144;
  std::chrono::seconds timeLimit{30};

 private:
  struct Collected {
    std::string output;
    bool startFailed = false;
    Error startError{""};
    bool failed = false;  // non-zero exit, signal or killed
    bool killed = false;
  };
  Collected run(const Context& ctx, const std::string& program, const std::vector<std::string>& args);

  ConfirmFunc confirm_;
  std::shared_ptr<platform::ProcessRunner> processes_;
  std::once_flag pathOnce_;
  std::string path_;
};

std::string mergePATH(const std::vector<std::string>& lists);
std::string extractMarkedPATH(const std::string& text);
std::vector<std::string> wellKnownToolDirs();

}  // namespace zz::runcode
