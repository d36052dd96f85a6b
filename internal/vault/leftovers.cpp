/*
 * Walks the vault depth first through directory handles and unlinks regular files that bear an
 * atomic-write temporary name and last changed before a cutoff fixed once at the start.
 */
#include "internal/vault/leftovers.h"

#include <sys/stat.h>

#include "base/fs.h"

namespace zz::vault {

namespace {

constexpr int kMaxDepth = 256;

int sweep(const base::Dir& dir, std::chrono::system_clock::time_point cutoff, int depth) {
  auto entries = dir.list();
  // An unreadable folder counts as 0, and the sweep goes on with its siblings.
  if (!entries) return 0;
  int removed = 0;
  for (const auto& e : *entries) {
    if (S_ISDIR(e.st.st_mode)) {
      // The root is depth 0, so a folder at depth 256 is still swept but its subfolders are not
      // entered.
      if (depth >= kMaxDepth) continue;
      if (auto sub = dir.openDir(e.name)) removed += sweep(*sub, cutoff, depth + 1);
      continue;
    }
    if (!S_ISREG(e.st.st_mode) || !base::isAtomicTempName(e.name)) continue;
    const auto changed =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(e.st.st_mtim.tv_sec) + std::chrono::nanoseconds(e.st.st_mtim.tv_nsec)));
    // A file changed exactly at the cutoff stays, and only a successful unlink is counted.
    if (changed < cutoff && dir.unlink(e.name)) ++removed;
  }
  return removed;
}

}  // namespace

int removeStaleTempFiles(const fs::path& vault, std::chrono::seconds olderThan) {
  auto root = base::Dir::Open(vault);
  if (!root) return 0;
  return sweep(*root, std::chrono::system_clock::now() - olderThan, 0);
}

}  // namespace zz::vault
