/*
 * Turns edits of paragraph runs and table cells into one batch of Docs requests that leaves the
 * rest of the body alone. UpdateDocSegments reads the live document, insists on the revision the
 * edits were made against, resolves image sentinels, and hands the edits to planSegmentBatch. The
 * planner checks them against a sorted list of body elements, moves their locally numbered
 * requests to real positions, and orders the result from the end of the body to its start so that
 * earlier indexes stay valid. A refusal anywhere in planning stops the save before a batch is
 * sent, and the batch itself is guarded by the same revision.
 */
#include "internal/googledocs/segments.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "base/text.h"
#include "base/url_escape.h"
#include "internal/googledocs/replace.h"
#include "internal/googledocs/service.h"

namespace zz::googledocs {

namespace {

// A field named in the mask but absent from the style sent with it goes back to its default. The
// reset sends namedStyleType alone, so alignment, indents, borders and shading are cleared.
constexpr const char* kParagraphResetFields =
    "namedStyleType,alignment,lineSpacing,indentStart,indentFirstLine,borderLeft,borderBottom,shading";

Json range(std::int64_t start, std::int64_t end) { return {{"startIndex", start}, {"endIndex", end}}; }

// The text of a JSON value as sent ("%v").
std::string valueText(const Json* v) {
  if (!v || v->is_null()) return "<nil>";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number_float()) {
    double d = v->get<double>();
    // A whole number that arrived as a float prints without its fraction, 5.0 as "5", to match how
    // an index reads in a message.
    if (std::floor(d) == d && std::abs(d) < 1e15) return std::to_string(static_cast<long long>(d));
  }
  return v->dump();
}

// An index that is an integer, or a number without a fractional part.
std::optional<std::int64_t> integerOf(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) {
    double d = v->get<double>();
    // The bound lies below 2^53, up to which a double holds whole numbers exactly, so the cast
    // loses nothing. Infinity and NaN are ruled out first because casting them is undefined.
    if (std::isfinite(d) && std::floor(d) == d && std::abs(d) < 9e15) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// The pointer refers into obj and is good while obj lives unchanged. It is null when the key is
// missing.
const Json* member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Moves copy[name] by offset after checking it against the local range.
Result<> shiftNested(const std::string& kind, const Json& body, Json& copy, const char* name, std::int64_t offset,
                     std::int64_t count) {
  const Json* m = member(body, name);
  // A missing place is a success, which lets the caller try "location" and "range" on any request
  // kind.
  if (!m || !m->is_object()) return {};
  // Local positions start at 1, and count is the number of units inserted so far. After "ab\n" the
  // count is 3, so 1 to 4 are valid, 4 being the place just after the text.
  auto inRange = [&](std::int64_t i) { return i >= 1 && i <= count + 1; };
  if (std::string_view(name) == "location") {
    const Json* index = member(*m, "index");
    auto i = integerOf(index);
    if (!i || !inRange(*i)) {
      return segmentRefusal(fmt::format("{} at index {} is outside the edited paragraphs", kind, valueText(index)));
    }
    // The offset is the segment start less one, so local 1 lands on the start itself. For a
    // segment at 20, local 3 becomes 22.
    copy[name]["index"] = offset + *i;
    return {};
  }
  const Json* startV = member(*m, "startIndex");
  const Json* endV = member(*m, "endIndex");
  auto s = integerOf(startV), e = integerOf(endV);
  // The presence checks come first because the comparisons read the values. An empty range, with
  // start equal to end, is accepted.
  if (!s || !e || *e < *s || !inRange(*s) || !inRange(*e)) {
    return segmentRefusal(
        fmt::format("{} range {}-{} is outside the edited paragraphs", kind, valueText(startV), valueText(endV)));
  }
  copy[name]["startIndex"] = offset + *s;
  copy[name]["endIndex"] = offset + *e;
  return {};
}

// A request must address the edited paragraphs of the edited tab: the
// member the plan shifts is present, and nothing points at another segment
// (a header, footer or footnote), another tab or the end of the body.
bool addressesTheEdit(const std::string& kind, const Json& body, const std::string& tabId) {
  // These two kinds insert at a point and need a location. The other kinds let through by the
  // caller need a range.
  const bool byLocation = kind == "insertText" || kind == "insertInlineImage";
  const Json* place = member(body, byLocation ? "location" : "range");
  if (!place || !place->is_object()) return false;
  if (member(body, "endOfSegmentLocation")) return false;
  // Both places are checked, even the one this kind does not need, because both are shifted later
  // when present.
  for (const char* name : {"location", "range"}) {
    const Json* m = member(body, name);
    if (!m || !m->is_object()) continue;
    // A segment ID that is absent or an empty string stands for the body. A value of another type
    // is refused too.
    if (const Json* seg = member(*m, "segmentId"); seg && !(seg->is_string() && seg->get<std::string>().empty())) {
      return false;
    }
    // A missing tab ID is accepted, since scopeRequestsToTab adds it to the finished batch. One
    // that is present must already name the edited tab.
    if (const Json* tab = member(*m, "tabId"); tab && !(tab->is_string() && tab->get<std::string>() == tabId)) {
      return false;
    }
  }
  return true;
}

// The elements meeting [S, E) in a body sorted by start (and so by end).
std::pair<std::size_t, std::size_t> meeting(const std::vector<bodyElement>& els, std::int64_t S, std::int64_t E) {
  // Finds the first element ending after S, then the first from there that starts at E or later.
  // With elements 1-5, 5-11 and 11-16, the range 5 to 11 gives positions 1 and 2, which is the
  // middle element alone; neighbours that merely touch are left out.
  auto first =
      std::upper_bound(els.begin(), els.end(), S, [](std::int64_t s, const bodyElement& e) { return s < e.end; });
  auto last = std::lower_bound(first, els.end(), E, [](const bodyElement& e, std::int64_t v) { return e.start < v; });
  return {static_cast<std::size_t>(first - els.begin()), static_cast<std::size_t>(last - els.begin())};
}

// Needs the list sorted by start. An index inside an element gives null, which is how a segment
// that cuts a paragraph is noticed.
const bodyElement* startingAt(const std::vector<bodyElement>& els, std::int64_t at) {
  auto it =
      std::lower_bound(els.begin(), els.end(), at, [](const bodyElement& e, std::int64_t v) { return e.start < v; });
  return it != els.end() && it->start == at ? &*it : nullptr;
}

// The search runs over the ends, which rise along with the starts because body elements do not
// overlap.
const bodyElement* endingAt(const std::vector<bodyElement>& els, std::int64_t at) {
  auto it =
      std::lower_bound(els.begin(), els.end(), at, [](const bodyElement& e, std::int64_t v) { return e.end < v; });
  return it != els.end() && it->end == at ? &*it : nullptr;
}

}  // namespace

// Refusals made here share errLockedContentEdit and differ in their reason, so a caller can
// recognise the group without reading the text.
Error segmentRefusal(const std::string& reason) { return Error::Because(errLockedContentEdit, reason); }

// The target is reset first, so a reused object keeps nothing from an earlier parse. Missing
// numbers read as 0, while a number member of the wrong type, null included, makes the JSON
// library throw.
void from_json(const Json& j, CellEdit& v) {
  v = CellEdit{};
  if (!j.is_object()) return;
  v.TableStart = j.value("tableStart", std::int64_t{0});
  v.Row = j.value("row", 0);
  v.Column = j.value("column", 0);
  if (auto it = j.find("content"); it != j.end() && !it->is_null()) v.Content = it->get<TableCellContent>();
}

void from_json(const Json& j, SegmentEdit& v) {
  v = SegmentEdit{};
  if (!j.is_object()) return;
  v.Start = j.value("start", std::int64_t{0});
  v.End = j.value("end", std::int64_t{0});
  // Reading the value as an array type makes anything but an array throw, so the loops over the
  // requests can count on a list.
  if (auto it = j.find("requests"); it != j.end() && !it->is_null()) v.Requests = Json(it->get<Json::array_t>());
  // The presence of a cell is what marks an edit as a cell edit. A null counts as absent and
  // leaves it a segment edit.
  if (auto it = j.find("cell"); it != j.end() && !it->is_null()) v.Cell = it->get<CellEdit>();
}

// Reduces the body to the positions and flags that planning needs, one entry per top-level
// element, sorted by start for the binary searches.
std::vector<bodyElement> bodyElements(const rawDocument& body) {
  std::vector<bodyElement> out;
  out.reserve(body.body.size());
  for (const auto& el : body.body) {
    bodyElement b;
    b.start = el.startIndex;
    b.end = el.endIndex;
    b.notParagraph = !el.paragraph;
    // Tables and contents blocks are locked as a whole. A paragraph is locked when
    // paragraphLockedKind finds a kind for it.
    if (el.table || el.tableOfContents) b.isProtected = true;
    if (el.paragraph) {
      b.isProtected = !paragraphLockedKind(body, *el.paragraph).empty();
      b.bulleted = el.paragraph->bullet.has_value();
    }
    out.push_back(b);
  }
  auto byStart = [](const bodyElement& a, const bodyElement& b) { return a.start < b.start; };
  // The check spares the sort when the elements are already in order.
  if (!std::is_sorted(out.begin(), out.end(), byStart)) std::stable_sort(out.begin(), out.end(), byStart);
  return out;
}

// Accepts a range that runs from the start of one element to the end of one and meets nothing
// locked. With paragraphs 1-5 and 5-9, the ranges 5-9 and 5-5 pass, 3-9 is refused for cutting a
// paragraph, and 9-9 because no element starts at 9.
Result<> validateSegmentRange(const std::vector<bodyElement>& els, std::int64_t S, std::int64_t E) {
  if (els.empty()) return segmentRefusal("the document body is empty");
  if (S <= 0 || E < S || E > els.back().end) {
    return segmentRefusal(fmt::format("segment {}-{} is outside the document body", S, E));
  }
  // An empty segment replaces nothing, so it cannot overlap locked content and may sit right
  // beside it.
  if (S < E) {
    auto [first, last] = meeting(els, S, E);
    for (std::size_t i = first; i < last; ++i) {
      if (els[i].isProtected) {
        return segmentRefusal(fmt::format("segment {}-{} overlaps a locked block, table or contents block", S, E));
      }
    }
  }
  const bool atStart = startingAt(els, S) != nullptr;
  // For an insertion, the start of the next element will do as the end. Before the very first
  // element there is none that ends at that point.
  const bool atEnd = endingAt(els, E) != nullptr || (S == E && startingAt(els, E) != nullptr);
  if (!atStart || !atEnd) {
    return segmentRefusal(fmt::format("segment {}-{} does not line up with the document's paragraphs", S, E));
  }
  // Text has to go into an existing paragraph, and at the start of a table or contents block there
  // is none to take it.
  if (S == E) {
    const bodyElement* next = startingAt(els, E);
    if (next && next->notParagraph) {
      return segmentRefusal(fmt::format("text cannot be inserted directly before a table or contents block at {}", E));
    }
  }
  return {};
}

// The requests are numbered as if written into an empty body from index 1. The count of inserted
// units grows along the list, and a position is checked against what was written before it. For a
// segment at 20, "ab\n" at 1 goes to 20, and the next text at 4 goes to 23.
Result<Json> shiftSegmentRequests(std::int64_t S, std::int64_t /*E*/, const Json& requests, const std::string& tabId) {
  std::int64_t count = 0;
  bool endsWithBreak = true;
  Json out = Json::array();
  for (const auto& r : requests) {
    if (!r.is_object() || r.size() != 1) return segmentRefusal("a request must name exactly one kind");
    const std::string kind = r.begin().key();
    const Json& body = r.begin().value();
    if (!segmentRequestKinds.count(kind)) {
      return segmentRefusal(fmt::format("request kind {} is not supported next to locked content", base::Quote(kind)));
    }
    if (!body.is_object()) return segmentRefusal(fmt::format("malformed {} request", kind));
    if (!addressesTheEdit(kind, body, tabId)) {
      return segmentRefusal(fmt::format("request {} addresses content outside the edited paragraphs", kind));
    }
    Json copy = body;
    // Shifting comes before the count is raised, so a request cannot point into the text that it
    // inserts itself.
    TRY(shiftNested(kind, body, copy, "location", S - 1, count));
    TRY(shiftNested(kind, body, copy, "range", S - 1, count));
    if (kind == "insertText") {
      const Json* t = member(body, "text");
      const std::string text = t && t->is_string() ? t->get<std::string>() : std::string();
      // Docs indexes count UTF-16 units, not bytes: an emoji outside the basic plane is four bytes
      // in UTF-8 but counts as 2 here.
      count += static_cast<std::int64_t>(base::UTF16Length(text));
      if (!text.empty()) endsWithBreak = text.back() == '\n';
    } else if (kind == "insertInlineImage") {
      // An inline image takes one index position. It also clears the flag, so text with a break
      // has to follow it.
      count += 1;
      endsWithBreak = false;
    }
    out.push_back({{kind, std::move(copy)}});
  }
  // Without the closing break, the last new paragraph would run into the one after the segment.
  // Requests that insert nothing are exempt, as a pure deletion has no text to close.
  if (count > 0 && !endsWithBreak) return segmentRefusal("edited paragraphs must end with a line break");
  return out;
}

// Drops one line break from the end of the last insertText, for a segment whose old break stays in
// place. "a\nb\n" becomes "a\nb", and a request that held the break alone is left out. The list
// comes back unchanged when there is no such text or it does not end in a break.
Json stripFinalNewline(const Json& requests) {
  std::size_t last = requests.size();
  // The index is tested before it is lowered, so the unsigned counter ends the loop at 0 without
  // wrapping.
  for (std::size_t i = requests.size(); i-- > 0;) {
    if (requests[i].is_object() && requests[i].contains("insertText")) {
      last = i;
      break;
    }
  }
  if (last == requests.size()) return requests;
  const Json* t = member(requests[last]["insertText"], "text");
  if (!t || !t->is_string()) return requests;
  std::string text = t->get<std::string>();
  if (text.empty() || text.back() != '\n') return requests;
  text.pop_back();
  Json out = Json::array();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (i != last) {
      out.push_back(requests[i]);
    } else if (!text.empty()) {
      Json r = requests[i];
      r["insertText"]["text"] = text;
      out.push_back(std::move(r));
    }
  }
  return out;
}

