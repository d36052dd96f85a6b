/*
 * Holds the limits of the VIP-1 profiles and checks documents, decks and workbooks against them.
 * Each Validate walks its whole model and appends a Violation for each breach, so a caller gets
 * the full list and an empty list means that no rule was broken. Documents and decks share the
 * paragraph and image checks, while workbooks have cell rules that build on FormulaFunctions and
 * the list of number formats. The profile objects are built on first use and shared, and a
 * Violation can be turned into a line of text or into JSON.
 */
#include "internal/interchange/model/profile.h"

#include <cmath>
#include <set>

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/text.h"

namespace zz::interchange::model {

namespace {

// Case-insensitive equality; ASCII text (nearly every font, style and layout
// name) is compared without building lower-cased copies.
bool equalFold(std::string_view a, std::string_view b) {
  bool ascii = true;
  // Both texts must be ASCII before the quick path is used, because it folds just A to Z and
  // compares lengths.
  for (char c : a) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  for (char c : b) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) return base::EqualFold(a, b);
  // Valid only after the ASCII test: outside ASCII, two case variants can differ in byte length,
  // as the three-byte Kelvin sign and the letter k do.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool containsFold(const std::vector<std::string>& list, std::string_view s) {
  for (const auto& e : list) {
    if (equalFold(e, s)) return true;
  }
  return false;
}

// One list for the three profiles, each of which copies it while it is being built, so a font
// added here is allowed in all of them.
const std::vector<std::string>& sharedFonts() {
  static const std::vector<std::string> fonts = {"Arial", "Times New Roman", "Georgia", "Verdana", "Courier New"};
  return fonts;
}

// The decoded character is signed, so negative values are turned away before the category lookup.
// SC is the Unicode category for currency symbols.
bool isCurrencySymbol(std::int32_t r) { return r >= 0 && utf8proc_category(r) == UTF8PROC_CATEGORY_SC; }

bool isCurrencyFormat(std::string_view code) {
  if (code.empty()) return false;
  std::size_t len = 0;
  std::string_view rest;
  if (base::HasPrefix(code, "[$")) {
    auto close = code.find(']');
    if (close == std::string_view::npos) return false;
    std::size_t i = 2;
    auto first = base::DecodeRune(code, i, len);
    // The position test covers "[$]", where the bracket closes before any symbol.
    if (i >= close || !isCurrencySymbol(first)) return false;
    for (i += len; i < close; i += len) {
      auto r = base::DecodeRune(code, i, len);
      // The tag may hold letters, digits and hyphens, so a space or a second symbol refuses the
      // whole code.
      if (!(base::IsLetter(r) || base::IsDigit(r) || r == '-')) return false;
    }
    rest = code.substr(close + 1);
  } else {
    auto first = base::DecodeRune(code, 0, len);
    if (!isCurrencySymbol(first)) return false;
    rest = code.substr(len);
  }
  return rest == "0" || rest == "0.00" || rest == "#,##0" || rest == "#,##0.00";
}

// Length of a sheet name in UTF-16 units, the measure spreadsheet programs use.
std::size_t utf16Length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    auto r = base::DecodeRune(s, i, len);
    // Characters from U+10000 up take a surrogate pair, so a single emoji counts as two.
    n += r >= 0x10000 ? 2 : 1;
    i += len;
  }
  return n;
}

// The sheet argument is a general first part of the location. Documents leave it empty and put
// their block label in ref, and decks use it for the slide label when a layout is refused.
void add(std::vector<Violation>& out, std::string sheet, std::string ref, const char* rule, std::string detail) {
  out.push_back(Violation{std::move(sheet), std::move(ref), rule, std::move(detail)});
}

