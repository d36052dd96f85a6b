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
// The vault identity on the remote: is it there, read it, claim it (the
// identity comes on standard input).
std::vector<std::string> identityListArgs(const std::string& rf);
std::vector<std::string> identityReadArgs(const std::string& rf);
std::vector<std::string> identityWriteArgs(const std::string& rf);
// Every file of a folder outside the key and .zedizedu folders: is the
// backup empty.
std::vector<std::string> emptinessListArgs(const std::string& folder);
// Every file of a folder within the scope's filters (the mass-deletion
// guard, on the remote folder and on the vault).
std::vector<std::string> scopeListArgs(const std::string& folder, const std::vector<std::string>& scope);
// The transfer.
std::vector<std::string> syncArgs(const std::string& vault, const std::string& rf,
                                  const std::vector<std::string>& scope);
// Copies of an rclone configuration on the remote, and the removal of one.
std::vector<std::string> staleConfigListArgs(const std::string& rf);
std::vector<std::string> deleteFileArgs(const std::string& rf, const std::string& name);

}  // namespace zz::backup
