#include "internal/tasksync/markdown.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "base/text.h"
#include "internal/tasksync/task_patterns.h"

namespace zz::tasksync {

namespace {

using patterns::IsSpace;

enum Group { kTitle, kDue, kRepeat, kRemind, kPrio, kOwner, kGroups };

using patterns::AttrName;

Group groupOfAttr(AttrName name) {
  switch (name) {
    case AttrName::kDue: return kDue;
    case AttrName::kRepeat: return kRepeat;
    case AttrName::kRemind: return kRemind;
    case AttrName::kOwner: return kOwner;
    default: return kPrio;  // flag, priority
  }
}

// Legacy marker characters, each four bytes of UTF-8 starting F0 9F.
enum class Legacy { kDue, kRepeat, kRemind, kFlag, kOwner };
Legacy legacyKind(std::string_view ch) {
  if (ch == "📅") return Legacy::kDue;
  if (ch == "🔁") return Legacy::kRepeat;
  if (ch == "🔔") return Legacy::kRemind;
  if (ch == "🚩") return Legacy::kFlag;
  return Legacy::kOwner;
}

// A span of the line's body (offsets into the body).
struct Span {
  std::size_t begin = 0, end = 0;
  Group group = kTitle;
};

// How a line was written, for a rewrite that keeps it.
struct Layout {
  std::string line;           // without a carriage return
  std::size_t statePos = 0;   // offset of the checkbox character
  std::size_t bodyBegin = 0;  // offset after the checkbox and its space
  std::size_t bodyEnd = 0;    // start of the marker match, or the line's end
  bool legacy = false;        // attributes are legacy markers
  std::size_t titleEnd = 0;   // body offset where the title ends
  std::vector<Span> attrs;    // bracket attributes, in order (not legacy)
  std::string_view body() const { return std::string_view(line).substr(bodyBegin, bodyEnd - bodyBegin); }
};

void applyDueValue(CanonicalTask& t, std::string_view value) {
  auto m = patterns::MatchDueValue(value);
  if (!m || !isValidISODate(m->date)) return;
  t.DueDate = std::string(m->date);
  if (m->hour.empty()) return;
  int h = m->hour.size() == 1 ? m->hour[0] - '0' : (m->hour[0] - '0') * 10 + (m->hour[1] - '0');
  int min = (m->minute[0] - '0') * 10 + (m->minute[1] - '0');
  if (h > 23 || min > 59) return;
  char buf[6] = {static_cast<char>('0' + h / 10), static_cast<char>('0' + h % 10), ':', m->minute[0], m->minute[1], 0};
  t.DueTime = buf;
}

bool asciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// base::TrimSpace without decoding when both ends are ASCII.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && asciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && asciiSpace(s.back())) s.remove_suffix(1);
  if (!s.empty() && (static_cast<unsigned char>(s.front()) >= 0x80 || static_cast<unsigned char>(s.back()) >= 0x80)) {
    return base::TrimSpace(s);
  }
  return s;
}

// The value trimmed and in lower case, for comparing with ASCII words;
// Unicode simple case mapping where the text is not ASCII (the Kelvin sign
// lowers to "k"). Short ASCII values are lowered into `small`, others into
// `big`.
class Folded {
 public:
  explicit Folded(std::string_view value) {
    std::string_view s = trimSpace(value);
    bool ascii = s.size() <= sizeof(small_);
    for (std::size_t i = 0; ascii && i < s.size(); ++i) {
      char c = s[i];
      if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
      small_[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (ascii) {
      view_ = std::string_view(small_, s.size());
      return;
    }
    bool anyHigh = false;
    for (unsigned char c : s) anyHigh = anyHigh || c >= 0x80;
    big_ = anyHigh ? base::ToLower(s) : base::AsciiLower(s);
    view_ = big_;
  }
  std::string_view view() const { return view_; }

 private:
  char small_[32];
  std::string big_;
  std::string_view view_;
};

void applyPriorityValue(CanonicalTask& t, std::string_view value) {
  Folded folded(value);
  std::string_view v = folded.view();
  if (v == "high") {
    t.Priority = "high";
    t.Flagged = true;
  } else if (v == "medium" || v == "low") {
    t.Priority = v;
  }
}

void applyBracketAttr(CanonicalTask& t, AttrName name, std::string_view value) {
  switch (name) {
    case AttrName::kDue: applyDueValue(t, value); break;
    case AttrName::kRepeat: t.Recurrence = parseRepeatLabel(value); break;
    case AttrName::kRemind: t.Remind = true; break;
    case AttrName::kFlag:
      t.Flagged = true;
      if (t.Priority.empty() || t.Priority == "none") t.Priority = "high";
      break;
    case AttrName::kPriority: applyPriorityValue(t, value); break;
    case AttrName::kOwner: t.Assignee = cleanTaskText(value); break;
  }
}

void applyLegacyMarker(CanonicalTask& t, Legacy kind, std::string_view value) {
  switch (kind) {
    case Legacy::kDue: applyDueValue(t, value); break;
    case Legacy::kRepeat: t.Recurrence = parseRepeatLabel(value); break;
    case Legacy::kRemind: t.Remind = true; break;
    case Legacy::kFlag:
      t.Flagged = true;
      t.Priority = "high";
      break;
    case Legacy::kOwner: t.Assignee = cleanTaskText(value); break;
  }
}

// Reads the text after the checkbox (marker removed) into the task and
// records where its parts lie.
void parseTaskRest(std::string_view rest, CanonicalTask& t, Layout* layout) {
  bool any = false;
  std::size_t pos = 0;
  while (auto m = patterns::FindBracket(rest, pos)) {
    pos = m->end;
    if (!any) {
      t.Title = cleanTaskText(rest.substr(0, m->begin));
      if (layout) layout->titleEnd = m->begin;
      any = true;
    }
    std::string_view value = m->hasValue ? trimSpace(m->value) : std::string_view();
    applyBracketAttr(t, m->kind, value);
    if (layout) layout->attrs.push_back({m->begin, m->end, groupOfAttr(m->kind)});
  }
  if (any) return;
  std::vector<patterns::LegacyMatch> found;
  pos = 0;
  while (auto m = patterns::FindLegacy(rest, pos)) {
    pos = m->end;
    found.push_back(*m);
  }
  if (found.empty()) {
    t.Title = cleanTaskText(rest);
    if (layout) layout->titleEnd = rest.size();
    return;
  }
  t.Title = cleanTaskText(rest.substr(0, found[0].begin));
  if (layout) {
    layout->legacy = true;
    layout->titleEnd = found[0].begin;
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    std::size_t valueEnd = i + 1 < found.size() ? found[i + 1].begin : rest.size();
    std::string_view value = trimSpace(rest.substr(found[i].end, valueEnd - found[i].end));
    applyLegacyMarker(t, legacyKind(rest.substr(found[i].begin, found[i].end - found[i].begin)), value);
  }
}

std::optional<ParsedNoteTask> parseLine(std::string_view line, Layout* layout) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // One result object on every path, so that it is built in the caller's
  // place and never moved.
  std::optional<ParsedNoteTask> out;
  auto m = patterns::MatchTaskLine(line);
  if (!m) return out;
  ParsedNoteTask& p = out.emplace();
  p.Indent.assign(line.substr(0, m->indentEnd));
  p.Bullet.assign(1, line[m->indentEnd]);
  p.Task.Completed = line[m->statePos] == 'x' || line[m->statePos] == 'X';
  std::string_view r = line.substr(m->restBegin);
  std::size_t bodyEnd = line.size();
  if (auto marker = patterns::FindMarker(r)) {
    p.SyncID.assign(marker->id);
    p.Task.ID = p.SyncID;
    r = r.substr(0, marker->begin);
    bodyEnd = m->restBegin + marker->begin;
  }
  if (layout) {
    layout->line = std::string(line);
    layout->statePos = m->statePos;
    layout->bodyBegin = m->restBegin;
    layout->bodyEnd = bodyEnd;
  }
  // Trimming the rest changes nothing that is read from it: the title and
  // every value are cleaned or trimmed themselves.
  parseTaskRest(r, p.Task, layout);
  return out;
}

std::string bulletOf(const ParsedNoteTask& t) { return t.Bullet == "*" ? "*" : "-"; }

std::string ownerBracket(const CanonicalTask& t) {
  std::string owner = cleanTaskText(t.Assignee);
  return owner.empty() ? std::string() : "[owner: " + owner + "]";
}

// The canonical text of one group of a record ("" when it writes nothing).
std::string canonicalGroup(const ParsedNoteTask& p, Group g) {
  switch (g) {
    case kTitle: return cleanTaskText(p.Task.Title);
    case kDue: return formatDueBracket(p.Task);
    case kRepeat: {
      std::string label = formatRepeatLabel(p.Task);
      return label.empty() ? label : "[repeat: " + label + "]";
    }
    case kRemind: return p.Task.Remind ? "[remind]" : "";
    case kPrio: return formatPriorityBracket(p.Task);
    case kOwner: return ownerBracket(p.Task);
    default: return "";
  }
}

std::string joinAttributes(const ParsedNoteTask& p) {
  std::string out;
  for (int g = kDue; g < kGroups; ++g) {
    std::string s = canonicalGroup(p, static_cast<Group>(g));
    if (s.empty()) continue;
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

std::string_view trimRightAscii(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

struct Splice {
  std::size_t begin, end;
  std::string text;
};

// Replaces the title's words, keeping the white space around them.
Splice titleSplice(std::string_view body, std::size_t titleEnd, const std::string& title, bool followed) {
  std::string_view span = body.substr(0, titleEnd);
  std::size_t lead = 0;
  while (lead < span.size() && IsSpace(span[lead])) ++lead;
  std::size_t trail = span.size();
  while (trail > lead && IsSpace(span[trail - 1])) --trail;
  std::string text = title;
  if (followed && trail == span.size() && !title.empty()) text += ' ';
  return {lead, trail, text};
}

// Writes the edited record over the line as it was written: unchanged
// parts keep their bytes, changed groups are written in canonical form.
std::string rewriteKeepingLayout(const Layout& L, const ParsedNoteTask& old, const ParsedNoteTask& now) {
  bool changed[kGroups];
  bool anyAttr = false;
  for (int g = 0; g < kGroups; ++g) {
    changed[g] = canonicalGroup(old, static_cast<Group>(g)) != canonicalGroup(now, static_cast<Group>(g));
    if (g != kTitle && changed[g]) anyAttr = true;
  }
  bool headChanged =
      now.Indent != old.Indent || bulletOf(now) != bulletOf(old) || now.Task.Completed != old.Task.Completed;
  bool markerChanged = now.SyncID != old.SyncID;
  if (!headChanged && !markerChanged && !anyAttr && !changed[kTitle]) return L.line;

  std::string_view line = L.line;
  // Head: indent, bullet, checkbox and the space after it.
  std::string head;
  if (headChanged) {
    // The bullet sits three bytes before the checkbox character ("- [x").
    std::string state =
        now.Task.Completed == old.Task.Completed ? std::string(1, line[L.statePos]) : (now.Task.Completed ? "x" : " ");
    std::string indent = now.Indent == old.Indent ? std::string(line.substr(0, L.statePos - 3)) : now.Indent;
    head = indent + bulletOf(now) + " [" + state + "]" +
           std::string(line.substr(L.statePos + 2, L.bodyBegin - L.statePos - 2));
  } else {
    head = std::string(line.substr(0, L.bodyBegin));
  }

  std::string_view body = L.body();
  std::string newBody;
  if (!anyAttr && !changed[kTitle]) {
    newBody = std::string(body);
  } else if (L.legacy && anyAttr) {
    // Legacy values run to the next marker, so the attributes are written
    // anew as a whole; the title keeps its bytes unless it changed.
    std::string_view titleRaw = body.substr(0, L.titleEnd);
    std::string title = changed[kTitle] ? canonicalGroup(now, kTitle) : std::string(trimRightAscii(titleRaw));
    std::string attrs = joinAttributes(now);
    newBody = title;
    if (!attrs.empty()) {
      if (!trimRightAscii(newBody).empty()) newBody += ' ';
      newBody += attrs;
    }
  } else {
    std::vector<Splice> splices;
    bool hasAttrs = !L.attrs.empty() || L.legacy;
    if (changed[kTitle]) {
      splices.push_back(
          titleSplice(body, L.titleEnd, canonicalGroup(now, kTitle), hasAttrs || L.titleEnd < body.size()));
    }
    std::string appended;
    for (int g = kDue; g < kGroups; ++g) {
      if (!changed[g]) continue;
      std::string text = canonicalGroup(now, static_cast<Group>(g));
      bool placed = false;
      for (const Span& a : L.attrs) {
        if (a.group != g) continue;
        if (!placed && !text.empty()) {
          splices.push_back({a.begin, a.end, text});
          placed = true;
          continue;
        }
        // Drop the attribute with the white space before it (after it,
        // for the first attribute, whose space ends the title).
        std::size_t b = a.begin, e = a.end;
        while (b > 0 && IsSpace(body[b - 1])) --b;
        if (b < L.titleEnd) {
          b = a.begin;
          while (e < body.size() && IsSpace(body[e])) ++e;
        }
        splices.push_back({b, e, ""});
      }
      if (placed || text.empty()) continue;
      // A new attribute goes before the first one of a later group, else
      // after the last attribute, else at the end of the body.
      const Span* later = nullptr;
      for (const Span& a : L.attrs) {
        if (a.group > g) {
          later = &a;
          break;
        }
      }
      if (later) {
        splices.push_back({later->begin, later->begin, text + " "});
      } else if (!L.attrs.empty()) {
        splices.push_back({L.attrs.back().end, L.attrs.back().end, " " + text});
      } else {
        if (!appended.empty()) appended += ' ';
        appended += text;
      }
    }
    std::stable_sort(splices.begin(), splices.end(),
                     [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
    std::size_t at = 0;
    for (const Splice& s : splices) {
      if (s.begin < at) continue;  // overlaps an earlier splice
      newBody.append(body.substr(at, s.begin - at));
      newBody += s.text;
      at = s.end;
    }
    newBody.append(body.substr(at));
    if (!appended.empty()) {
      std::string_view kept = trimRightAscii(newBody);
      newBody = std::string(kept) + (kept.empty() ? "" : " ") + appended;
    }
  }

  std::string out = head;
  // A body that starts on a line without the space after the checkbox.
  if (!body.empty() || newBody.empty() || L.bodyBegin > L.statePos + 2) {
    out += newBody;
  } else {
    out += ' ';
    out += newBody;
  }
  if (markerChanged) {
    std::string_view kept = trimRightAscii(out);
    out.resize(kept.size());
    if (!now.SyncID.empty()) out += " <!-- zariva:" + now.SyncID + " -->";
  } else {
    out += line.substr(L.bodyEnd);
  }
  return out;
}

struct LineRef {
  std::size_t begin, end;  // of the line's text, without its line feed
  int number;
  // No task can stand on the line: it belongs to fenced or indented code or
  // an HTML comment, or continues a paragraph.
  bool fenced;
};

// The first non-white-space character of a trimmed line decides: fences
// open with three or more backticks or tildes; a backtick fence whose info
// text holds a backtick is inline code, not a fence.
class FenceTracker {
 public:
  // True when the line belongs to a fence (opening, inside or closing).
  bool Step(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && IsSpace(line[i])) ++i;
    if (i == line.size()) return open_;
    std::string_view t;
    unsigned char c0 = static_cast<unsigned char>(line[i]);
    if (c0 == '`' || c0 == '~') {
      t = base::TrimSpace(line);
    } else if (c0 >= 0x80 || line[i] == '\v') {
      t = base::TrimSpace(line);  // Unicode white space may come first
      if (t.empty() || (t[0] != '`' && t[0] != '~')) return open_;
    } else {
      return open_;
    }
    char c = t[0];
    std::size_t n = 0;
    while (n < t.size() && t[n] == c) ++n;
    if (!open_) {
      if (n < 3) return false;
      if (c == '`' && t.substr(n).find('`') != std::string_view::npos) return false;
      open_ = true;
      char_ = c;
      len_ = n;
      return true;
    }
    if (c == char_ && n >= len_ && n == t.size()) open_ = false;
    return true;
  }
  bool open() const { return open_; }

 private:
  bool open_ = false;
  char char_ = 0;
  std::size_t len_ = 0;
};

// Which lines of a note are not Markdown list items because of the blocks
// around them, read as markdown-it reads them: fenced code, HTML comment
// blocks ("<!--" at a line's start to the line holding "-->"), indented code
// (four columns past the content of the list item the line sits in, or past
// the margin outside lists), and lines that only continue a paragraph (a
// list item can interrupt a paragraph, text indented four columns cannot).
// Open list items are tracked by the column their content starts at; a
// line of content left of that column ends the item.
class BlockTracker {
 public:
  // True when no task can stand on the line.
  bool Step(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (fences_.open()) {
      fences_.Step(line);
      paragraph_ = false;
      return true;
    }
    if (comment_) {
      comment_ = line.find("-->") == std::string_view::npos;
      paragraph_ = false;
      return true;
    }
    std::size_t i = 0;
    int column = 0;
    for (; i < line.size() && (line[i] == ' ' || line[i] == '\t'); ++i) {
      column = line[i] == '\t' ? (column / 4 + 1) * 4 : column + 1;
    }
    if (i == line.size()) {
      paragraph_ = false;
      return false;
    }
    const std::string_view rest = line.substr(i);
    int margin = 0;
    std::size_t inside = 0;  // open items this line can sit in
    while (inside < items_.size() && items_[inside] <= column) margin = items_[inside++];
    const bool blockStart = column - margin < 4 && startsBlock(rest);
    if (paragraph_ && !blockStart) return true;  // a lazy continuation line
    items_.resize(inside);
    if (column - margin >= 4) {
      paragraph_ = false;
      return true;  // indented code
    }
    if (fences_.Step(line)) {
      paragraph_ = false;
      return true;
    }
    if (rest.starts_with("<!--")) {
      comment_ = rest.find("-->", 4) == std::string_view::npos;
      paragraph_ = false;
      return true;
    }
    if (thematicBreak(rest)) {
      paragraph_ = false;
      return false;
    }
    if (std::size_t marker = listMarker(rest)) {
      std::size_t gap = marker;
      while (gap < rest.size() && (rest[gap] == ' ' || rest[gap] == '\t')) ++gap;
      // One to four blanks after the marker belong to it; with more (or
      // none before the line's end) the content starts one column after.
      const std::size_t blanks = gap - marker;
      items_.push_back(column + static_cast<int>(marker) + (blanks >= 1 && blanks <= 4 ? static_cast<int>(blanks) : 1));
      paragraph_ = gap < rest.size();
      return false;
    }
    paragraph_ = !heading(rest);
    return false;
  }

 private:
  // The length of a list marker ("-", "*", "+", or up to nine digits and
  // "." or ")") that starts the text, followed by a blank or the end; 0
  // when there is none.
  static std::size_t listMarker(std::string_view t) {
    std::size_t n = 0;
    if (t[0] == '-' || t[0] == '*' || t[0] == '+') {
      n = 1;
    } else {
      while (n < t.size() && n < 9 && t[n] >= '0' && t[n] <= '9') ++n;
      if (n == 0 || n >= t.size() || (t[n] != '.' && t[n] != ')')) return 0;
      ++n;
    }
    return n == t.size() || t[n] == ' ' || t[n] == '\t' ? n : 0;
  }
  // "---", "***", "___" with blanks between, three or more.
  static bool thematicBreak(std::string_view t) {
    const char c = t[0];
    if (c != '-' && c != '*' && c != '_') return false;
    int n = 0;
    for (char x : t) {
      if (x == c) {
        ++n;
      } else if (x != ' ' && x != '\t') {
        return false;
      }
    }
    return n >= 3;
  }
  // One to six "#" and a blank or the end.
  static bool heading(std::string_view t) {
    std::size_t n = 0;
    while (n < t.size() && t[n] == '#') ++n;
    return n >= 1 && n <= 6 && (n == t.size() || t[n] == ' ' || t[n] == '\t');
  }
  // Whether the text (at most three columns past its margin) starts a block
  // that can interrupt a paragraph.
  static bool startsBlock(std::string_view t) {
    const bool fence = t.starts_with("```") || t.starts_with("~~~");
    return fence || heading(t) || t[0] == '>' || t.starts_with("<!--") || thematicBreak(t) || listMarker(t) != 0;
  }

  FenceTracker fences_;
  bool comment_ = false;
  bool paragraph_ = false;  // the line before continues a paragraph
  std::vector<int> items_;  // content columns of the open list items, outermost first
};

template <class F>
void forEachLine(std::string_view content, F&& f) {
  std::size_t pos = 0;
  int number = 0;
  BlockTracker blocks;
  while (true) {
    std::size_t nl = content.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? content.size() : nl;
    ++number;
    std::string_view line = content.substr(pos, end - pos);
    bool fenced = blocks.Step(line);
    if (!f(LineRef{pos, end, number, fenced})) return;
    if (nl == std::string_view::npos) return;
    pos = nl + 1;
  }
}

LineRewrite rewriteLine(std::string_view content, const LineRef& ref, const TaskLineEdit& edit) {
  LineRewrite out;
  std::string_view raw = content.substr(ref.begin, ref.end - ref.begin);
  bool cr = !raw.empty() && raw.back() == '\r';
  Layout layout;
  auto parsed = parseLine(raw, &layout);
  if (!parsed) {
    out.Content = std::string(content);
    return out;
  }
  parsed->LineNumber = ref.number;
  out.Found = true;
  out.LineNumber = ref.number;
  ParsedNoteTask now = edit(*parsed);
  std::string written = rewriteKeepingLayout(layout, *parsed, now);
  auto reread = ParseMarkdownTaskLine(written);
  out.Line = reread ? *reread : now;
  out.Line.LineNumber = ref.number;
  if (cr) written += '\r';
  if (written == raw) {
    out.Content = std::string(content);
    return out;
  }
  out.Content.reserve(content.size() + written.size() + 8);
  out.Content.append(content.substr(0, ref.begin));
  out.Content += written;
  out.Content.append(content.substr(ref.end));
  out.Changed = true;
  return out;
}

}  // namespace

bool isValidISODate(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (d[i] < '0' || d[i] > '9') return false;
  }
  int y = (d[0] - '0') * 1000 + (d[1] - '0') * 100 + (d[2] - '0') * 10 + (d[3] - '0');
  int m = (d[5] - '0') * 10 + (d[6] - '0');
  int day = (d[8] - '0') * 10 + (d[9] - '0');
  if (m < 1 || m > 12 || day < 1) return false;
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int max = kDays[static_cast<std::size_t>(m - 1)];
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m == 2 && leap) max = 29;
  return day <= max;
}

namespace {

// Byte classes of cleaning: 0 plain ASCII, 1 the space, 2 other ASCII white
// space (a separator too), 3 a bracket (dropped), 4 not ASCII.
const std::array<unsigned char, 256> kCleanClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    auto& k = t[static_cast<std::size_t>(c)];
    if (c >= 0x80) {
      k = 4;
    } else if (c == '[' || c == ']') {
      k = 3;
    } else if (c == ' ') {
      k = 1;
    } else if (c >= '\t' && c <= '\r') {
      k = 2;
    }
  }
  return t;
}();

// Whether text is already clean: ASCII without brackets, words apart by
// single spaces, nothing at either end. Most titles are, once the spaces
// before an attribute are off.
// The end of the run of plain ASCII (class 0) that starts at i.
std::size_t plainRunEnd(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
  while (i < text.size()) {
    std::size_t n = std::min<std::size_t>(16, text.size() - i);
    __m128i v;
    if (n == 16) {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    } else {
      alignas(16) char block[16] = {};
      std::memcpy(block, text.data() + i, n);
      v = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    }
    // Not ASCII (negative when read as signed), white space, brackets.
    __m128i special = _mm_cmplt_epi8(v, _mm_setzero_si128());
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    special = _mm_or_si128(
        special, _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('\t' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('\r' + 1))));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('[')));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8(']')));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special)) & ((1u << n) - 1);
    if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += n;
  }
  return i;