// Shared by body paragraphs, table cells and slide text boxes, with loc naming the place. Members
// that are empty are not checked, so a plain paragraph passes, and one paragraph can yield several
// violations.
void checkParagraph(std::vector<Violation>& out, const std::string& loc, const Paragraph& p,
                    const DocumentProfile& profile) {
  if (!p.styleId.empty() && !profile.StyleAllowed(p.styleId)) {
    add(out, "", loc, "style", fmt::format("style {} is outside VIP-1", Quote(p.styleId)));
  }
  // Levels count from 0 and the message counts from 1. With a maximum of 3, levels 0 to 2 pass,
  // and level 3 is reported as level 4. The level is looked at just when the paragraph is in a
  // list.
  if (!p.listKind.empty() && (p.listLevel < 0 || p.listLevel >= profile.MaxListLevels)) {
    add(out, "", loc, "listLevel", fmt::format("list level {} exceeds max {}", p.listLevel + 1, profile.MaxListLevels));
  }
  for (const auto& run : p.runs) {
    if (!run.fontFamily.empty() && !profile.FontAllowed(run.fontFamily)) {
      add(out, "", loc, "font", run.fontFamily + " is not in the shared font set");
    }
    // SanitiseLink gives an empty text for a link it refuses, so a link that was set but comes
    // back empty is the violation. The message does not repeat the link.
    if (!run.link.empty() && SanitiseLink(run.link).empty()) add(out, "", loc, "link", "unsupported link scheme");
  }
}

// Type and size are judged separately, so one image can yield two violations. The type is compared
// in lower case, which lets IMAGE/PNG pass.
void checkImage(std::vector<Violation>& out, const std::string& loc, const InlineImage& img) {
  auto type = base::ToLower(img.contentType);
  if (type != "image/png" && type != "image/jpeg") {
    add(out, "", loc, "image", fmt::format("image type {} must be image/png or image/jpeg", Quote(img.contentType)));
  }
  if (img.widthEmu <= 0 || img.heightEmu <= 0) {
    add(out, "", loc, "imageSize", "inline image must have explicit positive EMU dimensions");
  }
}

bool standardPortrait(const PageSetup& p) {
  if (!p.orientation.empty() && !equalFold(p.orientation, "portrait")) return false;
  // Both sizes at zero mean that the page states none, which is accepted. If just one is zero, the
  // comparison below refuses the page.
  if (p.widthPt == 0 && p.heightPt == 0) return true;
  auto near = [](double v, double target) { return std::fabs(v - target) <= 2; };
  // Letter is 612 x 792 pt and A4 is about 595.3 x 841.9 pt, each side with 2 pt of slack, so a
  // rounded 595 x 842 passes. Width and height are matched in that order, so a landscape page with
  // swapped sides fails even when its orientation is empty.
  return (near(p.widthPt, 612) && near(p.heightPt, 792)) || (near(p.widthPt, 595.3) && near(p.heightPt, 841.9));
}

}  // namespace

bool DocumentProfile::FontAllowed(std::string_view font) const { return containsFold(Fonts, font); }
// An empty style passes whatever the list holds. With an empty list, any named style is refused,
// which the deck check relies on.
bool DocumentProfile::StyleAllowed(std::string_view style) const {
  return style.empty() || containsFold(AllowedStyles, style);
}
bool SpreadsheetProfile::FontAllowed(std::string_view font) const { return containsFold(Fonts, font); }
bool SpreadsheetProfile::FunctionAllowed(std::string_view name) const { return containsFold(Functions, name); }
// Listed codes must match exactly, letter case included, unlike the font, style and function
// names. Currency codes are judged by their shape, since the choice of symbol makes a fixed list
// impractical.
bool SpreadsheetProfile::NumberFormatAllowed(std::string_view code) const {
  for (const auto& f : NumberFormats) {
    if (f == code) return true;
  }
  return isCurrencyFormat(code);
}
bool DeckProfile::FontAllowed(std::string_view font) const { return containsFold(Fonts, font); }
// An empty layout name is refused, because no entry of the built-in list is empty and there is no
// exception as there is for styles.
bool DeckProfile::LayoutAllowed(std::string_view layout) const { return containsFold(AllowedLayouts, layout); }
bool DeckProfile::ShapeAllowed(std::string_view shape) const { return containsFold(AllowedShapes, shape); }

// The static is built on the first call, in a thread-safe way, and lives until the program ends,
// so callers may keep the reference. The values are given by position and must follow the order of
// the struct's members.
const DocumentProfile& VIP1Document() {
  static const DocumentProfile p{
      50000, 3, sharedFonts(), {"Normal", "Title", "Heading1", "Heading2", "Heading3", "Code"}};
  return p;
}

