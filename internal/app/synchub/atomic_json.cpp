/*
 * Fixes one temporary-file pattern for the sync hub's JSON files and leaves the writing to
 * checklists::WriteJSONAtomic.
 */
#include "internal/app/synchub/atomic_json.h"

#include "internal/synchub/checklists/checklists.h"

namespace zz::app {

Result<> writeSyncHubAtomicJSON(const std::filesystem::path& path, const Json& value) {
  return synchub::checklists::WriteJSONAtomic(path, ".synchub-*.json", value);
}

}  // namespace zz::app
