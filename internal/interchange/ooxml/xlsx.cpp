// SpreadsheetML to the Workbook model and back.
#include "internal/interchange/ooxml/xlsx.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "base/text.h"
#include "internal/interchange/model/profile.h"
#include "internal/interchange/ooxml/common.h"
#include "internal/interchange/ooxml/docx.h"
#include "internal/interchange/ooxml/xlsx_internal.h"
#include "internal/interchange/ooxml/xml.h"

namespace zz::interchange::ooxml {

using model::Cell;
using model::CellStyle;
using model::Sheet;
using model::Workbook;

namespace xlsxdetail {

std::string builtinFormat(std::int64_t id) {
  switch (id) {
    case 0: return "";
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 9: return "0%";
    case 10: return "0.00%";
    case 20: return "h:mm";
    default: return "builtin:" + std::to_string(id);
  }
}

std::string modelColor(std::string_view rgb) {
  std::string c = base::ToUpper(rgb);
  if (!c.empty() && c[0] == '#') c.erase(0, 1);
  if (c.size() == 8) c.erase(0, 2);
  return c;
}

Font parseFont(const rawXMLNode& f) {
  Font font;
  for (const auto& c : f.children) {
    auto n = c.local();
    if (n == "name") font.name = std::string(c.attr("val"));
    if (n == "sz") font.size = parseFloat(c.attr("val")).value_or(0);
    if (n == "b") font.bold = boolXMLProp(c);
    if (n == "i") font.italic = boolXMLProp(c);
    if (n == "color" && c.findAttr("rgb")) font.color = modelColor(c.attr("rgb"));
  }
  return font;
}

Styles parseStyles(std::string_view data) {
  Styles s;
  if (data.empty()) return s;
  auto tree = newStrictXMLDecoder(data).Decode();
  if (!tree) return s;
  for (const auto& group : tree->root.children) {
    auto g = group.local();
    for (const auto& c : group.children) {
      if (g == "numFmts" && c.local() == "numFmt") {
        if (auto id = parseInt(c.attr("numFmtId"))) s.numFmts[*id] = std::string(c.attr("formatCode"));
      } else if (g == "fonts" && c.local() == "font") {
        s.fonts.push_back(parseFont(c));
      } else if (g == "fills" && c.local() == "fill") {
        Fill fill;
        if (const rawXMLNode* p = c.child("patternFill")) {
          fill.pattern = std::string(p->attr("patternType"));
          for (const auto& col : p->children) {
            if ((col.local() == "fgColor" || col.local() == "bgColor") && col.findAttr("rgb")) {
              fill.color = modelColor(col.attr("rgb"));
              break;
            }
          }
        }
        s.fills.push_back(fill);
      } else if (g == "borders" && c.local() == "border") {
        Border b;
        std::set<std::string> styles;
        int edges = 0;
        for (const auto& e : c.children) {
          auto st = e.attr("style");
          if (e.local() == "left" || e.local() == "right" || e.local() == "top" || e.local() == "bottom") {
            ++edges;
            styles.insert(std::string(st));
          }
          if (b.style.empty() && (st == "thin" || st == "medium")) b.style = std::string(st);
        }
        b.sameOnAllSides = edges == 4 && styles.size() == 1;
        s.borders.push_back(b);
      } else if (g == "cellXfs" && c.local() == "xf") {
        Xf xf;
        xf.numFmtId = parseInt(c.attr("numFmtId")).value_or(0);
        xf.fontId = parseInt(c.attr("fontId")).value_or(0);
        xf.fillId = parseInt(c.attr("fillId")).value_or(0);
        xf.borderId = parseInt(c.attr("borderId")).value_or(0);
        if (const rawXMLNode* a = c.child("alignment")) {
          xf.hAlign = std::string(a->attr("horizontal"));
          xf.vAlign = std::string(a->attr("vertical"));
          auto w = a->attr("wrapText");
          xf.wrap = w == "1" || base::AsciiLower(w) == "true";
        }
        s.xfs.push_back(xf);
      }
    }
  }
  return s;
}

std::pair<std::string, CellStyle> styleFromXLSX(const Styles& st, std::int64_t id, const std::string& defaultFont) {
  std::pair<std::string, CellStyle> out;
  if (id < 0 || id >= static_cast<std::int64_t>(st.xfs.size())) return out;
  const Xf& xf = st.xfs[static_cast<std::size_t>(id)];
  auto fmt = st.numFmts.find(xf.numFmtId);
  out.first = fmt != st.numFmts.end() ? fmt->second : builtinFormat(xf.numFmtId);
  CellStyle& cs = out.second;
  if (xf.fontId >= 0 && xf.fontId < static_cast<std::int64_t>(st.fonts.size())) {
    const Font& f = st.fonts[static_cast<std::size_t>(xf.fontId)];
    bool isDefault = base::EqualFold(f.name, defaultFont) && !f.bold && !f.italic && f.color.empty() &&
                     (f.size == 0 || f.size == 11);
    if (!isDefault) {
      cs.fontFamily = f.name;
      cs.fontSize = f.size;
      cs.bold = f.bold;
      cs.italic = f.italic;
      cs.fontColor = f.color;
    }
  }
  if (xf.fillId >= 0 && xf.fillId < static_cast<std::int64_t>(st.fills.size())) {
    const Fill& f = st.fills[static_cast<std::size_t>(xf.fillId)];
    if (f.pattern == "solid" && !f.color.empty()) cs.fill = f.color;
  }
  cs.hAlign = xf.hAlign;
  cs.vAlign = xf.vAlign;
  cs.wrap = xf.wrap;
  if (xf.borderId >= 0 && xf.borderId < static_cast<std::int64_t>(st.borders.size())) {
    cs.border = st.borders[static_cast<std::size_t>(xf.borderId)].style;
  }
  return out;
}

std::string sharedStringText(const rawXMLNode& si) {
  if (const rawXMLNode* t = si.child("t")) return unescapeCellText(t->text);
  std::string out;
  for (const auto& r : si.children) {
    if (r.local() != "r") continue;
    if (const rawXMLNode* t = r.child("t")) out += t->text;
  }
  return unescapeCellText(out);
}

std::string storedRaw(const rawXMLNode& c, const std::vector<std::string>& sst) {
  auto type = c.attr("t");
  std::string raw;
  if (type == "inlineStr") {
    if (const rawXMLNode* is = c.child("is")) raw = sharedStringText(*is);
  } else if (const rawXMLNode* v = c.child("v")) {
    raw = std::string(v->text);
    if (type == "s") {
      auto idx = parseInt(raw);
      raw =
          (idx && *idx >= 0 && *idx < static_cast<std::int64_t>(sst.size())) ? sst[static_cast<std::size_t>(*idx)] : "";
    } else if (type == "str") {
      raw = unescapeCellText(raw);
    }
  }
  return raw;
}

model::Value valueFromRaw(std::string_view raw, std::string_view type) {
  model::Value v;
  if (raw.empty()) return v;
  if (type == "b") {
    v.type = "bool";
    v.boolean = raw == "1" || base::EqualFold(raw, "TRUE");
  } else if (type == "e") {
    v.type = "error";
    v.string = std::string(raw);
  } else if (type == "s" || type == "inlineStr") {
    v.type = "string";
    v.string = std::string(raw);
  } else if (auto d = parseFloat(raw); d && std::isfinite(*d)) {
    v.type = "number";
    v.number = *d;
  } else {
    v.type = "string";
    v.string = std::string(raw);
  }
  return v;
}

std::string folderOf(const std::string& part) {
  auto slash = part.rfind('/');
  return slash == std::string::npos ? "" : part.substr(0, slash);
}
std::string relsPartOf(const std::string& part) {
  auto slash = part.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash) + "/_rels/" + part.substr(slash + 1) + ".rels";
}

Result<WorkbookParts> locateParts(const Package& pkg) {
  WorkbookParts wp;
  wp.workbookPart = "xl/workbook.xml";
  auto root = parseRelationships(pkg.Part("_rels/.rels"));
  if (root) {
    for (const auto& [id, r] : *root) {
      if (r.Type == kRelTypeOfficeDocument) {
        if (auto p = resolveInPackageTarget("", r.Target)) wp.workbookPart = *p;
      }
    }
  }
  if (!pkg.Has(wp.workbookPart)) return sentinelErrorf(ErrNotOOXML, "missing {}", wp.workbookPart);
  wp.folder = folderOf(wp.workbookPart);
  wp.rels = TRY(parseRelationships(pkg.Part(relsPartOf(wp.workbookPart))));
  auto tree = newStrictXMLDecoder(pkg.Part(wp.workbookPart)).Decode();
  if (!tree) return sentinelErrorf(ErrNotOOXML, "invalid {}: {}", wp.workbookPart, tree.error().Message());
  if (const rawXMLNode* sheets = tree->root.child("sheets")) {
    for (const auto& s : sheets->children) {
      if (s.local() != "sheet") continue;
      std::string rid;
      for (const auto& a : s.attrs) {
        if (a.local() == "id" && a.space() == kOfficeRelNS) rid = std::string(a.value);
      }
      auto rel = wp.rels.find(rid);
      if (rel == wp.rels.end()) return sentinelErrorf(ErrNotOOXML, "sheet {} has no part", Quote(s.attr("name")));
      auto part = resolveInPackageTarget(wp.folder, rel->second.Target);
      if (!part) return sentinelErrorf(ErrNotOOXML, "sheet {} has no part", Quote(s.attr("name")));
      wp.sheets.push_back({std::string(s.attr("name")), *part, rid});
    }
  }
  for (const auto& [id, r] : wp.rels) {
    auto part = resolveInPackageTarget(wp.folder, r.Target);
    if (!part) continue;
    if (r.Type == kRelTypeXStyles) wp.stylesPart = *part;
    if (r.Type == kRelTypeSharedStrings) wp.sharedStringsPart = *part;
  }
  return wp;
}

}  // namespace xlsxdetail

