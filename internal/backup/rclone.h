#pragma once
// The backup service: where rclone is found, where its configuration lies,
// how each rclone command starts and is bounded in time, and the user's
// remotes. rclone keeps the remotes and their credentials in its own
// configuration file, which this program never reads or writes itself.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/process.h"

namespace zz::backup {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrNotInstalled{"rclone is not installed"};

// What the command factory makes: the program to start and its arguments.
struct Command {
  std::string program;
  std::vector<std::string> args;
};
// Makes a command from the program path and the argument list; the default
// keeps both. Tests put a recording program in rclone's place through it.
using CommandFactory = std::function<Command(const std::string& program, std::vector<std::string> args)>;

struct Options {
  // The configuration folder (`rclone.conf`, `bin/rclone`); kept private.
  fs::path configDir;
  CommandFactory command{};  // empty: the default
  std::shared_ptr<platform::ProcessRunner> runner{};
  std::chrono::milliseconds opTimeout{std::chrono::minutes(2)};
  std::chrono::milliseconds createTimeout{std::chrono::minutes(3)};
  // Names tried after the own copy, in this order; a bare name is looked up
  // on the search path's absolute entries.
  std::vector<std::string> systemPaths{"/opt/homebrew/bin/rclone", "/usr/local/bin/rclone", "rclone"};
  // The operating system's name in the install refusal.
  std::string osName = "linux";
};

// The output of one command, with standard error apart where it was kept.
struct CommandOutput {
  std::string output;
  std::string errorOutput;
};

class SyncService {
 public:
  explicit SyncService(Options options);

  void SetVaultPath(const fs::path& vault);
  fs::path VaultPath() const;

  // The rclone program to run: the own copy in `bin` when it is trusted,
  // else the first system name found (as an absolute path), else the own
  // copy's path, which then does not exist.
  std::string GetBinaryPath() const;
  bool IsInstalled() const;
  // Makes the `bin` folder and refuses: this program never downloads rclone.
  Result<> Install() const;
  fs::path ConfigPath() const;

  Result<std::vector<std::string>> ListRemotes(const Context& ctx) const;
  Result<> CreateRemote(const Context& ctx, const std::string& name, const std::string& type) const;
  Result<> DeleteRemote(const Context& ctx, const std::string& name) const;

  // Runs rclone with `args` after "--config <path>", bounded by `bound`
  // under ctx. With `combined`, standard output and error come together in
  // `output`; otherwise standard error goes to `errorOutput`. A non-zero
  // exit is an error "exit status N" carrying the output as detail; a
  // command killed at its bound fails with the context's reason.
  Result<CommandOutput> Run(const Context& ctx, std::chrono::milliseconds bound, std::vector<std::string> args,
                            bool combined, std::string input = {}) const;

  const Options& options() const { return opts_; }

 private:
  std::string findRclone() const;  // empty: none
  Result<> ensureConfigDir() const;
  void tightenConfigModes() const;

  Options opts_;
  mutable std::shared_mutex mu_;  // guards vaultPath_
  fs::path vaultPath_;
};

// What a command that ended with a non-zero status printed, kept on its
// error ("exit status N") as a detail.
struct ExitFailure {
  int status = 0;
  std::string output;       // standard output, or the combined output
  std::string errorOutput;  // standard error when kept apart
};

// rclone's remote names and backend types.
Result<> validateRemoteName(const std::string& name);
Result<> validateRemoteType(const std::string& type);

// rclone output made fit for an error text: lines that set a secret
// ("pass = …", "token = …") are dropped and the rest cleaned for the log.
std::string cleanRcloneOutput(std::string_view text);

// This process's environment for rclone: the public environment without
// any RCLONE_* variable, since rclone reads any of its flags from one.
std::vector<std::string> rcloneEnvironment();

}  // namespace zz::backup