// The function names are matched without regard to case. A function missing from this list is
// reported by Workbook::Validate for each cell that calls it.
const SpreadsheetProfile& VIP1Spreadsheet() {
  static const SpreadsheetProfile p{
      64,
      31,
      1000000,
      sharedFonts(),
      {"SUM",     "AVERAGE", "MIN",     "MAX",       "COUNT",   "COUNTA", "IF",     "IFERROR", "AND",      "OR",
       "NOT",     "ROUND",   "ROUNDUP", "ROUNDDOWN", "ABS",     "TEXT",   "CONCAT", "LEFT",    "RIGHT",    "MID",
       "LEN",     "TRIM",    "UPPER",   "LOWER",     "TODAY",   "NOW",    "DATE",   "YEAR",    "MONTH",    "DAY",
       "VLOOKUP", "HLOOKUP", "INDEX",   "MATCH",     "XLOOKUP", "SUMIF",  "SUMIFS", "COUNTIF", "COUNTIFS", "AVERAGEIF"},
      {"General", "0", "0.00", "#,##0", "#,##0.00", "0%", "0.00%", "yyyy-mm-dd", "d mmm yyyy", "h:mm"}};
  return p;
}

// The shape names are compared with an element's shapeType, and the list-level limit is passed on
// to the paragraph check by Deck::Validate.
const DeckProfile& VIP1Deck() {
  static const DeckProfile p{500,
                             3,
                             sharedFonts(),
                             {"title", "titleAndContent", "sectionHeader", "twoContent", "titleOnly", "blank"},
                             {"rectangle", "roundRect", "ellipse", "line", "arrow"}};
  return p;
}

// Joins the parts that are present. Sheet Data with ref B2 reads "Data!B2 font: ...", a ref
// without a sheet starts with the exclamation mark, as in "!block[3] style: ...", and with neither
// the text begins at the rule.
std::string Violation::String() const {
  std::string loc = sheet;
  if (!ref.empty()) loc += "!" + ref;
  if (loc.empty()) return rule + ": " + detail;
  return loc + " " + rule + ": " + detail;
}

// An empty sheet or ref is left out, while rule and detail are written even when they are empty.
void to_json(Json& j, const Violation& v) {
  j = Json::object();
  if (!v.sheet.empty()) j["sheet"] = v.sheet;
  if (!v.ref.empty()) j["ref"] = v.ref;
  j["rule"] = v.rule;
  j["detail"] = v.detail;
}
void from_json(const Json& j, Violation& v) {
  // Clears the target first, so a key that is missing or null leaves an empty text and not a value
  // from an earlier use.
  v = {};
  auto str = [&](const char* k, std::string& out) {
    if (auto it = j.find(k); it != j.end() && !it->is_null()) out = it->get<std::string>();
  };
  str("sheet", v.sheet);
  str("ref", v.ref);
  str("rule", v.rule);
  str("detail", v.detail);
}

// Returns the names of called functions in upper case, each once and in order of first appearance.
// A run of name characters is a call when an opening parenthesis ends it. In sum(A1)+SUM("MAX(")
// the first name gives SUM, A1 ends at a closing parenthesis and is dropped, the second SUM is
// already listed, and MAX lies inside a literal, so the result is SUM alone.
std::vector<std::string> FormulaFunctions(std::string_view formula) {
  std::vector<std::string> out;
  bool inLiteral = false;
  std::size_t nameStart = std::string_view::npos;
  // Closes the name that is open, if there is one, and keeps it just for a call. It resets
  // nameStart in both cases, so the next name starts afresh.
  auto end = [&](std::size_t at, bool call) {
    if (nameStart == std::string_view::npos) return;
    if (call) {
      auto name = base::ToUpper(formula.substr(nameStart, at - nameStart));
      bool seen = false;
      for (const auto& n : out) seen = seen || n == name;
      if (!seen) out.push_back(std::move(name));
    }
    nameStart = std::string_view::npos;
  };
  for (std::size_t i = 0; i < formula.size();) {
    std::size_t len;
    auto r = base::DecodeRune(formula, i, len);
    if (r == '"') {
      end(i, false);
      // A doubled quote inside a literal flips the state twice with nothing between, so the scan
      // is still inside the literal afterwards.
      inLiteral = !inLiteral;
    } else if (!inLiteral) {
      bool letter = base::IsLetter(r);
      bool nameChar = letter || base::IsDigit(r) || r == '_' || r == '.';
      if (nameChar) {
        // Digits and dots can continue a name but not begin one, so LOG10 stays whole while the
        // number 2.5 opens no name.
        if (nameStart == std::string_view::npos && (letter || r == '_')) nameStart = i;
      } else {
        end(i, r == '(');
      }
    }
    i += len;
  }
  // A name still open at the end has no parenthesis after it, so there is nothing left to collect.
  return out;
}

