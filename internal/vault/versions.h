#pragma once
// The records and errors of the note version operations, shared by the file
// service and the history store.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace zz::vault {

inline constexpr Sentinel ErrHistoryUnavailable{"version history is not available for this path"};
inline constexpr Sentinel ErrNoteVersionNotFound{"note version not found"};

// One row of a note's version list, newest first.
struct VersionMeta {
  std::string id;
  std::string timestamp;  // RFC 3339 in UTC, fraction without trailing zeros
  std::int64_t size = 0;  // bytes on disk (armored size when encrypted)
  bool encrypted = false;
};
void to_json(Json& j, const VersionMeta& v);

}  // namespace zz::vault
