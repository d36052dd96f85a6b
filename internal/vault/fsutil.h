#pragma once
// Small file-system helpers of the vault that turn errno into Error values.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zz::vault {

namespace fs = std::filesystem;

// The errno behind a file-system error, carried as its typed detail.
struct SysErrno {
  int code = 0;
};

// "<op> <path>: <strerror>", with the errno as its detail.
Error pathError(std::string_view op, const fs::path& path, int code);

// True when the error (or a cause) reports that the path does not exist.
bool isNotExist(const Error& e);

// Creates the folder and its missing parents with this mode; an existing
// folder is no error, an existing non-folder is.
Result<> mkdirAll(const fs::path& dir, unsigned mode);

// The whole content of a file.
Result<std::string> readWholeFile(const fs::path& path);

}  // namespace zz::vault
