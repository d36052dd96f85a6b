#pragma once
// The local sync bindings: which vault subfolders are tied to which folders
// outside the vault (drive pairs, watched inbox folders) and what was last
// imported, kept per vault in .zedizedu/synchub-local-bindings.json. Also the
// rules every such tie passes: a safe vault subfolder, an acceptable outside
// folder, and two pairs never sharing a vault subfolder.
//
// Every change of the file runs under the hub lock from its load to its
// rename; plain loads take no lock, as the file is replaced by a rename.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::app {

namespace fs = std::filesystem;

inline constexpr const char* kLocalBindingsFile = "synchub-local-bindings.json";

// Every refusal of an outside folder, whatever the cause.
inline constexpr Sentinel ErrExternalFolderRefused{
    "selected folder cannot be the vault, an ancestor/child of the vault, home root, or a system directory"};

// One drive pair: a vault subfolder kept in step with an outside folder.
struct DrivePairRecord {
  std::string ID;              // "pair_" and 12 lowercase hex digits
  std::string Provider;        // "icloud", "dropbox", ... (a label)
  std::string ExportMode;      // "md", "pdf" or "docx"
  std::string Direction;       // as stored; read through NormalizeDirection
  std::string VaultSubfolder;  // vault-relative, "/" separated
  std::string SecondaryRoot;   // absolute, links resolved
  std::string FolderLabel;     // what the UI shows for the outside folder
  std::string LastSyncAt;      // RFC 3339 UTC to the second, or ""
};
void to_json(Json& j, const DrivePairRecord& r);

// One watched inbox folder.
struct WatchedFolderRecord {
  std::string ID;            // "watch_" and 12 lowercase hex digits
  std::string ExternalRoot;  // absolute, links resolved
  std::string FolderLabel;   // the folder's last component
  std::string DestZedizedu;  // vault-relative, "/" separated
};
void to_json(Json& j, const WatchedFolderRecord& r);

struct LocalBindingsManifest {
  std::vector<DrivePairRecord> drivePairs;
  std::vector<WatchedFolderRecord> watchedFolders;
  // Import key to the "sha256:…" hash of what was last imported under it.
  std::map<std::string, std::string> importedHashes;
  // Import key to the vault-relative path ("/" separated) of the note it
  // last wrote; a key without one wrote before paths were kept.
  std::map<std::string, std::string> importedPaths;
};
// Lists without entries are written as null; importedPaths only when it has
// an entry (an absent object reads as empty).
void to_json(Json& j, const LocalBindingsManifest& m);

// The manifest of the vault (empty without a vault or a file);
// "invalid synchub local bindings: …" for a file that is not the record.
Result<LocalBindingsManifest> loadLocalSyncBindings(const fs::path& vault);

// What a change does to the loaded manifest; an error leaves the file as it
// was and is returned.
using BindingsChange = std::function<Result<>(LocalBindingsManifest&)>;
// Loads, changes and rewrites the manifest under the hub lock. A file that
// cannot be read or parsed is never overwritten. The file is rewritten even
// when the change changed nothing.
Result<> mutateLocalSyncBindings(const fs::path& vault, std::mutex& hubLock, const BindingsChange& change);

// A drive pair as stored: the one just added, or the pair that already tied
// the same two folders.
struct StoredDrivePair {
  DrivePairRecord pair;
  bool created = false;
};
// Under the hub lock: returns the stored pair with rec's outside folder and
// vault subfolder when there is one, fails when rec's subfolder overlaps
// another pair's (vaultSubfolderTaken), else appends rec.
Result<StoredDrivePair> storeDrivePair(const fs::path& vault, std::mutex& hubLock, const DrivePairRecord& rec);

// Under the hub lock: returns the watched folder that already feeds rec's
// vault subfolder from rec's outside folder (paths compared cleaned), else
// appends rec and returns it. The same outside folder may still feed
// other subfolders.
Result<WatchedFolderRecord> storeWatchedFolder(const fs::path& vault, std::mutex& hubLock,
                                               const WatchedFolderRecord& rec);

// A vault subfolder as the bindings keep it.
struct VaultSubfolder {
  fs::path abs;     // below the vault root, which it never is
  std::string rel;  // vault-relative, "/" separated
};
// The subfolder text of a user ("" and "." mean "Inbox"), checked to lie
// strictly inside the vault without a link on the way and outside .keys and
// .zedizedu. Nothing is created.
Result<VaultSubfolder> validateSyncHubVaultSubfolder(const fs::path& vault, std::string_view text);
// The absolute path of a subfolder that may not exist yet: an absolute text
// must resolve inside the vault; a relative one must not climb out of it and
// must not pass through a link.
Result<fs::path> resolveNewSubfolderInVault(const fs::path& vault, std::string_view text);

// The outside folder as it is to be stored (links resolved), or
// ErrExternalFolderRefused: it must exist and be a folder, not a link, not a
// root, not the home folder or its "Library", not overlap the open vault or
// this program's configuration and cache folders, and not lie in a system
// folder (/proc, /sys, /dev, /run, /boot, /etc, /usr).
Result<fs::path> validateApprovedExternalFolder(const fs::path& vault, const fs::path& picked);

// Cleaned, the two are equal or one lies below the other (bytes compared).
bool pathsOverlap(const fs::path& a, const fs::path& b);
// The two vault-relative subfolders, compared without case, are equal or one
// lies below the other.
bool vaultSubfoldersOverlap(std::string_view a, std::string_view b);
// The first pair whose subfolder overlaps rel, as "the Zedizedu folder …
// already syncs with …; pick another Zedizedu folder".
Result<> vaultSubfolderTaken(const std::vector<DrivePairRecord>& pairs, std::string_view rel);

// Trimmed and lower-cased, "md" and "pdf" stay; anything else is "docx".
std::string normalizeExportMode(std::string_view mode);

}  // namespace zz::app
