/*
 * Reads iCalendar text into a tree of components and writes it back, keeping unchanged properties
 * in the form they came in. Parse joins folded lines, splits each logical line into a property and
 * builds the tree on a stack of open components. Properties that could not be rebuilt the same
 * from their parts keep their original text, which the encoder prefers; set drops that text, so a
 * changed property is written from its parts and folded anew. libical escapes and unescapes text,
 * knows month lengths and reads durations, and initLibical runs before each of these uses.
 */
#include "internal/icloud/ical.h"

#include <libical/ical.h>

#include <iterator>
#include <memory>
#include <mutex>

#include "base/text.h"

namespace zz::icloud::ical {

namespace {

// Parse refuses a BEGIN once 32 components are open, which also bounds the recursion of
// encodeComponent over a parsed tree.
constexpr int kMaxDepth = 32;
constexpr std::size_t kFoldOctets = 75;

// libical reports errors through a global that, by default, aborts the
// process on any of them.
void initLibical() {
  static std::once_flag once;
  std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

struct IcalFree {
  void operator()(icalvalue* v) const { icalvalue_free(v); }
  void operator()(char* s) const { icalmemory_free_buffer(s); }
};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// One logical line: its text unfolded (a view into the input unless the
// line was folded) and, for a folded line, its original bytes with CRLF
// line ends. An unfolded line's original bytes are its text and CRLF,
// made only where a property keeps them.
struct Line {
  std::string_view text;  // without the line end
  std::string folded;     // the unfolded text of a folded line
  std::string rawFolded;  // the original lines of a folded line
  std::size_t number = 0;
  bool isFolded = false;

  std::string raw() const {
    if (isFolded) return rawFolded;
    std::string out;
    out.reserve(text.size() + 2);
    out.append(text).append("\r\n");
    return out;
  }
};

std::vector<Line> unfold(std::string_view text) {
  std::vector<Line> out;
  out.reserve(text.size() / 32);
  std::size_t number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view phys = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!phys.empty() && phys.back() == '\r') phys.remove_suffix(1);
    ++number;
    // One leading space or tab is dropped and the rest joined: "SUMMARY:Wee" and " kly" give
    // "SUMMARY:Weekly". At the very start there is no line to join, so such a line stands alone.
    if (!phys.empty() && (phys.front() == ' ' || phys.front() == '\t') && !out.empty()) {
      Line& last = out.back();
      if (!last.isFolded) {
        last.folded = std::string(last.text);
        // raw() must run while isFolded is still false; after that it would return rawFolded,
        // which is empty at this point.
        last.rawFolded = last.raw();
        last.isFolded = true;
      }
      last.folded.append(phys.substr(1));
      last.rawFolded.append(phys).append("\r\n");
      continue;
    }
    if (phys.empty()) continue;
    Line l;
    l.text = phys;
    l.number = number;
    out.push_back(std::move(l));
  }
  // Views into a line's own strings are taken once the vector holds still.
  for (auto& l : out) {
    if (l.isFolded) l.text = l.folded;
  }
  return out;
}

// NAME *(;PARAM=VALUE[,VALUE]) : VALUE. The property keeps its original
// lines unless writing it from its parts gives the same bytes.
Result<Property> parseLine(const Line& line) {
  std::string_view s = line.text;
  auto bad = [&](std::string_view why) { return Errorf("ical: line {}: {}", line.number, why); };
  std::size_t i = s.find_first_of(";:");
  if (i == std::string_view::npos) return bad("no value");
  Property p;
  p.name = upper(base::TrimSpace(s.substr(0, i)));
  if (p.name.empty()) return bad("no property name");
  // Tracks whether encodeProperty would give back these very bytes: one physical line of at most
  // 75 octets, the name already in upper case without spaces, and no quotes, which the encoder
  // adds only where needed. "dtstart:20240501" fails the test and so keeps its raw line.
  bool asWritten = !line.isFolded && s.size() <= kFoldOctets && s.substr(0, i) == p.name &&
                   s.find('"') == std::string_view::npos;
  // At each turn s[i] is ";" or ":". For "DTSTART;TZID=Europe/Berlin:2024" the name is read up to
  // "=", the value up to ":", and the loop ends there with i on the colon.
  while (s[i] == ';') {
    ++i;
    std::size_t eq = s.find('=', i);
    if (eq == std::string_view::npos) return bad("a parameter without a value");
    Param param;
    param.name = upper(s.substr(i, eq - i));
    asWritten = asWritten && s.substr(i, eq - i) == param.name;
    i = eq + 1;
    for (;;) {
      std::string v;
      if (i < s.size() && s[i] == '"') {
        std::size_t close = s.find('"', i + 1);
        if (close == std::string_view::npos) return bad("an unclosed quoted parameter value");
        v = std::string(s.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        std::size_t end = s.find_first_of(",;:", i);
        if (end == std::string_view::npos) return bad("no value");
        v = std::string(s.substr(i, end - i));
        i = end;
      }
      param.values.push_back(std::move(v));
      if (i >= s.size()) return bad("no value");
      if (s[i] != ',') break;
      ++i;
    }
    p.params.push_back(std::move(param));
    // Reached after a quoted value followed by other text, as in X="a"b; an unquoted value ends
    // only at a separator.
    if (s[i] != ';' && s[i] != ':') return bad("a malformed parameter");
  }
  p.value = std::string(s.substr(i + 1));
  if (!asWritten) p.raw = line.raw();
  return p;
}

bool needsQuotes(std::string_view v) { return v.find_first_of(";:,") != std::string_view::npos; }

void appendFolded(std::string& out, std::string_view line) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t len = 1;
    base::DecodeRune(line, i, len);
    // Breaks before a whole character, so that a UTF-8 sequence stays in one piece. The space that
    // opens a continuation counts too: 80 ASCII characters become a line of 75 and one of a space
    // and 5.
    if (width + len > kFoldOctets) {
      out += "\r\n ";
      width = 1;
    }
    out.append(line.substr(i, len));
    width += len;
    i += len;
  }
  out += "\r\n";
}

