#pragma once
// What the XLSX reader, the writer and the in-place cell patch share: the
// workbook's parts, the styles part as records, cell values as stored, and
// splicing edits into a part's source text.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "internal/interchange/model/model.h"
#include "internal/interchange/ooxml/common.h"
#include "internal/interchange/ooxml/package.h"
#include "internal/interchange/ooxml/xml.h"

namespace zz::interchange::ooxml::xlsxdetail {

inline constexpr std::string_view kSheetNS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kRelTypeWorksheet =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr std::string_view kRelTypeXStyles =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view kRelTypeSharedStrings =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
inline constexpr std::string_view kRelTypeCalcChain =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain";
inline constexpr std::string_view kWorksheetType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

// The code of a built-in number format id ("builtin:N" for those not spelled out).
std::string builtinFormat(std::int64_t id);
// An ARGB or RGB colour as the model holds it: RGB, upper case.
std::string modelColor(std::string_view rgb);

struct Font {
  std::string name;
  double size = 0;
  bool bold = false, italic = false;
  std::string color;
  bool operator==(const Font&) const = default;
};
struct Fill {
  std::string pattern;
  std::string color;  // the first colour of the pattern
  bool operator==(const Fill&) const = default;
};
struct Border {
  std::string style;  // the first thin or medium edge, or ""
  bool sameOnAllSides = false;
  bool operator==(const Border&) const = default;
};
struct Xf {
  std::int64_t numFmtId = 0, fontId = 0, fillId = 0, borderId = 0;
  std::string hAlign, vAlign;
  bool wrap = false;
  bool operator==(const Xf&) const = default;
};

struct Styles {
  std::map<std::int64_t, std::string> numFmts;
  std::vector<Font> fonts;
  std::vector<Fill> fills;
  std::vector<Border> borders;
  std::vector<Xf> xfs;
};

Font parseFont(const rawXMLNode& f);
// Never fails: a missing or broken part gives no records.
Styles parseStyles(std::string_view data);
// The number format and the model's style of a cell format id.
std::pair<std::string, model::CellStyle> styleFromXLSX(const Styles& st, std::int64_t id,
                                                       const std::string& defaultFont);

std::string sharedStringText(const rawXMLNode& si);
// A cell's stored value as text: the shared or inline string it names, or
// its value element's text.
std::string storedRaw(const rawXMLNode& c, const std::vector<std::string>& sst);
model::Value valueFromRaw(std::string_view raw, std::string_view type);

struct WorkbookParts {
  std::string workbookPart;  // "xl/workbook.xml"
  std::string folder;        // "xl"
  pkgRelationships rels;
  struct SheetRef {
    std::string name, part, relId;
  };
  std::vector<SheetRef> sheets;
  std::string stylesPart, sharedStringsPart;
};

std::string folderOf(const std::string& part);
std::string relsPartOf(const std::string& part);
Result<WorkbookParts> locateParts(const Package& pkg);

// Edits of one part's source text, applied from the end so offsets hold.
struct Splicer {
  struct Edit {
    std::size_t at, len;
    std::string text;
  };
  std::vector<Edit> edits;
  void replace(std::size_t at, std::size_t len, std::string text) { edits.push_back({at, len, std::move(text)}); }
  void insert(std::size_t at, std::string text) { edits.push_back({at, 0, std::move(text)}); }
  std::string apply(std::string src) {
    // From the end; at one offset a replacement goes first, so that text
    // inserted there lands before what replaced the old text.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.at != b.at ? a.at > b.at : a.len > b.len; });
    for (const auto& e : edits) src.replace(e.at, e.len, e.text);
    return src;
  }
};

std::string qname(std::string_view prefix, std::string_view local);
// Where a workbook part that lacks calcPr takes one: after the sheets, the
// defined names and what stands between them.
std::size_t calcPrPlace(const rawXMLNode& workbook);
// The start tag of an element as the tree holds it, with `count` set.
std::string startTagWithCount(const rawXMLNode& n, std::size_t count);

}  // namespace zz::interchange::ooxml::xlsxdetail
