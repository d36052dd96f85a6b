// Cell changes made in the workbook file itself: the edited <c> elements are
// spliced into the sheet part's source text and nothing else of the file is
// rewritten, beyond what a changed value obliges (stale formula results, the
// calculation chain).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "base/text.h"
#include "internal/interchange/ooxml/common.h"
#include "internal/interchange/ooxml/xlsx.h"
#include "internal/interchange/ooxml/xlsx_internal.h"

namespace zz::interchange::ooxml {

using namespace xlsxdetail;

namespace {

// A cell element with the column number resolved for it, from its reference or, without one, from
// its place in the row. The node is borrowed from the sheet tree in PatchCells and is valid as
// long as that tree.
struct CellNode {
  const rawXMLNode* node;
  std::int64_t col;
};
struct RowNode {
  const rawXMLNode* node;
  std::int64_t row;
  std::vector<CellNode> cells;
  bool positional = false;  // a cell of the row carries no reference
};

// An element written as one empty tag has no inside, so text cannot be inserted in it and callers
// replace the whole tag. An element with a start and an end tag but nothing between them does not
// count.
bool selfClosing(const rawXMLNode& n) { return n.innerStart == n.end; }

// The start tag of n with its attributes filtered and others added, each
// value escaped. `close` ends it as an empty element.
std::string startTag(const rawXMLNode& n, const std::set<std::string>& drop,
                     const std::vector<std::pair<std::string, std::string>>& add, bool close) {
  std::string out = "<" + qname(n.prefix(), n.local());
  for (const auto& a : n.attrs) {
    std::string name = qname(a.prefix(), a.local());
    // Names are compared with their prefix. A caller that adds an attribute also lists it in drop,
    // because the same attribute twice makes the XML invalid.
    if (drop.count(name)) continue;
    out += " " + name + "=\"" + escapeXML(a.value) + "\"";
  }
  for (const auto& [name, value] : add) out += " " + name + "=\"" + escapeXML(value) + "\"";
  return out + (close ? "/>" : ">");
}

// Trims and drops one leading "=", so " =SUM(A1) " gives "SUM(A1)". Blank text and a lone "=" give
// an empty string, which the callers take as no formula.
std::string editFormula(std::string_view f) {
  std::string_view t = base::TrimSpace(f);
  if (!t.empty() && t.front() == '=') t.remove_prefix(1);
  return std::string(t);
}

// The value a stored cell holds, as the reader takes it.
model::Value storedValue(const rawXMLNode& c, const std::vector<std::string>& sst) {
  return valueFromRaw(storedRaw(c, sst), c.attr("t"));
}

// A cell range "A1:C4" (or one cell) as its corners.
struct Area {
  // Both corners belong to the area. parseArea puts them in order ("C4:A1" becomes columns 1 to 3
  // and rows 1 to 4), and holds relies on that.
  std::int64_t c1, r1, c2, r2;
  bool holds(std::int64_t c, std::int64_t r) const { return c >= c1 && c <= c2 && r >= r1 && r <= r2; }
};
std::optional<Area> parseArea(std::string_view ref) {
  auto colon = ref.find(':');
  auto a = model::SplitA1(ref.substr(0, colon));
  auto b = colon == std::string_view::npos ? a : model::SplitA1(ref.substr(colon + 1));
  if (!a || !b) return std::nullopt;
  return Area{std::min(a->col, b->col), std::min(a->row, b->row), std::max(a->col, b->col), std::max(a->row, b->row)};
}
std::string areaText(const Area& a) {
  std::string first = model::ColumnLetters(a.c1) + std::to_string(a.r1);
  if (a.c1 == a.c2 && a.r1 == a.r2) return first;
  return first + ":" + model::ColumnLetters(a.c2) + std::to_string(a.r2);
}

// Cell formats added for cells whose number format a patch sets: a copy of
// the cell's own format with that number format, appended to the styles
// part (an identical record of the file is reused).
class XfVariants {
 public:
  // Refuses a part without at least one xf, because With needs a record to copy. The position of
  // an xf within cellXfs is the id that cells use in their s attribute, so xfs_ must keep the
  // file's order.
  static Result<XfVariants> Of(std::string part) {
    XfVariants v;
    v.part_ = std::move(part);
    auto tree = newStrictXMLDecoder(v.part_).Decode();
    if (!tree) return sentinelErrorf(ErrNotOOXML, "invalid styles part: {}", tree.error().Message());
    v.tree_ = std::move(*tree);
    const rawXMLNode& root = v.tree_.root;
    v.cellXfs_ = root.child("cellXfs");
    v.numFmts_ = root.child("numFmts");
    if (!v.cellXfs_ || selfClosing(*v.cellXfs_))
      return sentinelError(ErrNotOOXML, "the styles part has no cell formats");
    for (const auto& x : v.cellXfs_->children) {
      if (x.local() == "xf") v.xfs_.push_back(std::string(v.src(x)));
    }
    if (v.xfs_.empty()) return sentinelError(ErrNotOOXML, "the styles part has no cell formats");
    if (v.numFmts_) {
      for (const auto& f : v.numFmts_->children) {
        if (f.local() != "numFmt") continue;
        if (auto id = parseInt(f.attr("numFmtId"))) {
          // If two records share a code, the first id is kept. nextFmt_ moves past the highest id
          // seen: with 164 and 170 in the file, new formats start at 171.
          v.codes_.emplace(std::string(f.attr("formatCode")), *id);
          v.nextFmt_ = std::max(v.nextFmt_, *id + 1);
        }
      }
    }
    return v;
  }

