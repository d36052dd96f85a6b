#pragma once
// What other families reach of the folder bridges: the open vault's local
// sync bindings and its watched inbox folders (registered without a picker,
// scanned), and the writer of imported notes. features.cpp hands the folder
// bridges' connector over as these ports.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/app/folderbridges/bindings.h"
#include "internal/app/folderbridges/imports.h"

namespace zz::app {

// A watched inbox folder as the UI sees it: never the outside path.
struct WatchedFolderView {
  std::string id, folderLabel, destZedizedu;
};
void to_json(Json& j, const WatchedFolderView& v);

class WatchedFoldersPort {
 public:
  virtual ~WatchedFoldersPort() = default;

  virtual Result<LocalBindingsManifest> loadLocalSyncBindings() const = 0;
  virtual Result<> mutateLocalSyncBindings(const BindingsChange& change) = 0;
  virtual Result<fs::path> validateApprovedExternalFolder(const fs::path& picked) const = 0;
  // Registers an outside folder (accepted by validateApprovedExternalFolder,
  // links resolved) as a watched folder feeding the vault subfolder
  // destZedizedu (validateSyncHubVaultSubfolder; "" means "Inbox"). Neither
  // scans nor creates the subfolder. A folder that already feeds that
  // subfolder is not registered again: the view of its record is returned.
  virtual Result<WatchedFolderView> addWatchedFolder(const fs::path& outside, std::string_view destZedizedu) = 0;
  // Imports the watched folder's new and changed files; the number of notes
  // written.
  virtual Result<int> SyncHubScanWatchedFolderNow(const Context& ctx, std::string id) = 0;
};

}  // namespace zz::app