void encodeProperty(std::string& out, const Property& p) {
  // The original lines win over name, params and value, so code that changes those must clear raw,
  // as set does.
  if (!p.raw.empty()) {
    out += p.raw;
    return;
  }
  std::string line = p.name;
  for (const auto& param : p.params) {
    line += ';';
    line += param.name;
    line += '=';
    for (std::size_t k = 0; k < param.values.size(); ++k) {
      if (k) line += ',';
      const auto& v = param.values[k];
      line += needsQuotes(v) ? "\"" + v + "\"" : v;
    }
  }
  line += ':';
  line += p.value;
  appendFolded(out, line);
}

void encodeComponent(std::string& out, const Component& c) {
  if (c.beginRaw.empty()) {
    appendFolded(out, "BEGIN:" + c.name);
  } else {
    out += c.beginRaw;
  }
  // Properties come before child components, even where the input mixed them, since the tree holds
  // the two in separate lists.
  for (const auto& p : c.props) encodeProperty(out, p);
  for (const auto& child : c.children) encodeComponent(out, child);
  if (c.endRaw.empty()) {
    appendFolded(out, "END:" + c.name);
  } else {
    out += c.endRaw;
  }
}

// The first of the comma-separated parts of a TEXT value: up to the first
// comma that no backslash escapes.
std::string_view firstListPart(std::string_view v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\') {
      ++i;
    } else if (v[i] == ',') {
      return v.substr(0, i);
    }
  }
  return v;
}

bool digitsAt(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return false;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

}  // namespace

// Gives the first value of the first parameter named n. A missing parameter and an empty one both
// give "", and hasParam tells them apart.
std::string Property::param(std::string_view n) const {
  for (const auto& p : params) {
    if (p.name == n) return p.values.empty() ? std::string() : p.values.front();
  }
  return {};
}

bool Property::hasParam(std::string_view n) const {
  for (const auto& p : params) {
    if (p.name == n) return true;
  }
  return false;
}

std::string Property::text() const {
  // Nothing escaped and no list: the value is the text.
  if (value.find_first_of("\\,") == std::string::npos) return value;
  initLibical();
  // "Work,Home" gives "Work"; in "keep\, me" the comma is escaped, so the whole value is decoded
  // to "keep, me".
  std::string part(firstListPart(value));
  std::unique_ptr<icalvalue, IcalFree> v(icalvalue_new_from_string(ICAL_TEXT_VALUE, part.c_str()));
  if (!v) return part;
  const char* t = icalvalue_get_text(v.get());
  return t ? std::string(t) : std::string();
}

// The first property of that name, or nullptr. The pointer goes into props, so adding or removing
// a property may leave it dangling.
const Property* Component::prop(std::string_view n) const {
  for (const auto& p : props) {
    if (p.name == n) return &p;
  }
  return nullptr;
}

Property* Component::prop(std::string_view n) {
  for (auto& p : props) {
    if (p.name == n) return &p;
  }
  return nullptr;
}

std::string Component::text(std::string_view n) const {
  const Property* p = prop(n);
  return p ? p->text() : std::string();
}

// Overwrites the first property named n or appends one; later ones of the same name stay.
// Parameters are replaced as a whole, and value must already be escaped, which setText sees to.
void Component::set(std::string_view n, std::string value, std::vector<Param> params) {
  Property* p = prop(n);
  if (!p) {
    props.push_back(Property{std::string(n), {}, {}, {}});
    p = &props.back();
  }
  p->params = std::move(params);
  p->value = std::move(value);
  // Without this encodeProperty would go on writing the old lines.
  p->raw.clear();
}

void Component::setText(std::string_view n, std::string_view t) { set(n, EscapeText(t)); }

void Component::remove(std::string_view n) {
  std::erase_if(props, [&](const Property& p) { return p.name == n; });
}

