/*
 * Escapes in one pass over the bytes, so a backslash it adds is never escaped again.
 */
#include "internal/googlehttp/drive_query.h"

namespace zz::googlehttp {

std::string escapeDriveQueryValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace zz::googlehttp
