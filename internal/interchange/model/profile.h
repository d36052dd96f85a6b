#pragma once
// The round-trip profile VIP-1: what a document, workbook or deck may hold to
// travel between office suites unchanged, and the check of a model against it.
// Findings are data, never errors: each caller decides which rules block.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "internal/interchange/model/model.h"

namespace zz::interchange::model {

struct DocumentProfile {
  std::int64_t MaxParagraphs = 0;
  std::int64_t MaxListLevels = 0;
  std::vector<std::string> Fonts;
  std::vector<std::string> AllowedStyles;

  bool FontAllowed(std::string_view font) const;
  bool StyleAllowed(std::string_view style) const;  // true for the empty id
};

struct SpreadsheetProfile {
  std::int64_t MaxSheets = 0;
  std::int64_t MaxSheetNameLen = 0;  // code points; also the limit in UTF-16 units
  std::int64_t MaxCells = 0;
  std::vector<std::string> Fonts;
  std::vector<std::string> Functions;
  std::vector<std::string> NumberFormats;

  bool FontAllowed(std::string_view font) const;
  bool FunctionAllowed(std::string_view name) const;
  // Exact (case-sensitive) list members and currency formats.
  bool NumberFormatAllowed(std::string_view code) const;
};

struct DeckProfile {
  std::int64_t MaxSlides = 0;
  std::int64_t MaxListLevels = 0;
  std::vector<std::string> Fonts;
  std::vector<std::string> AllowedLayouts;
  std::vector<std::string> AllowedShapes;

  bool FontAllowed(std::string_view font) const;
  bool LayoutAllowed(std::string_view layout) const;
  bool ShapeAllowed(std::string_view shape) const;
};

const DocumentProfile& VIP1Document();
const SpreadsheetProfile& VIP1Spreadsheet();
const DeckProfile& VIP1Deck();

// One finding of Validate.
struct Violation {
  std::string sheet;  // sheet name, or the slide location of a layout finding
  std::string ref;    // location inside the model
  std::string rule;
  std::string detail;

  // "loc rule: detail", where loc is sheet, or sheet!ref when ref is set;
  // "rule: detail" when there is no location.
  std::string String() const;
};
void to_json(Json& j, const Violation& v);
void from_json(const Json& j, Violation& v);

// The distinct function names a formula calls, upper-cased, in order of
// first appearance; text literals are skipped.
std::vector<std::string> FormulaFunctions(std::string_view formula);

}  // namespace zz::interchange::model
