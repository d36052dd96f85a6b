#pragma once
// Targeted edits of a Doc that holds content the editor shows as locked
// blocks (footnotes, equations, tables of contents, ...). Each edit replaces
// a run of whole top-level paragraphs (a segment), inserts paragraphs at a
// paragraph boundary, or rewrites one table cell. The edits are checked
// against the live body, anything that would touch locked content is
// refused, and the rest becomes one batch, later positions first, guarded by
// the revision the editor loaded. UpdateDocSegments is in service.h.
//
// A segment's requests use local indexes: 1 is the segment's start. A local
// index is valid from 1 to 1 plus what the requests before it inserted, so
// content goes in front to back and styling follows what it styles.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/googledocs/model.h"
#include "internal/googledocs/table_fill.h"

namespace zz::googledocs {

inline constexpr Sentinel errLockedContentEdit{
    "google docs: this edit cannot be saved safely around the locked content in this document"};

// The new content of one cell of a top-level table.
struct CellEdit {
  std::int64_t TableStart = 0;
  int Row = 0, Column = 0;
  TableCellContent Content;
};

// One targeted edit: [Start, End) of the body (End == Start inserts), the
// requests that build the new content, or, with Cell, one cell rewritten.
struct SegmentEdit {
  std::int64_t Start = 0, End = 0;
  Json Requests = Json::array();
  std::optional<CellEdit> Cell;
};

void from_json(const Json& j, CellEdit& v);
void from_json(const Json& j, SegmentEdit& v);

// One top-level element of the live body, as planning needs it.
struct bodyElement {
  std::int64_t start = 0, end = 0;
  bool isProtected = false;  // a table, a table of contents, a locked paragraph
  bool notParagraph = false;
  bool bulleted = false;
};

// The planning body's top-level elements, sorted by start.
std::vector<bodyElement> bodyElements(const rawDocument& body);
// Whether [S, E) can be rewritten: whole paragraphs, nothing locked.
Result<> validateSegmentRange(const std::vector<bodyElement>& elements, std::int64_t S, std::int64_t E);
// The requests moved from local to document indexes, after checking each
// kind and index. tabId is the edit's tab (empty for the body).
Result<Json> shiftSegmentRequests(std::int64_t S, std::int64_t E, const Json& requests, const std::string& tabId);
// The requests with the last insertText's final line feed removed.
Json stripFinalNewline(const Json& requests);
// The requests of one cell rewrite, anchored at the cell's first index.
struct plannedEdit {
  std::int64_t pos = 0;
  Json reqs = Json::array();
};
Result<plannedEdit> planCellEdit(std::int64_t tableStart, int row, int column, const std::vector<Paragraph>& paragraphs,
                                 const rawDocument& body);
// The whole batch, or the first refusal: the cells in input order, then
// the segments' ranges by start, then their requests.
Result<Json> planSegmentBatch(const std::vector<SegmentEdit>& edits, const rawDocument& body,
                              const std::string& tabId = "");

// errLockedContentEdit with its reason.
Error segmentRefusal(const std::string& reason);

}  // namespace zz::googledocs
