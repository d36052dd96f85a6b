#pragma once
// The backup service: where rclone is found, where its configuration lies,
// how each rclone command starts and is bounded in time, and the user's
// remotes. rclone keeps the remotes and their credentials in its own
// configuration file, which this program never reads or writes itself.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/applog/applog.h"
#include "platform/process.h"

namespace zz::backup {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrNotInstalled{"rclone is not installed"};
inline constexpr Sentinel ErrTransferBusy{"another sync transfer is already in progress"};
inline constexpr Sentinel ErrVaultChanged{
    "the open vault changed while the backup was starting, so nothing was uploaded; try again"};
inline constexpr Sentinel ErrEmptyVaultOverBackup{
    "this vault has no notes, but its backup does: restore your notes from the backup first, or backing up would "
    "erase it"};
inline constexpr Sentinel ErrMassBackupDelete{
    "this backup would delete most of the notes already in it: check that the right vault is open, then restore "
    "from the backup if its notes are the ones you want"};

// The outcome of one backup pass.
struct SyncToCloudResult {
  std::string output;  // the transfer's combined output
  // Copies of an rclone configuration were found in the backup (or looking
  // for or deleting them failed); and they were all deleted.
  bool credentialsExposed = false;
  bool credentialsRemoved = false;
};

// Where a pass sends the vault: the remote folder, this vault's identity,
// and whether the folder still has to be claimed after the transfer.
struct RemoteVaultFolder {
  std::string folder;
  std::string identity;
  bool claim = false;
};

// Files a pass replaces or deletes on the remote are first moved below this
// folder of the remote's root, one folder per vault identity and pass.
inline constexpr std::string_view kReplacedFolder = ".zedizedu-replaced";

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
  std::chrono::milliseconds transferTimeout{std::chrono::minutes(30)};
  // Where warnings go; none: the process logger.
  applog::Logger* log = nullptr;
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

  // The backup pass: the vault (or the chosen folders of it) one way to
  // its folder on the remote, behind the guards that refuse a vault that
  // is not the open one, an empty vault over a backup with notes, and a
  // pass that would delete most of the backup.
  Result<SyncToCloudResult> SyncToCloudForVaultFolders(const Context& ctx, const fs::path& vault,
                                                       const std::string& remote,
                                                       const std::vector<std::string>& scope);
  Result<SyncToCloudResult> SyncToCloudForVault(const Context& ctx, const fs::path& vault, const std::string& remote);
  Result<SyncToCloudResult> SyncToCloud(const Context& ctx, const std::string& remote);

  // The vault identity on the remote folder RF: found, with its identity
  // (empty when the file cannot be read as one).
  Result<std::pair<bool, std::string>> remoteIdentity(const Context& ctx, const std::string& rf) const;
  // A vault without user files takes the identity of its primary folder.
  Result<std::pair<bool, std::string>> tryAdoptRemoteIdentity(const Context& ctx, const fs::path& vault,
                                                               const std::string& primary) const;
  // The remote folder that belongs to this vault.
  Result<RemoteVaultFolder> resolveRemoteVaultPath(const Context& ctx, const fs::path& vault,
                                                   const std::string& remote) const;
  // The claim: the identity staged at `staged`, then moved over RF's file.
  Result<> writeRemoteIdentity(const Context& ctx, const std::string& rf, const std::string& staged,
                               const std::string& identity) const;

  // Backup guards and cleanup, on remote folders (or local paths).
  Result<bool> remoteHasUserFiles(const Context& ctx, const std::string& folder) const;
  Result<bool> scopeBackupHasUserFiles(const Context& ctx, const std::string& rf,
                                       const std::vector<std::string>& scope) const;
  Result<std::vector<std::string>> listUserFilesFolders(const Context& ctx, const std::string& path,
                                                        const std::vector<std::string>& scope) const;
  Result<> checkMassBackupDeleteFolders(const Context& ctx, const fs::path& vault, const std::string& rf,
                                        const std::vector<std::string>& scope) const;
  // The names of rclone configuration copies found in RF's .zedizedu
  // folder; an error joins the deletions that failed.
  std::pair<std::vector<std::string>, std::optional<Error>> removeStaleRemoteConfig(const Context& ctx,
                                                                                    const std::string& rf) const;

  const Options& options() const { return opts_; }

 private:
  applog::Logger& log() const { return opts_.log ? *opts_.log : applog::Process(); }

  std::string findRclone() const;  // empty: none
  Result<> ensureConfigDir() const;
  void tightenConfigModes() const;

  Options opts_;
  mutable std::shared_mutex mu_;  // guards vaultPath_
  fs::path vaultPath_;
  std::mutex transferMu_;  // held, by try-lock, for one whole backup pass
};

// What a command that ended with a non-zero status printed, kept on its
// error ("exit status N") as a detail.
struct ExitFailure {
  int status = 0;
  std::string output;       // standard output, or the combined output
  std::string errorOutput;  // standard error when kept apart
};

// True when the error is a command's exit with this status.
bool exitedWith(const Error& err, int status);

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
