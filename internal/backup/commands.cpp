/*
 * Builds rclone argument lists as plain vectors and runs nothing itself; the listings limited to a
 * scope and the sync get their filters from filterArgs.
 */
#include "internal/backup/commands.h"

#include "internal/backup/folders.h"

namespace zz::backup {

namespace {

// Appends the filters in the order filterArgs gives them, which matters because rclone applies the
// first rule that matches.
std::vector<std::string> withFilters(std::vector<std::string> args, const std::vector<std::string>& scope) {
  for (auto& f : filterArgs(scope)) args.push_back(std::move(f));
  return args;
}

}  // namespace

std::vector<std::string> listRemotesArgs() { return {"listremotes"}; }

std::vector<std::string> configCreateArgs(const std::string& name, const std::string& type) {
  return {"config", "create", name, type};
}

std::vector<std::string> configDeleteArgs(const std::string& name) { return {"config", "delete", name}; }

// The leading slash in the pattern anchors it to the listed folder, so a file of the same name
// deeper down does not match.
std::vector<std::string> identityListArgs(const std::string& rf) {
  return {"lsf", rf + "/.zedizedu", "--files-only", "--include", "/vault-identity.json"};
}

std::vector<std::string> identityReadArgs(const std::string& rf) {
  return {"cat", rf + "/.zedizedu/vault-identity.json"};
}

std::vector<std::string> identityWriteArgs(const std::string& staged) { return {"rcat", staged}; }

std::vector<std::string> identityMoveArgs(const std::string& staged, const std::string& rf) {
  return {"moveto", staged, rf + "/.zedizedu/vault-identity.json"};
}

std::vector<std::string> emptinessListArgs(const std::string& folder) {
  return {"lsf", folder, "--files-only", "--recursive", "--exclude", "/.keys/**", "--exclude", "/.zedizedu/**"};
}

std::vector<std::string> scopeListArgs(const std::string& folder, const std::vector<std::string>& scope) {
  return withFilters({"lsf", folder, "--files-only", "--recursive"}, scope);
}

// Files the filters exclude are neither copied nor deleted on the remote, since --delete-excluded
// is not passed; that keeps the remote's own identity file in place.
std::vector<std::string> syncArgs(const std::string& vault, const std::string& rf, const std::string& replacedDir,
                                  const std::vector<std::string>& scope) {
  return withFilters({"sync", vault, rf, "--backup-dir", replacedDir}, scope);
}

std::vector<std::string> purgeArgs(const std::string& folder) { return {"purge", folder}; }

std::vector<std::string> rmdirArgs(const std::string& folder) { return {"rmdir", folder}; }

// The pattern also matches longer names such as rclone.conf.old. rclone lists names relative to
// .zedizedu, the form deleteFileArgs expects.
std::vector<std::string> staleConfigListArgs(const std::string& rf) {
  return {"lsf", rf + "/.zedizedu", "--files-only", "--include", "/rclone.conf*"};
}

std::vector<std::string> deleteFileArgs(const std::string& rf, const std::string& name) {
  return {"deletefile", rf + "/.zedizedu/" + name};
}

}  // namespace zz::backup
