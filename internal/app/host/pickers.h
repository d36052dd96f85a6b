#pragma once
// The native pickers features use to let the user choose something outside
// the vault: a folder, or an archive to import. Both need the window; a
// cancelled dialog gives "" and no error.

#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/app/host/host.h"

namespace zz::app {

inline constexpr Sentinel ErrDirPickerUnavailable{"directory picker is unavailable without an active window"};
inline constexpr Sentinel ErrFilePickerUnavailable{"file picker is unavailable without an active window"};

// The window's folder dialog with only the title set: the chosen folder,
// "" when cancelled, ErrDirPickerUnavailable before the window is up.
Result<std::string> pickExternalDir(Host& host, std::string_view title);

// The window's open-file dialog with the title and one filter "Archives" of
// the given patterns (joined by ';'): the chosen path, "" when cancelled,
// ErrFilePickerUnavailable before the window is up.
Result<std::string> pickExternalFile(Host& host, std::string_view title, std::string_view pattern);

}  // namespace zz::app
