#pragma once
// The XLSX codec: ReadWorkbook turns a .xlsx into the Workbook model; every
// cell is read as stored (never by walking empty cells), under a cell limit
// per sheet. WriteWorkbook writes a model into an existing file (clearing and
// rewriting each sheet's cells, keeping what the model does not describe) or
// into a new one. Parts are read through the strict decoder and rewritten
// from our own fragments, spliced into the source text of what stays.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/interchange/model/model.h"
#include "internal/interchange/ooxml/package.h"

namespace zz::interchange::ooxml {

inline constexpr double kDefaultColumnWidth = 9.140625;
inline constexpr double kDefaultRowHeight = 15;
inline constexpr std::int64_t kMaxSheetCells = 1000000;  // read limit and clearing limit
inline constexpr std::size_t kMaxCellText = 32767;

Result<model::Workbook> ReadWorkbook(std::string_view data, const Caps& caps);
// existing may be empty for a new file.
Result<std::string> WriteWorkbook(const model::Workbook& wb, std::string_view existing, const Caps& caps);

// One cell change of PatchCells.
struct CellEdit {
  std::string ref;  // a single A1 reference
  model::Value value;
  std::string formula;       // a leading "=" is dropped
  std::string numberFormat;  // empty keeps the cell's own
};

// Changes cells of one sheet in the file itself: only the edited <c>
// elements of that sheet part are rewritten (a cell that is not there yet is
// inserted), a cell keeps its own style unless a number format is given,
// and every other part stays byte for byte. When a value or a formula
// changes, the cached results of every formula of the workbook and its
// calculation chain are dropped and a full recalculation is asked for, so no
// reader shows a stale total. A change that cannot be made in place (a cell
// inside an array formula, the anchor of a shared formula other cells use, a
// sheet whose cells carry no references) is refused with the reason.
Result<std::string> PatchCells(std::string_view data, const std::string& sheet, const std::vector<CellEdit>& edits,
                               const Caps& caps);

// A formula with its relative references moved by (rows, cols); "$" parts,
// text literals, function names and references that would leave the sheet
// stay as they are.
std::string translateFormula(std::string_view formula, std::int64_t rows, std::int64_t cols);

// Text made safe for a cell: characters XML cannot carry become _xHHHH_, and
// text that already looks like such an escape is protected with _x005F_.
std::string escapeCellText(std::string_view text);
std::string unescapeCellText(std::string_view text);

}  // namespace zz::interchange::ooxml
