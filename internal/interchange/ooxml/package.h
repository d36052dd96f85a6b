#pragma once
// The OOXML package layer: a DOCX, XLSX or PPTX file is a ZIP archive of
// named parts. Open unpacks a file held in memory under safety caps (sizes,
// entry count, decompression ratio, entry names, macros); Bytes writes a
// package back, byte for byte the same for the same package; Inventory names
// the feature families the round-trip profile cannot carry.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"

namespace zz::interchange::ooxml {

// Every size and format failure of the office codecs wraps one of these.
inline constexpr Sentinel ErrTooLarge{"file is too large to convert"};
inline constexpr Sentinel ErrNotOOXML{"not an Office Open XML package"};
inline constexpr Sentinel ErrMacros{"files with macros are not supported"};

// "<sentinel text>: <detail>", testable as the sentinel.
Error sentinelError(const Sentinel& sentinel, std::string_view detail);
template <class... A>
Error sentinelErrorf(const Sentinel& sentinel, fmt::format_string<A...> f, A&&... args) {
  return sentinelError(sentinel, fmt::format(f, std::forward<A>(args)...));
}

struct Caps {
  std::int64_t MaxArchiveBytes = 0;  // largest accepted archive
  std::int64_t MaxRatio = 0;         // decompressed bytes per archive byte, all parts together
  std::int64_t MaxParts = 0;         // archive entries, directories included
  std::int64_t MaxPartBytes = 0;     // decompressed size of one part
};

inline constexpr Caps DefaultCaps{67108864, 10, 2000, 33554432};

struct Package {
  // Every file part by its cleaned name ("word/document.xml").
  std::map<std::string, std::string> Parts;
  // The order in which Bytes writes parts first; the rest follow by name.
  std::vector<std::string> Order;

  Result<std::string> Bytes() const;
  // The archive, refused with ErrTooLarge when Open under caps would refuse
  // it (more parts than MaxParts, a part over MaxPartBytes, an archive over
  // MaxArchiveBytes, or more decompressed bytes than the archive's ratio
  // budget), so no writer hands back a file it cannot open again.
  Result<std::string> Bytes(const Caps& caps) const;
  // The sorted feature families present, each once.
  std::vector<std::string> Inventory() const;

  bool Has(const std::string& name) const { return Parts.count(name) != 0; }
  // The part's bytes, or empty text when the package lacks it.
  std::string_view Part(const std::string& name) const;
  // Stores a part, appending its name to Order when it is new.
  void Put(const std::string& name, std::string bytes);
};

Result<Package> Open(std::string_view data, const Caps& caps);

// Lexical cleaning of a part name: no leading "/", no "." elements, runs of
// "/" collapsed, ".." resolved, no trailing "/".
std::string CleanPartName(std::string_view name);

}  // namespace zz::interchange::ooxml
