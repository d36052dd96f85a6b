#include "internal/app/synchub/atomic_json.h"

#include "base/fs.h"

namespace zz::app {

Result<> writeSyncHubAtomicJSON(const std::filesystem::path& path, const Json& value) {
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  TRY(base::mkdirAll(dir, 0755));
  return base::atomicWriteFile(path, DumpJson(value, 2), 0600);
}

}  // namespace zz::app
