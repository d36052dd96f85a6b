#pragma once
// Requests that write block-model paragraphs into table cells. Docs creates a
// table with empty cells whose indexes are known only once it exists, so the
// contents of new tables go in a later batch (tableFillBatch), and a targeted
// edit rewrites one existing cell (cellReplaceRequests). Tables, rows and
// cells are written from the last to the first, so that every index computed
// from the table as read stays valid while the batch applies. Pure functions:
// nothing is sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/googledocs/model.h"

namespace zz::googledocs {

// The new content of one table cell.
struct TableCellContent {
  std::vector<Paragraph> Paragraphs;
};

// The content of one table the requests insert: TableIndex 0 is the first
// new table in document order; Rows hold the cells in column order.
struct TableFill {
  int TableIndex = 0;
  std::vector<std::vector<TableCellContent>> Rows;
};

void from_json(const Json& j, TableCellContent& v);
void from_json(const Json& j, TableFill& v);

// A run's part of the cell text (document indexes).
struct cellStyledRange {
  std::int64_t start = 0, end = 0;
  const TextRun* run = nullptr;  // points into the paragraphs laid out
};

// One paragraph's text in the cell, its line break excluded.
struct cellParaRange {
  std::int64_t start = 0, end = 0;
  std::string style, listType;
  std::string alignment;  // only one of cellAlignments, else empty
};

struct CellLayout {
  std::string text;  // the paragraphs joined by one line feed
  std::vector<cellStyledRange> styled;
  std::vector<cellParaRange> paragraphs;
};

// The cell text laid out from index S; offsets count UTF-16 code units.
CellLayout cellLayout(std::int64_t S, const std::vector<Paragraph>& paragraphs);

// Requests that write the paragraphs into an empty cell whose one paragraph
// starts at S; none for empty content. Appended to out.
void cellFillRequests(std::int64_t S, const std::vector<Paragraph>& paragraphs, Json& out);
// Requests that write the paragraphs into a cell emptied down to its final
// line break at S. Unlike a fill it always sets named style and alignment,
// and with clearBullets first removes the old bullets.
void cellReplaceRequests(std::int64_t S, const std::vector<Paragraph>& paragraphs, bool clearBullets, Json& out);

// One updateTextStyle over [start, end) that sets the run's style and clears
// what the run lacks.
Json textStyleRequest(std::int64_t start, std::int64_t end, const TextRun& run);
// {"color": {"rgbColor": ...}} of "#rrggbb" or "rrggbb" (either case, blanks
// around allowed); none for anything else.
std::optional<Json> hexToOptionalColorMap(std::string_view text);
// One createParagraphBullets per run of paragraphs with the same list type.
void bulletGroupRequests(const std::vector<cellParaRange>& ranges, Json& out);

// The fill of one table, later cells first.
void tableFillRequests(const rawTable& table, const std::vector<std::vector<TableCellContent>>& rows, Json& out);
// The fills of the inserted tables (in document order), later tables first.
// A fill naming no inserted table, or a table given twice, fails the whole
// batch.
Result<Json> tableFillBatch(const std::vector<const rawTable*>& tables, const std::vector<TableFill>& fills);

}  // namespace zz::googledocs