#else
  while (i < text.size() && kCleanClass[static_cast<unsigned char>(text[i])] == 0) ++i;
  return i;
#endif
}

bool alreadyClean(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = plainRunEnd(text, i);
    if (j == text.size()) return true;
    // Only a single space may follow a word, and a word must follow it.
    if (j == i || text[j] != ' ') return false;
    i = j + 1;
  }
  return i == 0;
}

}  // namespace

std::string cleanTaskText(std::string_view text) {
  std::string_view trimmed = text;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
  if (alreadyClean(trimmed)) return std::string(trimmed);
  std::string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char k = kCleanClass[static_cast<unsigned char>(text[i])];
    if (k == 0) {
      // A run of plain ASCII goes over whole.
      std::size_t j = plainRunEnd(text, i + 1);
      if (pendingSpace && !out.empty()) out += ' ';
      pendingSpace = false;
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    if (k < 4) {
      // Brackets go; every ASCII white space (line ends included) splits.
      ++i;
      if (k != 3) pendingSpace = true;
      continue;
    }
    // A two-byte character: only U+0085 and U+00A0 among them are space.
    unsigned char b0 = static_cast<unsigned char>(text[i]);
    if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      unsigned char b1 = static_cast<unsigned char>(text[i + 1]);
      if (b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0)) {
        pendingSpace = true;
      } else {
        if (pendingSpace && !out.empty()) out += ' ';
        pendingSpace = false;
        out.append(text.data() + i, 2);
      }
      i += 2;
      continue;
    }
    std::size_t len = 1;
    std::int32_t r = base::DecodeRune(text, i, len);
    std::string_view ch = text.substr(i, len);
    i += len;
    if (r == 0x1F4C5 || r == 0x1F501 || r == 0x1F514 || r == 0x1F6A9 || r == 0x1F464) continue;
    if (base::IsSpace(r)) {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace && !out.empty()) out += ' ';
    pendingSpace = false;
    out.append(ch);
  }
  return out;
}