// The input must be exactly one VCALENDAR. stack.back() is the innermost open component and
// pending[stack.size() - 1] holds its properties; END moves it into its parent's children or, at
// the outermost level, into root.
Result<Component> Parse(std::string_view text) {
  auto lines = unfold(text);
  std::vector<Component> stack;
  // The properties of each open component, by depth, gathered here and
  // moved into a vector of their exact number when it closes: a listing
  // holds thousands of trees at once, and room reserved in each adds up.
  std::vector<std::vector<Property>> pending;
  std::optional<Component> root;
  for (const auto& line : lines) {
    auto p = TRY(parseLine(line));
    if (p.name == "BEGIN") {
      if (root) return Errorf("ical: line {}: content after the end of the calendar", line.number);
      if (stack.size() >= kMaxDepth) return Errorf("ical: line {}: components nested too deeply", line.number);
      Component c;
      c.name = upper(base::TrimSpace(p.value));
      // The name BEGIN and its separator make at least six octets, so substr(6) stays in range;
      // the same goes for END and substr(4). "begin:vevent" keeps its line, "BEGIN:VEVENT" needs
      // none.
      if (line.text.substr(6) != c.name || !line.text.starts_with("BEGIN:")) c.beginRaw = line.raw();
      if (stack.empty() && c.name != "VCALENDAR") return Error("ical: the object is not a VCALENDAR");
      stack.push_back(std::move(c));
      // Grows with the deepest level reached; siblings at one depth share a vector, whose room
      // clear() keeps for the next.
      if (pending.size() < stack.size()) pending.emplace_back().reserve(16);
    } else if (p.name == "END") {
      if (stack.empty() || stack.back().name != upper(base::TrimSpace(p.value))) {
        return Errorf("ical: line {}: END:{} does not close the open component", line.number,
                      base::TrimSpace(p.value));
      }
      Component done = std::move(stack.back());
      std::vector<Property>& props = pending[stack.size() - 1];
      done.props.reserve(props.size());
      std::move(props.begin(), props.end(), std::back_inserter(done.props));
      props.clear();
      if (line.text.substr(4) != done.name || !line.text.starts_with("END:")) done.endRaw = line.raw();
      stack.pop_back();
      if (stack.empty()) {
        root = std::move(done);
      } else {
        stack.back().children.push_back(std::move(done));
      }
    } else {
      if (stack.empty()) return Errorf("ical: line {}: a property outside any component", line.number);
      pending[stack.size() - 1].push_back(std::move(p));
    }
  }
  if (!stack.empty()) return Errorf("ical: {} is not closed", stack.back().name);
  if (!root) return Error("ical: the object is empty");
  return std::move(*root);
}

std::string Encode(const Component& c) {
  std::string out;
  encodeComponent(out, c);
  return out;
}

// "a, b; c" becomes "a\, b\; c", and a line break becomes the two characters "\n".
std::string EscapeText(std::string_view text) {
  initLibical();
  std::string s(text);
  std::unique_ptr<icalvalue, IcalFree> v(icalvalue_new_text(s.c_str()));
  if (!v) return s;
  std::unique_ptr<char, IcalFree> out(icalvalue_as_ical_string_r(v.get()));
  return out ? std::string(out.get()) : std::string();
}

std::optional<DateTime> ParseDateTime(std::string_view text) {
  // Only RFC 5545's forms (libical reads looser ones too).
  const bool date = text.size() == 8 && digitsAt(text, 0, 8);
  const bool dateTime = (text.size() == 15 || (text.size() == 16 && text[15] == 'Z')) && digitsAt(text, 0, 8) &&
                        text[8] == 'T' && digitsAt(text, 9, 6);
  if (!date && !dateTime) return std::nullopt;
  auto num = [&](std::size_t pos, std::size_t n) {
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  DateTime d{num(0, 4), num(4, 2), num(6, 2), 0, 0, 0, date, text.size() == 16};
  if (dateTime) {
    d.hour = num(9, 2);
    d.minute = num(11, 2);
    d.second = num(13, 2);
  }
  initLibical();
  // The month is checked first, as icaltime_days_in_month needs 1 to 12. 20230229 is refused,
  // since that February has 28 days; second 60 passes as a leap second.
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > icaltime_days_in_month(d.month, d.year) || d.hour > 23 ||
      d.minute > 59 || d.second > 60) {
    return std::nullopt;
  }
  return d;
}

// "PT1H30M" gives 5400 seconds and "-PT15M" gives -900; blank or malformed text gives nullopt.
std::optional<std::chrono::seconds> ParseDuration(std::string_view text) {
  initLibical();
  std::string s(base::TrimSpace(text));
  if (s.empty()) return std::nullopt;
  icaldurationtype d = icaldurationtype_from_string(s.c_str());
  if (icaldurationtype_is_bad_duration(d)) return std::nullopt;
  return std::chrono::seconds(icaldurationtype_as_int(d));
}

}  // namespace zz::icloud::ical