// Reports in a fixed order: page setup, then the blocks in document order, then the paragraph
// total, then the entries of outside. Block labels count from 0.
std::vector<Violation> Document::Validate(const DocumentProfile& profile) const {
  std::vector<Violation> out;
  if (!standardPortrait(page)) add(out, "", "", "pageSetup", "page must be portrait Letter or A4");
  // Paragraphs in table cells count towards the limit along with those in the body.
  std::int64_t paragraphs = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    std::string loc = "block[" + std::to_string(i) + "]";
    if (b.kind == kBlockImage && b.image) {
      checkImage(out, loc, *b.image);
    } else if (b.kind == kBlockTable && b.table) {
      const Table& t = *b.table;
      if (t.colWidthsPt.empty()) add(out, "", loc, "table", "table must state explicit column widths");
      for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const auto& row = t.rows[r];
        // Compared just when the table states widths; without them the missing-widths violation
        // already covers the table. With three widths, a row of two cells is reported.
        if (!t.colWidthsPt.empty() && row.cells.size() != t.colWidthsPt.size()) {
          add(out, "", loc + ".row[" + std::to_string(r) + "]", "tableMerge",
              "row cell count differs from grid columns (merged cells are outside VIP-1)");
        }
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
          const auto& cell = row.cells[c];
          for (std::size_t p = 0; p < cell.paragraphs.size(); ++p) {
            // Row, cell and paragraph count from 0, so the first paragraph in the second cell of
            // the first row of block 2 is block[2].r0c1.p0.
            checkParagraph(out, fmt::format("{}.r{}c{}.p{}", loc, r, c, p), cell.paragraphs[p], profile);
            ++paragraphs;
          }
        }
      }
    } else if (b.kind == kBlockOpaque) {
      // An opaque block is a violation in itself, even without a payload; its own reason is used
      // as the detail when there is one.
      add(out, "", loc, "opaque", b.opaque && !b.opaque->reason.empty() ? b.opaque->reason : "opaque element");
    } else if (b.kind == kBlockParagraph && b.paragraph) {
      checkParagraph(out, loc, *b.paragraph, profile);
      ++paragraphs;
    }
  }
  if (paragraphs > profile.MaxParagraphs) {
    add(out, "", "", "paragraphs",
        fmt::format("{} paragraphs, the profile allows {}", paragraphs, profile.MaxParagraphs));
  }
  for (const auto& token : outside) add(out, "", "", "outside", token);
  return out;
}

std::vector<Violation> Deck::Validate(const DeckProfile& profile) const {
  std::vector<Violation> out;
  // Both sides at zero mean that no size is stated, which passes. Otherwise each side may differ
  // from the default of 12192000 x 6858000 EMU by up to 25000, which is just under 2 pt at 12700
  // EMU to the point.
  if ((size.widthEmu != 0 || size.heightEmu != 0) &&
      (std::llabs(size.widthEmu - kDefaultSlideSize.widthEmu) > 25000 ||
       std::llabs(size.heightEmu - kDefaultSlideSize.heightEmu) > 25000)) {
    add(out, "", "", "slideSize", "slide size must be 16:9 (13.333 x 7.5 in)");
  }
  if (static_cast<std::int64_t>(slides.size()) > profile.MaxSlides) {
    add(out, "", "", "slides", fmt::format("{} slides, the profile allows {}", slides.size(), profile.MaxSlides));
  }
  // An adapter that lets slide text go through the document paragraph check. Just the list levels
  // and fonts come from the deck profile; the paragraph limit is not read there, and the empty
  // style list makes any named style on a slide a violation.
  DocumentProfile textProfile{50000, profile.MaxListLevels, profile.Fonts, {}};
  for (std::size_t s = 0; s < slides.size(); ++s) {
    const Slide& slide = slides[s];
    // Slides count from 1, as in the plain text, but elements count from 0, so the first element
    // of the first slide is slide[1].el[0].
    std::string loc = "slide[" + std::to_string(s + 1) + "]";
    if (!profile.LayoutAllowed(slide.layout)) {
      add(out, loc, "", "layout", fmt::format("layout {} is outside VIP-1", Quote(slide.layout)));
    }
    for (std::size_t e = 0; e < slide.elements.size(); ++e) {
      const SlideElement& el = slide.elements[e];
      std::string eloc = loc + ".el[" + std::to_string(e) + "]";
      if (el.kind == "image" && el.image) {
        checkImage(out, eloc, *el.image);
      } else if (el.kind == "shape") {
        if (!profile.ShapeAllowed(el.shapeType)) {
          add(out, "", eloc, "shape", fmt::format("shape {} is outside VIP-1", Quote(el.shapeType)));
        }
      } else if (el.kind == "opaque") {
        add(out, "", eloc, "opaque", el.opaqueReason.empty() ? "opaque slide element" : el.opaqueReason);
      } else if (el.kind == "textBox") {
        for (const auto& p : el.paragraphs) checkParagraph(out, eloc, p, textProfile);
      }
    }
  }
  for (const auto& token : outside) add(out, "", "", "outside", token);
  return out;
}