RepeatInterval parseRepeatLabel(std::string_view value) {
  Folded folded(value);
  std::string_view v = folded.view();
  if (v == "day" || v == "daily" || v == "every day") return "day";
  if (v == "week" || v == "weekly" || v == "every week") return "week";
  if (v == "month" || v == "monthly" || v == "every month") return "month";
  if (v == "year" || v == "yearly" || v == "every year") return "year";
  if (v == "weekday" || v == "every weekday") return "weekday";
  return "";
}

std::string formatDueBracket(const CanonicalTask& t) {
  if (t.DueDate.empty() || !isValidISODate(t.DueDate)) return "";
  if (t.DueTime.size() == 5 && t.DueTime[2] == ':') return "[due: " + t.DueDate + " " + t.DueTime + "]";
  return "[due: " + t.DueDate + "]";
}

std::string formatRepeatLabel(const CanonicalTask& t) {
  const std::string& r = t.Recurrence;
  if (r == "day" || r == "week" || r == "month" || r == "year" || r == "weekday") return "every " + r;
  return "";
}

std::string formatPriorityBracket(const CanonicalTask& t) {
  // A flagged task of a lower explicit priority keeps both, so that the
  // line reads back as it was.
  if (t.Flagged && (t.Priority == "medium" || t.Priority == "low")) return "[flag] [priority: " + t.Priority + "]";
  if (t.Flagged || t.Priority == "high") return "[flag]";
  if (t.Priority == "medium" || t.Priority == "low") return "[priority: " + t.Priority + "]";
  return "";
}