  // The format id of a copy of format `base` whose number format is `code`.
  std::int64_t With(std::int64_t base, const std::string& code) {
    if (base < 0 || base >= static_cast<std::int64_t>(xfs_.size())) base = 0;
    std::int64_t fmtId = formatId(code);
    const rawXMLNode* node = nullptr;
    std::int64_t i = 0;
    for (const auto& x : cellXfs_->children) {
      if (x.local() != "xf") continue;
      if (i++ == base) node = &x;
    }
    // The other attributes, such as the font, fill and border ids, are copied. applyNumberFormat
    // is set so that the number format is in force for the new record.
    std::string text = startTag(*node, {"numFmtId", "applyNumberFormat"},
                                {{"numFmtId", std::to_string(fmtId)}, {"applyNumberFormat", "1"}}, selfClosing(*node));
    if (!selfClosing(*node)) text += std::string(src(*node).substr(node->innerStart - node->start));
    // Compares whole texts, so two edits with the same base and code share one new record. A
    // record of the file that says the same with its attributes in another order is not
    // recognised, and a copy is added. Appending at the end leaves the existing ids valid.
    for (std::size_t k = 0; k < xfs_.size(); ++k) {
      if (xfs_[k] == text) return static_cast<std::int64_t>(k);
    }
    xfs_.push_back(text);
    added_ += text;
    return static_cast<std::int64_t>(xfs_.size() - 1);
  }

  bool Changed() const { return !added_.empty(); }

  std::string Part() const {
    if (!Changed()) return part_;
    Splicer sp;
    sp.replace(cellXfs_->start, cellXfs_->innerStart - cellXfs_->start, startTagWithCount(*cellXfs_, xfs_.size()));
    sp.insert(cellXfs_->innerEnd, added_);
    if (!newFmts_.empty()) {
      std::string p(tree_.root.prefix());
      if (numFmts_ && !selfClosing(*numFmts_)) {
        sp.replace(numFmts_->start, numFmts_->innerStart - numFmts_->start,
                   startTagWithCount(*numFmts_, codes_.size()));
        sp.insert(numFmts_->innerEnd, newFmts_);
      } else {
        // There is no list to append to, so one is written whole. If the part has none at all, it
        // goes in front of the root's other children, as the schema wants numFmts first.
        std::string el = "<" + qname(p, "numFmts") + " count=\"" + std::to_string(newCount_) + "\">" + newFmts_ + "</" +
                         qname(p, "numFmts") + ">";
        if (numFmts_) {
          sp.replace(numFmts_->start, numFmts_->end - numFmts_->start, el);
        } else {
          sp.insert(tree_.root.innerStart, el);
        }
      }
    }
    return sp.apply(part_);
  }

