// The fake's model of a Doc's content: batch updates applied to the stored
// resource with Docs' index arithmetic, field masks on reads, and the
// plain-text export.
//
// Indexes count UTF-16 code units. A paragraph is the sum of its elements: a
// text character is 1 (2 above U+FFFF), an inline object 1, any other element
// what its seed gave it (else 1). A table takes one unit for its start, one
// per row, one per cell and one for its end, so the first cell of a table at
// T holds its paragraph at T + 3. Inserting a table at i first inserts a line
// break at i, so the table starts at i + 1. Text can only be inserted inside a
// paragraph; a deletion must take whole tables (or stay inside one cell) and
// never the last line break of the body or of a cell.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "base/text.h"
#include "tests/fake_google/fake_impl.h"

namespace zz::fake_google {

namespace {

// The smallest thing an edit can move or delete. Empty text marks an element that is not text,
// such as an inline object, and code throughout tests for that. Each unit carries its own copy of
// the run's style, so a style change can hit part of a run without splitting it first.
struct Unit {
  std::string text;  // one code point; empty for a non-text element
  int len = 1;
  Json style = Json::object();  // the textStyle of a text unit
  Json extra = Json::object();  // text: the run's other members; element: the element without indexes
  bool isBreak() const { return text == "\n"; }
};

// Text and other elements sit in one flat sequence, so insertion and deletion work on positions in
// a single vector. The line break that ends a paragraph is an ordinary last unit.
struct Para {
  std::vector<Unit> units;
  Json props = Json::object();  // the paragraph record without its elements
};

// Cells hold elements and elements hold rows of cells, so the vector is named while Elem is still
// incomplete. std::vector allows that as long as the type is complete before its members are used.
struct Elem;
using Container = std::vector<Elem>;

// start is the index of the cell's own unit, so its content begins at start + 1; end is where that
// content ends. The positions are filled in by layout, not read from the seed.
struct Cell {
  Container content;
  Json props = Json::object();
  int start = 0, end = 0;
};

struct Row {
  std::vector<Cell> cells;
  Json props = Json::object();
  int start = 0, end = 0;
};

// kind says which members count: para for a paragraph, rows and props for a table, props and
// otherLen for the rest. start and end are right only after layout has run, and every change to
// the tree makes them stale.
struct Elem {
  enum Kind { kPara, kTable, kOther } kind = kPara;
  Para para;
  std::vector<Row> rows;
  Json props = Json::object();  // a table without its rows; any other element without indexes
  int otherLen = 1;
  int start = 0, end = 0;
};

// Thrown from any depth of a batch and turned into the refusal text in applyDocsBatch, its one
// catcher.
struct Failure {
  std::string message;
};

[[noreturn]] void fail(std::string message) { throw Failure{std::move(message)}; }

// The span an element had in the seed. Docs leaves out a startIndex of 0, so an endIndex alone is
// the length: a section break with just endIndex 1 is 1 long, and an element from 5 to 8 is 3
// long. A span that is zero or negative counts as absent and gives the fallback.
int lengthOf(const Json& el, int fallback) {
  if (el.contains("startIndex") && el.contains("endIndex") && el["startIndex"].is_number_integer() &&
      el["endIndex"].is_number_integer()) {
    int n = el["endIndex"].get<int>() - el["startIndex"].get<int>();
    if (n > 0) return n;
  }
  if (!el.contains("startIndex") && el.contains("endIndex") && el["endIndex"].is_number_integer()) {
    int n = el["endIndex"].get<int>();
    if (n > 0) return n;
  }
  return fallback;
}

// Makes one unit per code point. n is the number of UTF-8 bytes read, while len counts UTF-16
// units: U+1F600 takes four bytes and has len 2. The caller's style and extra are copied into each
// unit.
std::vector<Unit> textUnits(std::string_view text, const Json& style, const Json& extra) {
  std::vector<Unit> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 0;
    std::int32_t r = base::DecodeRune(text, i, n);
    Unit u;
    u.text = std::string(text.substr(i, n));
    u.len = r > 0xFFFF ? 2 : 1;
    u.style = style;
    u.extra = extra;
    out.push_back(std::move(u));
    i += n;
  }
  return out;
}

// Declared ahead because table cells contain content, so parseElem and parseContent call each
// other.
Container parseContent(const Json& arr);

// Turns one stored element into the tree form. Start and end indexes are dropped on the way,
// because layout works them out again from the lengths; members the model does not know stay in
// props or extra and come back on output.
Elem parseElem(const Json& j) {
  Elem e;
  if (j.contains("paragraph") && j["paragraph"].is_object()) {
    const Json& p = j["paragraph"];
    e.kind = Elem::kPara;
    e.para.props = without(p, {"elements"});
    for (const auto& el : p.value("elements", Json::array())) {
      if (el.contains("textRun") && el["textRun"].is_object()) {
        const Json& run = el["textRun"];
        auto units = textUnits(run.value("content", ""), run.value("textStyle", Json::object()),
                               without(run, {"content", "textStyle"}));
        for (auto& u : units) e.para.units.push_back(std::move(u));
      } else {
        Unit u;
        // An element that is not text keeps the length its indexes spanned, the one thing they are
        // needed for here.
        u.len = lengthOf(el, 1);
        u.extra = without(el, {"startIndex", "endIndex"});
        e.para.units.push_back(std::move(u));
      }
    }
  } else if (j.contains("table") && j["table"].is_object()) {
    const Json& t = j["table"];
    e.kind = Elem::kTable;
    // The row and column counts are dropped too, as elemJson counts them afresh from the rows
    // present.
    e.props = without(t, {"tableRows", "rows", "columns"});
    for (const auto& r : t.value("tableRows", Json::array())) {
      Row row;
      row.props = without(r, {"tableCells", "startIndex", "endIndex"});
      for (const auto& c : r.value("tableCells", Json::array())) {
        Cell cell;
        cell.props = without(c, {"content", "startIndex", "endIndex"});
        cell.content = parseContent(c.value("content", Json::array()));
        row.cells.push_back(std::move(cell));
      }
      e.rows.push_back(std::move(row));
    }
  } else {
    e.kind = Elem::kOther;
    e.props = without(j, {"startIndex", "endIndex"});
    e.otherLen = lengthOf(j, 1);
  }
  return e;
}

Container parseContent(const Json& arr) {
  Container c;
  if (!arr.is_array()) return c;
  for (const auto& j : arr) c.push_back(parseElem(j));
  return c;
}

// Gives every element, row and cell its range, starting at the index passed in, and returns the
// index after the last one. A table at 1 with one cell holding only a line break has its row at 2,
// its cell at 3, the paragraph from 4 to 5, and ends at 6. It has to run after each change, before
// any index is looked up again.
int layout(Container& c, int at) {
  for (auto& e : c) {
    e.start = at;
    switch (e.kind) {
      case Elem::kPara:
        for (const auto& u : e.para.units) at += u.len;
        break;
      case Elem::kOther: at += e.otherLen; break;
      case Elem::kTable:
        at += 1;
        for (auto& r : e.rows) {
          r.start = at;
          at += 1;
          for (auto& cell : r.cells) {
            cell.start = at;
            // The cell takes one unit itself, so its content is laid out from the next index on,
            // by the same function.
            at = layout(cell.content, at + 1);
            cell.end = at;
          }
          r.end = at;
        }
        // The unit for the table's end, which follows the last row.
        at += 1;
        break;
    }
    e.end = at;
  }
  return at;
}

// A start of 0 is left out, as Docs does; lengthOf reads that form back.
void putIndexes(Json& j, int start, int end) {
  if (start != 0) j["startIndex"] = start;
  j["endIndex"] = end;
}

Json contentJson(const Container& c);

// Builds the elements from the units and computes their indexes as it goes, from e.start. The
// paragraph must therefore have been laid out.
Json paraJson(const Elem& e) {
  Json elements = Json::array();
  int at = e.start;
  const auto& units = e.para.units;
  for (std::size_t i = 0; i < units.size();) {
    const Unit& u = units[i];
    Json el = Json::object();
    if (u.text.empty()) {
      putIndexes(el, at, at + u.len);
      for (auto it = u.extra.begin(); it != u.extra.end(); ++it) el[it.key()] = *it;
      at += u.len;
      ++i;
    } else {
      std::string content;
      int start = at;
      std::size_t k = i;
      // Neighbouring characters with equal style and equal other members become one textRun. A run
      // in which a middle word was made bold comes out as three, and if the style is later made
      // equal again they merge back into one.
      while (k < units.size() && !units[k].text.empty() && units[k].style == u.style && units[k].extra == u.extra) {
        content += units[k].text;
        at += units[k].len;
        ++k;
      }
      Json run = {{"content", content}, {"textStyle", u.style}};
      for (auto it = u.extra.begin(); it != u.extra.end(); ++it) run[it.key()] = *it;
      putIndexes(el, start, at);
      el["textRun"] = run;
      i = k;
    }
    elements.push_back(std::move(el));
  }
  Json p = {{"elements", elements}};
  for (auto it = e.para.props.begin(); it != e.para.props.end(); ++it) p[it.key()] = *it;
  return p;
}

Json elemJson(const Elem& e) {
  Json j = Json::object();
  putIndexes(j, e.start, e.end);
  switch (e.kind) {
    case Elem::kPara: j["paragraph"] = paraJson(e); break;
    case Elem::kOther:
      for (auto it = e.props.begin(); it != e.props.end(); ++it) j[it.key()] = *it;
      break;
    case Elem::kTable: {
      // The column count is that of the widest row, so rows of uneven length are still covered.
      std::size_t columns = 0;
      Json rows = Json::array();
      for (const auto& r : e.rows) {
        columns = std::max(columns, r.cells.size());
        Json cells = Json::array();
        for (const auto& c : r.cells) {
          Json cj = Json::object();
          putIndexes(cj, c.start, c.end);
          cj["content"] = contentJson(c.content);
          for (auto it = c.props.begin(); it != c.props.end(); ++it) cj[it.key()] = *it;
          cells.push_back(std::move(cj));
        }
        Json rj = Json::object();
        putIndexes(rj, r.start, r.end);
        rj["tableCells"] = cells;
        for (auto it = r.props.begin(); it != r.props.end(); ++it) rj[it.key()] = *it;
        rows.push_back(std::move(rj));
      }
      Json t = {{"rows", e.rows.size()}, {"columns", columns}, {"tableRows", rows}};
      for (auto it = e.props.begin(); it != e.props.end(); ++it) t[it.key()] = *it;
      j["table"] = t;
      break;
    }
  }
  return j;
}

Json contentJson(const Container& c) {
  Json out = Json::array();
  for (const auto& e : c) out.push_back(elemJson(e));
  return out;
}

// ---- Positions ----

struct ParaAt {
  // The innermost container that holds the paragraph, which is a cell's content for an index
  // inside a table, and the paragraph's position in it. idx goes stale once elements are added or
  // removed before it.
  Container* c;
  std::size_t idx;
};

// The paragraph holding index i (start <= i < end), through table cells.
std::optional<ParaAt> paraAt(Container& c, int i) {
  // Elements lie in index order, so the search can stop at the first one that starts after i. An
  // index on a section break, or on a unit that belongs to a table's own structure, has no
  // paragraph and gives nullopt.
  for (std::size_t idx = 0; idx < c.size(); ++idx) {
    Elem& e = c[idx];
    if (i < e.start) break;
    if (i >= e.end) continue;
    if (e.kind == Elem::kPara) return ParaAt{&c, idx};
    if (e.kind == Elem::kTable) {
      for (auto& r : e.rows) {
        for (auto& cell : r.cells) {
          // Both ends are strict: cell.start is the cell's own unit and cell.end is already
          // outside. In the table at 1 with one empty cell, 4 is the only index that gets through.
          if (cell.start < i && i < cell.end) return paraAt(cell.content, i);
        }
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The unit offset of index i in a paragraph.
std::size_t unitOffset(const Elem& e, int i) {
  // Adds up lengths until i is reached. If the sum steps over i, the index lies in the middle of a
  // unit: with a two-unit character at 5, asking for 6 takes the sum from 5 to 7, and the request
  // fails.
  int at = e.start;
  std::size_t k = 0;
  for (; k < e.para.units.size() && at < i; ++k) at += e.para.units[k].len;
  if (at != i) fail("The index " + std::to_string(i) + " is inside a character of two code units.");
  return k;
}

// Splits a paragraph after every line break but its last.
std::vector<Elem> splitAtBreaks(Elem&& e) {
  // Restores the rule that a line break ends its paragraph after text has been put in: "a\nb\n"
  // becomes "a\n" and "b\n". Each part gets a copy of the original props, so new paragraphs take
  // over its style and its bullet.
  std::vector<Elem> out;
  Elem cur;
  cur.kind = Elem::kPara;
  cur.para.props = e.para.props;
  for (auto& u : e.para.units) {
    bool br = u.isBreak();
    cur.para.units.push_back(std::move(u));
    if (br) {
      out.push_back(std::move(cur));
      cur = Elem{};
      cur.kind = Elem::kPara;
      cur.para.props = e.para.props;
    }
  }
  // Units after the last break are kept as a paragraph of their own, so no text is lost if a
  // paragraph has no final break.
  if (!cur.para.units.empty()) out.push_back(std::move(cur));
  return out;
}

// Inserts units at index i; returns the container and position of the first
// paragraph the insertion produced.
ParaAt insertUnits(Container& body, int i, std::vector<Unit> units, bool inheritStyle) {
  // Puts the units into the paragraph that holds i, splits it at its line breaks and sets the
  // parts in its place. All positions in the tree are stale afterwards, so the caller has to lay
  // it out again before the next lookup.
  auto at = paraAt(body, i);
  if (!at) fail("The insertion index " + std::to_string(i) + " must be inside the bounds of an existing paragraph.");
  Elem& e = (*at->c)[at->idx];
  std::size_t k = unitOffset(e, i);
  if (inheritStyle) {
    // New text takes the style of the character before it in the paragraph, or of the one after it
    // if there is none or it is not text. The style is copied before the insert below, since
    // growing the vector can invalidate the pointer.
    const Unit* from = nullptr;
    if (k > 0 && !e.para.units[k - 1].text.empty()) from = &e.para.units[k - 1];
    if (!from && k < e.para.units.size() && !e.para.units[k].text.empty()) from = &e.para.units[k];
    for (auto& u : units) {
      if (!u.text.empty()) u.style = from ? from->style : Json::object();
    }
  }
  e.para.units.insert(e.para.units.begin() + static_cast<std::ptrdiff_t>(k), std::make_move_iterator(units.begin()),
                      std::make_move_iterator(units.end()));
  // The old element is emptied here, then erased and replaced by its parts at the same position.
  // That is why at->idx afterwards names the first part, which insertTable relies on.
  std::vector<Elem> parts = splitAtBreaks(std::move(e));
  Container& c = *at->c;
  c.erase(c.begin() + static_cast<std::ptrdiff_t>(at->idx));
  c.insert(c.begin() + static_cast<std::ptrdiff_t>(at->idx), std::make_move_iterator(parts.begin()),
           std::make_move_iterator(parts.end()));
  return *at;
}

// Removes [s, e) from a container: whole tables, or within one cell.
void deleteRange(Container& c, int s, int e) {
  // Two early refusals: a range reaching past the container, and one that takes in the final line
  // break of a closing paragraph. Because a cell is handled by a recursive call, the same check
  // protects the last line break of each cell.
  if (c.empty() || e > c.back().end) fail("The end index must be less than the end of the segment.");
  if (e >= c.back().end && c.back().kind == Elem::kPara) {
    fail("Invalid deletion range. Cannot delete the requested range: it holds the segment's last line break.");
  }
  std::vector<std::size_t> hit;
  // Collects the elements the range overlaps; ones that merely touch it at an edge do not count.
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i].start < e && s < c[i].end) hit.push_back(i);
  }
  // When a single table is hit, the range may lie within one of its cells. It must begin after the
  // cell's own unit and end no later than its content; then the cell is edited as a container of
  // its own. A range that fits no cell falls through to the rule for whole tables.
  if (hit.size() == 1 && c[hit[0]].kind == Elem::kTable) {
    for (auto& r : c[hit[0]].rows) {
      for (auto& cell : r.cells) {
        if (cell.start < s && e <= cell.end) return deleteRange(cell.content, s, e);
      }
    }
  }
  // Every element that is not a paragraph must be covered completely, and a section break may not
  // go even then. Checking this first lets the loop below drop such elements without looking
  // again.
  for (std::size_t i : hit) {
    const Elem& el = c[i];
    if (el.kind == Elem::kPara) continue;
    if (s > el.start || el.end > e) fail("Invalid deletion range. Cannot delete part of a table or contents block.");
    if (el.props.contains("sectionBreak")) fail("Invalid deletion range. Cannot delete a section break.");
  }
  // Rebuilds the container. A paragraph that loses its line break leaves its remaining units in
  // carry, and they go to the front of the next paragraph kept. With "ab\n" at 1 to 4 and "cd\n"
  // at 4 to 7, deleting 2 to 5 leaves "a" in carry and then "ad\n", which has the props of the
  // second paragraph.
  Container out;
  std::vector<Unit> carry;
  bool pending = false;  // a paragraph lost its line break and waits to join the next one
  for (std::size_t i = 0; i < c.size(); ++i) {
    Elem& el = c[i];
    bool overlapped = el.start < e && s < el.end;
    if (!overlapped) {
      // The range ended exactly behind a line break, so the rest joins a paragraph that is itself
      // untouched. A table or other block cannot take up text, and so the deletion is refused.
      if (pending) {
        if (el.kind != Elem::kPara) fail("Invalid deletion range. Cannot delete the line break before a table.");
        el.para.units.insert(el.para.units.begin(), std::make_move_iterator(carry.begin()),
                             std::make_move_iterator(carry.end()));
        carry.clear();
        pending = false;
      }
      out.push_back(std::move(el));
      continue;
    }
    if (el.kind != Elem::kPara) continue;  // a whole table or contents block goes
    // Has to be read before the loop, which moves the units out of the paragraph.
    const bool endsWithBreak = !el.para.units.empty() && el.para.units.back().isBreak();
    std::vector<Unit> kept;
    bool lostBreak = false;
    int at = el.start;
    for (auto& u : el.para.units) {
      bool gone = at >= s && at < e;
      // A unit goes if it starts inside the range, so both edges are checked against two-unit
      // characters: the end may not fall in the middle of a deleted one, nor the start in the
      // middle of a kept one.
      if (gone && at + u.len > e) fail("The end index is inside a character of two code units.");
      if (!gone && at < s && at + u.len > s) fail("The start index is inside a character of two code units.");
      at += u.len;
      if (gone) {
        if (u.isBreak()) lostBreak = true;
        continue;
      }
      kept.push_back(std::move(u));
    }
    // The paragraph no longer ends in a break and cannot stand alone. If nothing of it is left and
    // nothing was carried in, it simply vanishes; otherwise its units wait for the next paragraph.
    if (lostBreak && endsWithBreak) {
      for (auto& u : kept) carry.push_back(std::move(u));
      pending = !carry.empty();
      if (!pending) carry.clear();
      continue;
    }
    // The paragraph keeps its line break, so it stays, with any carried units placed before its
    // own.
    el.para.units.clear();
    for (auto& u : carry) el.para.units.push_back(std::move(u));
    for (auto& u : kept) el.para.units.push_back(std::move(u));
    carry.clear();
    pending = false;
    out.push_back(std::move(el));
  }
  // Text is still waiting but no paragraph followed to take it, as when everything after it was
  // deleted.
  if (pending) fail("Invalid deletion range. Cannot delete the segment's last line break.");
  // By now the elements of c have been moved from, and a failure in the loop leaves it half
  // emptied. That does no harm because a failure discards the whole working copy, but the function
  // cannot be used where c must survive a throw.
  c = std::move(out);
}

// Every paragraph whose range meets [s, e) (holds s when s == e), through cells.
void forParagraphs(Container& c, int s, int e, const std::function<void(Elem&)>& f) {
  for (auto& el : c) {
    // An empty range stands for a single position and selects the paragraph around it. For a table
    // the test only says that some part is met; the recursion then repeats it for the contents of
    // each cell.
    bool meets = s == e ? (el.start <= s && s < el.end) : (el.start < e && s < el.end);
    if (!meets) continue;
    if (el.kind == Elem::kPara) f(el);
    if (el.kind == Elem::kTable) {
      for (auto& r : el.rows) {
        for (auto& cell : r.cells) forParagraphs(cell.content, s, e, f);
      }
    }
  }
}

// Sets the named fields from values, and removes those values lacks.
void applyFields(Json& target, const Json& values, const std::string& fields) {
  // The mask decides what changes, not the values: a name in the mask that values lacks is removed
  // from the target. Fields "bold" with an empty style therefore clears bold, while a value whose
  // name is not in the mask is ignored.
  if (fields.empty()) fail("The fields mask must not be empty.");
  std::vector<std::string> names;
  std::string cur;
  // The extra comma flushes the last name without a second copy of the code after the loop.
  for (char ch : fields + ",") {
    if (ch == ',') {
      std::string n(base::TrimSpace(cur));
      // Only the first part of a path counts, so "foregroundColor.color" replaces or removes
      // foregroundColor as a whole.
      if (auto dot = n.find('.'); dot != std::string::npos) n = n.substr(0, dot);
      if (!n.empty()) names.push_back(n);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  // A lone "*" stands for the members that values has. Nothing is removed in that case, since
  // every name is present.
  if (names.size() == 1 && names[0] == "*") {
    names.clear();
    for (auto it = values.begin(); it != values.end(); ++it) names.push_back(it.key());
  }
  if (!target.is_object()) target = Json::object();
  for (const auto& n : names) {
    if (values.is_object() && values.contains(n)) {
      target[n] = values[n];
    } else {
      target.erase(n);
    }
  }
}

// ---- Requests ----

int integerAt(const Json& obj, const char* key, const std::string& where) {
  // obj may be any JSON value; where is the path put in front of the key, so the message tells
  // which request was wrong.
  if (!obj.is_object() || !obj.contains(key) || !obj[key].is_number_integer()) {
    fail(where + "." + key + " must be an integer.");
  }
  return obj[key].get<int>();
}

// An absent member and one that is not a string both read as empty, which callers treat as "not
// given".
std::string textAt(const Json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : "";
}

// Where a request writes: the record holding the maps (the document or one
// tab) and the content list of the body or of a header, footer or footnote.
struct Target {
  // Both pointers lead into the document, so a Target is meant to be used at once and not kept
  // across changes to it.
  Json* root;
  Json* content;
  std::string segmentId;
  std::string tabId;
};

Json defaultBody() {
  // The least a body can hold: a section break at 0 to 1, then a paragraph with its line break at
  // 1 to 2. Every body needs that paragraph, as text can only go inside one.
  return Json::array(
      {{{"endIndex", 1}, {"sectionBreak", Json::object()}},
       {{"startIndex", 1},
        {"endIndex", 2},
        {"paragraph",
         {{"elements", Json::array({{{"startIndex", 1}, {"endIndex", 2}, {"textRun", {{"content", "\n"}}}}})},
          {"paragraphStyle", {{"namedStyleType", "NORMAL_TEXT"}}}}}}});
}

// Depth first, so a tab's children are searched before its next sibling. Null means that no tab at
// any depth has the id.
Json* searchTab(Json& tabs, const std::string& id) {
  if (!tabs.is_array()) return nullptr;
  for (auto& t : tabs) {
    if (t.is_object() && t.value("tabProperties", Json::object()).value("tabId", "") == id) return &t;
    if (t.is_object() && t.contains("childTabs")) {
      if (Json* c = searchTab(t["childTabs"], id)) return c;
    }
  }
  return nullptr;
}

bool hasTabs(const Json& doc) { return doc.contains("tabs") && doc["tabs"].is_array() && !doc["tabs"].empty(); }

// Gives the record that holds body, lists, named ranges and so on. A document without tabs is its
// own single tab and answers to no id or to "t.0", the id addDocumentTab gives it when it becomes
// a real tab. With tabs, an empty id means the first one. A missing documentTab is created.
Json& tabRoot(Json& doc, const std::string& tabId) {
  if (!hasTabs(doc)) {
    if (!tabId.empty() && tabId != "t.0") fail("The tab ID " + tabId + " is not in the document.");
    return doc;
  }
  Json* t = tabId.empty() ? &doc["tabs"][0] : searchTab(doc["tabs"], tabId);
  if (!t) fail("The tab ID " + tabId + " is not in the document.");
  if (!(*t).contains("documentTab") || !(*t)["documentTab"].is_object()) (*t)["documentTab"] = Json::object();
  return (*t)["documentTab"];
}

Target targetOf(Json& doc, const std::string& tabId, const std::string& segmentId) {
  Json& root = tabRoot(doc, tabId);
  // An empty segment id means the body, which is filled with the default content if it has none,
  // so later steps can count on a paragraph.
  if (segmentId.empty()) {
    if (!root.contains("body") || !root["body"].is_object()) root["body"] = Json::object();
    Json& body = root["body"];
    if (!body.contains("content") || !body["content"].is_array() || body["content"].empty()) {
      body["content"] = defaultBody();
    }
    return {&root, &body["content"], "", tabId};
  }
  // Headers, footers and footnotes share one id space here: the first group that has the id wins.
  // fail does not return, so the function has no path without a target.
  for (const char* group : {"headers", "footers", "footnotes"}) {
    if (root.contains(group) && root[group].is_object() && root[group].contains(segmentId)) {
      Json& seg = root[group][segmentId];
      if (!seg.contains("content") || !seg["content"].is_array()) seg["content"] = Json::array();
      return {&root, &seg["content"], segmentId, tabId};
    }
  }
  fail("The segment ID " + segmentId + " is not in the document.");
}

// A parsed target, laid out from the index its seed starts at. A batch
// parses each target once and writes it back when every request applied.
struct Work {
  // One segment opened for editing. Between load and flush the tree is the current state and the
  // content in the JSON is out of date, so requests must read positions from body and not from
  // doc.
  Json* doc;
  std::string tabId, segmentId;
  Container body;
  // The index of the segment's first element. It stays 0 when the seed omits startIndex, as a
  // section break at the start of a body or the first paragraph of a footer does.
  int origin = 0;
  void load() {
    Target t = targetOf(*doc, tabId, segmentId);
    body = parseContent(*t.content);
    if (!t.content->empty() && (*t.content)[0].contains("startIndex") &&
        (*t.content)[0]["startIndex"].is_number_integer()) {
      origin = (*t.content)[0]["startIndex"].get<int>();
    }
    layout(body, origin);
  }
  // Looked up afresh: a new key elsewhere in the resource moves it.
  Json& root() const { return tabRoot(*doc, tabId); }
  int base() const { return origin; }
  // Despite its name this writes nothing to the document: it recomputes the positions after an
  // edit. The JSON is written by flush.
  void store() { layout(body, base()); }
  // Looks the target up again, because requests since load may have moved the content, for
  // instance into a first tab.
  void flush() { *targetOf(*doc, tabId, segmentId).content = contentJson(body); }
  int end() const { return body.empty() ? 0 : body.back().end; }
};

using OpenWork = std::map<std::pair<std::string, std::string>, std::unique_ptr<Work>>;

// Moves the named ranges of the edited segment as Docs does: a range after
// an insertion moves on, one holding a deletion shrinks; an empty one goes.
void shiftNamedRanges(Json& root, const std::string& segmentId, const std::function<int(int, bool)>& move) {
  // move maps an old index to a new one and is told whether it is a range's start. Only ranges of
  // the given segment are changed, the others are copied over. root belongs to one tab, so ranges
  // of other tabs are not in reach.
  if (!root.contains("namedRanges") || !root["namedRanges"].is_object()) return;
  Json& all = root["namedRanges"];
  std::vector<std::string> emptyNames;
  for (auto it = all.begin(); it != all.end(); ++it) {
    Json& list = (*it)["namedRanges"];
    if (!list.is_array()) continue;
    Json keptList = Json::array();
    for (auto& nr : list) {
      Json kept = Json::array();
      for (auto& r : nr.value("ranges", Json::array())) {
        if (r.value("segmentId", "") != segmentId) {
          kept.push_back(r);
          continue;
        }
        int s = move(r.value("startIndex", 0), true);
        int e = move(r.value("endIndex", 0), false);
        // A range with nothing left inside is dropped; a named range without ranges goes with it,
        // and so does a name without named ranges.
        if (e <= s) continue;
        r["startIndex"] = s;
        r["endIndex"] = e;
        kept.push_back(r);
      }
      if (kept.empty()) continue;
      nr["ranges"] = kept;
      keptList.push_back(nr);
    }
    list = keptList;
    if (list.empty()) emptyNames.push_back(it.key());
  }
  // Erased after the loop, because removing members while iterating over them would invalidate the
  // iterator.
  for (const auto& n : emptyNames) all.erase(n);
}

// A start at the insertion point moves on but an end there stays, so text inserted at either edge
// is left outside. With the range 5 to 8 and two units inserted, at 5 it becomes 7 to 10, at 6 it
// becomes 5 to 10, and at 8 it stays as it is.
void shiftForInsert(Work& w, int at, int len) {
  shiftNamedRanges(w.root(), w.segmentId, [&](int p, bool isStart) {
    if (isStart ? p >= at : p > at) return p + len;
    return p;
  });
}

// Indexes behind the deletion move back by its length and those inside fall onto its start.
// Deleting 7 to 12 turns a range of 5 to 10 into 5 to 7; deleting 4 to 10 puts both ends at 4, and
// the range goes.
void shiftForDelete(Work& w, int s, int e) {
  shiftNamedRanges(w.root(), w.segmentId, [&](int p, bool) {
    if (p >= e) return p - (e - s);
    if (p > s) return s;
    return p;
  });
}

struct Place {
  std::string tabId, segmentId;
  std::optional<int> index;  // none: the end of the segment
};

// A location wins if both forms are given. Missing tab and segment ids become empty, meaning the
// first tab and the body.
Place placeOf(const Json& body, const std::string& where) {
  if (body.contains("location") && body["location"].is_object()) {
    const Json& l = body["location"];
    return {textAt(l, "tabId"), textAt(l, "segmentId"), integerAt(l, "index", where + ".location")};
  }
  if (body.contains("endOfSegmentLocation") && body["endOfSegmentLocation"].is_object()) {
    const Json& l = body["endOfSegmentLocation"];
    return {textAt(l, "tabId"), textAt(l, "segmentId"), std::nullopt};
  }
  fail(where + " needs a location or an endOfSegmentLocation.");
}

// Half open, like all ranges here: end is the index after the last unit covered.
struct Span {
  std::string tabId, segmentId;
  int start, end;
};

Span spanOf(const Json& body, const std::string& where) {
  if (!body.contains("range") || !body["range"].is_object()) fail(where + ".range is required.");
  const Json& r = body["range"];
  Span s{textAt(r, "tabId"), textAt(r, "segmentId"), integerAt(r, "startIndex", where + ".range"),
         integerAt(r, "endIndex", where + ".range")};
  // An empty range passes, since for paragraph styles and bullets it means the paragraph around
  // the index. Requests that need content in the range check for that themselves.
  if (s.end < s.start) fail(where + ".range: the start index must not be after the end index.");
  return s;
}

// Opens a segment on first use and returns the same tree to each later request with the same ids,
// so every request of a batch sees the edits made before it. The Work lives on the heap, so
// references to it last while others are opened.
Work& workAt(OpenWork& open, Json& doc, const std::string& tabId, const std::string& segmentId) {
  auto& slot = open[{tabId, segmentId}];
  if (!slot) {
    slot = std::make_unique<Work>(Work{&doc, tabId, segmentId, {}, 0});
    slot->load();
  }
  return *slot;
}

// The end of a segment means just before its final line break, as nothing can follow that break.
// In a body that ends at 2 this is index 1.
int resolve(const Work& w, const Place& p) { return p.index ? *p.index : w.end() - 1; }

Json newParagraph(const std::string& style) { return {{"paragraphStyle", {{"namedStyleType", style}}}}; }

// The content of a new table cell. It must not be empty: the line break gives the cell its one
// unit and a paragraph to insert text into.
Elem emptyCellParagraph() {
  Elem p;
  p.kind = Elem::kPara;
  p.para.props = newParagraph("NORMAL_TEXT");
  p.para.units = textUnits("\n", Json::object(), Json::object());
  return p;
}

// Builds the nine levels of a list. The indent grows by 36 points a level, from 36 to 324, and the
// glyphs repeat every three levels, so level 3 looks like level 0. From the preset only the choice
// between numbers and symbols is taken.
Json nestingLevels(const std::string& preset) {
  const bool numbered = preset.find("NUMBERED") == 0 || preset.find("DECIMAL") != std::string::npos;
  Json levels = Json::array();
  static const char* symbols[] = {"\u25cf", "\u25cb", "\u25a0"};
  for (int i = 0; i < 9; ++i) {
    Json level = {{"bulletAlignment", "START"}, {"indentStart", {{"magnitude", 36 + 36 * i}, {"unit", "PT"}}}};
    if (numbered) {
      static const char* types[] = {"DECIMAL", "ALPHA", "ROMAN"};
      level["glyphType"] = types[i % 3];
      level["glyphFormat"] = "%" + std::to_string(i) + ".";
    } else {
      level["glyphSymbol"] = symbols[i % 3];
    }
    levels.push_back(level);
  }
  return levels;
}

void deleteNamed(Json& root, const Json& body) {
  if (!root.contains("namedRanges") || !root["namedRanges"].is_object()) return;
  Json& all = root["namedRanges"];
  const std::string name = textAt(body, "name");
  const std::string id = textAt(body, "namedRangeId");
  // A name removes every range stored under it, and an id given next to it is not looked at.
  if (!name.empty()) {
    all.erase(name);
    return;
  }
  std::vector<std::string> emptied;
  for (auto it = all.begin(); it != all.end(); ++it) {
    Json& list = (*it)["namedRanges"];
    if (!list.is_array()) continue;
    Json kept = Json::array();
    for (auto& nr : list) {
      if (nr.value("namedRangeId", "") != id) kept.push_back(nr);
    }
    list = kept;
    // A name whose last range is gone is removed as well, after the loop so that the iterator
    // stays valid.
    if (list.empty()) emptied.push_back(it.key());
  }
  for (const auto& n : emptied) all.erase(n);
}

void forEveryTabRoot(Json& doc, const std::function<void(Json&, const std::string&)>& f) {
  // A document without tabs is passed on as the single tab "t.0", the same id tabRoot accepts for
  // it.
  if (!hasTabs(doc)) return f(doc, "t.0");
  // A std::function, because the lambda has to call itself for child tabs.
  std::function<void(Json&)> walk = [&](Json& tabs) {
    for (auto& t : tabs) {
      if (!t.is_object()) continue;
      if (!t.contains("documentTab") || !t["documentTab"].is_object()) t["documentTab"] = Json::object();
      f(t["documentTab"], t.value("tabProperties", Json::object()).value("tabId", ""));
      if (t.contains("childTabs") && t["childTabs"].is_array()) walk(t["childTabs"]);
    }
  };
  walk(doc["tabs"]);
}

// The file id of a link to one of Drive's files ("https://drive.google.com/uc?...&id=ID").
std::optional<std::string> driveLinkFileID(const std::string& uri) {
  constexpr std::string_view prefix = "https://drive.google.com/uc?";
  if (!base::HasPrefix(uri, prefix)) return std::nullopt;
  bool ok = true;
  // Only links with the exact prefix are taken for Drive files. A query that does not parse, or
  // has no id, gives nullopt, and the caller then treats the link like any other web address.
  auto query = parseForm(uri.substr(prefix.size()), ok);
  auto it = query.find("id");
  if (!ok || it == query.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// False for a file of the fake that has no "anyone" permission; a file the
// fake does not hold is someone else's and taken as readable.
bool readableByAnyone(Impl& m, const std::string& id) {
  Json* f = findBy(arrayAt(m.state, "files"), "id", id);
  if (!f) return true;
  for (const auto& perm : arrayAt(*f, "permissions")) {
    if (perm.is_object() && perm.value("type", "") == "anyone") return true;
  }
  return false;
}

// Carries out one request and returns its reply, an empty object where there is nothing to tell.
// The content requests share an order: check the arguments, open the segment, change the tree,
// move the named ranges, lay out again. Any refusal is thrown, and where stands at the front of
// its message.
Json applyOne(Impl& m, OpenWork& open, Json& doc, const Json& req, const std::string& where) {
  if (!req.is_object() || req.size() != 1) fail(where + " must name exactly one kind of request.");
  const std::string kind = req.begin().key();
  const Json& body = req.begin().value();
  const std::string at = where + "." + kind;
  if (!body.is_object()) fail(at + " must be an object.");

  if (kind == "insertText") {
    Place p = placeOf(body, at);
    if (!body.contains("text") || !body["text"].is_string()) fail(at + ".text is required.");
    const std::string text = body["text"].get<std::string>();
    // The segment is opened even for empty text, so an unknown tab or segment is still refused.
    Work& w = workAt(open, doc, p.tabId, p.segmentId);
    int i = resolve(w, p);
    if (!text.empty()) {
      auto units = textUnits(text, Json::object(), Json::object());
      // The length in UTF-16 units has to be summed before the units are moved into the paragraph;
      // the named ranges shift by it.
      int len = 0;
      for (const auto& u : units) len += u.len;
      insertUnits(w.body, i, std::move(units), true);
      shiftForInsert(w, i, len);
    }
    w.store();
    return Json::object();
  }
  if (kind == "insertInlineImage") {
    Place p = placeOf(body, at);
    const std::string uri = textAt(body, "uri");
    if (!(base::HasPrefix(uri, "https://") || base::HasPrefix(uri, "http://"))) {
      fail(at + ": the image at " + base::Quote(uri) + " could not be retrieved.");
    }
    // Docs fetches the picture as anyone on the web would: a Drive file's
    // link works only while the file is readable by anyone.
    if (auto id = driveLinkFileID(uri); id && !readableByAnyone(m, *id)) {
      fail(at + ": the image at " + base::Quote(uri) + " could not be retrieved.");
    }
    Work& w = workAt(open, doc, p.tabId, p.segmentId);
    int i = resolve(w, p);
    const std::string id = m.nextId("kix.img");
    Unit u;
    u.extra = {{"inlineObjectElement", {{"inlineObjectId", id}, {"textStyle", Json::object()}}}};
    // An image brings its own members and takes no text style. It is one unit long, hence the
    // shift by 1.
    insertUnits(w.body, i, {u}, false);
    shiftForInsert(w, i, 1);
    w.store();
    Json embedded = {{"imageProperties", {{"contentUri", uri}, {"sourceUri", uri}}}};
    if (body.contains("objectSize")) embedded["size"] = body["objectSize"];
    // The paragraph holds only the object's id; the picture itself is described in this map of the
    // same tab.
    Json& objs = w.root()["inlineObjects"];
    if (!objs.is_object()) objs = Json::object();
    objs[id] = {{"objectId", id}, {"inlineObjectProperties", {{"embeddedObject", embedded}}}};
    return {{"insertInlineImage", {{"objectId", id}}}};
  }
  if (kind == "insertTable") {
    Place p = placeOf(body, at);
    const int rows = integerAt(body, "rows", at);
    const int columns = integerAt(body, "columns", at);
    if (rows < 1 || columns < 1 || rows > 1000 || columns > 20) fail(at + ": rows and columns are out of range.");
    Work& w = workAt(open, doc, p.tabId, p.segmentId);
    int i = resolve(w, p);
    // The line break splits the paragraph at i. pa names the part before the split, so the table
    // goes in right behind it and the rest of the paragraph follows, which always leaves a
    // paragraph after the table.
    ParaAt pa = insertUnits(w.body, i, textUnits("\n", Json::object(), Json::object()), true);
    Elem t;
    t.kind = Elem::kTable;
    for (int r = 0; r < rows; ++r) {
      Row row;
      for (int c = 0; c < columns; ++c) {
        Cell cell;
        cell.content.push_back(emptyCellParagraph());
        row.cells.push_back(std::move(cell));
      }
      t.rows.push_back(std::move(row));
    }
    // One unit each for the table's start and end, one per row, and two per cell: its own and its
    // line break. Two rows of three columns take 2 + 2 * (1 + 6) = 16, and the named ranges shift
    // by 17 because of the line break put in first.
    const int len = 2 + rows * (1 + 2 * columns);
    pa.c->insert(pa.c->begin() + static_cast<std::ptrdiff_t>(pa.idx) + 1, std::move(t));
    shiftForInsert(w, i, 1 + len);
    w.store();
    return Json::object();
  }
  if (kind == "deleteContentRange") {
    Span s = spanOf(body, at);
    if (s.start == s.end) fail(at + ": the range must not be empty.");
    Work& w = workAt(open, doc, s.tabId, s.segmentId);
    // deleteRange checks the end of the range but not its start, so an index before the segment
    // has to be caught here.
    if (s.start < w.base()) fail(at + ": the start index must not be before the segment's start.");
    deleteRange(w.body, s.start, s.end);
    shiftForDelete(w, s.start, s.end);
    w.store();
    return Json::object();
  }
  if (kind == "updateParagraphStyle" || kind == "createParagraphBullets" || kind == "deleteParagraphBullets") {
    Span s = spanOf(body, at);
    Work& w = workAt(open, doc, s.tabId, s.segmentId);
    if (s.end > w.end()) fail(at + ": the range is outside the segment.");
    std::string listId;
    const std::string preset = textAt(body, "bulletPreset");
    if (kind == "createParagraphBullets") {
      if (preset.empty()) fail(at + ".bulletPreset is required.");
      // One id for the whole request, so all paragraphs in the range belong to the same list. It
      // stays empty for the other two kinds, which is what the check after the loop goes by.
      listId = m.nextId("kix.list");
    }
    const std::string fields = textAt(body, "fields");
    const Json style = body.value("paragraphStyle", Json::object());
    forParagraphs(w.body, s.start, s.end, [&](Elem& p) {
      if (kind == "updateParagraphStyle") {
        // A paragraph without a style gets a null member from this lookup, which applyFields turns
        // into an object.
        applyFields(p.para.props["paragraphStyle"], style, fields);
      } else if (kind == "createParagraphBullets") {
        p.para.props["bullet"] = {{"listId", listId}, {"textStyle", Json::object()}};
      } else {
        p.para.props.erase("bullet");
      }
    });
    w.store();
    if (!listId.empty()) {
      // The bullets refer to the list by id, so its levels must be put into the lists of the same
      // tab.
      Json& lists = w.root()["lists"];
      if (!lists.is_object()) lists = Json::object();
      lists[listId] = {{"listProperties", {{"nestingLevels", nestingLevels(preset)}}}};
    }
    return Json::object();
  }
  if (kind == "updateTextStyle") {
    Span s = spanOf(body, at);
    if (s.start == s.end) fail(at + ": the range must not be empty.");
    Work& w = workAt(open, doc, s.tabId, s.segmentId);
    if (s.end > w.end()) fail(at + ": the range is outside the segment.");
    const std::string fields = textAt(body, "fields");
    const Json style = body.value("textStyle", Json::object());
    forParagraphs(w.body, s.start, s.end, [&](Elem& p) {
      // Follows the index of each unit through the paragraph. A character is styled if it starts
      // inside the range, and elements that are not text are stepped over but still counted.
      int pos = p.start;
      for (auto& u : p.para.units) {
        if (!u.text.empty() && pos >= s.start && pos < s.end) applyFields(u.style, style, fields);
        pos += u.len;
      }
    });
    w.store();
    return Json::object();
  }
  if (kind == "createNamedRange") {
    Span s = spanOf(body, at);
    const std::string name = textAt(body, "name");
    if (name.empty() || name.size() > 256) fail(at + ".name must be 1 to 256 characters.");
    Work& w = workAt(open, doc, s.tabId, s.segmentId);
    // Named ranges are written straight into the document and not into the open tree. The later
    // edits of the batch find them there and move them along.
    if (s.start < w.base() || s.end > w.end()) fail(at + ": the range is outside the segment.");
    const std::string id = m.nextId("kix.nr");
    Json range = {{"startIndex", s.start}, {"endIndex", s.end}};
    if (!s.segmentId.empty()) range["segmentId"] = s.segmentId;
    if (!s.tabId.empty()) range["tabId"] = s.tabId;
    Json& all = w.root()["namedRanges"];
    if (!all.is_object()) all = Json::object();
    // Several ranges may share a name. They are collected under one entry, each with an id of its
    // own, so one can be deleted by id without the rest.
    Json& entry = all[name];
    if (!entry.is_object()) entry = {{"name", name}, {"namedRanges", Json::array()}};
    entry["namedRanges"].push_back({{"namedRangeId", id}, {"name", name}, {"ranges", Json::array({range})}});
    return {{"createNamedRange", {{"namedRangeId", id}}}};
  }
  if (kind == "deleteNamedRange") {
    if (textAt(body, "name").empty() && textAt(body, "namedRangeId").empty()) {
      fail(at + " needs a name or a namedRangeId.");
    }
    // An empty set means all tabs. Each tab that is named is looked up before anything is deleted.
    std::set<std::string> only;
    if (body.contains("tabsCriteria")) {
      for (const auto& t : body["tabsCriteria"].value("tabIds", Json::array())) {
        if (t.is_string()) only.insert(t.get<std::string>());
      }
      for (const auto& t : only) tabRoot(doc, t);  // an unknown tab fails
    }
    forEveryTabRoot(doc, [&](Json& root, const std::string& tabId) {
      if (only.empty() || only.count(tabId)) deleteNamed(root, body);
    });
    return Json::object();
  }
  if (kind == "createFooter" || kind == "createHeader") {
    const bool footer = kind == "createFooter";
    const std::string type = textAt(body, "type");
    if (type != "DEFAULT") fail(at + ": only the DEFAULT type is simulated.");
    Json& root = tabRoot(doc, textAt(body.value("sectionBreakLocation", Json::object()), "tabId"));
    Json& style = root["documentStyle"];
    if (!style.is_object()) style = Json::object();
    const char* defaultKey = footer ? "defaultFooterId" : "defaultHeaderId";
    // The default's id in the document style is the record that one exists, so a second create for
    // the same tab is refused.
    if (!textAt(style, defaultKey).empty())
      fail(at + ": a default " + (footer ? "footer" : "header") + " already exists.");
    const std::string id = m.nextId(footer ? "kix.footer" : "kix.header");
    style[defaultKey] = id;
    // Unlike a body, a header or footer has no section break: its paragraph starts at 0, so the
    // first index for text is 0 and startIndex is left out.
    Json content = Json::array(
        {{{"endIndex", 1},
          {"paragraph",
           {{"elements",
             Json::array({{{"endIndex", 1}, {"textRun", {{"content", "\n"}, {"textStyle", Json::object()}}}}})},
            {"paragraphStyle", {{"namedStyleType", "NORMAL_TEXT"}}}}}}});
    Json& group = root[footer ? "footers" : "headers"];
    if (!group.is_object()) group = Json::object();
    group[id] = {{footer ? "footerId" : "headerId", id}, {"content", content}};
    return {{kind, {{footer ? "footerId" : "headerId", id}}}};
  }
  if (kind == "addDocumentTab") {
    const Json props = body.value("tabProperties", Json::object());
    // The content members move from the document into the first tab. Segments opened earlier in
    // the batch need no change, since an empty tab id or "t.0" now leads to that tab and flush
    // looks it up by id.
    if (!hasTabs(doc)) {
      // A Doc without tabs has one implicit tab; it becomes explicit.
      Json first = Json::object();
      for (const char* k :
           {"body", "headers", "footers", "footnotes", "lists", "inlineObjects", "namedRanges", "documentStyle"}) {
        if (doc.contains(k)) {
          first[k] = doc[k];
          doc.erase(k);
        }
      }
      doc["tabs"] = Json::array(
          {{{"tabProperties", {{"tabId", "t.0"}, {"title", "Tab 1"}, {"index", 0}}}, {"documentTab", first}}});
    }
    Json* siblings = &doc["tabs"];
    int level = 0;
    const std::string parent = textAt(props, "parentTabId");
    if (!parent.empty()) {
      Json* p = searchTab(doc["tabs"], parent);
      if (!p) fail(at + ": the parent tab " + parent + " is not in the document.");
      // A child lies one level below its parent. Tabs at the top are level 0, and that value is
      // left out of their properties.
      level = p->value("tabProperties", Json::object()).value("nestingLevel", 0) + 1;
      if (!p->contains("childTabs") || !(*p)["childTabs"].is_array()) (*p)["childTabs"] = Json::array();
      siblings = &(*p)["childTabs"];
    }
    // The new tab goes to the end of its siblings, so their count before the insert is its index.
    Json tp = {{"tabId", m.nextId("t.")}, {"title", textAt(props, "title")}, {"index", siblings->size()}};
    if (!parent.empty()) tp["parentTabId"] = parent;
    if (level) tp["nestingLevel"] = level;
    siblings->push_back({{"tabProperties", tp}, {"documentTab", {{"body", {{"content", defaultBody()}}}}}});
    return {{"addDocumentTab", {{"tabProperties", tp}}}};
  }
  if (kind == "updateDocumentTabProperties") {
    const Json props = body.value("tabProperties", Json::object());
    // Only real tabs can be found here; a document that has none is refused even for "t.0".
    Json* t = hasTabs(doc) ? searchTab(doc["tabs"], textAt(props, "tabId")) : nullptr;
    if (!t) fail(at + ": the tab " + textAt(props, "tabId") + " is not in the document.");
    Json values = without(props, {"tabId"});
    applyFields((*t)["tabProperties"], values, textAt(body, "fields"));
    return Json::object();
  }
  if (kind == "deleteTab") {
    const std::string id = textAt(body, "tabId");
    std::function<bool(Json&)> erase = [&](Json& tabs) {
      // Looks through all levels and removes the tab along with its children. It returns straight
      // after the erase, because the iterator is no longer valid then.
      for (auto it = tabs.begin(); it != tabs.end(); ++it) {
        if (it->value("tabProperties", Json::object()).value("tabId", "") == id) {
          tabs.erase(it);
          return true;
        }
        if (it->contains("childTabs") && erase((*it)["childTabs"])) return true;
      }
      return false;
    };
    if (!hasTabs(doc) || !erase(doc["tabs"])) fail(at + ": the tab " + id + " is not in the document.");
    // Checked after the fact: the tab is already gone, but only from the working copy, which the
    // failure discards.
    if (doc["tabs"].empty()) fail(at + ": the last tab of a document cannot be deleted.");
    return Json::object();
  }
  fail(at + ": this kind of request is not simulated by the fake.");
}

// ---- Field masks ----

// A mask as a tree: each name with the mask of its members (empty: all).
struct Mask {
  std::map<std::string, Mask> members;
};

// Reads names separated by commas; a group in parentheses or a dotted path gives the members of
// the name before it. i is shared with the recursive calls, which stop on a closing parenthesis
// and leave it to the caller to step over. "title,tabs(documentTab,tabProperties.title)" gives
// title without members and tabs with documentTab and tabProperties, the latter holding title.
void parseMask(std::string_view s, std::size_t& i, Mask& into) {
  while (i < s.size()) {
    std::string name;
    while (i < s.size() && s[i] != ',' && s[i] != '(' && s[i] != ')' && s[i] != '.') name += s[i++];
    name = std::string(base::TrimSpace(name));
    Mask& m = into.members[name];
    if (i < s.size() && s[i] == '.') {
      ++i;
      Mask sub;
      std::size_t j = i;
      std::string path;
      while (j < s.size() && s[j] != ',' && s[j] != ')') path += s[j++];
      std::size_t k = 0;
      parseMask(path, k, sub);
      // Added to what the name already has, so "a.b,a.c" keeps both members.
      for (auto& [n, v] : sub.members) m.members[n] = v;
      i = j;
    } else if (i < s.size() && s[i] == '(') {
      ++i;
      parseMask(s, i, m);
      if (i < s.size() && s[i] == ')') ++i;
    }
    if (i < s.size() && s[i] == ')') return;
    if (i < s.size() && s[i] == ',') ++i;
  }
}

// A mask without members keeps the value whole. An array passes the mask on to each of its
// elements and keeps its length; an object keeps only the members named; a plain value is returned
// even if the mask goes deeper.
Json applyMask(const Json& v, const Mask& m) {
  if (m.members.empty()) return v;
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(applyMask(e, m));
    return out;
  }
  if (!v.is_object()) return v;
  Json out = Json::object();
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto f = m.members.find(it.key());
    if (f == m.members.end()) continue;
    // A map keyed by ids (namedRanges, inlineObjects) takes the mask per entry.
    out[it.key()] = applyMask(*it, f->second);
  }
  return out;
}

// Joins the text in document order, cells row by row. Nothing is put between cells, as each
// paragraph brings its own line break; elements that are not text leave no trace.
void appendText(const Json& content, std::string& out) {
  if (!content.is_array()) return;
  for (const auto& el : content) {
    if (el.contains("paragraph")) {
      for (const auto& pe : el["paragraph"].value("elements", Json::array())) {
        if (pe.contains("textRun")) out += pe["textRun"].value("content", "");
      }
    } else if (el.contains("table")) {
      for (const auto& r : el["table"].value("tableRows", Json::array())) {
        for (const auto& c : r.value("tableCells", Json::array())) appendText(c.value("content", Json::array()), out);
      }
    }
  }
}

}  // namespace

// All or nothing: the requests work on a copy, which replaces the document only when every one of
// them succeeded. On refusal the message is returned and both doc and replies are left alone. Ids
// drawn from m along the way are not given back.
std::optional<std::string> applyDocsBatch(Impl& m, Json& doc, const Json& requests, Json& replies) {
  Json work = doc;
  Json out = Json::array();
  try {
    OpenWork open;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      out.push_back(applyOne(m, open, work, requests[i], "Invalid requests[" + std::to_string(i) + "]"));
    }
    // Writes each edited segment back once, after the last request. It stands inside the try
    // because looking up a target can fail as well.
    for (auto& [key, w] : open) w->flush();
  } catch (const Failure& f) {
    return f.message;
  }
  doc = std::move(work);
  replies = std::move(out);
  return std::nullopt;
}

Json maskFields(const Json& v, std::string_view mask) {
  Mask m;
  std::size_t i = 0;
  parseMask(mask, i, m);
  // A "*" at the top level returns everything, whatever else the mask names. An empty mask does
  // too, since applyMask takes no members to mean all.
  if (m.members.count("*")) return v;
  return applyMask(v, m);
}

std::string docsPlainText(const Json& doc) {
  const Json* root = &doc;
  // Only the first tab is exported, and of it only the body; headers, footers and footnotes are
  // left out.
  if (hasTabs(doc)) root = &doc["tabs"][0]["documentTab"];
  std::string out;
  if (root->is_object() && root->contains("body")) appendText((*root)["body"].value("content", Json::array()), out);
  return out;
}

}  // namespace zz::fake_google
