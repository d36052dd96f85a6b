#pragma once
// Routines every OOXML codec shares: relationships and content types, target
// resolution inside a package, and small attribute readers.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "internal/interchange/ooxml/xml.h"

namespace zz::interchange::ooxml {

inline constexpr std::string_view kRelationshipsNS = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kContentTypesNS = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view kOfficeRelNS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kXMLDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

struct pkgRelationship {
  std::string Id, Type, Target, TargetMode;
};
using pkgRelationships = std::map<std::string, pkgRelationship>;

// Relationship id to relationship; empty input gives an empty map. Fails with
// ErrNotOOXML, "invalid relationships XML: ...".
Result<pkgRelationships> parseRelationships(std::string_view data);
// A relationships part: the declaration, then one element per entry.
std::string marshalRelationships(const std::vector<pkgRelationship>& rels);

struct contentTypeDefault {
  std::string Extension, ContentType;
};
struct contentTypeOverride {
  std::string PartName, ContentType;
};
struct contentTypesDoc {
  std::vector<contentTypeDefault> Defaults;
  std::vector<contentTypeOverride> Overrides;
};
// The entries of a content-types part; on a decoding failure the entries read
// before it are kept and the error is returned beside them.
std::pair<contentTypesDoc, std::optional<Error>> decodeContentTypesDoc(std::string_view data);
std::string marshalContentTypes(const contentTypesDoc& doc);

struct contentTypeLookup {
  std::map<std::string, std::string> overrides;  // part name without "/"
  std::map<std::string, std::string> defaults;   // lower-case extension
  std::string lookup(std::string_view partName) const;
};
// Never fails: a missing or broken part leaves the built-in png/jpg/jpeg defaults.
contentTypeLookup parseContentTypes(std::string_view data);

// A relationship target resolved against a base folder to a part name, or
// nothing when it is empty, holds a backslash or a colon, or leaves the package.
std::optional<std::string> resolveInPackageTarget(std::string_view base, std::string_view target);

// The embed and link ids of the first picture reference, depth first.
std::pair<std::string, std::string> findBlipRel(const rawXMLNode& node);

// Trimmed, one leading "#" removed, upper case; "", AUTO and NONE give "".
std::string cleanHexColor(std::string_view value);
// The on/off value of an element's val: false, 0 and off turn it off.
bool boolXMLProp(const rawXMLNode& node);
// A twip attribute in points, rounded to two decimals; nothing when missing
// or not a number.
std::optional<double> parseTwipAttr(const rawXMLNode& node, std::string_view name);
// The members of a set in byte order.
std::vector<std::string> sortedKeys(const std::set<std::string>& set);

// Rounds to two decimals: ×100, +0.5, truncated toward zero, ÷100.
double round2(double v);
// A decimal floating-point number, the whole text; nothing otherwise.
std::optional<double> parseFloat(std::string_view s);
// A decimal integer, the whole text (an optional sign); nothing otherwise.
std::optional<std::int64_t> parseInt(std::string_view s);

}  // namespace zz::interchange::ooxml
