/*
 * Turns the bytes of an Office file into a Package, a map from part name to content plus a list
 * that keeps the order of the parts, and turns such a package back into bytes. Reading goes
 * through openWithStats, which checks the archive's size, the number of entries, each name and
 * each part's size before it accepts the content. Writing with limits applies the same caps, so a
 * package that has grown too large is refused at that point. Both directions share one rule for
 * how far an archive of a given size may decompress. Inventory works on part names alone and tells
 * which kinds of special content a package holds.
 */
#include "internal/interchange/ooxml/package.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/text.h"
#include "internal/interchange/ooxml/package_internal.h"
#include "platform/zip.h"

namespace zz::interchange::ooxml {

// Puts the sentinel's text in front of the detail and tags the error with it, so callers can test
// the kind without reading the message.
Error sentinelError(const Sentinel& sentinel, std::string_view detail) {
  std::string m = sentinel.text;
  m.append(": ").append(detail);
  return Error::Tagged(sentinel, std::move(m));
}

// A missing part and an empty one both give an empty view. The view points into the stored string,
// so it must not be used after that part is replaced or the package is gone.
std::string_view Package::Part(const std::string& name) const {
  auto it = Parts.find(name);
  return it == Parts.end() ? std::string_view() : std::string_view(it->second);
}

void Package::Put(const std::string& name, std::string bytes) {
  auto [it, added] = Parts.insert_or_assign(name, std::move(bytes));
  (void)it;
  // A replaced part keeps its place in the order. The search covers a name that is still listed
  // although its part was taken out of the map, which would otherwise be listed twice.
  if (added && std::find(Order.begin(), Order.end(), name) == Order.end()) Order.push_back(name);
}

// Resolves a name to its plain form: "/word/./media/../a.png" gives "word/a.png". A ".." with
// nothing before it is dropped, so the result cannot climb above the root.
std::string CleanPartName(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // Runs up to and including size so that the last element is handled. There the missing slash
  // counts as one at the end, and i moves past size and stops the loop.
  while (i <= name.size()) {
    auto slash = name.find('/', i);
    if (slash == std::string_view::npos) slash = name.size();
    auto el = name.substr(i, slash - i);
    if (el == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!el.empty() && el != ".") {
      parts.push_back(el);
    }
    i = slash + 1;
  }
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  return out;
}

namespace {

// Names an Office package never uses: empty, absolute, with a backslash or a
// colon, with a ".." element, or holding control characters or invalid UTF-8.
bool badEntryName(std::string_view raw) {
  if (raw.empty() || raw[0] == '/') return true;
  if (raw.find_first_of("\\:") != std::string_view::npos) return true;
  for (char c : raw) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed and would be
    // taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  if (!base::ValidUTF8(raw)) return true;
  std::size_t i = 0;
  while (i <= raw.size()) {
    auto slash = raw.find('/', i);
    if (slash == std::string_view::npos) slash = raw.size();
    // Compares whole elements, so a name such as "a..b" passes.
    if (raw.substr(i, slash - i) == "..") return true;
    i = slash + 1;
  }
  return false;
}

std::string lastElement(std::string_view name) {
  auto slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// How many decompressed bytes Open accepts from an archive of this size. The
// ratio bounds what a bomb can make of a large archive; a small file may
// still decompress to one part's limit in total, since ordinary Word files of
// a few dozen kilobytes carry style parts that compress twenty to thirty
// times over.
std::int64_t decompressionBudget(std::int64_t archiveBytes, const Caps& caps) {
  // With a ratio of 100 and a part limit of 50 MB, for example, a 1 MB archive may grow to 100 MB,
  // while one of 10 KB still gets 50 MB. Both callers check the archive size first, which bounds
  // the product.
  return std::max(archiveBytes * caps.MaxRatio, caps.MaxPartBytes);
}

}  // namespace

// The reading path behind Open. The optional stats record the largest read buffer and the limit
// that applied to it; Open passes null.
Result<Package> openWithStats(std::string_view data, const Caps& caps, OpenStats* stats) {
  const auto size = static_cast<std::int64_t>(data.size());
  if (size > caps.MaxArchiveBytes) {
    return sentinelErrorf(ErrTooLarge, "archive is {} bytes, the limit is {}", size, caps.MaxArchiveBytes);
  }
  auto reader = platform::zip::Reader::Open(data);
  if (!reader) return sentinelError(ErrNotOOXML, reader.error().Message());
  const std::size_t count = reader->Count();
  if (static_cast<std::int64_t>(count) > caps.MaxParts) {
    return sentinelErrorf(ErrTooLarge, "{} parts, the limit is {}", count, caps.MaxParts);
  }
  const std::int64_t budget = decompressionBudget(size, caps);
  std::int64_t total = 0;
  Package pkg;
  for (std::size_t i = 0; i < count; ++i) {
    auto entry = reader->Stat(i);
    if (!entry) return sentinelError(ErrNotOOXML, entry.error().Message());
    const std::string& raw = entry->rawName;
    // Has to look at the raw name, because cleaning removes the leading slash and the ".."
    // elements that this check is after.
    if (badEntryName(raw)) {
      return sentinelErrorf(
          ErrNotOOXML, "entry {} has a name no Office package uses (absolute, '..', backslash or colon)", Quote(raw));
    }
    std::string name = CleanPartName(raw);
    // Matches the file name in any folder and in any case, and ends the whole read, not just this
    // entry.
    if (base::AsciiLower(lastElement(name)) == "vbaproject.bin") return Error(ErrMacros);
    if (entry->isDir) continue;
    // Two entries that clean to one name would let this check see one part
    // while another program shows the other.
    if (pkg.Parts.count(name)) return sentinelErrorf(ErrNotOOXML, "entry {} appears twice", Quote(name));
    // What the earlier parts have left of the budget. With a part limit of 100, a budget of 250
    // and 180 already used, 70 are left, so the limit is 70 and the ratio is named as the cause.
    // The lower bound of 0 keeps the later unsigned casts from turning a negative number into a
    // huge one.
    const std::int64_t left = budget - total;
    const bool ratioBinds = left < caps.MaxPartBytes;
    const std::int64_t limit = std::max<std::int64_t>(0, std::min(caps.MaxPartBytes, left));
    // Refuses by the declared size before anything is decompressed. That size is just what the
    // archive says, so the bytes really read are checked again below.
    if (entry->declaredSize > static_cast<std::uint64_t>(limit)) {
      return sentinelErrorf(ErrTooLarge, "part {} declares {} bytes", Quote(raw), entry->declaredSize);
    }
    auto read = reader->Read(i, static_cast<std::uint64_t>(limit), entry->declaredSize);
    if (stats) {
      if (read.peakBuffer > stats->peakReadBuffer) {
        stats->peakReadBuffer = read.peakBuffer;
        stats->limitOfPeak = static_cast<std::uint64_t>(limit);
      }
      // One byte beyond the limit is allowed for, since a part shows that it is too long by
      // yielding more than the limit.
      if (read.peakBuffer > static_cast<std::uint64_t>(limit) + 1) stats->withinLimits = false;
    }
    if (read.kind == platform::zip::ReadOutcome::OpenFailed) return sentinelError(ErrNotOOXML, read.message);
    // Comes before the check for a failed read, so that a part which ran past its limit is
    // reported as too large and not as damaged.
    if (static_cast<std::int64_t>(read.bytes.size()) > limit) {
      std::string what = ratioBinds ? std::string("the decompression ratio limit")
                                    : fmt::format("the {} byte per-part limit", caps.MaxPartBytes);
      return sentinelErrorf(ErrTooLarge, "part {} decompresses past {}", Quote(raw), what);
    }
    if (read.kind == platform::zip::ReadOutcome::ReadFailed) {
      return sentinelErrorf(ErrNotOOXML, "reading {}: {}", Quote(raw), read.message);
    }
    total += static_cast<std::int64_t>(read.bytes.size());
    // The name is copied here and moved on the next line. In the other order the map would get a
    // moved-from name.
    pkg.Parts.emplace(name, std::move(read.bytes));
    pkg.Order.push_back(std::move(name));
  }
  // Checked after the loop because the entry may stand anywhere in the archive.
  if (!pkg.Parts.count("[Content_Types].xml")) return sentinelError(ErrNotOOXML, "no [Content_Types].xml");
  return pkg;
}

Result<Package> Open(std::string_view data, const Caps& caps) { return openWithStats(data, caps, nullptr); }

Result<std::string> Package::Bytes() const {
  std::vector<platform::zip::WriteEntry> entries;
  // Holds views of the map's own keys, which stay valid during this const call. It skips names
  // listed twice, and names without a part never get this far.
  std::set<std::string_view> written;
  auto add = [&](const std::string& name) {
    auto it = Parts.find(name);
    if (it == Parts.end() || !written.insert(it->first).second) return;
    entries.push_back({it->first, it->second});
  };
  for (const auto& name : Order) add(name);
  // Adds parts that are in the map but not in the order list, so none is lost; they follow at the
  // end, in the map's order.
  for (const auto& [name, _] : Parts) add(name);
  return platform::zip::Write(entries);
}

Result<std::string> Package::Bytes(const Caps& caps) const {
  // The cheap limits first, so an oversized package is not compressed.
  const auto parts = static_cast<std::int64_t>(Parts.size());
  if (parts > caps.MaxParts) {
    return sentinelErrorf(ErrTooLarge, "the written file would hold {} parts, the limit is {}", parts, caps.MaxParts);
  }
  std::int64_t total = 0;
  for (const auto& [name, bytes] : Parts) {
    const auto n = static_cast<std::int64_t>(bytes.size());
    if (n > caps.MaxPartBytes) {
      return sentinelErrorf(ErrTooLarge, "part {} would be {} bytes, the limit is {}", Quote(name), n,
                            caps.MaxPartBytes);
    }
    total += n;
  }
  // The size and ratio limits below depend on the compressed result, so the archive has to be
  // built before they can be checked.
  auto out = TRY(Bytes());
  const auto size = static_cast<std::int64_t>(out.size());
  if (size > caps.MaxArchiveBytes) {
    return sentinelErrorf(ErrTooLarge, "the written file would be {} bytes, the limit is {}", size,
                          caps.MaxArchiveBytes);
  }
  // Very repetitive parts can stay under every size limit and still shrink so much that the total
  // exceeds what Open accepts for an archive this small.
  if (const auto budget = decompressionBudget(size, caps); total > budget) {
    return sentinelErrorf(ErrTooLarge,
                          "the written file would decompress to {} bytes, the limit for an archive of {} bytes is {}",
                          total, size, budget);
  }
  return out;
}

// Returns each kind found once and in sorted order, because the names pass through a set: forty
// chart parts give a single "chart".
std::vector<std::string> Package::Inventory() const {
  struct Family {
    const char* name;
    bool (*test)(std::string_view);
  };
  // The lambdas capture nothing, which is what lets them be stored as plain function pointers. To
  // recognize another kind, add a row here.
  static const Family families[] = {
      {"chart",
       [](std::string_view n) {
         return base::HasPrefix(n, "xl/charts/") || base::HasPrefix(n, "word/charts/") ||
                base::HasPrefix(n, "ppt/charts/");
       }},
      {"pivotTable",
       [](std::string_view n) {
         return base::HasPrefix(n, "xl/pivotTables/") || base::HasPrefix(n, "xl/pivotCache/");
       }},
      {"comments",
       [](std::string_view n) {
         // Goes by the file name and not the folder, so "xl/comments1.xml" and "word/comments.xml"
         // both count.
         auto slash = n.rfind('/');
         auto last = slash == std::string_view::npos ? n : n.substr(slash + 1);
         return base::HasPrefix(last, "comments") && base::HasSuffix(last, ".xml") &&
                n.find("/_rels/") == std::string_view::npos;
       }},
      {"drawing", [](std::string_view n) { return base::HasPrefix(n, "xl/drawings/"); }},
      {"embeddedObject",
       [](std::string_view n) {
         return base::HasPrefix(n, "xl/embeddings/") || base::HasPrefix(n, "word/embeddings/") ||
                base::HasPrefix(n, "ppt/embeddings/");
       }},
      {"customXml", [](std::string_view n) { return base::HasPrefix(n, "customXml/"); }},
      {"externalLink", [](std::string_view n) { return base::HasPrefix(n, "xl/externalLinks/"); }},
      {"slicer",
       [](std::string_view n) { return base::HasPrefix(n, "xl/slicers/") || base::HasPrefix(n, "xl/slicerCaches/"); }},
      {"footnote", [](std::string_view n) { return n == "word/footnotes.xml" || n == "word/endnotes.xml"; }},
  };
  std::set<std::string> found;
  for (const auto& [name, _] : Parts) {
    // Does not stop at the first match, so one part may count for more than one kind.
    for (const auto& f : families) {
      if (f.test(name)) found.insert(f.name);
    }
  }
  return {found.begin(), found.end()};
}

}  // namespace zz::interchange::ooxml