std::vector<Violation> Workbook::Validate(const SpreadsheetProfile& profile) const {
  std::vector<Violation> out;
  if (static_cast<std::int64_t>(sheets.size()) > profile.MaxSheets) {
    add(out, "", "", "sheets", fmt::format("{} sheets, the profile allows {}", sheets.size(), profile.MaxSheets));
  }
  // Holds the lower-cased names seen so far across the workbook, so "Data" and "data" clash. The
  // later sheet is the one reported.
  std::set<std::string> seen;
  std::int64_t cells = 0;
  for (const Sheet& sheet : sheets) {
    auto max = static_cast<std::size_t>(profile.MaxSheetNameLen);
    // The limit applies to characters and to UTF-16 units alike. With a limit of 31, a name of
    // sixteen emoji has 16 characters but 32 units and is refused.
    if (sheet.name.empty() || base::RuneCount(sheet.name) > max || utf16Length(sheet.name) > max) {
      add(out, sheet.name, "", "sheetName", fmt::format("name must be 1 to {} characters", profile.MaxSheetNameLen));
    }
    if (sheet.name.find_first_of("[]:*?/\\") != std::string::npos) {
      add(out, sheet.name, "", "sheetName", "name must not contain [ ] : * ? / \\");
    }
    auto lower = base::ToLower(sheet.name);
    if (!seen.insert(lower).second) add(out, sheet.name, "", "sheetName", "duplicate sheet name");
    for (const Cell& cell : sheet.cells) {
      // Counts the cells listed on all sheets together, since the limit is for the workbook and
      // not for one sheet.
      ++cells;
      if (!cell.formula.empty()) {
        // Each function comes back once per formula, so a cell that calls a refused function twice
        // yields one violation for it.
        for (const auto& fn : FormulaFunctions(cell.formula)) {
          if (!profile.FunctionAllowed(fn)) {
            add(out, sheet.name, cell.ref, "formula",
                fn + " is not in the profile's function list and may differ in Numbers or Sheets");
          }
        }
      }
      // An empty format or font means that the cell sets none, so there is nothing to compare with
      // the profile.
      if (!cell.numberFormat.empty() && !profile.NumberFormatAllowed(cell.numberFormat)) {
        add(out, sheet.name, cell.ref, "numberFormat", "format code " + cell.numberFormat + " is outside the profile");
      }
      if (!cell.style.fontFamily.empty() && !profile.FontAllowed(cell.style.fontFamily)) {
        add(out, sheet.name, cell.ref, "font", cell.style.fontFamily + " is not in the shared font set");
      }
    }
  }
  if (cells > profile.MaxCells) {
    add(out, "", "", "cells", fmt::format("{} populated cells, the profile allows {}", cells, profile.MaxCells));
  }
  // Each entry recorded in outside becomes a violation of its own with no location, as for
  // documents and decks.
  for (const auto& token : outside) add(out, "", "", "outside", token);
  return out;
}

}  // namespace zz::interchange::model