// Plans the replacement of one cell's whole content. The table is found by its exact start among
// the top-level elements, so one nested in a cell is not matched.
Result<plannedEdit> planCellEdit(std::int64_t tableStart, int row, int column, const std::vector<Paragraph>& paragraphs,
                                 const rawDocument& body) {
  const rawTable* table = nullptr;
  for (const auto& el : body.body) {
    if (el.table && el.startIndex == tableStart) {
      table = &*el.table;
      break;
    }
  }
  if (!table) return segmentRefusal(fmt::format("no table starts at index {}", tableStart));
  // The order matters: the row must be known to exist before its cells are counted, and negative
  // numbers are caught before the casts to unsigned.
  if (row < 0 || static_cast<std::size_t>(row) >= table->rows.size() || column < 0 ||
      static_cast<std::size_t>(column) >= table->rows[static_cast<std::size_t>(row)].size()) {
    return segmentRefusal(fmt::format("table cell {},{} does not exist", row, column));
  }
  const rawTableCell& cell = table->rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
  if (std::string kind = cellLockedKind(body, cell.content); !kind.empty()) {
    return segmentRefusal(
        fmt::format("table cell {},{} holds {} content the editor cannot preserve", row, column, kind));
  }
  // The first and last paragraphs are read next, and an empty list has neither.
  if (cell.content.empty()) return segmentRefusal(fmt::format("table cell {},{} has no paragraphs", row, column));
  const std::int64_t C = cell.content.front().startIndex;
  const std::int64_t D = cell.content.back().endIndex;
  bool bulleted = false;
  for (const auto& el : cell.content) {
    if (el.paragraph && el.paragraph->bullet) bulleted = true;
  }
  // A cell holding "x\n" from 8 to 10 gets a deletion of 8 to 9. A cell with the break alone gets
  // none, because the range would be empty.
  plannedEdit out{C, Json::array()};
  // The cell keeps its final line break.
  if (C < D - 1) out.reqs.push_back({{"deleteContentRange", {{"range", range(C, D - 1)}}}});
  // These follow the deletion in the batch, so they write at the start of a cell that is already
  // emptied.
  cellReplaceRequests(C, paragraphs, bulleted, out.reqs);
  return out;
}

