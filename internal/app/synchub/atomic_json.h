#pragma once
// The sync hub's settings and state files: JSON written whole through a
// temporary file beside the target, so a reader sees the old or the new
// content and a crash leaves no half-written file.

#include <filesystem>

#include "base/error.h"
#include "base/json.h"

namespace zz::app {

// Creates the folder (0755) and replaces path with the value indented by
// two spaces, mode 0600, through checklists::WriteJSONAtomic (a temporary
// ".synchub-*.json" beside it): the file is flushed
// before the rename and the folder after it. On any failure the temporary
// file is removed.
Result<> writeSyncHubAtomicJSON(const std::filesystem::path& path, const Json& value);

}  // namespace zz::app