 private:
  std::string_view src(const rawXMLNode& n) const { return std::string_view(part_).substr(n.start, n.end - n.start); }

  // Looks for an existing id before making one: "General" is 0, "builtin:14" is 14, "0.00%" is 10,
  // then come the codes the file defines. "builtin:200" is outside the built-in range 0 to 163 and
  // is handled as an ordinary code.
  std::int64_t formatId(const std::string& code) {
    if (code == "General") return 0;
    if (base::HasPrefix(code, "builtin:")) {
      if (auto id = parseInt(code.substr(8)); id && *id >= 0 && *id < 164) return *id;
    }
    for (std::int64_t id : {1, 2, 3, 4, 9, 10, 20}) {
      if (builtinFormat(id) == code) return id;
    }
    if (auto it = codes_.find(code); it != codes_.end()) return it->second;
    std::int64_t id = nextFmt_++;
    codes_.emplace(code, id);
    ++newCount_;
    newFmts_ += "<" + qname(tree_.root.prefix(), "numFmt") + " numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" +
                escapeXML(code) + "\"/>";
    return id;
  }

  // The offsets in tree_ refer to this text, so it must not change after decoding.
  std::string part_;
  rawXMLTree tree_;
  // Points into tree_, like numFmts_. A copy of the object would still point into the tree it was
  // copied from.
  const rawXMLNode* cellXfs_ = nullptr;
  const rawXMLNode* numFmts_ = nullptr;
  std::vector<std::string> xfs_;
  std::map<std::string, std::int64_t> codes_;
  std::int64_t nextFmt_ = 164;
  std::size_t newCount_ = 0;
  std::string added_, newFmts_;
};

// The new <c> element of an edit. An existing cell keeps its attributes
// (but the value type and metadata of the old value) and its extensions.
Result<std::string> cellXML(const std::string& p, const std::string& ref, const rawXMLNode* old, std::string_view src,
                            const CellEdit& e, std::optional<std::int64_t> style) {
  auto el = [&](const char* local) { return qname(p, local); };
  std::string attrs;
  if (old) {
    for (const auto& a : old->attrs) {
      std::string name = qname(a.prefix(), a.local());
      // The element gets its r and t from the edit below. vm and cm index metadata of the old
      // value, so they go. s stays unless a new style was given.
      if (name == "r" || name == "t" || name == "vm" || name == "cm" || (style && name == "s")) continue;
      attrs += " " + name + "=\"" + escapeXML(a.value) + "\"";
    }
  }
  if (style && *style != 0) attrs += " s=\"" + std::to_string(*style) + "\"";
  const std::string formula = editFormula(e.formula);
  const model::Value& v = e.value;
  std::string body, type;
  // A formula takes precedence: the value of the edit is then neither written nor checked.
  if (!formula.empty()) {
    // The result is left for the reader to compute.
    body = "<" + el("f") + ">" + escapeXML(formula) + "</" + el("f") + ">";
  } else if (v.type == "number") {
    if (!std::isfinite(v.number)) return Errorf("cell {} number must be finite", ref);
    body = "<" + el("v") + ">" + v.Text() + "</" + el("v") + ">";
  } else if (v.type == "bool") {
    type = "b";
    body = "<" + el("v") + ">" + (v.boolean ? "1" : "0") + "</" + el("v") + ">";
  } else if (v.type == "error") {
    type = "e";
    body = "<" + el("v") + ">" + escapeXML(v.string) + "</" + el("v") + ">";
  } else if (v.type == "string") {
    // Counts characters, not bytes, and before escaping: 32767 pass, 32768 are refused.
    if (base::RuneCount(v.string) > kMaxCellText) {
      return Errorf("cell {} holds more than {} characters", ref, kMaxCellText);
    }
    // Inline, so that the shared string table stays as it is.
    type = "inlineStr";
    // Two escapes in this order: first characters XML cannot carry become _xHHHH_, then markup
    // characters such as & become entities. xml:space keeps leading and trailing blanks.
    body = "<" + el("is") + "><" + el("t") + " xml:space=\"preserve\">" + escapeXML(escapeCellText(v.string)) + "</" +
           el("t") + "></" + el("is") + ">";
  }
  if (old) {
    // Children other than the formula and the old value are copied from the source text and follow
    // the new value.
    for (const auto& c : old->children) {
      auto n = c.local();
      if (n == "f" || n == "v" || n == "is") continue;
      body.append(src.substr(c.start, c.end - c.start));
    }
  }
  std::string out = "<" + el("c") + " r=\"" + ref + "\"" + attrs;
  if (!type.empty()) out += " t=\"" + type + "\"";
  // An edit with no formula and an empty value type clears the cell: without children to keep, it
  // stays as an empty element that still has its style.
  if (body.empty()) return out + "/>";
  return out + ">" + body + "</" + el("c") + ">";
}

// Drops the cached result of every formula cell of a sheet part, except the
// cells in `skip`. Returns how many formula cells the part holds.
std::size_t dropCachedResults(const rawXMLNode& root, const std::set<std::uint32_t>& skip, Splicer& sp) {
  std::size_t formulas = 0;
  const rawXMLNode* data = root.child("sheetData");
  if (!data) return 0;
  for (const auto& row : data->children) {
    if (row.local() != "row") continue;
    for (const auto& c : row.children) {
      if (c.local() != "c" || !c.hasChild("f")) continue;
      // Counted even when the cell is skipped or has no result, since the count decides whether
      // the workbook is asked to recalculate.
      ++formulas;
      // A rewritten cell is already replaced as a whole; a second edit inside the same stretch of
      // text would corrupt the splice. Its start offset identifies it.
      if (skip.count(c.start)) continue;
      const rawXMLNode* v = c.child("v");
      if (!v) continue;
      // t gives the type of the result being removed, such as str, and vm its metadata, so both go
      // with it. The formula itself stays.
      sp.replace(c.start, c.innerStart - c.start, startTag(c, {"t", "vm"}, {}, false));
      sp.replace(v->start, v->end - v->start, "");
    }
  }
  return formulas;
}

// Removes the element `n` of a part from its source text.
void cut(Splicer& sp, const rawXMLNode& n) { sp.replace(n.start, n.end - n.start, ""); }

}  // namespace

// Works in three stages. The edits are merged per cell and the sheet part is indexed by row and
// column; each change becomes a splice at an offset of the untouched source text, applied in one
// go; then, if a value or formula changed, stale results are cleared across the workbook. A
// refusal returns before the package is written, so the caller gets either a complete file or an
// error.
Result<std::string> PatchCells(std::string_view data, const std::string& sheetName, const std::vector<CellEdit>& edits,
                               const Caps& caps) {
  Package pkg = TRY(Open(data, caps));
  const WorkbookParts wp = TRY(locateParts(pkg));
  const WorkbookParts::SheetRef* target = nullptr;
  for (const auto& s : wp.sheets) {
    if (s.name == sheetName) {
      target = &s;
      break;
    }
  }
  if (!target) return Errorf("worksheet {} not found", Quote(sheetName));
  if (!pkg.Has(target->part)) return sentinelErrorf(ErrNotOOXML, "missing {}", target->part);

  // The last edit of a reference wins; a number format sticks once given.
  std::map<std::pair<std::int64_t, std::int64_t>, CellEdit> byCell;  // (row, col)
  for (const auto& e : edits) {
    auto ref = model::CanonicalRef(e.ref);
    if (!ref) return Errorf("invalid A1 cell reference {}", Quote(e.ref));
    auto split = *model::SplitA1(*ref);
    // Two edits of B2, first 1 with format "0.00" and then 2 without a format, leave the value 2
    // with "0.00".
    auto [it, added] = byCell.try_emplace({split.row, split.col}, e);
    std::string format = added ? e.numberFormat : it->second.numberFormat;
    it->second = e;
    if (!e.numberFormat.empty()) format = e.numberFormat;
    it->second.numberFormat = format;
    it->second.ref = *ref;
  }

  // The shared strings are needed just to compare a cell's stored value with the new one; new text
  // is written inline.
  std::vector<std::string> sst;
  if (!wp.sharedStringsPart.empty()) {
    auto tree = newStrictXMLDecoder(pkg.Part(wp.sharedStringsPart)).Decode();
    if (!tree) return sentinelErrorf(ErrNotOOXML, "invalid {}: {}", wp.sharedStringsPart, tree.error().Message());
    for (const auto& si : tree->root.children) {
      if (si.local() == "si") sst.push_back(sharedStringText(si));
    }
  }

  // A copy, because the offsets in the tree refer to this text while pkg.Parts is changed later.
  const std::string src(pkg.Part(target->part));
  auto tree = newStrictXMLDecoder(src).Decode();
  if (!tree) return sentinelErrorf(ErrNotOOXML, "invalid {}: {}", target->part, tree.error().Message());
  const rawXMLNode& root = tree->root;
  const rawXMLNode* sheetData = root.child("sheetData");
  if (!sheetData) return sentinelErrorf(ErrNotOOXML, "sheet {} has no cell data", Quote(sheetName));
  const std::string p(sheetData->prefix());

  std::vector<RowNode> rows;
  bool positionalRows = false;
  std::vector<Area> arrays;
  std::map<std::string, int> sharedUse;  // shared formula index to the cells that use it
  {
    std::int64_t rowNo = 0;
    for (const auto& row : sheetData->children) {
      if (row.local() != "row") continue;
      auto r = parseInt(row.attr("r"));
      positionalRows = positionalRows || !r;
      // A row without a number follows the one before it: after row 3 it is row 4, and at the top
      // it is row 1. Cells without a reference are counted the same way.
      rowNo = r.value_or(rowNo + 1);
      RowNode rn{&row, rowNo, {}, false};
      std::int64_t col = 0;
      for (const auto& c : row.children) {
        if (c.local() != "c") continue;
        auto split = model::SplitA1(c.attr("r"));
        rn.positional = rn.positional || !split;
        col = split ? split->col : col + 1;
        rn.cells.push_back({&c, col});
        if (const rawXMLNode* f = c.child("f")) {
          auto t = f->attr("t");
          if (t == "array" || t == "dataTable") {
            if (auto area = parseArea(f->attr("ref"))) arrays.push_back(*area);
          } else if (t == "shared") {
            // The cell that holds the shared formula's text is counted too, so a count above 1
            // means that other cells depend on it.
            ++sharedUse[std::string(f->attr("si"))];
          }
        }
      }
      rows.push_back(std::move(rn));
    }
  }

  // Decoded at the first edit that sets a number format; other edits neither touch nor check the
  // styles part.
  std::optional<XfVariants> xfs;
  // An empty result tells cellXML to keep the cell's own s attribute. The format of the old cell
  // is the base of the copy, or format 0 for a new cell.
  auto styleFor = [&](const rawXMLNode* old, const CellEdit& e) -> Result<std::optional<std::int64_t>> {
    if (e.numberFormat.empty()) return std::optional<std::int64_t>();
    if (!xfs) {
      if (wp.stylesPart.empty() || !pkg.Has(wp.stylesPart)) {
        return Errorf("the workbook has no styles part to hold the number format {}", Quote(e.numberFormat));
      }
      xfs = TRY(XfVariants::Of(std::string(pkg.Part(wp.stylesPart))));
    }
    std::int64_t base = old ? parseInt(old->attr("s")).value_or(0) : 0;
    return std::optional<std::int64_t>(xfs->With(base, e.numberFormat));
  };

  Splicer sp;
  std::set<std::uint32_t> replaced;  // start offsets of the cells rewritten
  bool valueChanged = false, patchedFormula = false;
  std::optional<Area> extent;
  // New cells and rows waiting for their place, by the offset they go at.
  std::map<std::size_t, std::string> inserts;
  std::map<std::size_t, std::map<std::int64_t, std::string>> newRows;  // offset, then row number
  std::map<const rawXMLNode*, std::string> openedRows;                 // self-closing rows that gain cells
  std::map<const rawXMLNode*, std::pair<std::int64_t, std::int64_t>> rowSpans;
  for (const auto& [key, e] : byCell) {
    const auto [rowNo, col] = key;
    // Checked before the kind of change is looked at, so even a new number format alone is refused
    // inside such an area.
    for (const auto& a : arrays) {
      if (a.holds(col, rowNo))
        return Errorf("cell {} is part of an array formula and cannot be changed in place", e.ref);
    }
    patchedFormula = patchedFormula || !editFormula(e.formula).empty();
    RowNode* row = nullptr;
    for (auto& r : rows) {
      if (r.row == rowNo) row = &r;
    }
    const CellNode* cell = nullptr;
    if (row) {
      for (const auto& c : row->cells) {
        if (c.col == col) cell = &c;
      }
    }
    if (cell) {
      const rawXMLNode& c = *cell->node;
      // The other cells name the formula by its si index alone, so replacing the cell with the
      // text would leave them without one. A cell that merely uses a shared formula can be
      // changed.
      if (const rawXMLNode* f = c.child("f");
          f && f->attr("t") == "shared" && !f->text.empty() && sharedUse[std::string(f->attr("si"))] > 1) {
        return Errorf("cell {} holds a shared formula other cells use and cannot be changed in place", e.ref);
      }
      const model::Value before = storedValue(c, sst);
      const rawXMLNode* oldF = c.child("f");
      std::string oldFormula = oldF ? std::string(oldF->text) : "";
      if (oldF && oldF->attr("t") == "shared" && oldF->text.empty()) oldFormula = "\x01";  // always differs
      const std::string newFormula = editFormula(e.formula);
      // The value is compared just when there is no formula, because an edit with one does not
      // write its value. Setting B2 from 4 to 4 with a new format is no change and leaves cached
      // results alone.
      if (newFormula != oldFormula || (newFormula.empty() && !(before == e.value))) valueChanged = true;
      auto style = TRY(styleFor(&c, e));
      std::string xml = TRY(cellXML(p, e.ref, &c, src, e, style));
      sp.replace(c.start, c.end - c.start, std::move(xml));
      replaced.insert(c.start);
      continue;
    }
    // A new cell.
    if (!e.value.type.empty() || !editFormula(e.formula).empty()) valueChanged = true;
    auto style = TRY(styleFor(nullptr, e));
    std::string xml = TRY(cellXML(p, e.ref, nullptr, src, e, style));
    Area here{col, rowNo, col, rowNo};
    extent = extent ? Area{std::min(extent->c1, col), std::min(extent->r1, rowNo), std::max(extent->c2, col),
                           std::max(extent->r2, rowNo)}
                    : here;
    if (row) {
      // Cells without references take their column from their position, so an inserted cell would
      // shift the ones after it.
      if (row->positional) {
        return Errorf("row {} of sheet {} lists cells without references and cannot be changed in place", rowNo,
                      Quote(sheetName));
      }
      const rawXMLNode& rn = *row->node;
      // The cells of an empty row tag are gathered, and the whole tag is replaced once after the
      // loop.
      if (selfClosing(rn)) {
        openedRows[&rn] += xml;
      } else {
        // Cells must stand in column order. With A and D present, B and C both go to the offset of
        // D, and byCell delivers B first; a cell past the last one goes to the end of the row.
        std::size_t at = rn.innerEnd;
        for (const auto& c : row->cells) {
          if (c.col > col) {
            at = c.node->start;
            break;
          }
        }
        inserts[at] += xml;
      }
      if (auto spans = rn.attr("spans"); !spans.empty()) {
        auto colon = spans.find(':');
        auto lo = parseInt(spans.substr(0, colon)), hi = parseInt(spans.substr(colon + 1));
        if (colon != std::string_view::npos && lo && hi && (col < *lo || col > *hi)) {
          // Spans of "1:3" with a new cell in column 5 become "1:5". try_emplace starts from the
          // file's values once, and later cells widen the stored pair.
          auto& s = rowSpans.try_emplace(&rn, *lo, *hi).first->second;
          s = {std::min(s.first, col), std::max(s.second, col)};
        }
      }
      continue;
    }
    if (positionalRows) {
      return Errorf("sheet {} lists rows without numbers and cannot be changed in place", Quote(sheetName));
    }
    // Rows follow the same rule as cells: before the first row with a higher number, otherwise at
    // the end of sheetData.
    std::size_t at = sheetData->innerEnd;
    for (const auto& r : rows) {
      if (r.row > rowNo) {
        at = r.node->start;
        break;
      }
    }
    newRows[at][rowNo] += xml;  // byCell is sorted, so cells arrive in column order
  }
  for (const auto& [rn, cells] : openedRows) {
    std::set<std::string> drop;
    std::vector<std::pair<std::string, std::string>> add;
    if (auto it = rowSpans.find(rn); it != rowSpans.end()) {
      drop.insert("spans");
      add.emplace_back("spans", fmt::format("{}:{}", it->second.first, it->second.second));
      // The start tag is rewritten here as part of the row, so the loop below must not edit it
      // again.
      rowSpans.erase(it);
    }
    sp.replace(rn->start, rn->end - rn->start,
               startTag(*rn, drop, add, false) + cells + "</" + qname(rn->prefix(), rn->local()) + ">");
  }
  for (const auto& [rn, span] : rowSpans) {
    sp.replace(rn->start, rn->innerStart - rn->start,
               startTag(*rn, {"spans"}, {{"spans", fmt::format("{}:{}", span.first, span.second)}}, false));
  }
  for (const auto& [at, byRow] : newRows) {
    for (const auto& [rowNo, cells] : byRow) {
      inserts[at] +=
          "<" + qname(p, "row") + " r=\"" + std::to_string(rowNo) + "\">" + cells + "</" + qname(p, "row") + ">";
    }
  }
  // An empty sheetData tag has no rows, so all inserts are new rows and the tag is replaced by an
  // element around them.
  if (!inserts.empty() && selfClosing(*sheetData)) {
    std::string all;
    for (const auto& [_, text] : inserts) all += text;
    sp.replace(sheetData->start, sheetData->end - sheetData->start,
               startTag(*sheetData, {}, {}, false) + all + "</" + qname(p, "sheetData") + ">");
  } else {
    for (auto& [at, text] : inserts) sp.insert(at, std::move(text));
  }
  // The sheet's recorded extent takes in the new cells.
  if (const rawXMLNode* dim = root.child("dimension"); dim && extent) {
    auto old = parseArea(dim->attr("ref"));
    Area a = old ? Area{std::min(old->c1, extent->c1), std::min(old->r1, extent->r1), std::max(old->c2, extent->c2),
                        std::max(old->r2, extent->r2)}
                 : *extent;
    // Adding D4 to "A1:C4" gives "A1:D4"; a cell inside the old extent leaves the element as it
    // was.
    if (!old || areaText(a) != areaText(*old)) {
      sp.replace(dim->start, dim->end - dim->start, startTag(*dim, {"ref"}, {{"ref", areaText(a)}}, true));
    }
  }

  // A changed value makes every stored formula result suspect.
  std::size_t formulas = patchedFormula ? 1 : 0;
  if (valueChanged) formulas += dropCachedResults(root, replaced, sp);
  // All edits of the sheet must be in sp by now, because their offsets fit the source text and not
  // the result.
  pkg.Parts[target->part] = sp.apply(src);
  if (valueChanged) {
    // Formulas on other sheets may depend on the changed cell, directly or through others, and
    // dependencies are not traced here.
    for (const auto& s : wp.sheets) {
      if (&s == target || !pkg.Has(s.part)) continue;
      std::string other(pkg.Part(s.part));
      auto t = newStrictXMLDecoder(other).Decode();
      if (!t) return sentinelErrorf(ErrNotOOXML, "invalid {}: {}", s.part, t.error().Message());
      Splicer osp;
      formulas += dropCachedResults(t->root, {}, osp);
      if (!osp.edits.empty()) pkg.Parts[s.part] = osp.apply(std::move(other));
    }
    // The calculation chain lists the cells of the old results: it goes, with
    // its relationship and its content type.
    const std::string relsPart = relsPartOf(wp.workbookPart);
    std::string rels(pkg.Part(relsPart));
    auto relTree = newStrictXMLDecoder(rels).Decode();
    if (!relTree) return sentinelErrorf(ErrNotOOXML, "invalid relationships XML: {}", relTree.error().Message());
    Splicer rsp;
    std::vector<std::string> chains;
    for (const auto& r : relTree->root.children) {
      if (r.local() != "Relationship" || r.attr("Type") != kRelTypeCalcChain) continue;
      cut(rsp, r);
      if (auto part = resolveInPackageTarget(wp.folder, r.attr("Target"))) chains.push_back(*part);
    }
    if (!rsp.edits.empty()) {
      pkg.Parts[relsPart] = rsp.apply(std::move(rels));
      std::string types(pkg.Part("[Content_Types].xml"));
      auto typeTree = newStrictXMLDecoder(types).Decode();
      Splicer tsp;
      for (const auto& part : chains) {
        pkg.Parts.erase(part);
        if (!typeTree) continue;
        for (const auto& o : typeTree->root.children) {
          if (o.local() == "Override" && o.attr("PartName") == "/" + part) cut(tsp, o);
        }
      }
      if (!tsp.edits.empty()) pkg.Parts["[Content_Types].xml"] = tsp.apply(std::move(types));
    }
    // Readers that keep results of their own recompute on opening.
    if (formulas > 0) {
      std::string wb(pkg.Part(wp.workbookPart));
      auto wbTree = newStrictXMLDecoder(wb).Decode();
      if (!wbTree) return sentinelErrorf(ErrNotOOXML, "invalid {}: {}", wp.workbookPart, wbTree.error().Message());
      const rawXMLNode& wroot = wbTree->root;
      Splicer wsp;
      if (const rawXMLNode* calc = wroot.child("calcPr")) {
        auto full = calc->attr("fullCalcOnLoad");
        if (!(full == "1" || full == "true")) {
          wsp.replace(calc->start, calc->innerStart - calc->start,
                      startTag(*calc, {"fullCalcOnLoad"}, {{"fullCalcOnLoad", "1"}}, selfClosing(*calc)));
        }
      } else {
        if (selfClosing(wroot)) return sentinelErrorf(ErrNotOOXML, "{} has no sheets", wp.workbookPart);
        wsp.insert(calcPrPlace(wroot), "<" + qname(wroot.prefix(), "calcPr") + " fullCalcOnLoad=\"1\"/>");
      }
      if (!wsp.edits.empty()) pkg.Parts[wp.workbookPart] = wsp.apply(std::move(wb));
    }
  }
  // Left to the end because With adds records throughout the edit loop. When existing formats
  // suffice, the styles part is not rewritten.
  if (xfs && xfs->Changed()) pkg.Parts[wp.stylesPart] = xfs->Part();
  return pkg.Bytes(caps);
}

}  // namespace zz::interchange::ooxml
