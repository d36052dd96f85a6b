#pragma once
// Every rclone command line this program runs, after "--config <path>".
// RF is a remote folder ("remote:path"); a local folder is passed as an
// absolute path, so no path can read as a flag.
#include <string>
#include <vector>

namespace zz::backup {

std::vector<std::string> listRemotesArgs();
std::vector<std::string> configCreateArgs(const std::string& name, const std::string& type);
std::vector<std::string> configDeleteArgs(const std::string& name);
// The vault identity on the remote: is it there, read it, and the claim:
// the identity (on standard input) is stored at `staged` first, then moved
// over the identity file, so a reader never meets a torn one.
std::vector<std::string> identityListArgs(const std::string& rf);
std::vector<std::string> identityReadArgs(const std::string& rf);
std::vector<std::string> identityWriteArgs(const std::string& staged);
std::vector<std::string> identityMoveArgs(const std::string& staged, const std::string& rf);
// Every file of a folder outside the key and .zedizedu folders: is the
// backup empty.
std::vector<std::string> emptinessListArgs(const std::string& folder);
// Every file of a folder within the scope's filters (the mass-deletion
// guard, on the remote folder and on the vault).
std::vector<std::string> scopeListArgs(const std::string& folder, const std::vector<std::string>& scope);
// The transfer; every file it replaces or deletes is first moved into
// `replacedDir` on the same remote.
std::vector<std::string> syncArgs(const std::string& vault, const std::string& rf, const std::string& replacedDir,
                                  const std::vector<std::string>& scope);
// Removes a remote folder with everything in it.
std::vector<std::string> purgeArgs(const std::string& folder);
// Removes a remote folder when it is empty.
std::vector<std::string> rmdirArgs(const std::string& folder);
// Copies of an rclone configuration on the remote, and the removal of one.
std::vector<std::string> staleConfigListArgs(const std::string& rf);
std::vector<std::string> deleteFileArgs(const std::string& rf, const std::string& name);

}  // namespace zz::backup
