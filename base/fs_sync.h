#pragma once
// The folder flush of a writer that puts a file in place by its own rename.

#include <string_view>

#include "base/error.h"
#include "base/fs.h"

namespace zz::base {

// Flushes the folder after the entry `name` was renamed into it (through
// the same flush, and test hook, as atomicWriteFile): a failed flush fails
// with "failed to flush the folder of <the entry's path>"; a file system
// that cannot flush folders has nothing to flush.
Result<> syncFolderAfter(const Dir& dir, std::string_view name);

}  // namespace zz::base