bool ParsedNoteTask::ShouldSync(std::string_view filter) const {
  if (!SyncID.empty()) return true;
  if (filter == "all") return !base::TrimSpace(Task.Title).empty();
  return !Task.DueDate.empty() || Task.Flagged || (!Task.Priority.empty() && Task.Priority != "none");
}

std::optional<ParsedNoteTask> ParseMarkdownTaskLine(std::string_view line) { return parseLine(line, nullptr); }

std::string SerializeMarkdownTaskLine(const ParsedNoteTask& p) {
  std::string out = fmt::format("{}{} [{}]", p.Indent, bulletOf(p), p.Task.Completed ? "x" : " ");
  std::string title = cleanTaskText(p.Task.Title);
  if (!title.empty()) out += " " + title;
  std::string attrs = joinAttributes(p);
  if (!attrs.empty()) out += " " + attrs;
  if (!p.SyncID.empty()) out += " <!-- zariva:" + p.SyncID + " -->";
  return out;
}

std::vector<ParsedNoteTask> ExtractNoteTasks(std::string_view relPath, std::string_view content) {
  std::vector<ParsedNoteTask> out;
  forEachLine(content, [&](const LineRef& ref) {
    if (ref.fenced) return true;
    auto p = parseLine(content.substr(ref.begin, ref.end - ref.begin), nullptr);
    if (p) {
      p->LineNumber = ref.number;
      p->Task.NoteLine = ref.number;
      p->Task.NoteRef = std::string(relPath);
      out.push_back(std::move(*p));
    }
    return true;
  });
  return out;
}

