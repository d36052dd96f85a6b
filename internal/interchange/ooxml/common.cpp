/*
 * Reads and writes the relationship and content type parts of an OOXML package, resolves
 * relationship targets to part names, and converts attribute text to numbers, colors and flags.
 * Bad input is handled in three ways: parseRelationships and decodeContentTypesDoc report an
 * error, parseContentTypes falls back to built-in defaults, and the number parsers and the target
 * resolver return nullopt. The two marshal functions write entries in the order given and escape
 * each attribute value.
 */
#include "internal/interchange/ooxml/common.h"

#include <charconv>
#include <cmath>

#include "base/text.h"
#include "internal/interchange/ooxml/package.h"

namespace zz::interchange::ooxml {

// Empty input counts as no relationships. Malformed XML or a root with the wrong name or namespace
// becomes ErrNotOOXML, while unknown children are skipped.
Result<pkgRelationships> parseRelationships(std::string_view data) {
  pkgRelationships out;
  if (data.empty()) return out;
  auto tree = newStrictXMLDecoder(data).Decode();
  if (!tree) return sentinelErrorf(ErrNotOOXML, "invalid relationships XML: {}", tree.error().Message());
  const rawXMLNode& root = tree->root;
  if (root.local() != "Relationships" || root.space() != kRelationshipsNS) {
    return sentinelErrorf(
        ErrNotOOXML, "invalid relationships XML: expected element Relationships in space {}, got {}", kRelationshipsNS,
        root.space().empty() ? std::string(root.local()) : std::string(root.space()) + " " + std::string(root.local()));
  }
  for (const auto& c : root.children) {
    if (c.local() != "Relationship") continue;
    pkgRelationship r{std::string(c.attr("Id")), std::string(c.attr("Type")), std::string(c.attr("Target")),
                      std::string(c.attr("TargetMode"))};
    // std::move is just a cast, so r.Id is still intact when the key is looked up. A repeated Id
    // replaces the earlier entry.
    out[r.Id] = std::move(r);
  }
  return out;
}

std::string marshalRelationships(const std::vector<pkgRelationship>& rels) {
  std::string out(kXMLDeclaration);
  out += "<Relationships xmlns=\"";
  out += kRelationshipsNS;
  out += "\">";
  for (const auto& r : rels) {
    out += "<Relationship Id=\"";
    appendEscapedXML(out, r.Id);
    out += "\" Type=\"";
    appendEscapedXML(out, r.Type);
    out += "\" Target=\"";
    appendEscapedXML(out, r.Target);
    out += "\"";
    if (!r.TargetMode.empty()) {
      out += " TargetMode=\"";
      appendEscapedXML(out, r.TargetMode);
      out += "\"";
    }
    out += "></Relationship>";
  }
  out += "</Relationships>";
  return out;
}

// Walks the tokens and keeps the entries in file order, duplicates included, so that
// marshalContentTypes can write them back. On failure the entries read so far come back along with
// the error.
std::pair<contentTypesDoc, std::optional<Error>> decodeContentTypesDoc(std::string_view data) {
  contentTypesDoc doc;
  int depth = 0;
  bool rootOk = true;
  auto r = newStrictXMLDecoder(data).Tokenize([&](const XMLToken& t) {
    if (t.kind == XMLToken::StartElement) {
      ++depth;
      auto name = t.name.substr(t.name.find(':') == std::string_view::npos ? 0 : t.name.find(':') + 1);
      if (depth == 1) {
        // Returning false asks the tokenizer to stop; rootOk carries the reason out of the
        // callback so it can be reported below.
        rootOk = name == "Types";
        return rootOk;
      }
      // Only direct children of the root count, so a Default or Override nested deeper is ignored.
      if (depth == 2) {
        auto get = [&](std::string_view local) {
          for (const auto& [k, v] : *t.attrs) {
            auto colon = k.find(':');
            if ((colon == std::string_view::npos ? k : k.substr(colon + 1)) == local) return std::string(v);
          }
          return std::string();
        };
        if (name == "Default") doc.Defaults.push_back({get("Extension"), get("ContentType")});
        if (name == "Override") doc.Overrides.push_back({get("PartName"), get("ContentType")});
      }
    } else if (t.kind == XMLToken::EndElement) {
      --depth;
    }
    return true;
  });
  if (!r) return {std::move(doc), r.error()};
  if (!rootOk) return {std::move(doc), Error(std::string("expected element Types"))};
  return {std::move(doc), std::nullopt};
}

std::string marshalContentTypes(const contentTypesDoc& doc) {
  std::string out(kXMLDeclaration);
  out += "<Types xmlns=\"";
  out += kContentTypesNS;
  out += "\">";
  for (const auto& d : doc.Defaults) {
    out += "<Default Extension=\"";
    appendEscapedXML(out, d.Extension);
    out += "\" ContentType=\"";
    appendEscapedXML(out, d.ContentType);
    out += "\"></Default>";
  }
  for (const auto& o : doc.Overrides) {
    out += "<Override PartName=\"";
    appendEscapedXML(out, o.PartName);
    out += "\" ContentType=\"";
    appendEscapedXML(out, o.ContentType);
    out += "\"></Override>";
  }
  out += "</Types>";
  return out;
}

contentTypeLookup parseContentTypes(std::string_view data) {
  contentTypeLookup ct;
  // Entries from the part are stored over these, so a declared png type wins over the seeded one.
  ct.defaults = {{"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}};
  if (data.empty()) return ct;
  // A failure leaves only the seeded defaults, so decode the whole tree first.
  auto tree = newStrictXMLDecoder(data).Decode();
  if (!tree || tree->root.local() != "Types" || tree->root.space() != kContentTypesNS) return ct;
  for (const auto& c : tree->root.children) {
    if (c.local() == "Default") {
      std::string ext(c.attr("Extension"));
      // Keys are stored without a dot and in lower case, so .PNG becomes png, the form lookup
      // searches for.
      if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
      ct.defaults[base::ToLower(ext)] = std::string(c.attr("ContentType"));
    } else if (c.local() == "Override") {
      std::string name(c.attr("PartName"));
      if (!name.empty() && name[0] == '/') name.erase(0, 1);
      ct.overrides[name] = std::string(c.attr("ContentType"));
    }
  }
  return ct;
}

// An override for the exact part name wins over the extension. For /xl/media/a.PNG without an
// override, the slash is dropped and png is looked up in the defaults. The extension comes from
// the last segment, so a dot in a folder name does not count.
std::string contentTypeLookup::lookup(std::string_view partName) const {
  if (!partName.empty() && partName[0] == '/') partName.remove_prefix(1);
  if (auto it = overrides.find(std::string(partName)); it != overrides.end()) return it->second;
  auto slash = partName.rfind('/');
  auto last = slash == std::string_view::npos ? partName : partName.substr(slash + 1);
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return "";
  if (auto it = defaults.find(base::ToLower(last.substr(dot + 1))); it != defaults.end()) return it->second;
  return "";
}

// base is a folder, not a part: xl/worksheets with ../media/a.png gives xl/media/a.png. A leading
// slash makes the target start at the package root instead. A colon or backslash is refused, which
// rules out URLs and drive paths.
std::optional<std::string> resolveInPackageTarget(std::string_view base, std::string_view target) {
  if (target.empty() || target.find_first_of("\\:") != std::string_view::npos) return std::nullopt;
  // Lexical cleaning that keeps ".." elements which climb past the start.
  auto clean = [](std::string_view p) {
    std::vector<std::string_view> parts;
    int up = 0;
    std::size_t i = 0;
    while (i <= p.size()) {
      auto slash = p.find('/', i);
      if (slash == std::string_view::npos) slash = p.size();
      auto el = p.substr(i, slash - i);
      if (el == "..") {
        if (!parts.empty()) {
          parts.pop_back();
        } else {
          // Counting these keeps the climb visible: xl with ../../a becomes ../a, which the final
          // check rejects, instead of a.
          ++up;
        }
      } else if (!el.empty() && el != ".") {
        parts.push_back(el);
      }
      i = slash + 1;
    }
    std::string out;
    for (int k = 0; k < up; ++k) out += k ? "/.." : "..";
    for (auto el : parts) {
      if (!out.empty()) out.push_back('/');
      out.append(el);
    }
    return out.empty() ? std::string(".") : out;
  };
  std::string joined;
  if (target[0] == '/') {
    joined = clean(target.substr(1));
  } else {
    // The parts inside clean are views into this temporary, which lives until clean has returned
    // its own string.
    joined = clean(std::string(base) + "/" + std::string(target));
  }
  if (joined == "." || joined == ".." || base::HasPrefix(joined, "../")) return std::nullopt;
  return joined;
}

// Searches depth first and returns the first blip that has an embed or link value; one with
// neither does not end the search.
std::pair<std::string, std::string> findBlipRel(const rawXMLNode& node) {
  if (node.local() == "blip") return {std::string(node.attr("embed")), std::string(node.attr("link"))};
  for (const auto& c : node.children) {
    auto r = findBlipRel(c);
    if (!r.first.empty() || !r.second.empty()) return r;
  }
  return {};
}

// Turns " #ff00aa" into FF00AA, and auto or none into an empty string. The digits are not checked.
std::string cleanHexColor(std::string_view value) {
  auto v = base::TrimSpace(value);
  if (!v.empty() && v[0] == '#') v.remove_prefix(1);
  std::string up = base::ToUpper(v);
  if (up.empty() || up == "AUTO" || up == "NONE") return "";
  return up;
}

// Anything but false, 0 or off counts as true, an empty value included.
bool boolXMLProp(const rawXMLNode& node) {
  auto v = base::AsciiLower(node.attr("val"));
  return !(v == "false" || v == "0" || v == "off");
}

std::optional<double> parseFloat(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // from_chars does not accept a leading plus sign, so it is dropped first.
  if (s[0] == '+') s.remove_prefix(1);
  double d = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), d);
  // The whole text must be consumed, so 12pt is refused rather than read as 12.
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return d;
}

std::optional<std::int64_t> parseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s[0] == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> parseTwipAttr(const rawXMLNode& node, std::string_view name) {
  const rawXMLAttr* a = node.findAttr(name);
  if (!a) return std::nullopt;
  auto v = parseFloat(a->value);
  if (!v) return std::nullopt;
  // A twip is a twentieth of a point, so 1440 gives 72.
  return round2(*v / 20);
}

std::vector<std::string> sortedKeys(const std::set<std::string>& set) { return {set.begin(), set.end()}; }

double round2(double v) {
  double scaled = std::trunc(v * 100 + 0.5);
  // Converting NaN or a value beyond the int64 range, about 9.22e18, is undefined, so such input
  // is returned unrounded.
  if (!std::isfinite(scaled) || std::fabs(scaled) > 9.2e18) return v;
  // 1.236 scales to 124.1, is cut to 124 and gives 1.24. Going through an integer also turns a
  // negative zero into plain zero.
  return static_cast<double>(static_cast<std::int64_t>(scaled)) / 100;
}

}  // namespace zz::interchange::ooxml