Result<Json> planSegmentBatch(const std::vector<SegmentEdit>& edits, const rawDocument& body,
                              const std::string& tabId) {
  const std::vector<bodyElement> els = bodyElements(body);
  if (els.empty()) return segmentRefusal("the document body is empty");

  std::vector<plannedEdit> planned;
  // Pointers into edits, which outlives this call's use of them; sorting them leaves the caller's
  // order alone.
  std::vector<const SegmentEdit*> segments;
  std::set<std::tuple<std::int64_t, int, int>> cells;
  for (const auto& e : edits) {
    if (!e.Cell) {
      segments.push_back(&e);
      continue;
    }
    const CellEdit& c = *e.Cell;
    // Both edits of a cell would be planned from the same old positions, and the second would act
    // on ranges that the first had changed.
    if (!cells.insert({c.TableStart, c.Row, c.Column}).second) {
      return segmentRefusal(fmt::format("table cell {},{} is edited twice", c.Row, c.Column));
    }
    planned.push_back(TRY(planCellEdit(c.TableStart, c.Row, c.Column, c.Content.Paragraphs, body)));
  }
  std::stable_sort(segments.begin(), segments.end(),
                   [](const SegmentEdit* a, const SegmentEdit* b) { return a->Start < b->Start; });
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const SegmentEdit& s = *segments[i];
    TRY(validateSegmentRange(els, s.Start, s.End));
    // After sorting, comparing neighbours is enough. Segments that touch, such as 5-9 and 9-12,
    // are allowed.
    if (i > 0 && s.Start < segments[i - 1]->End) {
      const SegmentEdit& p = *segments[i - 1];
      return segmentRefusal(fmt::format("segments {}-{} and {}-{} overlap", p.Start, p.End, s.Start, s.End));
    }
  }
  for (const SegmentEdit* sp : segments) {
    const std::int64_t S = sp->Start, E = sp->End;
    Json shifted = TRY(shiftSegmentRequests(S, E, sp->Requests, tabId));
    plannedEdit pe{S, Json::array()};
    const bodyElement* next = startingAt(els, E);
    // Docs refuses to delete the body's final break or the one just before a table. In those
    // places the old break is kept and reused. An insertion deletes nothing and does not need
    // this.
    const bool keepBreak = S < E && (E == els.back().end || (next && next->notParagraph));
    if (keepBreak) {
      // A table, contents block or the body's end follows: the segment's
      // last line break stays, and the new text ends on it.
      if (S < E - 1) pe.reqs.push_back({{"deleteContentRange", {{"range", range(S, E - 1)}}}});
      const bodyElement* last = endingAt(els, E);
      // After the deletion the kept break sits at S, so S to S+1 addresses its paragraph. For 5 to
      // 9 before a table, 5 to 8 is deleted and the break moves from 8 to 5. It still has its old
      // bullet and style, which the new text would otherwise take on.
      if (last && last->bulleted) pe.reqs.push_back({{"deleteParagraphBullets", {{"range", range(S, S + 1)}}}});
      pe.reqs.push_back({{"updateParagraphStyle",
                          {{"range", range(S, S + 1)},
                           {"paragraphStyle", {{"namedStyleType", "NORMAL_TEXT"}}},
                           {"fields", kParagraphResetFields}}}});
      // The kept break closes the last new paragraph, and a second one would leave an empty
      // paragraph behind it.
      shifted = stripFinalNewline(shifted);
    } else if (S < E) {
      // An ordinary paragraph follows, so the old break can go as well: the new text brings its
      // own.
      pe.reqs.push_back({{"deleteContentRange", {{"range", range(S, E)}}}});
    }
    for (auto& r : shifted) pe.reqs.push_back(std::move(r));
    planned.push_back(std::move(pe));
  }
  // Later positions are written first. With edits at 5 and 30, the one at 30 runs while its
  // indexes still match the document that was read, and it does not move anything at 5.
  std::stable_sort(planned.begin(), planned.end(),
                   [](const plannedEdit& a, const plannedEdit& b) { return a.pos > b.pos; });
  Json batch = Json::array();
  for (auto& p : planned) {
    // Within one edit the order is kept, since its insertions count on the deletion before them.
    for (auto& r : p.reqs) batch.push_back(std::move(r));
  }
  return batch;
}

