/*
 * Creates a uniquely named folder with mkdtemp in the constructor and deletes the whole tree in
 * the destructor.
 */
#include "base/testing/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zz::base::testing {

TempDir::TempDir(std::string_view prefix) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string tmpl = (tmp / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder " + tmpl + ": " + std::strerror(errno));
  }
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal through ec instead of throwing from the
  // destructor.
  fs::remove_all(path_, ec);
}

}  // namespace zz::base::testing
