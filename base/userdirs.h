#pragma once
// The user's folders, from the XDG variables and HOME, so tests can point
// them into a temporary folder.

#include <filesystem>
#include <string>

#include "base/error.h"

namespace zz::base {

namespace fs = std::filesystem;

Result<fs::path> HomeDir();         // $HOME, else the password database
Result<fs::path> UserConfigDir();   // $XDG_CONFIG_HOME, else ~/.config
Result<fs::path> UserCacheDir();    // $XDG_CACHE_HOME, else ~/.cache
Result<fs::path> UserDataDir();     // $XDG_DATA_HOME, else ~/.local/share
Result<fs::path> DocumentsDir();    // $XDG_DOCUMENTS_DIR, else ~/Documents
Result<fs::path> ExecutablePath();  // the running executable
// The system's host name as it reads, or the failure to read it.
Result<std::string> HostName();

// The program's folder "zariva-zedizedu" under the configuration folder,
// created 0700 (with missing parents). On Linux it is also the settings
// folder. Without a configuration folder it falls back to a private folder of
// this user ($XDG_RUNTIME_DIR), never a shared temporary folder. The folder
// must be a real folder owned by this user that no one else can write.
Result<fs::path> AppConfigDir();
// "zariva-zedizedu" under the cache folder, created 0700.
Result<fs::path> AppCacheDir();

}  // namespace zz::base