// Loads the whole document, or one tab presented in the same shape, so that planning need not know
// which it has. The tab contents have to be asked for in the query.
Result<Service::liveBody> Service::liveBodyForSegments(const Context& ctx, const std::string& fileId,
                                                       const std::string& tabId) {
  std::string path = "/documents/" + base::PathEscape(fileId);
  if (!tabId.empty()) path += "?includeTabsContent=true";
  std::string reply = TRY(requestRaw(ctx, docsBaseURL_, "GET", path, std::nullopt));
  auto raw = decodeDocument(reply);
  if (!raw) return raw.error().Wrap("failed to decode response");
  liveBody out;
  out.revisionId = raw->revisionId;
  if (tabId.empty()) {
    out.body = std::move(*raw);
  } else {
    TabContent tab = findTab(*raw, tabId);
    if (!tab.found) return Errorf("tab {} not found in document", base::Quote(tabId));
    out.body.revisionId = raw->revisionId;
    out.body.body = *tab.body;
    out.body.lists = *tab.lists;
    // A tab without inline objects of its own falls back to the document's list.
    out.body.inlineObjects = tab.inlineObjects->empty() ? raw->inlineObjects : *tab.inlineObjects;
    out.body.namedRanges = *tab.namedRanges;
  }
  // Judged on the chosen body, so content in another tab does not block an edit in this one.
  out.targetedEditOK = parseBodyTargeted(out.body).targetedEditOK;
  return out;
}