LineRewrite RewriteNoteTaskLine(std::string_view content, int lineNumber, std::string_view syncID,
                                const std::optional<std::string>& expectedHash, const TaskLineEdit& edit) {
  std::optional<LineRef> byID, byNumber;
  forEachLine(content, [&](const LineRef& ref) {
    if (ref.fenced) return true;
    std::string_view line = content.substr(ref.begin, ref.end - ref.begin);
    if (ref.number == lineNumber) byNumber = ref;
    if (!syncID.empty() && line.find(syncID) != std::string_view::npos) {
      auto p = parseLine(line, nullptr);
      if (p && p->SyncID == syncID) {
        byID = ref;
        return false;
      }
    }
    return true;
  });
  if (byID) return rewriteLine(content, *byID, edit);
  if (byNumber) {
    auto p = parseLine(content.substr(byNumber->begin, byNumber->end - byNumber->begin), nullptr);
    if (p && p->SyncID.empty() && (!expectedHash || ContentHash(p->Task, NoteCapabilities()) == *expectedHash)) {
      return rewriteLine(content, *byNumber, edit);
    }
  }
  LineRewrite none;
  none.Content = std::string(content);
  return none;
}

LineRewrite RewriteTaskLineAt(std::string_view content, int lineNumber, const TaskLineEdit& edit) {
  std::optional<LineRef> target;
  forEachLine(content, [&](const LineRef& ref) {
    if (ref.number == lineNumber) {
      if (!ref.fenced) target = ref;
      return false;
    }
    return true;
  });
  if (target) return rewriteLine(content, *target, edit);
  LineRewrite none;
  none.Content = std::string(content);
  return none;
}

}  // namespace zz::tasksync
