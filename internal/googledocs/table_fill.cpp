/*
 * Turns the content meant for table cells into the list of Docs batch requests that writes it.
 * tableFillBatch takes the tables from last to first and tableFillRequests does the same with the
 * cells, so an insertion only moves text that is already done and the indexes read beforehand stay
 * valid. For each cell, cellLayout works out the joined text and the index ranges of runs and
 * paragraphs, and the request builders turn these into an insertion, then styles, then bullets.
 * Nothing is sent from here, and all indexes count UTF-16 units.
 */
#include "internal/googledocs/table_fill.h"

#include <algorithm>

#include "base/text.h"

namespace zz::googledocs {

namespace {

// Docs resets a property that the mask names but the style leaves out. A run without a colour or
// link therefore clears whatever the inserted text inherited from its surroundings.
constexpr const char* kTextStyleFields =
    "bold,italic,underline,strikethrough,baselineOffset,foregroundColor,backgroundColor,weightedFontFamily,fontSize,"
    "link";

// An object built with room for exactly its members: a table fill makes
// tens of thousands of small requests, and each growth of a member list
// would be one more allocation.
inline void put(Json::object_t&) {}
// Takes one key and value per step, so an odd number of arguments does not compile. Members are
// appended without a search for the key, so a call must not name a key twice.
template <class V, class... Rest>
void put(Json::object_t& m, const char* key, V&& value, Rest&&... rest) {
  m.emplace_back(key, Json(std::forward<V>(value)));
  put(m, std::forward<Rest>(rest)...);
}
template <class... A>
Json obj(A&&... members) {
  // The type is given explicitly because a default Json is null and has no member list to refer
  // to.
  Json j(Json::value_t::object);
  auto& m = j.get_ref<Json::object_t&>();
  m.reserve(sizeof...(A) / 2);
  put(m, std::forward<A>(members)...);
  return j;
}

Json range(std::int64_t start, std::int64_t end) { return obj("startIndex", start, "endIndex", end); }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The target is reset first, so a reused object keeps no old paragraphs. Anything but an object,
// or a null list, reads as an empty cell.
void from_json(const Json& j, TableCellContent& v) {
  v = TableCellContent{};
  if (!j.is_object()) return;
  if (auto it = j.find("paragraphs"); it != j.end() && !it->is_null()) {
    v.Paragraphs = it->get<std::vector<Paragraph>>();
  }
}

void from_json(const Json& j, TableFill& v) {
  v = TableFill{};
  if (!j.is_object()) return;
  // A fill without an index is meant for the first table.
  v.TableIndex = j.value("tableIndex", 0);
  if (auto it = j.find("rows"); it != j.end() && !it->is_null()) {
    v.Rows = it->get<std::vector<std::vector<TableCellContent>>>();
  }
}

// S is the index where the cell's text starts. With S = 5 and paragraphs "ab" and "c" the text is
// "ab\nc" and the ranges are 5 to 7 and 8 to 9. Ranges leave out the newline, so an empty
// paragraph has start equal to end.
CellLayout cellLayout(std::int64_t S, const std::vector<Paragraph>& paragraphs) {
  CellLayout out;
  std::int64_t off = 0;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const Paragraph& p = paragraphs[i];
    // Newlines go only between paragraphs, because the cell already has the one that closes its
    // last paragraph.
    if (i > 0) {
      out.text.push_back('\n');
      off += 1;
    }
    const std::int64_t first = off;
    for (const auto& run : p.Runs) {
      std::string clean = sanitizeDocRunText(run.Text);
      if (clean.empty()) continue;
      // Measured after cleaning and in UTF-16 units, as Docs counts: an emoji of four UTF-8 bytes
      // usually moves the offset by 2. Counting bytes would shift each later range.
      const auto len = static_cast<std::int64_t>(base::UTF16Length(clean));
      // The layout keeps a pointer to the caller's run, so the paragraphs must outlive it.
      out.styled.push_back({S + off, S + off + len, &run});
      out.text += clean;
      off += len;
    }
    cellParaRange r;
    r.start = S + first;
    r.end = S + off;
    r.style = p.Style;
    r.listType = p.ListType;
    if (cellAlignments.count(p.Alignment)) r.alignment = p.Alignment;
    out.paragraphs.push_back(std::move(r));
  }
  return out;
}

// "#FF8000" gives the bytes 255, 128 and 0, which become 1.0, about 0.502 and 0. The short form
// "#abc" has the wrong length and yields nothing.
std::optional<Json> hexToOptionalColorMap(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  if (!t.empty() && t.front() == '#') t.remove_prefix(1);
  if (t.size() != 6) return std::nullopt;
  int bytes[3];
  for (int i = 0; i < 3; ++i) {
    int hi = hexDigit(t[2 * i]), lo = hexDigit(t[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = hi * 16 + lo;
  }
  return obj("color",
             obj("rgbColor", obj("red", bytes[0] / 255.0, "green", bytes[1] / 255.0, "blue", bytes[2] / 255.0)));
}

Json textStyleRequest(std::int64_t start, std::int64_t end, const TextRun& run) {
  Json style(Json::value_t::object);
  auto& m = style.get_ref<Json::object_t&>();
  // Ten is the number of properties in kTextStyleFields, the most this style can hold.
  m.reserve(10);
  m.emplace_back("bold", run.Bold);
  m.emplace_back("italic", run.Italic);
  m.emplace_back("underline", run.Underline);
  m.emplace_back("strikethrough", run.Strikethrough);
  if (run.BaselineOffset == "SUPERSCRIPT" || run.BaselineOffset == "SUBSCRIPT") {
    m.emplace_back("baselineOffset", run.BaselineOffset);
  }
  if (!run.ForegroundColor.empty()) {
    // An unreadable colour is left out and not reported. As the mask still names it, the text ends
    // up with no colour of its own.
    if (auto c = hexToOptionalColorMap(run.ForegroundColor)) m.emplace_back("foregroundColor", std::move(*c));
  }
  if (!run.BackgroundColor.empty()) {
    if (auto c = hexToOptionalColorMap(run.BackgroundColor)) m.emplace_back("backgroundColor", std::move(*c));
  }
  if (!run.Link.empty()) m.emplace_back("link", obj("url", run.Link));
  // Code takes precedence over a font the run names itself.
  if (run.Code) {
    m.emplace_back("weightedFontFamily", obj("fontFamily", "Courier New"));
  } else if (!run.FontFamily.empty()) {
    m.emplace_back("weightedFontFamily", obj("fontFamily", run.FontFamily));
  }
  if (run.FontSizePt > 0) m.emplace_back("fontSize", obj("magnitude", run.FontSizePt, "unit", "PT"));
  return obj("updateTextStyle",
             obj("range", range(start, end), "textStyle", std::move(style), "fields", kTextStyleFields));
}

void bulletGroupRequests(const std::vector<cellParaRange>& ranges, Json& out) {
  for (std::size_t i = 0; i < ranges.size();) {
    auto preset = bulletPresets.find(ranges[i].listType);
    if (preset == bulletPresets.end()) {
      ++i;
      continue;
    }
    // Neighbours of the same list type share one request and so form one list. Separate requests
    // could restart the numbering. A paragraph without a known type ends the group.
    std::size_t last = i;
    while (last + 1 < ranges.size() && ranges[last + 1].listType == ranges[i].listType) ++last;
    out.push_back(obj("createParagraphBullets", obj("range", range(ranges[i].start, ranges[last].end), "bulletPreset",
                                                    std::string(preset->second))));
    i = last + 1;
  }
}

namespace {

Json insertAt(std::int64_t S, const std::string& text) {
  return obj("insertText", obj("location", obj("index", S), "text", text));
}

Json paragraphStyleRequest(std::int64_t start, std::int64_t end, Json style, const char* fields) {
  return obj("updateParagraphStyle",
             obj("range", range(start, end), "paragraphStyle", std::move(style), "fields", fields));
}

// The result may refer to the argument, so it must not be kept beyond the life of the string
// passed in.
const std::string& styleOrNormal(const std::string& s) {
  static const std::string kNormal = "NORMAL_TEXT";
  return s.empty() ? kNormal : s;
}

}  // namespace

void cellFillRequests(std::int64_t S, const std::vector<Paragraph>& paragraphs, Json& out) {
  CellLayout l = cellLayout(S, paragraphs);
  if (l.text.empty()) return;
  out.push_back(insertAt(S, l.text));
  for (const auto& r : l.styled) out.push_back(textStyleRequest(r.start, r.end, *r.run));
  for (const auto& p : l.paragraphs) {
    // Docs refuses an empty range, and one such request would fail the whole batch.
    if (p.start >= p.end) continue;
    out.push_back(
        paragraphStyleRequest(p.start, p.end, obj("namedStyleType", styleOrNormal(p.style)), "namedStyleType"));
  }
  for (const auto& p : l.paragraphs) {
    if (p.alignment.empty()) continue;
    // The extra unit takes in the paragraph's newline, so even an empty paragraph has a range that
    // can be aligned.
    out.push_back(paragraphStyleRequest(p.start, p.end + 1, obj("alignment", p.alignment), "alignment"));
  }
  // Bullets come last because Docs removes leading tabs when it creates them, which would shift
  // the ranges used above.
  bulletGroupRequests(l.paragraphs, out);
}

// Unlike cellFillRequests, this writes defaults too, since the cell's paragraph may still carry an
// earlier style. It only inserts, so removing the old text is up to the caller.
void cellReplaceRequests(std::int64_t S, const std::vector<Paragraph>& paragraphs, bool clearBullets, Json& out) {
  CellLayout l = cellLayout(S, paragraphs);
  // With no new content the cell still keeps one paragraph, and this entry makes sure that it is
  // reset to normal text aligned at the start.
  if (l.paragraphs.empty()) l.paragraphs.push_back(cellParaRange{S, S, "", "", ""});
  if (!l.text.empty()) out.push_back(insertAt(S, l.text));
  for (const auto& r : l.styled) out.push_back(textStyleRequest(r.start, r.end, *r.run));
  if (clearBullets) {
    // For "ab\nc" at 5 the range is 5 to 10, closing newline included. This must precede
    // bulletGroupRequests, or it would strip the new bullets.
    const auto L = static_cast<std::int64_t>(base::UTF16Length(l.text));
    out.push_back(obj("deleteParagraphBullets", obj("range", range(S, S + L + 1))));
  }
  for (const auto& p : l.paragraphs) {
    out.push_back(paragraphStyleRequest(p.start, p.end + 1,
                                        obj("namedStyleType", styleOrNormal(p.style), "alignment",
                                            p.alignment.empty() ? std::string("START") : p.alignment),
                                        "namedStyleType,alignment"));
  }
  bulletGroupRequests(l.paragraphs, out);
}

void tableFillRequests(const rawTable& table, const std::vector<std::vector<TableCellContent>>& rows, Json& out) {
  // Counts down without an unsigned index passing below zero. Rows and cells present on only one
  // side are skipped, not reported.
  for (std::size_t r = table.rows.size(); r-- > 0;) {
    if (r >= rows.size()) continue;
    const auto& cells = table.rows[r];
    const auto& fillRow = rows[r];
    for (std::size_t c = cells.size(); c-- > 0;) {
      if (c >= fillRow.size()) continue;
      const rawTableCell& cell = cells[c];
      if (cell.content.empty() || !cell.content.front().paragraph) continue;
      cellFillRequests(cell.content.front().startIndex, fillRow[c].Paragraphs, out);
    }
  }
}

Result<Json> tableFillBatch(const std::vector<const rawTable*>& tables, const std::vector<TableFill>& fills) {
  std::vector<const TableFill*> order;
  order.reserve(fills.size());
  for (const auto& f : fills) order.push_back(&f);
  // Highest table first, for the same reason as the cells. Sorting also puts equal indexes side by
  // side, so a look at the previous fill finds every duplicate.
  std::stable_sort(order.begin(), order.end(),
                   [](const TableFill* a, const TableFill* b) { return a->TableIndex > b->TableIndex; });
  // Room for every request at once: regrowing a list this long frees large
  // blocks, which makes the allocator sweep all its small free ones.
  std::size_t expected = 0;
  // An estimate and not a limit: a cell whose paragraphs each need a style, an alignment and a
  // separate list can take more, and the list then simply grows.
  for (const auto& f : fills) {
    for (const auto& row : f.Rows) {
      for (const auto& cell : row) {
        expected += 2;
        for (const auto& p : cell.Paragraphs) expected += 2 + p.Runs.size();
      }
    }
  }
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(expected);
  const TableFill* previous = nullptr;
  for (const TableFill* f : order) {
    // The sign is tested before the cast, which would turn -1 into a huge index. An error drops
    // the requests built so far, so the caller never gets half a batch.
    if (f->TableIndex < 0 || static_cast<std::size_t>(f->TableIndex) >= tables.size()) {
      return Errorf("table fill {} has no matching table in the document ({} found)", f->TableIndex, tables.size());
    }
    // A second fill would write at indexes the first one already moved.
    if (previous && previous->TableIndex == f->TableIndex) {
      return Errorf("table fill {} is given twice", f->TableIndex);
    }
    previous = f;
    tableFillRequests(*tables[static_cast<std::size_t>(f->TableIndex)], f->Rows, out);
  }
  return out;
}

}  // namespace zz::googledocs
