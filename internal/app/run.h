#pragma once
// The process's window: builds App, binds its tables, opens the window with
// the embedded UI and blocks until it has closed.

#include <span>

#include "platform/asset.h"

namespace zz::app {

// Returns the process's exit code: 0 after the window closed, non-zero when
// the window could not run.
int Run(platform::FileLookup files, std::span<const unsigned char> icon);

}  // namespace zz::app
