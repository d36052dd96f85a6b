#pragma once
// Cloud drives on this computer: which cloud-drive clients keep a local
// folder under the home folder, and where; the folders at the top of one;
// and a drive pair made for a folder inside such a drive.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/app/folderbridges/bindings.h"

namespace zz::app {

struct DetectedCloudDrive {
  std::string provider;  // "icloud", "onedrive", "dropbox", "proton", "googledrive"
  std::string label;     // "iCloud Drive", ...
  bool available = false;
};
void to_json(Json& j, const DetectedCloudDrive& d);

// The name of a folder inside a drive when none is given.
inline constexpr const char* kDefaultCloudFolder = "Zarovarazuvu";

// The folders a provider's client may keep, in the order they are tried.
// Patterns with "*" are expanded, their matches sorted; other providers
// have none.
std::vector<fs::path> cloudDriveCandidates(const fs::path& home, std::string_view provider);
// The folders a glob(3) pattern matches, in byte order; none for a bad
// pattern or an unreadable folder.
std::vector<fs::path> globDirs(const std::string& pattern);

// One entry per provider, in detection order.
std::vector<DetectedCloudDrive> discoverLocalCloudDrives(const fs::path& vault);
// The first candidate of the provider that validateApprovedExternalFolder
// accepts, links resolved; ErrExternalFolderRefused when none does.
Result<fs::path> resolveDetectedCloudBaseDir(const fs::path& vault, std::string_view provider);

// A folder path inside a drive as typed, cleaned: 1 to 6 "/"-separated
// components, none "." or "..", none with a control character or ":".
Result<std::string> cleanCloudFolder(std::string_view name);
// ErrExternalFolderRefused when a component on the way from base down the
// cleaned name is a link (or cannot be examined); stops at the first that
// does not exist.
Result<> rejectSymlinkedComponents(const fs::path& base, std::string_view cleaned);

// The drive pair of the provider's folder `cloudFolder` (cleaned) and the
// vault subfolder `vaultRel`: the folder is created inside the drive when
// missing, checked, and a new pair stored, or the existing pair of the
// same two folders returned. The checks for an existing pair and for an
// overlapping vault subfolder are made again under the hub lock, so two
// simultaneous pairings store one pair.
Result<StoredDrivePair> pairDetectedCloudFolder(const fs::path& vault, std::mutex& hubLock,
                                                  std::string_view provider, std::string_view vaultRel,
                                                  std::string_view exportMode, std::string_view cloudFolder,
                                                  std::string_view direction);

// "pair_" and 12 random lowercase hex digits.
Result<std::string> newDrivePairID();

}  // namespace zz::app
