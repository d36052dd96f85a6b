/*
 * Turns the text of a note into a Dashboard, and a Dashboard into JSON. Parse cuts out the
 * frontmatter, reads it as YAML, applies the settings, finds the widget fences and the loose text
 * around them, and builds one widget for each fence. Settings come before widgets because the
 * column count is the default and the cap of a span. Only a note that is no dashboard fails as a
 * whole: bad settings are gathered in Problems, and a bad block keeps its place with an Error.
 * Offsets count bytes from the start of the note, not of the body.
 */
#include "internal/dashboard/parse.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/floatfmt.h"
#include "base/text.h"
#include "base/yaml.h"
#include "internal/dashboard/hosts.h"
#include "internal/dashboard/schema.h"

namespace zz::dashboard {

namespace {

namespace yaml = base::yaml;
using base::TrimSpace;

constexpr int kMaxColumns = 24;
constexpr int kMinRefreshSeconds = 60;
constexpr std::size_t kMaxWidgets = 40;
constexpr std::size_t kMaxOffset = 65536;  // a block must start before it
constexpr std::size_t kMaxBlockBytes = 65536;
// Counts the text before the ellipsis, which adds three more bytes.
constexpr std::size_t kLooseBytes = 80;

std::string_view trimRight(std::string_view s, std::string_view chars) {
  const std::size_t e = s.find_last_not_of(chars);
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

// The line starting at pos, without its "\n"; next is where the next line
// starts (past the end when this is the last).
std::string_view lineAt(std::string_view s, std::size_t pos, std::size_t& next) {
  const std::size_t nl = s.find('\n', pos);
  if (nl == std::string_view::npos) {
    // One past the size marks a last line without a newline; a line that ends in one gives at most
    // the size itself. Callers that store next as an offset must clamp it.
    next = s.size() + 1;
    return s.substr(pos);
  }
  next = nl + 1;
  return s.substr(pos, nl - pos);
}

// An absent key and a value of another type both give empty text, so callers cannot tell them
// apart here.
std::string text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> texts(const Json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const Json& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// A number held as a float does not count, even when whole, such as 2.0.
bool isInteger(const Json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

// A value as Go's %v prints it, for naming a refused entry.
std::string printed(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_float()) return FormatG(v.get<double>());
  if (v.is_null()) return "<nil>";
  return v.dump();
}

std::string shorten(std::string_view line) {
  if (line.size() <= kLooseBytes) return std::string(line);
  // Goes forward rune by rune so that the cut never splits a UTF-8 sequence: after 79 ASCII bytes
  // a two-byte letter would reach 81, so the text ends at 79.
  std::size_t end = 0;
  while (end < line.size()) {
    std::size_t len = 1;
    base::DecodeRune(line, end, len);
    if (end + len > kLooseBytes) break;
    end += len;
  }
  return std::string(line.substr(0, end)) + "\xE2\x80\xA6";
}

const yaml::Limits& frontLimits() {
  static const yaml::Limits l{};  // 256 KiB, depth 64, 10,000 nodes with aliases expanded
  return l;
}

}  // namespace

// ---- settings ----

void Dashboard::setColumns(const Json& v) {
  // The range is tested on the double, before the conversion to int: 4294967297 would otherwise
  // wrap to 1 and be accepted.
  if (isInteger(v) && v.get<double>() >= 1 && v.get<double>() <= kMaxColumns) {
    Columns = v.get<int>();
    return;
  }
  // Columns keeps the value it had; a refused setting is reported but does not stop the parse.
  Problems.push_back(fmt::format("columns must be a whole number from 1 to {}", kMaxColumns));
}

void Dashboard::setRefresh(const Json& v) {
  const std::string s = v.is_string() ? v.get<std::string>() : std::string();
  auto d = ParseDuration(s);
  if (d && *d >= std::chrono::seconds(kMinRefreshSeconds)) {
    // Fractions of a second are cut off, and a very long duration is capped before it is narrowed
    // to int.
    RefreshSeconds =
        static_cast<int>(std::min<long long>(std::chrono::duration_cast<std::chrono::seconds>(*d).count(), INT32_MAX));
    return;
  }
  Problems.push_back(fmt::format("refresh must be a duration of at least {}s, such as 5m", kMinRefreshSeconds));
}

void Dashboard::setAllowHosts(const Json& v) {
  if (!v.is_array()) {
    Problems.push_back("allowHosts must be a list of hostnames");
    return;
  }
  // All or nothing: a single bad entry leaves AllowHosts as it was, so the list is never applied
  // in part.
  AllowHostsResult r = parseAllowHosts(v);
  if (r.refused) {
    Problems.push_back(
        fmt::format("allowHosts is ignored in full: every entry must be a hostname (host or host:port) without a path; "
                    "invalid entry {}",
                    Quote(*r.refused)));
    return;
  }
  AllowHosts = std::move(r.hosts);
}

void Dashboard::applySetting(const std::string& key, const Json& value) {
  if (key == "columns") {
    setColumns(value);
  } else if (key == "refresh") {
    setRefresh(value);
  } else if (key == "scope") {
    if (value.is_string() && value.get_ref<const std::string&>() == "day") {
      Scope = "day";
    } else {
      Problems.push_back("scope must be \"day\"");
    }
  } else if (key == "allowHosts") {
    setAllowHosts(value);
  } else {
    Problems.push_back(fmt::format("unknown dashboard setting {}", Quote(key)));
  }
}

void Dashboard::applySettings(const Json* settings) {
  // A "dashboard:" key with nothing after it counts as no settings, not as a problem.
  if (!settings || settings->is_null()) return;
  if (!settings->is_object()) {
    Problems.push_back("dashboard settings must be a mapping");
    return;
  }
  for (const auto& [key, value] : settings->items()) applySetting(key, value);
  // Sorting makes the list independent of the order in which the settings were visited.
  std::sort(Problems.begin(), Problems.end());
}

AllowHostsResult parseAllowHosts(const Json& list) {
  AllowHostsResult out;
  for (const Json& item : list) {
    if (!item.is_string()) {
      out.refused = printed(item);
      out.hosts.clear();
      return out;
    }
    // validAllowHost takes only canonical text, so blanks and capitals are removed first: "
    // Example.com " is kept as "example.com". A written-out ":443" is still refused.
    std::string host = base::ToLower(TrimSpace(item.get_ref<const std::string&>()));
    if (!validAllowHost(host)) {
      out.refused = std::move(host);
      // Hosts accepted before the bad entry are dropped as well, so a caller that overlooks
      // refused gets an empty list rather than half of one.
      out.hosts.clear();
      return out;
    }
    out.hosts.push_back(std::move(host));
  }
  return out;
}

// ---- splitting ----

FrontSplit splitFront(std::string_view note) {
  FrontSplit out;
  // A byte-order mark is not content: the block after it counts.
  const std::size_t lead = note.find_first_not_of(" \t\r\n", note.starts_with("\xEF\xBB\xBF") ? 3 : 0);
  if (lead == std::string_view::npos) return out;
  const std::string_view rest = note.substr(lead);
  if (!base::HasPrefix(rest, "---")) return out;
  const std::size_t firstNL = rest.find('\n');
  // The opening line may have blanks after the dashes but nothing else, and must end in a newline;
  // "--- x" opens no frontmatter.
  if (firstNL == std::string_view::npos || TrimSpace(rest.substr(0, firstNL)) != "---") return out;
  const std::size_t frontStart = lead + firstNL + 1;
  for (std::size_t pos = frontStart; pos <= note.size();) {
    std::size_t next = 0;
    const std::string_view line = lineAt(note, pos, next);
    // Only the right side is trimmed, so an indented "---" inside a YAML text block does not end
    // the frontmatter.
    if (trimRight(line, " \t\r") == "---") {
      out.front = note.substr(frontStart, pos - frontStart);
      // When the closing line has no newline, next is one past the end; the clamp gives an empty
      // body instead of an offset outside the note.
      out.bodyOffset = std::min(next, note.size());
      out.found = true;
      return out;
    }
    if (next > note.size()) break;
    pos = next;
  }
  return out;
}

FenceLine parseFenceLine(std::string_view line) {
  FenceLine f;
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  // Up to three spaces may stand before a fence, as in CommonMark; a fourth makes the line
  // indented code.
  if (i > 3 || i == line.size()) return f;
  const char c = line[i];
  if (c != '`' && c != '~') return f;
  std::size_t run = 0;
  while (i + run < line.size() && line[i + run] == c) ++run;
  if (run < 3) return f;
  const std::string_view info = line.substr(i + run);
  // A backtick in the info means inline code such as ```a```, not an opening fence. Tildes have no
  // such rule.
  if (c == '`' && info.find('`') != std::string_view::npos) return f;
  f.ch = c;
  f.run = run;
  f.info = info;
  f.fence = true;
  return f;
}

std::vector<Fence> findWidgetFences(std::string_view note, std::size_t bodyOffset) {
  struct Open {
    std::size_t start = 0;
    char ch = 0;
    std::size_t n = 0;
    bool widget = false;
    std::size_t bodyPos = 0;
  };
  std::vector<Fence> out;
  // At most one fence is open at a time. Ordinary code fences are tracked too, so a widget example
  // shown inside one is not taken for a widget.
  Open open;
  bool isOpen = false;
  for (std::size_t pos = bodyOffset; pos < note.size();) {
    std::size_t next = 0;
    std::string_view line = lineAt(note, pos, next);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const FenceLine f = parseFenceLine(line);
    if (f.fence) {
      if (!isOpen) {
        // The info must be exactly "widget" once trimmed; "widget json" opens an ordinary fence.
        open = Open{pos, f.ch, f.run, TrimSpace(f.info) == "widget", std::min(next, note.size())};
        isOpen = true;
      } else if (f.ch == open.ch && f.run >= open.n && TrimSpace(f.info).empty()) {
        // The line closes the open fence: same character, a run at least as long, nothing after
        // it. A fence of four backticks can therefore contain lines of three.
        if (open.widget) {
          Fence w;
          w.start = open.start;
          w.end = std::min(next, note.size());
          w.bodyStart = open.bodyPos;
          w.bodyEnd = pos;
          w.closed = true;
          w.body = note.substr(w.bodyStart, w.bodyEnd - w.bodyStart);
          out.push_back(w);
        }
        isOpen = false;
      }
    }
    pos = next;
  }
  // A widget fence that is never closed takes the rest of the note as its body and is returned
  // without the closed mark.
  if (isOpen && open.widget) {
    Fence w;
    w.start = open.start;
    w.end = note.size();
    w.bodyStart = open.bodyPos;
    w.bodyEnd = note.size();
    w.body = note.substr(w.bodyStart);
    out.push_back(w);
  }
  return out;
}

std::vector<Loose> findLoose(std::string_view note, std::size_t bodyOffset, const std::vector<Fence>& fences) {
  std::vector<Loose> out;
  int line =
      1 + static_cast<int>(std::count(note.begin(), note.begin() + static_cast<std::ptrdiff_t>(bodyOffset), '\n'));
  std::size_t f = 0;  // the next fence
  int ended = 0;      // fences that end at or before pos
  bool inRun = false;
  for (std::size_t pos = bodyOffset; pos < note.size();) {
    // Relies on the fences being in note order and starting at line starts, as findWidgetFences
    // gives them; otherwise pos would step over a start and every later fence would be read as
    // loose text.
    if (f < fences.size() && fences[f].start == pos) {
      const Fence& w = fences[f++];
      const std::string_view block = note.substr(w.start, w.end - w.start);
      line += static_cast<int>(std::count(block.begin(), block.end(), '\n'));
      if (w.end == note.size() && !block.empty() && block.back() != '\n') ++line;
      ++ended;
      inRun = false;
      pos = w.end;
      continue;
    }
    std::size_t next = 0;
    const std::string_view t = TrimSpace(lineAt(note, pos, next));
    if (t.empty()) {
      // A blank line ends a run, so each paragraph gives one entry, holding its first line only.
      // An ordinary code fence is not in the list of fences and counts as loose text too.
      inRun = false;
    } else if (!inRun) {
      // ended tells how many widgets come before the text, which places it between them.
      out.push_back(Loose{line, shorten(t), ended});
      inRun = true;
    }
    ++line;
    pos = next;
  }
  return out;
}

// ---- widgets ----

Source decodeSource(const Json& m) {
  // Values of the wrong type are read as empty or skipped rather than reported; buildWidget calls
  // this only after validateWidget has accepted the block.
  Source s;
  s.Kind = text(m, "kind");
  s.Query = text(m, "query");
  s.Field = text(m, "field");
  s.Fields = texts(m, "fields");
  s.DateField = text(m, "dateField");
  s.Range = text(m, "range");
  s.Show = text(m, "show");
  s.Metric = text(m, "metric");
  s.List = text(m, "list");
  s.Calendar = text(m, "calendar");
  s.SpreadsheetID = text(m, "spreadsheetId");
  s.Sheet = text(m, "sheet");
  s.URL = text(m, "url");
  s.Path = text(m, "path");
  s.Section = text(m, "section");
  s.Due = text(m, "due");
  if (auto it = m.find("rows"); it != m.end() && it->is_array()) {
    for (const Json& r : *it) {
      if (r.is_object()) s.Rows.push_back(r);
    }
  }
  s.Metrics = texts(m, "metrics");
  s.Include = text(m, "include");
  Transforms& t = s.Transforms;
  if (auto it = m.find("filter"); it != m.end() && it->is_array()) {
    for (const Json& f : *it) {
      if (!f.is_object()) continue;
      auto v = f.find("value");
      // A filter without a value gets JSON null, so the entry is kept.
      t.Filter.push_back({text(f, "field"), text(f, "op"), v == f.end() ? Json() : *v});
    }
  }
  if (auto it = m.find("groupBy"); it != m.end()) {
    // The short form "groupBy: status" means the same as a mapping with field "status" and no
    // "by".
    if (it->is_string()) t.GroupBy = GroupBy{it->get<std::string>(), ""};
    if (it->is_object()) t.GroupBy = GroupBy{text(*it, "field"), text(*it, "by")};
  }
  t.Aggregate = text(m, "aggregate");
  if (auto it = m.find("sort"); it != m.end() && it->is_array()) {
    for (const Json& o : *it) {
      if (o.is_object()) t.Sort.push_back({text(o, "field"), text(o, "dir")});
    }
  }
  if (auto it = m.find("limit"); it != m.end() && isInteger(*it)) t.Limit = it->get<std::int64_t>();
  return s;
}

Widget buildWidget(const Fence& f, std::size_t position, int columns) {
  Widget w;
  w.Start = f.start;
  w.End = f.end;
  w.bodyStart = f.bodyStart;
  w.bodyEnd = f.bodyEnd;
  w.closed = f.closed;
  // Defaults for a block that names neither: full width and one row. They also stand when the
  // block is refused.
  w.Span = columns;
  w.Rows = 1;
  // Numbered from 1 over the widget fences, so the first block without a usable id becomes
  // "block-1".
  const std::string fallbackID = fmt::format("block-{}", position + 1);
  // Tested before decoding, so an oversized block is never handed to the decoder; its type and
  // title stay empty.
  if (f.body.size() > kMaxBlockBytes) {
    w.ID = fallbackID;
    w.Error = "widget block is too large";
    return w;
  }
  // Stays an empty object when decoding fails, so the lookups below find nothing and the fallback
  // id is used.
  Json block = Json::object();
  Result<> checked;
  if (auto decoded = decodeBlock(f.body)) {
    block = std::move(*decoded);
    checked = validateWidget(block);
  } else {
    checked = decoded.error();
  }
  const std::string id = text(block, "id");
  // The id is read even if validation failed, so that the error can name the widget as its author
  // wrote it.
  w.ID = validWidgetID(id) ? id : fallbackID;
  w.Type = text(block, "type");
  w.Title = text(block, "title");
  if (!checked) {
    std::string msg = checked.error().Message();
    // The general lead is cut off because the message gets its own, which names the widget.
    const std::string lead = std::string(ErrInvalidWidget.text) + ": ";
    if (base::HasPrefix(msg, lead)) msg.erase(0, lead.size());
    w.Error = fmt::format("widget {}: {}", Quote(w.ID), msg);
    return w;
  }
  if (auto it = block.find("span"); it != block.end() && isInteger(*it)) {
    // A span wider than the grid is narrowed, not refused: 12 in a dashboard of 6 columns becomes
    // 6. The minimum is taken in 64 bits, before the cast.
    w.Span = static_cast<int>(std::min<std::int64_t>(it->get<std::int64_t>(), columns));
  }
  if (auto it = block.find("rows"); it != block.end() && isInteger(*it)) w.Rows = it->get<int>();
  if (auto it = block.find("source"); it != block.end() && it->is_object()) w.Source = decodeSource(*it);
  for (const auto& [key, value] : block.items()) {
    // Keys with a field of their own are left out; whatever else the block holds goes to Props
    // under its own name.
    if (key == "id" || key == "type" || key == "title" || key == "span" || key == "rows" || key == "source") continue;
    w.Props[key] = value;
  }
  return w;
}

Result<std::shared_ptr<Dashboard>> Parse(std::string_view note) {
  const FrontSplit split = splitFront(note);
  if (!split.found) return ErrNotDashboard;
  const auto notYAML = [] {
    // Wraps ErrNotDashboard, so callers that test for it still match while the text names the
    // cause.
    return Error(ErrNotDashboard).WrapAs(std::string(ErrNotDashboard.text) + ": frontmatter is not valid YAML");
  };
  // Aliases are resolved here, within the reader's caps: an alias bomb in a
  // synced or clipped note fails at once instead of exhausting memory.
  auto doc = yaml::Parse(split.front, frontLimits());
  if (!doc) return notYAML();
  Json front = Json::object();
  // Without a root node, front stays an empty object and is refused by the type test below.
  if (doc->root >= 0) {
    if (doc->at(doc->root).kind != yaml::Kind::kMapping) return notYAML();
    auto v = normaliseTimes(*doc, doc->root);
    if (!v) return notYAML();
    front = std::move(*v);
  }
  auto type = front.find("type");
  if (type == front.end() || !type->is_string() || type->get_ref<const std::string&>() != "dashboard") {
    return ErrNotDashboard;
  }
  auto d = std::make_shared<Dashboard>();
  d->Title = text(front, "title");
  auto settings = front.find("dashboard");
  d->applySettings(settings == front.end() ? nullptr : &*settings);
  const std::vector<Fence> fences = findWidgetFences(note, split.bodyOffset);
  d->Loose = findLoose(note, split.bodyOffset, fences);
  std::set<std::string, std::less<>> seen;
  for (std::size_t i = 0; i < fences.size(); ++i) {
    Widget w = buildWidget(fences[i], i, d->Columns);
    // The position is tested first, then the offset, then the id, and the first that applies
    // replaces an error from buildWidget. Index 40 is the 41st block and the first one over the
    // limit.
    if (i >= kMaxWidgets) {
      w.Error = fmt::format("over the limit of {} widgets per dashboard", kMaxWidgets);
    } else if (fences[i].start >= kMaxOffset) {
      w.Error = fmt::format("past the {} KiB dashboard size limit", kMaxOffset / 1024);
    } else if (w.Valid() && seen.count(w.ID)) {
      w.Error = fmt::format("duplicate widget id {}", Quote(w.ID));
    }
    // A refused widget keeps id, type and title for display but loses source and props, so later
    // stages have nothing of it to load.
    if (!w.Valid()) {
      w.Source.reset();
      w.Props = Json::object();
    }
    // Ids of refused widgets are recorded too, so a valid block that repeats the id of a broken
    // earlier one is a duplicate. This has to happen before the move below empties w.
    seen.insert(w.ID);
    d->Widgets.push_back(std::move(w));
  }
  return d;
}

// ---- JSON ----

void to_json(Json& j, const Filter& f) {
  // All three keys are written, even when empty or null; the other writers here leave out empty
  // optional fields.
  j = Json::object();
  j["field"] = f.Field;
  j["op"] = f.Op;
  j["value"] = f.Value;
}

void to_json(Json& j, const Sort& s) {
  j = Json::object();
  j["field"] = s.Field;
  base::SetIfNotEmpty(j, "dir", s.Dir);
}

void to_json(Json& j, const GroupBy& g) {
  j = Json::object();
  j["field"] = g.Field;
  base::SetIfNotEmpty(j, "by", g.By);
}

void to_json(Json& j, const Source& s) {
  j = Json::object();
  j["kind"] = s.Kind;
  base::SetIfNotEmpty(j, "query", s.Query);
  base::SetIfNotEmpty(j, "field", s.Field);
  base::SetIfNotEmpty(j, "fields", s.Fields);
  base::SetIfNotEmpty(j, "dateField", s.DateField);
  base::SetIfNotEmpty(j, "range", s.Range);
  base::SetIfNotEmpty(j, "show", s.Show);
  base::SetIfNotEmpty(j, "metric", s.Metric);
  base::SetIfNotEmpty(j, "list", s.List);
  base::SetIfNotEmpty(j, "calendar", s.Calendar);
  base::SetIfNotEmpty(j, "spreadsheetId", s.SpreadsheetID);
  base::SetIfNotEmpty(j, "sheet", s.Sheet);
  base::SetIfNotEmpty(j, "url", s.URL);
  base::SetIfNotEmpty(j, "path", s.Path);
  base::SetIfNotEmpty(j, "section", s.Section);
  base::SetIfNotEmpty(j, "due", s.Due);
  base::SetIfNotEmpty(j, "rows", s.Rows);
  base::SetIfNotEmpty(j, "metrics", s.Metrics);
  base::SetIfNotEmpty(j, "include", s.Include);
  // Filter, grouping, sorting and limit are written next to the source's own keys, the same flat
  // layout decodeSource reads, not under a key of their own.
  base::SetIfNotEmpty(j, "filter", s.Transforms.Filter);
  if (s.Transforms.GroupBy) j["groupBy"] = *s.Transforms.GroupBy;
  base::SetIfNotEmpty(j, "aggregate", s.Transforms.Aggregate);
  base::SetIfNotEmpty(j, "sort", s.Transforms.Sort);
  // Zero stands for no limit and is left out.
  if (s.Transforms.Limit != 0) j["limit"] = s.Transforms.Limit;
}

void to_json(Json& j, const Widget& w) {
  // The byte offsets and the closed mark are not written; readers of the JSON get only the content
  // and the error.
  j = Json::object();
  j["id"] = w.ID;
  j["type"] = w.Type;
  base::SetIfNotEmpty(j, "title", w.Title);
  j["span"] = w.Span;
  j["rows"] = w.Rows;
  if (w.Source) j["source"] = *w.Source;
  // In the block these keys stand at the top level; here they are gathered under "props", so they
  // cannot collide with the widget's own.
  base::SetIfNotEmpty(j, "props", w.Props);
  base::SetIfNotEmpty(j, "error", w.Error);
}

void to_json(Json& j, const Loose& l) {
  j = Json::object();
  j["line"] = l.Line;
  j["text"] = l.Text;
  // Written even when 0, which means the text comes before the first widget.
  j["before"] = l.Before;
}

void to_json(Json& j, const Dashboard& d) {
  j = Json::object();
  j["title"] = d.Title;
  j["columns"] = d.Columns;
  j["refreshSeconds"] = d.RefreshSeconds;
  base::SetIfNotEmpty(j, "scope", d.Scope);
  base::SetIfNotEmpty(j, "allowHosts", d.AllowHosts);
  // Unlike the lists around it, "widgets" is written even when there are none.
  j["widgets"] = base::ArrayOf(d.Widgets);
  base::SetIfNotEmpty(j, "problems", d.Problems);
  base::SetIfNotEmpty(j, "loose", d.Loose);
}

}  // namespace zz::dashboard
