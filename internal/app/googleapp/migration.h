#pragma once
// The one-button move of the vault's Markdown notes into Google Docs: one
// Doc per note not migrated before, holding the note's text as it is, with
// every migrated note recorded at once in the vault's
// .zedizedu/doc_migrations.json, so a later run continues where this one
// stopped and the UI can list what was migrated. The notes stay untouched;
// encrypted notes stay local. One migration runs at a time.

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/app/google/services.h"
#include "internal/vault/file_service.h"

namespace zz::bridge {
class Registry;
}

namespace zz::app {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrMigrationInProgress{"a migration is already in progress"};

struct MigratedNote {
  std::string LocalPath;
  std::string Title;
  std::string DriveFileID;
  std::string WebViewLink;
  std::string MigratedAt;  // local time, RFC 3339 with the offset
};
void to_json(Json& j, const MigratedNote& n);
void from_json(const Json& j, MigratedNote& n);

struct MigrationResult {
  std::optional<std::vector<MigratedNote>> Migrated;  // null when none
  int SkippedEncrypted = 0;
  std::vector<std::string> FailedToRead;
};
void to_json(Json& j, const MigrationResult& r);

using MigrationMap = std::map<std::string, MigratedNote>;

// <vault>/.zedizedu/doc_migrations.json, creating the folder; "no vault is
// open" for an empty vault path.
Result<fs::path> migrationMapPath(const fs::path& vault);
// A missing file is an empty map.
Result<MigrationMap> loadMigrationMap(const fs::path& vault);
Result<> saveMigrationMap(const fs::path& vault, const MigrationMap& m);
// Every non-folder whose path ends in ".md", depth first, a node before its
// children.
std::vector<std::string> collectMarkdownPaths(const vault::FileTree& tree);

class DocMigrationApi {
 public:
  DocMigrationApi(GoogleServices& google, vault::FileService& files) : google_(google), files_(files) {}

  Result<MigrationResult> MigrateNotesToGoogleDocs(const Context& ctx);
  Result<std::vector<MigratedNote>> GetMigratedNotes();

  void bind(bridge::Registry& app);

 private:
  GoogleServices& google_;
  vault::FileService& files_;
  // Set while a migration runs.
  std::atomic<bool> migratingToGoogleDocs_{false};
};

}  // namespace zz::app
