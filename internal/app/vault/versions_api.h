/*
 * Takes a note's path as plain text and forwards listing, reading, restoring and deleting of its
 * versions to a shared file service.
 */
#pragma once
// The vault family's version operations: a note's saved versions.

#include <string>
#include <vector>

#include "base/error.h"
#include "internal/vault/file_service.h"
#include "internal/vault/versions.h"

namespace zz::app {

class VersionsApi {
 public:
  explicit VersionsApi(vault::FileService& files) : files_(files) {}
  Result<std::vector<vault::VersionMeta>> ListNoteVersions(std::string path);
  Result<std::string> GetNoteVersion(std::string path, std::string id);
  Result<> RestoreNoteVersion(std::string path, std::string id);
  Result<> DeleteNoteHistory(std::string path);

 private:
  // Not owned: the service must outlive this object.
  vault::FileService& files_;
};

}  // namespace zz::app