// Applies the edits as one guarded batch, or changes nothing. An empty edit list succeeds without
// a read.
Result<> Service::UpdateDocSegments(const Context& ctx, const std::string& fileId, const std::string& tabId,
                                    const std::string& revisionId, const std::vector<SegmentEdit>& edits) {
  if (fileId.empty()) return Error("fileID is required");
  if (revisionId.empty()) return Error("revisionID is required");
  if (edits.empty()) return {};
  liveBody live = TRY(liveBodyForSegments(ctx, fileId, tabId));
  // The indexes in the edits belong to the caller's revision and mean nothing in another one, so a
  // mismatch ends the save before planning.
  if (live.revisionId != revisionId) return Error(errDocumentChanged);
  if (!live.targetedEditOK) return segmentRefusal("this document holds content no locked block can hold");

  // Sentinels of every segment resolved in one read; cell edits carry none.
  Json all = Json::array();
  for (const auto& e : edits) {
    if (e.Cell) continue;
    for (const auto& r : e.Requests) all.push_back(r);
  }
  Json resolvedAll = tabId.empty() ? TRY(resolveImageSentinels(ctx, fileId, all))
                                   : TRY(resolveTabImageSentinels(ctx, fileId, tabId, all));
  std::vector<SegmentEdit> resolved = edits;
  // Hands the resolved requests back in the order they were collected, skipping cell edits in both
  // loops. This relies on one result per request.
  std::size_t at = 0;
  for (auto& e : resolved) {
    if (e.Cell) continue;
    for (auto& r : e.Requests) r = resolvedAll[at++];
  }

  Json batch = TRY(planSegmentBatch(resolved, live.body, tabId));
  // Happens, for example, when an empty segment carries no requests.
  if (batch.empty()) return {};
  // The revision goes along once more, so an edit made between the read above and this write makes
  // the API refuse the batch.
  TRY(batchUpdate(ctx, fileId, scopeRequestsToTab(batch, tabId), revisionId));
  // Reached after a successful batch, when the pictures have been fetched and their public access
  // is no longer needed. A failed batch returns earlier and leaves the access in place.
  revokeUploadedImageAccess(ctx, resolvedAll);
  return {};
}

}  // namespace zz::googledocs