using namespace xlsxdetail;

namespace {

struct SheetRead {
  Sheet sheet;
  bool arrayFormula = false;
};

Result<SheetRead> readSheet(const std::string& name, std::string_view data, const std::vector<std::string>& sst,
                            const Styles& styles, const std::string& defaultFont, std::set<std::string>& fonts) {
  auto tree = newStrictXMLDecoder(data).Decode();
  if (!tree) {
    auto cause = sentinelError(ErrNotOOXML, tree.error().Message());
    return cause.Wrap(fmt::format("reading sheet {}", Quote(name)));
  }
  SheetRead out;
  Sheet& sheet = out.sheet;
  sheet.name = name;
  struct Master {
    std::string formula;
    std::int64_t row, col;
  };
  std::map<std::string, Master> masters;
  std::int64_t maxRow = 0, maxCol = 0, cells = 0;
  std::map<std::int64_t, double> heights;
  std::map<std::int64_t, std::pair<std::string, CellStyle>> styleCache;  // style id to its model form
  if (const rawXMLNode* data = tree->root.child("sheetData")) {
    std::int64_t rowNo = 0;
    for (const auto& row : data->children) {
      if (row.local() != "row") continue;
      rowNo = parseInt(row.attr("r")).value_or(rowNo + 1);
      maxRow = std::max(maxRow, rowNo);
      if (auto ht = parseFloat(row.attr("ht"))) heights[rowNo] = *ht;
      std::int64_t colNo = 0;
      for (const auto& c : row.children) {
        if (c.local() != "c") continue;
        if (++cells > kMaxSheetCells) {
          return sentinelErrorf(ErrTooLarge, "sheet {} has more than {} cells", Quote(name), kMaxSheetCells);
        }
        std::int64_t r = rowNo;
        if (auto ref = c.attr("r"); !ref.empty()) {
          auto split = model::SplitA1(ref);
          if (split) {
            colNo = split->col;
            r = split->row;
          } else {
            ++colNo;
          }
        } else {
          ++colNo;
        }
        maxCol = std::max(maxCol, colNo);
        Cell cell;
        cell.ref = model::ColumnLetters(colNo) + std::to_string(r);
        auto type = c.attr("t");
        const std::string raw = storedRaw(c, sst);
        if (const rawXMLNode* f = c.child("f")) {
          auto ft = f->attr("t");
          cell.formula = std::string(f->text);
          if (ft == "shared") {
            std::string si(f->attr("si"));
            if (!cell.formula.empty()) {
              masters[si] = Master{cell.formula, r, colNo};
            } else if (auto m = masters.find(si); m != masters.end()) {
              cell.formula = translateFormula(m->second.formula, r - m->second.row, colNo - m->second.col);
            }
          } else if (ft == "array" || ft == "dataTable") {
            out.arrayFormula = true;
          }
        }
        cell.value = valueFromRaw(raw, type);
        if (auto s = parseInt(c.attr("s")).value_or(0); s != 0) {
          auto it = styleCache.find(s);
          if (it == styleCache.end()) it = styleCache.emplace(s, styleFromXLSX(styles, s, defaultFont)).first;
          cell.numberFormat = it->second.first;
          cell.style = it->second.second;
          if (!cell.style.fontFamily.empty()) fonts.insert(cell.style.fontFamily);
        }
        if (!cell.formula.empty() || !cell.value.type.empty() || !cell.numberFormat.empty() || !cell.style.Empty()) {
          sheet.cells.push_back(std::move(cell));
        }
      }
    }
  }
  if (const rawXMLNode* cols = tree->root.child("cols")) {
    for (const auto& col : cols->children) {
      if (col.local() != "col") continue;
      auto lo = parseInt(col.attr("min")).value_or(0), hi = parseInt(col.attr("max")).value_or(0);
      auto width = parseFloat(col.attr("width")).value_or(0);
      if (hi > 16384) hi = 16384;
      if (width == 0 || std::fabs(width - kDefaultColumnWidth) <= 0.01) continue;
      for (auto c = std::max<std::int64_t>(lo, 1); c <= std::min(hi, maxCol); ++c) {
        sheet.columnWidths[model::ColumnLetters(c)] = width;
      }
    }
  }
  for (const auto& [row, ht] : heights) {
    if (row >= 1 && row <= maxRow && ht != 0 && std::fabs(ht - kDefaultRowHeight) > 0.01) sheet.rowHeights[row] = ht;
  }
  if (const rawXMLNode* merges = tree->root.child("mergeCells")) {
    for (const auto& m : merges->children) {
      if (m.local() != "mergeCell") continue;
      auto ref = m.attr("ref");
      auto colon = ref.find(':');
      if (colon == std::string_view::npos) continue;  // a single cell merges nothing
      auto rest = ref.substr(colon + 1);
      sheet.merges.push_back(
          model::Merge{std::string(ref.substr(0, colon)) + ":" + std::string(rest.substr(0, rest.find(':')))});
    }
  }
  if (const rawXMLNode* views = tree->root.child("sheetViews")) {
    if (const rawXMLNode* view = views->child("sheetView")) {
      if (const rawXMLNode* pane = view->child("pane")) {
        auto state = pane->attr("state");
        if (state == "frozen" || state == "frozenSplit") {
          sheet.freeze.rows = static_cast<std::int64_t>(parseFloat(pane->attr("ySplit")).value_or(0));
          sheet.freeze.cols = static_cast<std::int64_t>(parseFloat(pane->attr("xSplit")).value_or(0));
        }
      }
    }
  }
  return out;
}

}  // namespace

