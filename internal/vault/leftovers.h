#pragma once
// Temporary files that atomic writes leave behind when the process is killed
// between creating and renaming them.

#include <chrono>
#include <filesystem>

namespace zz::vault {

namespace fs = std::filesystem;

// Leftovers younger than this may belong to a write still running (of
// another copy of the program, or of a tool sharing the folder).
inline constexpr std::chrono::minutes kStaleTempAge{5};

// Removes every atomic-write temporary file (base::isAtomicTempName) in the
// vault, its hidden folders included, last changed more than `olderThan`
// ago. Links are not followed. Returns how many were removed; failures are
// passed over.
int removeStaleTempFiles(const fs::path& vault, std::chrono::seconds olderThan = kStaleTempAge);

}  // namespace zz::vault
