#pragma once
// The vault's clip settings, .zedizedu/clipper.json: the default folder
// clips go to.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zz::ingest {

inline constexpr std::string_view kDefaultClipFolder = "Clippings";
inline constexpr std::string_view kClipperConfigFile = "clipper.json";

// Makes sure .zedizedu (0700), clipper.json (0600, written only when missing
// or empty) and the default folder (0755) exist, and returns the default
// folder, vault-relative with "/". A folder the file names that is refused
// (escaping, protected) reads as "Clippings"; one that resolves out of the
// vault through a link is refused and nothing is made for it.
Result<std::string> EnsureClipperConfig(std::string_view vaultPath);

}  // namespace zz::ingest
