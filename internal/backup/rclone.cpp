/*
 * Finds an rclone program, starts it against the service's own configuration file, and turns what
 * it prints into remote names or error texts. Listing, creating and deleting remotes share one
 * path: an install check, name validation where the caller supplies a name, then Run, which builds
 * the command line and environment and attaches an ExitFailure to a non-zero exit. The callers
 * unpack that detail and clean its output before it enters a message. Creating or deleting also
 * tightens the configuration file modes afterwards. The vault path is separate state, guarded by
 * its own lock.
 */
#include "internal/backup/rclone.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include <re2/re2.h>

#include "base/fs.h"
#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/backup/commands.h"
#include "internal/backup/split.h"

namespace zz::backup {

namespace {

// Output kept of one command; rclone's listings of a large vault are the
// biggest, at some tens of bytes per file.
constexpr std::size_t kOutputCap = std::size_t{64} << 20;

// A file or folder that only its owner can change: ours, and not writable by
// group or others.
bool ownedAndTight(const struct stat& st) {
  // Mode 0755 passes, since 0755 & 022 is 0; mode 0775 fails on the group write bit.
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The own copy runs only when nobody else could have put it there: a
// regular executable file owned by us and closed to writes by others, in a
// folder with the same properties.
bool trustedOwnCopy(const fs::path& program) {
  // lstat does not follow a link in the last path component, so a symlinked folder or program
  // fails the type tests here, even when its target would pass.
  struct stat dir {};
  struct stat file {};
  if (::lstat(program.parent_path().c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || !ownedAndTight(dir)) return false;
  if (::lstat(program.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || !ownedAndTight(file)) return false;
  return (file.st_mode & S_IXUSR) != 0;
}

// The name of a configuration line "name = value" when it is one.
std::string_view settingName(std::string_view line) {
  // Splitting at the first '=' keeps values that contain one intact: "token = a=b" gives "token".
  // The result is a view into the caller's line and must not outlive it.
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  return base::TrimSpace(line.substr(0, eq));
}

// Matches by ending and without regard to case, so "SSH_PASS" counts through "pass". "password"
// needs its own entry because it does not end in "pass".
bool secretSetting(std::string_view name) {
  std::string lower = base::AsciiLower(name);
  for (std::string_view secret : {"pass", "password", "token", "client_secret", "secret", "key"}) {
    if (base::HasSuffix(lower, secret)) return true;
  }
  return false;
}

std::string describeOutput(const CommandOutput& out, bool combined) {
  return cleanRcloneOutput(base::TrimSpace(combined ? out.output : out.errorOutput));
}

}  // namespace

SyncService::SyncService(Options options) : opts_(std::move(options)) {
  // Run calls both the factory and the runner without a null check, so the constructor has to fill
  // in whichever the options left empty.
  if (!opts_.command) {
    opts_.command = [](const std::string& program, std::vector<std::string> args) {
      return Command{program, std::move(args)};
    };
  }
  if (!opts_.runner) opts_.runner = platform::NewProcessRunner();
}

void SyncService::SetVaultPath(const fs::path& vault) {
  std::unique_lock lock(mu_);
  vaultPath_ = vault;
}

// Returns a copy made while the shared lock is held; a reference would let callers read the path
// during a SetVaultPath.
fs::path SyncService::VaultPath() const {
  std::shared_lock lock(mu_);
  return vaultPath_;
}

fs::path SyncService::ConfigPath() const { return opts_.configDir / "rclone.conf"; }

// Nothing is cached: each call searches again, so a copy added or removed while the program runs
// is noticed. An own copy that fails the ownership test is passed over silently in favour of the
// system names.
std::string SyncService::findRclone() const {
  fs::path own = opts_.configDir / "bin" / "rclone";
  if (trustedOwnCopy(own)) return own.string();
  for (const auto& name : opts_.systemPaths) {
    if (auto found = platform::LookPath(name); !found.empty()) return found;
  }
  return {};
}

std::string SyncService::GetBinaryPath() const {
  auto found = findRclone();
  return found.empty() ? (opts_.configDir / "bin" / "rclone").string() : found;
}

bool SyncService::IsInstalled() const { return !findRclone().empty(); }

Result<> SyncService::ensureConfigDir() const {
  // With an empty folder, the paths built from it would be relative to the working directory.
  if (opts_.configDir.empty()) return Error("the configuration folder is not known");
  return base::EnsurePrivateDir(opts_.configDir);
}

Result<> SyncService::Install() const {
  auto made = ensureConfigDir();
  // 0755 leaves group and others without write access, which trustedOwnCopy demands of this
  // folder.
  if (made) made = base::mkdirAll(opts_.configDir / "bin", 0755);
  if (!made) return made.error().Wrap("failed to create bin directory");
  return Errorf("unsupported OS {} for automatic install", opts_.osName);
}

void SyncService::tightenConfigModes() const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(opts_.configDir, ec)) {
    const std::string name = entry.path().filename().string();
    // The prefix also takes in siblings such as "rclone.conf.old", which can hold the same
    // credentials. Links are skipped below because chmod would follow them and change the target.
    if (!base::HasPrefix(name, "rclone.conf")) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if ((st.st_mode & 077) != 0) ::chmod(entry.path().c_str(), 0600);
  }
}

Result<CommandOutput> SyncService::Run(const Context& ctx, std::chrono::milliseconds bound,
                                       std::vector<std::string> args, bool combined, std::string input) const {
  // This search can still fail after a caller's IsInstalled check, as the program may disappear in
  // between.
  const std::string program = findRclone();
  if (program.empty()) return Error(ErrNotInstalled);
  TRY(ensureConfigDir());
  std::vector<std::string> full{"--config", ConfigPath().string()};
  for (auto& a : args) full.push_back(std::move(a));
  Command cmd = opts_.command(program, std::move(full));

  platform::ProcessSpec spec;
  spec.program = cmd.program;
  spec.args = std::move(cmd.args);
  spec.env = rcloneEnvironment();
  spec.input = std::move(input);
  spec.outputCap = kOutputCap;
  spec.separateErrors = !combined;

  auto [bounded, cancel] = Context::WithTimeout(ctx, bound);
  auto ran = opts_.runner->Run(bounded, spec);
  cancel();
  if (!ran) return ran.error();
  CommandOutput out{std::move(ran->output), std::move(ran->errorOutput)};
  if (ran->killed) {
    if (auto why = bounded.Err()) return *why;
    return Error("rclone was stopped");
  }
  if (ran->exitCode != 0) {
    // A negative exit code means that a signal ended the program, so the text becomes, for
    // example, "exit status signal 15" instead of "exit status 3".
    std::string status = ran->exitCode >= 0 ? std::to_string(ran->exitCode) : "signal " + std::to_string(ran->signal);
    return Error("exit status " + status).WithDetail(ExitFailure{ran->exitCode, out.output, out.errorOutput});
  }
  return out;
}

Result<std::vector<std::string>> SyncService::ListRemotes(const Context& ctx) const {
  if (!IsInstalled()) return Error(ErrNotInstalled);
  // Standard error is kept apart so that a warning from rclone is not parsed as a remote name.
  auto listed = Run(ctx, opts_.opTimeout, listRemotesArgs(), false);
  if (!listed) {
    const Error& cause = listed.error();
    if (const auto* exit = cause.As<ExitFailure>(); exit && !base::TrimSpace(exit->errorOutput).empty()) {
      return cause.WrapAs(fmt::format("failed to list remotes: {} ({})",
                                      cleanRcloneOutput(base::TrimSpace(exit->errorOutput)), cause.Message()));
    }
    if (cause.Is(ErrDeadlineExceeded) || cause.Is(ErrCanceled)) {
      return cause.WrapAs(fmt::format("failed to list remotes: {} (signal: killed)", cause.Message()));
    }
    return cause.Wrap("failed to list remotes");
  }
  std::vector<std::string> names;
  for (std::string_view line : splitAt(listed->output, '\n')) {
    line = base::TrimSpace(line);
    // Skipping empty lines also makes the back() call below valid. A listed "gdrive:" is returned
    // as "gdrive".
    if (line.empty()) continue;
    if (line.back() == ':') line.remove_suffix(1);
    names.emplace_back(line);
  }
  return names;
}

Result<> SyncService::CreateRemote(const Context& ctx, const std::string& name, const std::string& type) const {
  if (!IsInstalled()) return Error(ErrNotInstalled);
  TRY(validateRemoteName(name));
  TRY(validateRemoteType(type));
  auto made = Run(ctx, opts_.createTimeout, configCreateArgs(name, type), true);
  // Runs before the result is examined, since a command that failed or timed out may already have
  // written the configuration file.
  tightenConfigModes();
  if (!made) {
    const auto* exit = made.error().As<ExitFailure>();
    // A timeout or a failed start carries no ExitFailure, so the quoted output stays empty and the
    // cause's message alone explains the failure.
    std::string said = exit ? describeOutput(CommandOutput{exit->output, exit->errorOutput}, true) : "";
    return made.error().WrapAs(fmt::format("failed to create remote {}: {} ({})", name, said, made.error().Message()));
  }
  return {};
}

Result<> SyncService::DeleteRemote(const Context& ctx, const std::string& name) const {
  if (!IsInstalled()) return Error(ErrNotInstalled);
  TRY(validateRemoteName(name));
  auto gone = Run(ctx, opts_.opTimeout, configDeleteArgs(name), true);
  tightenConfigModes();
  if (!gone) {
    const auto* exit = gone.error().As<ExitFailure>();
    std::string said = exit ? describeOutput(CommandOutput{exit->output, exit->errorOutput}, true) : "";
    return gone.error().WrapAs(fmt::format("failed to delete remote {}: {} ({})", name, said, gone.error().Message()));
  }
  return {};
}

// False for errors without an exit status, such as a timeout, whatever status is asked for.
bool exitedWith(const Error& err, int status) {
  const auto* exit = err.As<ExitFailure>();
  return exit && exit->status == status;
}

Result<> validateRemoteName(const std::string& name) {
  // The first character cannot be '-', so a name is not mistaken for a flag, and ':' and '/' are
  // excluded, so it cannot carry a remote path. The length is 1 to 64 characters.
  static const RE2 pattern("[A-Za-z0-9_][A-Za-z0-9_. @+-]{0,63}");
  if (!RE2::FullMatch(name, pattern)) {
    return Errorf("invalid remote name {}: use letters, digits, space, and . _ - @ +, starting with a letter, digit or _",
                  base::Quote(name));
  }
  return {};
}

Result<> validateRemoteType(const std::string& type) {
  static const RE2 pattern("[A-Za-z0-9][A-Za-z0-9_-]{0,31}");
  if (!RE2::FullMatch(type, pattern)) return Errorf("invalid remote type {}", base::Quote(type));
  return {};
}

std::string cleanRcloneOutput(std::string_view text) {
  std::string kept;
  for (std::string_view line : splitAt(text, '\n')) {
    // The whole line goes, not just the value: "type = drive", "token = abc", "scope = x" becomes
    // the first and third lines. Lines without '=' are kept.
    if (auto name = settingName(line); !name.empty() && secretSetting(name)) continue;
    if (!kept.empty()) kept += '\n';
    kept += line;
  }
  return applog::sanitizeForLog(kept);
}

std::vector<std::string> rcloneEnvironment() {
  std::vector<std::string> env;
  for (auto& v : platform::publicEnvironment()) {
    // Entries have the form NAME=value, so testing the start of the entry tests the variable's
    // name.
    if (base::HasPrefix(v, "RCLONE_")) continue;
    env.push_back(std::move(v));
  }
  return env;
}

}  // namespace zz::backup