std::string unescapeCellText(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t i = 0; i < text.size();) {
    if (i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && hex(text[i + 2]) && hex(text[i + 3]) &&
        hex(text[i + 4]) && hex(text[i + 5]) && text[i + 6] == '_') {
      auto code = static_cast<std::int32_t>(std::stol(std::string(text.substr(i + 2, 4)), nullptr, 16));
      base::AppendRune(out, code);
      i += 7;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::string escapeCellText(std::string_view text) {
  std::string out;
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t i = 0; i < text.size();) {
    if (i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && hex(text[i + 2]) && hex(text[i + 3]) &&
        hex(text[i + 4]) && hex(text[i + 5]) && text[i + 6] == '_') {
      out += "_x005F_";
      ++i;
      continue;
    }
    std::size_t len;
    auto r = base::DecodeRune(text, i, len);
    if (r < 0) {
      out += "\xEF\xBF\xBD";
    } else if (r != '\t' && r != '\n' && r != '\r' && !validXMLChar(r)) {
      out += fmt::format("_x{:04X}_", r & 0xFFFF);
    } else if (r == '\r') {
      out += "_x000D_";
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string translateFormula(std::string_view f, std::int64_t dRows, std::int64_t dCols) {
  std::string out;
  auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
  bool inString = false;
  for (std::size_t i = 0; i < f.size();) {
    char c = f[i];
    if (c == '"') {
      inString = !inString;
      out.push_back(c);
      ++i;
      continue;
    }
    if (inString || c == '\'') {
      if (c == '\'') {  // a quoted sheet name: copy it whole
        auto end = f.find('\'', i + 1);
        while (end != std::string_view::npos && end + 1 < f.size() && f[end + 1] == '\'') end = f.find('\'', end + 2);
        end = end == std::string_view::npos ? f.size() : end + 1;
        out.append(f.substr(i, end - i));
        i = end;
      } else {
        out.push_back(c);
        ++i;
      }
      continue;
    }
    if ((c == '$' || std::isalpha(static_cast<unsigned char>(c))) && (i == 0 || !isName(f[i - 1]))) {
      // A reference: $?LETTERS$?DIGITS, not followed by a name character or "(".
      std::size_t j = i;
      bool colAbs = false, rowAbs = false;
      if (f[j] == '$') {
        colAbs = true;
        ++j;
      }
      std::size_t ls = j;
      while (j < f.size() && std::isupper(static_cast<unsigned char>(f[j])) && j - ls < 3) ++j;
      std::size_t le = j;
      if (j < f.size() && f[j] == '$') {
        rowAbs = true;
        ++j;
      }
      std::size_t ds = j;
      while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) ++j;
      bool ref = le > ls && j > ds && (j == f.size() || (!isName(f[j]) && f[j] != '('));
      if (ref) {
        std::int64_t col = model::ColumnIndex(std::string(f.substr(ls, le - ls)) + "1");
        std::int64_t row = std::stoll(std::string(f.substr(ds, j - ds)));
        std::int64_t nc = colAbs ? col : col + dCols, nr = rowAbs ? row : row + dRows;
        if (nc < 1 || nc > 16384 || nr < 1 || nr > 1048576) {
          out.append(f.substr(i, j - i));
        } else {
          out += (colAbs ? "$" : "") + model::ColumnLetters(nc) + (rowAbs ? "$" : "") + std::to_string(nr);
        }
        i = j;
        continue;
      }
      // A name or function: copy it whole.
      std::size_t k = i + (f[i] == '$' ? 1 : 0);
      while (k < f.size() && isName(f[k])) ++k;
      if (k == i) k = i + 1;
      out.append(f.substr(i, k - i));
      i = k;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

Result<Workbook> ReadWorkbook(std::string_view data, const Caps& caps) {
  auto pkg = TRY(Open(data, caps));
  Workbook wb;
  std::set<std::string> outside;
  for (auto& f : pkg.Inventory()) outside.insert(std::move(f));
  auto wp = TRY(locateParts(pkg));
  std::vector<std::string> sst;
  if (!wp.sharedStringsPart.empty()) {
    auto tree = newStrictXMLDecoder(pkg.Part(wp.sharedStringsPart)).Decode();
    if (!tree) return sentinelErrorf(ErrNotOOXML, "invalid {}: {}", wp.sharedStringsPart, tree.error().Message());
    for (const auto& si : tree->root.children) {
      if (si.local() == "si") sst.push_back(sharedStringText(si));
    }
  }
  Styles styles = parseStyles(pkg.Part(wp.stylesPart));
  std::string defaultFont = styles.fonts.empty() ? "" : styles.fonts[0].name;
  std::set<std::string> fonts;
  for (const auto& ref : wp.sheets) {
    if (!pkg.Has(ref.part)) return sentinelErrorf(ErrNotOOXML, "missing {}", ref.part);
    auto read = TRY(readSheet(ref.name, pkg.Part(ref.part), sst, styles, defaultFont, fonts));
    if (read.arrayFormula) outside.insert("arrayFormula");
    wb.sheets.push_back(std::move(read.sheet));
  }
  wb.outside = sortedKeys(outside);
  for (const auto& f : fonts) {
    if (!model::VIP1Spreadsheet().FontAllowed(f)) wb.fonts.push_back(f);
  }
  return wb;
}

// ---------------------------------------------------------------- writing

namespace xlsxdetail {

std::size_t calcPrPlace(const rawXMLNode& workbook) {
  static const char* after[] = {"oleSize",        "customWorkbookViews", "pivotCaches",
                                "smartTagPr",     "smartTagTypes",       "webPublishing",
                                "fileRecoveryPr", "webPublishObjects",   "extLst"};
  for (const auto& c : workbook.children) {
    if (std::find(std::begin(after), std::end(after), c.local()) != std::end(after)) return c.start;
  }
  return workbook.innerEnd;
}

std::string qname(std::string_view prefix, std::string_view local) {
  return prefix.empty() ? std::string(local) : std::string(prefix) + ":" + std::string(local);
}

std::string startTagWithCount(const rawXMLNode& n, std::size_t count) {
  std::string out = "<" + qname(n.prefix(), n.local());
  bool had = false;
  for (const auto& a : n.attrs) {
    std::string value(a.value);
    if (a.local() == "count" && a.prefix().empty()) {
      value = std::to_string(count);
      had = true;
    }
    out += " " + qname(a.prefix(), a.local()) + "=\"" + escapeXML(value) + "\"";
  }
  if (!had) out += " count=\"" + std::to_string(count) + "\"";
  return out + ">";
}

}  // namespace xlsxdetail

namespace {

constexpr const char* kNewStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<styleSheet "
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><fonts count=\"1\"><font><sz val=\"11\"/>"
    "<name val=\"Calibri\"/></font></fonts><fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill>"
    "<patternFill patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border><left/><right/><top/><bottom/>"
    "<diagonal/></border></borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
    "borderId=\"0\"/></cellStyleXfs><cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
    "xfId=\"0\"/></cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

// Registers cell formats, reusing an identical record of the file wherever
// there is one, so repeated write-backs do not grow the styles part.
class StyleRegistry {
 public:
  explicit StyleRegistry(std::string part) : part_(std::move(part)), st_(parseStyles(part_)) {
    existingFonts_ = st_.fonts.size();
    existingFills_ = st_.fills.size();
    existingBorders_ = st_.borders.size();
    existingXfs_ = st_.xfs.size();
    for (const auto& [id, code] : st_.numFmts) {
      nextNumFmt_ = std::max(nextNumFmt_, id + 1);
    }
  }

  std::int64_t Register(const std::string& numberFormat, const CellStyle& s) {
    std::string key = numberFormat;
    for (const std::string* f : {&s.fontFamily, &s.fontColor, &s.fill, &s.hAlign, &s.vAlign, &s.border}) {
      key += '\x1f';
      key += *f;
    }
    key += fmt::format("\x1f{}{}{}{}", s.fontSize, s.bold ? 'b' : '-', s.italic ? 'i' : '-', s.wrap ? 'w' : '-');
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    Xf xf;
    xf.numFmtId = numFmtId(numberFormat);
    if (!s.fontFamily.empty() || s.fontSize != 0 || s.bold || s.italic || !s.fontColor.empty()) {
      xf.fontId = find(st_.fonts, Font{s.fontFamily, s.fontSize, s.bold, s.italic, modelColor(s.fontColor)});
    }
    if (!s.fill.empty()) xf.fillId = find(st_.fills, Fill{"solid", modelColor(s.fill)});
    if (s.border == "thin" || s.border == "medium") xf.borderId = find(st_.borders, Border{s.border, true});
    xf.hAlign = s.hAlign;
    xf.vAlign = s.vAlign;
    xf.wrap = s.wrap;
    auto id = find(st_.xfs, xf);
    cache_[key] = id;
    return id;
  }

  // The number format and style a reader makes of a cell format.
  std::pair<std::string, CellStyle> ModelOf(std::int64_t id) const {
    return styleFromXLSX(st_, id, st_.fonts.empty() ? std::string() : st_.fonts[0].name);
  }

  bool Changed() const {
    return newFmts_.size() || st_.fonts.size() > existingFonts_ || st_.fills.size() > existingFills_ ||
           st_.borders.size() > existingBorders_ || st_.xfs.size() > existingXfs_;
  }

  Result<std::string> Part() const {
    if (!Changed()) return part_;
    auto tree = newStrictXMLDecoder(part_).Decode();
    if (!tree) return sentinelErrorf(ErrNotOOXML, "invalid styles part: {}", tree.error().Message());
    const rawXMLNode& root = tree->root;
    std::string p(root.prefix());
    auto el = [&](const char* local) { return qname(p, local); };
    Splicer sp;
    auto group = [&](const char* local, std::size_t existing, auto&& items, auto&& write) {
      std::string add;
      for (std::size_t i = existing; i < items.size(); ++i) add += write(items[i]);
      if (add.empty()) return true;
      const rawXMLNode* n = root.child(local);
      if (!n || n->innerStart == n->end) return false;
      sp.replace(n->start, n->innerStart - n->start, startTagWithCount(*n, items.size()));
      sp.insert(n->innerEnd, add);
      return true;
    };
    std::string fmts;
    for (const auto& [id, code] : newFmts_) {
      fmts += "<" + el("numFmt") + " numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" + escapeXML(code) + "\"/>";
    }
    if (!fmts.empty()) {
      if (const rawXMLNode* n = root.child("numFmts"); n && n->innerStart != n->end) {
        sp.replace(n->start, n->innerStart - n->start, startTagWithCount(*n, st_.numFmts.size()));
        sp.insert(n->innerEnd, fmts);
      } else if (!n) {
        sp.insert(root.innerStart, "<" + el("numFmts") + " count=\"" + std::to_string(newFmts_.size()) + "\">" + fmts +
                                       "</" + el("numFmts") + ">");
      } else {
        return sentinelError(ErrNotOOXML, "the styles part has an empty numFmts element");
      }
    }
    bool ok = group("fonts", existingFonts_, st_.fonts, [&](const Font& f) {
      std::string out = "<" + el("font") + ">";
      if (f.bold) out += "<" + el("b") + "/>";
      if (f.italic) out += "<" + el("i") + "/>";
      if (f.size > 0) out += "<" + el("sz") + " val=\"" + model::Value{"number", "", f.size, false}.Text() + "\"/>";
      if (!f.color.empty()) out += "<" + el("color") + " rgb=\"FF" + escapeXML(f.color) + "\"/>";
      if (!f.name.empty()) out += "<" + el("name") + " val=\"" + escapeXML(f.name) + "\"/>";
      return out + "</" + el("font") + ">";
    });
    ok = ok && group("fills", existingFills_, st_.fills, [&](const Fill& f) {
           return "<" + el("fill") + "><" + el("patternFill") + " patternType=\"solid\"><" + el("fgColor") +
                  " rgb=\"FF" + escapeXML(f.color) + "\"/><" + el("bgColor") + " indexed=\"64\"/></" +
                  el("patternFill") + "></" + el("fill") + ">";
         });
    ok = ok && group("borders", existingBorders_, st_.borders, [&](const Border& b) {
           std::string out = "<" + el("border") + ">";
           for (const char* side : {"left", "right", "top", "bottom"}) {
             out += "<" + el(side) + " style=\"" + b.style + "\"><" + el("color") + " rgb=\"FF000000\"/></" + el(side) +
                    ">";
           }
           return out + "<" + el("diagonal") + "/></" + el("border") + ">";
         });
    ok = ok && group("cellXfs", existingXfs_, st_.xfs, [&](const Xf& x) {
           std::string out = fmt::format("<{} numFmtId=\"{}\" fontId=\"{}\" fillId=\"{}\" borderId=\"{}\" xfId=\"0\"",
                                         el("xf"), x.numFmtId, x.fontId, x.fillId, x.borderId);
           if (x.numFmtId) out += " applyNumberFormat=\"1\"";
           if (x.fontId) out += " applyFont=\"1\"";
           if (x.fillId) out += " applyFill=\"1\"";
           if (x.borderId) out += " applyBorder=\"1\"";
           bool align = !x.hAlign.empty() || !x.vAlign.empty() || x.wrap;
           if (!align) return out + "/>";
           out += " applyAlignment=\"1\"><" + el("alignment");
           if (!x.hAlign.empty()) out += " horizontal=\"" + escapeXML(x.hAlign) + "\"";
           if (!x.vAlign.empty()) out += " vertical=\"" + escapeXML(x.vAlign) + "\"";
           if (x.wrap) out += " wrapText=\"1\"";
           return out + "/></" + el("xf") + ">";
         });
    if (!ok) return sentinelError(ErrNotOOXML, "the styles part lacks fonts, fills, borders or cell formats");
    return sp.apply(part_);
  }

 private:
  template <class T>
  std::int64_t find(std::vector<T>& list, const T& item) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i] == item) return static_cast<std::int64_t>(i);
    }
    list.push_back(item);
    return static_cast<std::int64_t>(list.size() - 1);
  }
  std::int64_t numFmtId(const std::string& code) {
    if (code.empty()) return 0;
    if (base::HasPrefix(code, "builtin:")) {
      if (auto id = parseInt(code.substr(8)); id && *id >= 0 && *id < 164) return *id;
    }
    for (std::int64_t id : {1, 2, 3, 4, 9, 10, 20}) {
      if (builtinFormat(id) == code) return id;
    }
    for (const auto& [id, c] : st_.numFmts) {
      if (c == code) return id;
    }
    std::int64_t id = nextNumFmt_++;
    st_.numFmts[id] = code;
    newFmts_.emplace_back(id, code);
    return id;
  }

  std::string part_;
  Styles st_;
  std::size_t existingFonts_ = 0, existingFills_ = 0, existingBorders_ = 0, existingXfs_ = 0;
  std::int64_t nextNumFmt_ = 164;
  std::vector<std::pair<std::int64_t, std::string>> newFmts_;
  std::map<std::string, std::int64_t> cache_;
};

bool validSheetName(const std::string& name, std::set<std::string>& seen) {
  if (name.empty() || name.find_first_of("[]:*?/\\") != std::string::npos) return false;
  if (name.front() == '\'' || name.back() == '\'') return false;
  std::size_t units = 0;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len;
    auto r = base::DecodeRune(name, i, len);
    units += r >= 0x10000 ? 2 : 1;
    i += len;
  }
  if (units > 31) return false;
  return seen.insert(base::ToLower(name)).second;
}

// The rank of a worksheet child in the schema's order, for the elements the
// writer may have to insert.
int worksheetRank(std::string_view local) {
  static const char* order[] = {"sheetPr",    "dimension",   "sheetViews",      "sheetFormatPr",    "cols",
                                "sheetData",  "sheetCalcPr", "sheetProtection", "protectedRanges",  "scenarios",
                                "autoFilter", "sortState",   "dataConsolidate", "customSheetViews", "mergeCells"};
  for (int i = 0; i < static_cast<int>(std::size(order)); ++i) {
    if (local == order[i]) return i;
  }
  return 100;
}

// The shared string table a write builds: every sheet is rewritten whole, so
// the table holds exactly the model's strings, in order of first use.
struct SharedStrings {
  // Plain texts are keyed by their text, items kept from the file (rich
  // text, phonetic runs) by their XML.
  std::map<std::string, std::size_t> index;
  std::vector<std::string> items;  // each a whole <si> element
  std::size_t add(const std::string& s) {
    auto [it, added] = index.emplace(s, items.size());
    if (added) items.push_back("<si><t xml:space=\"preserve\">" + escapeXML(escapeCellText(s)) + "</t></si>");
    return it->second;
  }
  std::size_t addItem(std::string si) {
    auto [it, added] = index.emplace("\x01" + si, items.size());
    if (added) items.push_back(std::move(si));
    return it->second;
  }
  std::string part() const {
    std::string out(kXMLDeclaration);
    out += "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
           std::to_string(items.size()) + "\" uniqueCount=\"" + std::to_string(items.size()) + "\">";
    for (const auto& si : items) out += si;
    return out + "</sst>";
  }
};

// The shared strings of an existing file: each item's text and its XML,
// made to stand in a table written with the default namespace.
struct OldStrings {
  std::vector<std::string> texts;
  std::vector<std::string> items;  // empty where the item is plain text
};
OldStrings readOldStrings(std::string_view part) {
  OldStrings out;
  if (part.empty()) return out;
  auto tree = newStrictXMLDecoder(part).Decode();
  if (!tree) return out;
  for (const auto& si : tree->root.children) {
    if (si.local() != "si") continue;
    out.texts.push_back(sharedStringText(si));
    bool plain = si.children.size() == 1 && si.children[0].local() == "t";
    // An item is kept only where its names use the table's default prefix.
    bool unprefixed = si.prefix().empty();
    for (const auto& c : si.children) unprefixed = unprefixed && c.prefix().empty();
    out.items.push_back(plain || !unprefixed ? std::string() : std::string(part.substr(si.start, si.end - si.start)));
  }
  return out;
}

struct CellKey {
  std::int64_t row, col;
  bool operator<(const CellKey& o) const { return row != o.row ? row < o.row : col < o.col; }
};

struct SheetWrite {
  std::string xml;
  bool formulas = false;
};

// A formula as the file stores it: without the "=" a user types.
std::string storedFormula(std::string_view f) {
  std::string_view t = base::TrimSpace(f);
  if (!t.empty() && t.front() == '=') t.remove_prefix(1);
  return std::string(t);
}

// One <c> element. A formula cell is written without a result: the model's
// value may be stale, and every reader computes it on opening. A string the
// file held as a kept item (`item` >= 0) refers to it.
std::string cellXML(const std::string& p, const Cell& c, std::int64_t style, bool& formula, SharedStrings& sst,
                    std::int64_t item = -1) {
  auto el = [&](const char* local) { return qname(p, local); };
  std::string out = "<" + el("c") + " r=\"" + c.ref + "\"";
  if (style) out += " s=\"" + std::to_string(style) + "\"";
  const auto& v = c.value;
  std::string body;
  const std::string f = storedFormula(c.formula);
  if (!f.empty()) {
    formula = true;
    body += "<" + el("f") + ">" + escapeXML(escapeCellText(f)) + "</" + el("f") + ">";
    return out + ">" + body + "</" + el("c") + ">";
  }
  if (item >= 0 && v.type == "string") {
    return out + " t=\"s\"><" + el("v") + ">" + std::to_string(item) + "</" + el("v") + "></" + el("c") + ">";
  }
  if (v.type == "number") {
    body += "<" + el("v") + ">" + v.Text() + "</" + el("v") + ">";
  } else if (v.type == "bool") {
    out += " t=\"b\"";
    body += "<" + el("v") + ">" + (v.boolean ? "1" : "0") + "</" + el("v") + ">";
  } else if (v.type == "error") {
    out += " t=\"e\"";
    body += "<" + el("v") + ">" + escapeXML(v.string) + "</" + el("v") + ">";
  } else if (v.type == "string") {
    out += " t=\"s\"";
    body += "<" + el("v") + ">" + std::to_string(sst.add(v.string)) + "</" + el("v") + ">";
  }
  if (body.empty()) return out + "/>";
  return out + ">" + body + "</" + el("c") + ">";
}

// The used extent of an existing sheet: the larger of its cells' and its
// declared dimension's last column and row.
Result<std::pair<std::int64_t, std::int64_t>> usedExtent(const rawXMLNode& root) {
  std::int64_t cols = 0, rows = 0;
  if (const rawXMLNode* data = root.child("sheetData")) {
    std::int64_t rowNo = 0;
    for (const auto& row : data->children) {
      if (row.local() != "row") continue;
      rowNo = parseInt(row.attr("r")).value_or(rowNo + 1);
      rows = std::max(rows, rowNo);
      std::int64_t col = 0;
      for (const auto& c : row.children) {
        if (c.local() != "c") continue;
        auto split = model::SplitA1(c.attr("r"));
        col = split ? split->col : col + 1;
        cols = std::max(cols, col);
      }
    }
  }
  if (const rawXMLNode* dim = root.child("dimension")) {
    auto ref = dim->attr("ref");
    if (!ref.empty()) {
      auto last = ref.substr(ref.find(':') == std::string_view::npos ? 0 : ref.find(':') + 1);
      auto split = model::SplitA1(last);
      if (!split) return sentinelErrorf(ErrNotOOXML, "unreadable sheet dimension {}", Quote(ref));
      cols = std::max(cols, split->col);
      rows = std::max(rows, split->row);
    }
  }
  return std::make_pair(cols, rows);
}

Result<SheetWrite> writeSheet(const Sheet& sheet, std::string_view existing, StyleRegistry& styles, SharedStrings& sst,
                              const OldStrings& oldStrings) {
  constexpr std::string_view kNew =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData/></worksheet>";
  std::string src = existing.empty() ? std::string(kXMLDeclaration) + std::string(kNew) : std::string(existing);
  auto tree = newStrictXMLDecoder(src).Decode();
  if (!tree) {
    auto cause = sentinelError(ErrNotOOXML, tree.error().Message());
    return cause.Wrap(fmt::format("reading sheet {}", Quote(sheet.name)));
  }
  const rawXMLNode& root = tree->root;
  std::string p(root.prefix());
  auto el = [&](const char* local) { return qname(p, local); };
  SheetWrite out;

  // The model's cells in sheet order; a reference listed twice keeps the last.
  std::map<CellKey, const Cell*> cells;
  for (const auto& c : sheet.cells) {
    auto canon = model::CanonicalRef(c.ref);
    if (!canon) return Errorf("cell reference {} of sheet {} is not a single cell", Quote(c.ref), Quote(sheet.name));
    auto split = *model::SplitA1(*canon);
    cells[CellKey{split.row, split.col}] = &c;
  }
  // Old rows keep their own attributes (height, hidden, outline, style) but
  // lose their cells and their stale spans. Of the old cells, the format
  // and the shared string item are remembered: a cell the model leaves as
  // it was keeps both, with what the model cannot show of them.
  struct OldCell {
    std::int64_t style = 0;
    std::int64_t item = -1;
  };
  std::map<CellKey, OldCell> oldCells;
  std::map<std::int64_t, std::string> rowAttrs;
  if (const rawXMLNode* data = root.child("sheetData")) {
    std::int64_t rowNo = 0;
    for (const auto& row : data->children) {
      if (row.local() != "row") continue;
      rowNo = parseInt(row.attr("r")).value_or(rowNo + 1);
      std::int64_t col = 0;
      for (const auto& c : row.children) {
        if (c.local() != "c") continue;
        auto split = model::SplitA1(c.attr("r"));
        col = split ? split->col : col + 1;
        OldCell oc;
        oc.style = parseInt(c.attr("s")).value_or(0);
        if (const rawXMLNode* v = c.child("v"); v && c.attr("t") == "s" && !c.hasChild("f")) {
          oc.item = parseInt(v->text).value_or(-1);
        }
        oldCells[CellKey{split ? split->row : rowNo, col}] = oc;
      }
      std::string attrs;
      for (const auto& a : row.attrs) {
        auto n = a.local();
        if (a.prefix().empty() && (n == "r" || n == "spans")) continue;
        if (sheet.rowHeights.count(rowNo) && a.prefix().empty() && (n == "ht" || n == "customHeight")) continue;
        attrs += " " + qname(a.prefix(), n) + "=\"" + escapeXML(a.value) + "\"";
      }
      rowAttrs[rowNo] = attrs;
    }
  }
  for (const auto& [row, height] : sheet.rowHeights) {
    if (row < 1 || row > 1048576) continue;
    rowAttrs[row] += " ht=\"" + model::Value{"number", "", height, false}.Text() + "\" customHeight=\"1\"";
  }
  for (const auto& [key, _] : cells) rowAttrs.try_emplace(key.row, "");
  std::string data = "<" + el("sheetData") + ">";
  auto cit = cells.begin();
  std::int64_t minCol = 0, maxCol = 0, minRow = 0, maxRow = 0;
  for (const auto& [row, attrs] : rowAttrs) {
    data += "<" + el("row") + " r=\"" + std::to_string(row) + "\"" + attrs;
    std::string inner;
    for (; cit != cells.end() && cit->first.row == row; ++cit) {
      const Cell& c = *cit->second;
      std::int64_t style = 0, item = -1;
      bool kept = false;
      if (auto old = oldCells.find(cit->first); old != oldCells.end()) {
        if (old->second.style != 0 && styles.ModelOf(old->second.style) == std::make_pair(c.numberFormat, c.style)) {
          style = old->second.style;
          kept = true;
        }
        auto i = old->second.item;
        if (i >= 0 && i < static_cast<std::int64_t>(oldStrings.items.size()) && c.value.type == "string" &&
            storedFormula(c.formula).empty() && !oldStrings.items[static_cast<std::size_t>(i)].empty() &&
            oldStrings.texts[static_cast<std::size_t>(i)] == c.value.string) {
          item = static_cast<std::int64_t>(sst.addItem(oldStrings.items[static_cast<std::size_t>(i)]));
        }
      }
      if (!kept && (!c.numberFormat.empty() || !c.style.Empty())) style = styles.Register(c.numberFormat, c.style);
      Cell written = c;
      written.ref = model::ColumnLetters(cit->first.col) + std::to_string(row);
      inner += cellXML(p, written, style, out.formulas, sst, item);
      minCol = minCol ? std::min(minCol, cit->first.col) : cit->first.col;
      maxCol = std::max(maxCol, cit->first.col);
      minRow = minRow ? std::min(minRow, row) : row;
      maxRow = std::max(maxRow, row);
    }
    data += inner.empty() ? "/>" : ">" + inner + "</" + el("row") + ">";
  }
  data += "</" + el("sheetData") + ">";
  std::string dimension =
      "<" + el("dimension") + " ref=\"" +
      (maxCol ? model::ColumnLetters(minCol) + std::to_string(minRow) +
                    (minCol == maxCol && minRow == maxRow ? ""
                                                          : ":" + model::ColumnLetters(maxCol) + std::to_string(maxRow))
              : std::string("A1")) +
      "\"/>";

  std::string merges;
  for (const auto& m : sheet.merges) {
    auto colon = m.range.find(':');
    if (colon == std::string::npos) continue;
    merges += "<" + el("mergeCell") + " ref=\"" + escapeXML(m.range) + "\"/>";
  }
  if (!merges.empty()) {
    std::size_t n = 0;
    for (const auto& m : sheet.merges) n += m.range.find(':') != std::string::npos;
    merges = "<" + el("mergeCells") + " count=\"" + std::to_string(n) + "\">" + merges + "</" + el("mergeCells") + ">";
  }

  std::string views;
  if (sheet.freeze.rows > 0 || sheet.freeze.cols > 0) {
    std::string topLeft = model::ColumnLetters(sheet.freeze.cols + 1) + std::to_string(sheet.freeze.rows + 1);
    std::string pane = "<" + el("pane");
    if (sheet.freeze.cols > 0) pane += " xSplit=\"" + std::to_string(sheet.freeze.cols) + "\"";
    if (sheet.freeze.rows > 0) pane += " ySplit=\"" + std::to_string(sheet.freeze.rows) + "\"";
    pane += " topLeftCell=\"" + topLeft + "\" activePane=\"bottomRight\" state=\"frozen\"/>";
    views = "<" + el("sheetViews") + "><" + el("sheetView") + " workbookViewId=\"0\">" + pane + "<" + el("selection") +
            " pane=\"bottomRight\" activeCell=\"" + topLeft + "\" sqref=\"" + topLeft + "\"/></" + el("sheetView") +
            "></" + el("sheetViews") + ">";
  }

  // Column widths: the model's widths set on the file's columns.
  std::string cols;
  std::map<std::int64_t, std::pair<double, std::string>> colWidths;  // column to (width, other attributes)
  const rawXMLNode* oldCols = root.child("cols");
  if (!sheet.columnWidths.empty()) {
    if (oldCols) {
      for (const auto& col : oldCols->children) {
        if (col.local() != "col") continue;
        auto lo = std::max<std::int64_t>(1, parseInt(col.attr("min")).value_or(1));
        auto hi = std::min<std::int64_t>(16384, parseInt(col.attr("max")).value_or(lo));
        std::string other;
        double width = parseFloat(col.attr("width")).value_or(0);
        for (const auto& a : col.attrs) {
          auto n = a.local();
          if (a.prefix().empty() && (n == "min" || n == "max" || n == "width")) continue;
          other += " " + qname(a.prefix(), n) + "=\"" + escapeXML(a.value) + "\"";
        }
        if (hi - lo > 1024) continue;  // a whole-sheet default stays as it was below
        for (auto c = lo; c <= hi; ++c) colWidths[c] = {width, other};
      }
    }
    for (const auto& [letters, width] : sheet.columnWidths) {
      auto c = model::ColumnIndex(letters + "1");
      if (c < 1 || c > 16384) continue;
      colWidths[c] = {width, " customWidth=\"1\""};
    }
    cols = "<" + el("cols") + ">";
    for (const auto& [c, w] : colWidths) {
      cols += fmt::format("<{} min=\"{}\" max=\"{}\" width=\"{}\"{}/>", el("col"), c, c,
                          model::Value{"number", "", w.first, false}.Text(), w.second);
    }
    cols += "</" + el("cols") + ">";
  }

  Splicer sp;
  std::map<std::string, std::string> pending = {{"dimension", dimension}, {"sheetData", data}};
  if (!views.empty()) pending["sheetViews"] = views;
  if (!cols.empty()) pending["cols"] = cols;
  if (!merges.empty()) pending["mergeCells"] = merges;
  std::set<std::string> replaceAlways = {"dimension", "sheetData", "mergeCells"};
  for (const auto& c : root.children) {
    std::string local(c.local());
    auto it = pending.find(local);
    if (it != pending.end()) {
      sp.replace(c.start, c.end - c.start, it->second);
      pending.erase(it);
    } else if (replaceAlways.count(local)) {
      sp.replace(c.start, c.end - c.start, "");  // the model's merges replace the sheet's
    }
  }
  // What the sheet lacked goes before the first child that follows it.
  for (const auto& [local, text] : pending) {
    int rank = worksheetRank(local);
    std::size_t at = root.innerEnd;
    for (const auto& c : root.children) {
      if (worksheetRank(c.local()) > rank) {
        at = c.start;
        break;
      }
    }
    if (root.innerStart == root.end) return sentinelError(ErrNotOOXML, "empty worksheet element");
    sp.insert(at, text);
  }
  out.xml = sp.apply(src);
  return out;
}

}  // namespace

Result<std::string> WriteWorkbook(const Workbook& wb, std::string_view existing, const Caps& caps) {
  if (wb.sheets.empty()) return Error(std::string("a workbook needs at least one sheet"));
  std::set<std::string> seen;
  for (const auto& s : wb.sheets) {
    if (!validSheetName(s.name, seen)) return Errorf("invalid sheet name {}", Quote(s.name));
    for (const auto& c : s.cells) {
      if (base::RuneCount(c.value.string) > kMaxCellText) {
        return Errorf("cell {} of sheet {} holds more than {} characters", c.ref, Quote(s.name), kMaxCellText);
      }
    }
  }
  Package pkg;
  if (!existing.empty()) {
    pkg = TRY(Open(existing, caps));
  } else {
    pkg.Parts["_rels/.rels"] =
        marshalRelationships({pkgRelationship{"rId1", std::string(kRelTypeOfficeDocument), "xl/workbook.xml", ""}});
    pkg.Parts["xl/workbook.xml"] = std::string(kXMLDeclaration) +
                                   "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                                   "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                                   "<sheets/></workbook>";
    pkg.Parts["xl/_rels/workbook.xml.rels"] =
        marshalRelationships({pkgRelationship{"rId1", std::string(kRelTypeXStyles), "styles.xml", ""}});
    pkg.Parts["xl/styles.xml"] = kNewStyles;
    pkg.Parts["[Content_Types].xml"] = marshalContentTypes(contentTypesDoc{
        {{"rels", "application/vnd.openxmlformats-package.relationships+xml"}, {"xml", "application/xml"}},
        {{"/xl/workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"},
         {"/xl/styles.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"}}});
    pkg.Order = {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml"};
  }
  auto wp = TRY(locateParts(pkg));

  // Every existing sheet that keeps a place is checked before anything changes.
  for (std::size_t i = 0; i < wp.sheets.size() && i < wb.sheets.size(); ++i) {
    auto tree = newStrictXMLDecoder(pkg.Part(wp.sheets[i].part)).Decode();
    if (!tree) {
      auto cause = sentinelError(ErrNotOOXML, tree.error().Message());
      return cause.Wrap(fmt::format("reading sheet {}", Quote(wp.sheets[i].name)));
    }
    auto [cols, rows] = TRY(usedExtent(tree->root));
    if (cols * rows > kMaxSheetCells) {
      return sentinelErrorf(ErrTooLarge, "sheet {} declares {} by {} cells", Quote(wp.sheets[i].name), cols, rows);
    }
  }

  if (wp.stylesPart.empty()) {
    wp.stylesPart = wp.folder.empty() ? "styles.xml" : wp.folder + "/styles.xml";
    if (!pkg.Has(wp.stylesPart)) pkg.Parts[wp.stylesPart] = kNewStyles;
  }
  StyleRegistry styles{std::string(pkg.Part(wp.stylesPart))};
  const OldStrings oldStrings =
      readOldStrings(wp.sharedStringsPart.empty() ? std::string_view() : pkg.Part(wp.sharedStringsPart));
  auto rels = wp.rels;
  docxWriteCtx ids = newDocxWriteCtx({});
  for (const auto& [id, _] : rels) ids.usedID.insert(id);
  if (!rels.count("") && wp.stylesPart != "" && [&] {
        for (const auto& [id, r] : rels) {
          if (r.Type == kRelTypeXStyles) return false;
        }
        return true;
      }()) {
    auto id = ids.allocID();
    rels[id] = pkgRelationship{id, std::string(kRelTypeXStyles), "styles.xml", ""};
  }
  auto [types, typesErr] = decodeContentTypesDoc(pkg.Part("[Content_Types].xml"));
  (void)typesErr;
  auto setOverride = [&](const std::string& part, std::string_view type) {
    for (auto& o : types.Overrides) {
      if (o.PartName == "/" + part) {
        o.ContentType = std::string(type);
        return;
      }
    }
    types.Overrides.push_back({"/" + part, std::string(type)});
  };
  auto dropOverride = [&](const std::string& part) {
    std::erase_if(types.Overrides, [&](const contentTypeOverride& o) { return o.PartName == "/" + part; });
  };

  // Sheets by position: kept (renamed to the model's names), added, or deleted.
  bool formulas = false;
  SharedStrings sst;
  std::vector<WorkbookParts::SheetRef> refs;
  std::int64_t maxSheetId = 0;
  auto wbTree = newStrictXMLDecoder(pkg.Part(wp.workbookPart)).Decode();
  if (!wbTree) return sentinelErrorf(ErrNotOOXML, "invalid {}: {}", wp.workbookPart, wbTree.error().Message());
  const rawXMLNode& wroot = wbTree->root;
  const rawXMLNode* sheetsNode = wroot.child("sheets");
  std::vector<const rawXMLNode*> sheetNodes;
  if (sheetsNode) {
    for (const auto& s : sheetsNode->children) {
      if (s.local() != "sheet") continue;
      sheetNodes.push_back(&s);
      maxSheetId = std::max(maxSheetId, parseInt(s.attr("sheetId")).value_or(0));
    }
  }
  std::set<std::string> partNames;
  for (const auto& [name, _] : pkg.Parts) partNames.insert(name);
  std::string wsFolder = (wp.folder.empty() ? "" : wp.folder + "/") + "worksheets";
  for (std::size_t i = 0; i < wb.sheets.size(); ++i) {
    WorkbookParts::SheetRef ref;
    std::string_view old;
    if (i < wp.sheets.size()) {
      ref = wp.sheets[i];
      old = pkg.Part(ref.part);
    } else {
      int n = 1;
      while (partNames.count(wsFolder + "/sheet" + std::to_string(n) + ".xml")) ++n;
      ref.part = wsFolder + "/sheet" + std::to_string(n) + ".xml";
      partNames.insert(ref.part);
      ref.relId = ids.allocID();
      rels[ref.relId] = pkgRelationship{ref.relId, std::string(kRelTypeWorksheet),
                                        "worksheets/sheet" + std::to_string(n) + ".xml", ""};
      setOverride(ref.part, kWorksheetType);
    }
    ref.name = wb.sheets[i].name;
    auto sheet = TRY(writeSheet(wb.sheets[i], old, styles, sst, oldStrings));
    formulas = formulas || sheet.formulas;
    pkg.Parts[ref.part] = std::move(sheet.xml);
    refs.push_back(ref);
  }
  for (std::size_t i = wb.sheets.size(); i < wp.sheets.size(); ++i) {
    const auto& gone = wp.sheets[i];
    pkg.Parts.erase(gone.part);
    pkg.Parts.erase(relsPartOf(gone.part));
    rels.erase(gone.relId);
    dropOverride(gone.part);
  }
  // The calculation chain names cells that were rewritten: it goes.
  for (auto it = rels.begin(); it != rels.end();) {
    if (it->second.Type == kRelTypeCalcChain) {
      if (auto part = resolveInPackageTarget(wp.folder, it->second.Target)) {
        pkg.Parts.erase(*part);
        dropOverride(*part);
      }
      it = rels.erase(it);
    } else {
      ++it;
    }
  }

  // The workbook part: sheets, names scoped to deleted sheets, views, calculation.
  std::string p(wroot.prefix());
  auto el = [&](const char* local) { return qname(p, local); };
  std::string relPrefix;
  for (const auto& a : wroot.attrs) {
    if (a.prefix() == "xmlns" && a.value == kOfficeRelNS) relPrefix = std::string(a.local());
  }
  std::string relDecl = relPrefix.empty() ? " xmlns:r=\"" + std::string(kOfficeRelNS) + "\"" : "";
  if (relPrefix.empty()) relPrefix = "r";
  std::string sheetsXML = "<" + el("sheets") + relDecl + ">";
  for (std::size_t i = 0; i < refs.size(); ++i) {
    std::string attrs;
    if (i < sheetNodes.size()) {
      for (const auto& a : sheetNodes[i]->attrs) {
        if (a.prefix().empty() && a.local() == "name") continue;
        attrs += " " + qname(a.prefix(), a.local()) + "=\"" + escapeXML(a.value) + "\"";
      }
    } else {
      attrs = " sheetId=\"" + std::to_string(++maxSheetId) + "\" " + relPrefix + ":id=\"" + refs[i].relId + "\"";
    }
    sheetsXML += "<" + el("sheet") + " name=\"" + escapeXML(refs[i].name) + "\"" + attrs + "/>";
  }
  sheetsXML += "</" + el("sheets") + ">";
  Splicer sp;
  const std::int64_t count = static_cast<std::int64_t>(refs.size());
  bool sawCalc = false;
  for (const auto& c : wroot.children) {
    auto n = c.local();
    if (n == "sheets") {
      sp.replace(c.start, c.end - c.start, sheetsXML);
    } else if (n == "definedNames") {
      std::string kept;
      for (const auto& d : c.children) {
        auto local = parseInt(d.attr("localSheetId"));
        if (local && *local >= count) continue;
        kept.append(std::string_view(pkg.Part(wp.workbookPart)).substr(d.start, d.end - d.start));
      }
      sp.replace(c.start, c.end - c.start,
                 kept.empty() ? "" : "<" + el("definedNames") + ">" + kept + "</" + el("definedNames") + ">");
    } else if (n == "bookViews") {
      std::string views(std::string_view(pkg.Part(wp.workbookPart)).substr(c.start, c.end - c.start));
      for (const char* attrName : {"activeTab=\"", "firstSheet=\""}) {
        for (auto at = views.find(attrName); at != std::string::npos; at = views.find(attrName, at + 1)) {
          auto vs = at + std::strlen(attrName);
          auto ve = views.find('"', vs);
          auto v = parseInt(views.substr(vs, ve - vs)).value_or(0);
          if (v >= count) views.replace(vs, ve - vs, std::to_string(count - 1));
        }
      }
      sp.replace(c.start, c.end - c.start, views);
    } else if (n == "calcPr" && formulas) {
      sawCalc = true;
      std::string calc = "<" + qname(c.prefix(), "calcPr");
      for (const auto& a : c.attrs) {
        if (a.prefix().empty() && a.local() == "fullCalcOnLoad") continue;
        calc += " " + qname(a.prefix(), a.local()) + "=\"" + escapeXML(a.value) + "\"";
      }
      sp.replace(c.start, c.end - c.start, calc + " fullCalcOnLoad=\"1\"/>");
    }
  }
  if (formulas && !sawCalc) {
    sp.insert(calcPrPlace(wroot), "<" + el("calcPr") + " fullCalcOnLoad=\"1\"/>");
  }
  if (!sheetsNode) return sentinelErrorf(ErrNotOOXML, "{} has no sheets", wp.workbookPart);
  pkg.Parts[wp.workbookPart] = sp.apply(std::string(pkg.Part(wp.workbookPart)));
  std::vector<pkgRelationship> relList;
  for (const auto& [_, r] : rels) relList.push_back(r);
  pkg.Parts[relsPartOf(wp.workbookPart)] = marshalRelationships(relList);
  if (wp.sharedStringsPart.empty()) {
    wp.sharedStringsPart = (wp.folder.empty() ? "" : wp.folder + "/") + "sharedStrings.xml";
    auto id = ids.allocID();
    rels[id] = pkgRelationship{id, std::string(kRelTypeSharedStrings), "sharedStrings.xml", ""};
    relList.push_back(rels[id]);
    pkg.Parts[relsPartOf(wp.workbookPart)] = marshalRelationships(relList);
  }
  pkg.Parts[wp.sharedStringsPart] = sst.part();
  setOverride(wp.sharedStringsPart, "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml");
  auto stylesXML = TRY(styles.Part());
  pkg.Parts[wp.stylesPart] = std::move(stylesXML);
  setOverride(wp.stylesPart, "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
  pkg.Parts["[Content_Types].xml"] = marshalContentTypes(types);
  return pkg.Bytes(caps);
}

}  // namespace zz::interchange::ooxml
