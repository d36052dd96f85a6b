#include "internal/dashboard/web_rows.h"

#include <locale.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <optional>

#include <date/date.h>
#include <fmt/format.h>
#include <pugixml.hpp>

#include "base/csv.h"
#include "base/netip.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "base/url.h"
#include "internal/dashboard/public_addr.h"
#include "internal/dashboard/schema.h"
#include "internal/dashboard/transform.h"

namespace zz::dashboard {

namespace {

// ---- JSON ----

locale_t cLocale() {
  static const locale_t l = newlocale(LC_ALL_MASK, "C", nullptr);  // lives for the program
  return l;
}

// The 64-bit float of a JSON number's text; none when it does not fit one
// (1e400). Too small a number reads as zero, as it does everywhere else.
std::optional<double> jsonFloat(std::string_view text) {
  const std::string s(text);
  const double d = strtod_l(s.c_str(), nullptr, cLocale());
  if (std::isinf(d)) return std::nullopt;
  return d;
}

// A decoded value that keeps every number as the text it was written in.
struct jsonNode {
  enum class Kind : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool b = false;
  std::string text;  // a number's or a string's text
  std::vector<jsonNode> items;
  std::vector<std::pair<std::string, jsonNode>> members;
};

// The texts of the number tokens of a body in document order. The JSON
// reader's number events come in the same order, so the n-th event's text
// is the n-th token; a number too large for a float is handed to the
// reader as "0" in a patched copy, which is needed for no other number.
struct numberTokens {
  std::vector<std::string_view> texts;
  std::string patched;  // empty when no number overflows
};

numberTokens scanNumbers(std::string_view body) {
  numberTokens out;
  std::vector<std::pair<std::size_t, std::size_t>> overflowing;
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c == '"') {
      for (++i; i < body.size() && body[i] != '"'; ++i) {
        if (body[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && !(c >= '0' && c <= '9')) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < body.size() && ((body[i] >= '0' && body[i] <= '9') || body[i] == '-' || body[i] == '+' ||
                               body[i] == '.' || body[i] == 'e' || body[i] == 'E')) {
      ++i;
    }
    const std::string_view token = body.substr(start, i - start);
    out.texts.push_back(token);
    // Only an exponent or more than 300 digits can leave a float's range.
    if ((token.find_first_of("eE") != std::string_view::npos || token.size() > 300) && !jsonFloat(token)) {
      overflowing.emplace_back(start, token.size());
    }
  }
  if (!overflowing.empty()) {
    std::size_t from = 0;
    for (const auto& [at, len] : overflowing) {
      out.patched.append(body.substr(from, at - from));
      out.patched += '0';
      from = at + len;
    }
    out.patched.append(body.substr(from));
  }
  return out;
}

// Builds the value the path leads to and nothing else: the rest of the
// document is read (and so checked) but not kept, and of an array at the
// end of the path only the first elements are kept.
class rowsReader {
 public:
  rowsReader(const std::vector<std::string>& segments, const std::vector<std::string_view>& numbers)
      : segments_(segments), numbers_(numbers), kinds_(segments.size() + 1, kUnseen) {}

  // ---- the reader's events ----
  bool null() { return scalar(jsonNode::Kind::kNull, false, {}); }
  bool boolean(bool b) { return scalar(jsonNode::Kind::kBool, b, {}); }
  bool number_integer(Json::number_integer_t) { return number(); }
  bool number_unsigned(Json::number_unsigned_t) { return number(); }
  bool number_float(Json::number_float_t, const std::string&) { return number(); }
  bool string(std::string& s) { return scalar(jsonNode::Kind::kString, false, std::move(s)); }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return open(jsonNode::Kind::kObject); }
  bool start_array(std::size_t) { return open(jsonNode::Kind::kArray); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    Frame& f = stack_.back();
    if (f.node) {
      f.key = std::move(k);
    } else if (f.prefix >= 0 && static_cast<std::size_t>(f.prefix) < segments_.size()) {
      f.next = k == segments_[static_cast<std::size_t>(f.prefix)] ? f.prefix + 1 : -1;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string_view what = e.what();
    // "[json.exception.parse_error.101] parse error at ...": the bracket is noise.
    if (!what.empty() && what.front() == '[') {
      if (const std::size_t close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    error_ = std::string(what);
    return false;
  }

  const std::string& error() const { return error_; }

  // The value the path leads to, or the path's error.
  Result<const jsonNode*> target(std::string_view path) const {
    for (std::size_t k = 0; k < segments_.size(); ++k) {
      if (kinds_[k] != static_cast<int>(jsonNode::Kind::kObject))
        return Errorf("JSON path {} is not an object", Quote(path));
      if (kinds_[k + 1] == kUnseen) return Errorf("JSON path {} not found", Quote(path));
    }
    return &target_;
  }

 private:
  static constexpr int kUnseen = -1;

  struct Frame {
    bool object = false;
    int prefix = -1;           // the path prefix this container stands at, or -1 off the path
    int next = -1;             // an object's: the prefix of the member that follows its key
    jsonNode* node = nullptr;  // the kept container this frame fills
    bool capped = false;       // the array at the end of the path keeps its first elements only
    std::string key;           // a kept object's pending member name
  };

  bool number() {
    const std::string_view text = numberIndex_ < numbers_.size() ? numbers_[numberIndex_] : std::string_view();
    ++numberIndex_;
    return scalar(jsonNode::Kind::kNumber, false, std::string(text));
  }

  // Where a value that starts now belongs: into a kept container (the
  // returned node), at a path prefix (prefix set), or nowhere.
  jsonNode* place(jsonNode::Kind kind, int& prefix) {
    prefix = -1;
    if (stack_.empty()) {
      prefix = 0;
    } else {
      Frame& f = stack_.back();
      if (f.node) {
        if (f.node->kind == jsonNode::Kind::kArray) {
          if (f.capped && f.node->items.size() >= kMaxWebItems) return nullptr;
          f.node->items.emplace_back();
          f.node->items.back().kind = kind;
          return &f.node->items.back();
        }
        f.node->members.emplace_back(std::move(f.key), jsonNode{});
        f.node->members.back().second.kind = kind;
        return &f.node->members.back().second;
      }
      if (f.object && f.prefix >= 0) {
        prefix = f.next;
        f.next = -1;
      }
    }
    if (prefix < 0) return nullptr;
    // A later member of the same name replaces an earlier one, with all
    // that was found below it.
    const auto p = static_cast<std::size_t>(prefix);
    kinds_[p] = static_cast<int>(kind);
    for (std::size_t q = p + 1; q < kinds_.size(); ++q) kinds_[q] = kUnseen;
    if (p < segments_.size()) return nullptr;
    target_ = jsonNode{};
    target_.kind = kind;
    return &target_;
  }

  bool scalar(jsonNode::Kind kind, bool b, std::string text) {
    int prefix = -1;
    if (jsonNode* n = place(kind, prefix)) {
      n->b = b;
      n->text = std::move(text);
    }
    return true;
  }

  bool open(jsonNode::Kind kind) {
    if (static_cast<int>(stack_.size()) >= kMaxJSONDepth) {
      error_ = fmt::format("nesting deeper than {} levels", kMaxJSONDepth);
      return false;
    }
    Frame f;
    f.object = kind == jsonNode::Kind::kObject;
    int prefix = -1;
    f.node = place(kind, prefix);
    f.capped = f.node == &target_ && kind == jsonNode::Kind::kArray;
    if (!f.node && prefix >= 0 && f.object) f.prefix = prefix;
    stack_.push_back(std::move(f));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  const std::vector<std::string>& segments_;
  const std::vector<std::string_view>& numbers_;
  std::size_t numberIndex_ = 0;
  std::vector<int> kinds_;  // the kind of the value found at each path prefix
  std::vector<Frame> stack_;
  jsonNode target_;
  std::string error_;
};

void printNode(std::string& out, const jsonNode& n) {
  switch (n.kind) {
    case jsonNode::Kind::kNull: out += "null"; break;
    case jsonNode::Kind::kBool: out += n.b ? "true" : "false"; break;
    case jsonNode::Kind::kNumber: out += n.text; break;
    case jsonNode::Kind::kString: out += DumpJson(Json(n.text)); break;
    case jsonNode::Kind::kArray:
      out += '[';
      for (std::size_t i = 0; i < n.items.size(); ++i) {
        if (i) out += ',';
        printNode(out, n.items[i]);
      }
      out += ']';
      break;
    case jsonNode::Kind::kObject:
      out += '{';
      for (std::size_t i = 0; i < n.members.size(); ++i) {
        if (i) out += ',';
        out += DumpJson(Json(n.members[i].first));
        out += ':';
        printNode(out, n.members[i].second);
      }
      out += '}';
      break;
  }
}

// A nested value's text: a scalar as itself (a number as written), a
// container in its printed form.
std::string nodeText(const jsonNode& n) {
  switch (n.kind) {
    case jsonNode::Kind::kNull: return "";
    case jsonNode::Kind::kBool: return n.b ? "true" : "false";
    case jsonNode::Kind::kNumber:
    case jsonNode::Kind::kString: return n.text;
    default: {
      std::string out;
      printNode(out, n);
      return out;
    }
  }
}

Json jsonScalarValue(const jsonNode& n) {
  switch (n.kind) {
    case jsonNode::Kind::kNull: return nullptr;
    case jsonNode::Kind::kBool: return n.b;
    case jsonNode::Kind::kString: return n.text;
    case jsonNode::Kind::kNumber: {
      if (auto d = jsonFloat(n.text)) return *d;
      return n.text;
    }
    case jsonNode::Kind::kArray: {
      Json out = Json::array();
      for (const jsonNode& item : n.items) out.push_back(nodeText(item));
      return out;
    }
    case jsonNode::Kind::kObject: return nodeText(n);
  }
  return nullptr;
}

Row jsonMapToRow(const jsonNode& object) {
  Row r = Json::object();
  for (const auto& [key, value] : object.members) {
    if (validFieldName(key)) r[key] = jsonScalarValue(value);
  }
  return r;
}

Row jsonItemToRow(const jsonNode& item) {
  if (item.kind == jsonNode::Kind::kObject) return jsonMapToRow(item);
  Row r = Json::object();
  r["value"] = jsonScalarValue(item);
  return r;
}

// ---- feeds ----

std::string_view localName(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The character data directly inside an element (nested elements' text
// is not part of it).
std::string textOf(const pugi::xml_node& n) {
  std::string out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

// The last child of that local name wins, as a later field overwrites an
// earlier one.
std::string childText(const pugi::xml_node& parent, std::string_view name) {
  std::string out;
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && localName(c.name()) == name) out = textOf(c);
  }
  return out;
}

std::string attrOf(const pugi::xml_node& n, std::string_view name) {
  std::string out;
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    if (localName(a.name()) == name) out = a.value();
  }
  return out;
}

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

Row feedRow(std::string title, std::string url, std::string date, std::string summary) {
  Row r = Json::object();
  r["title"] = std::move(title);
  r["url"] = std::move(url);
  r["date"] = std::move(date);
  r["summary"] = std::move(summary);
  return r;
}

std::optional<Rows> rssRows(const pugi::xml_node& root) {
  if (localName(root.name()) != "rss") return std::nullopt;
  Rows rows;
  for (pugi::xml_node channel = root.first_child(); channel; channel = channel.next_sibling()) {
    if (channel.type() != pugi::node_element || localName(channel.name()) != "channel") continue;
    for (pugi::xml_node item = channel.first_child(); item; item = item.next_sibling()) {
      if (item.type() != pugi::node_element || localName(item.name()) != "item") continue;
      std::string date = trimmed(childText(item, "pubDate"));
      if (date.empty()) date = trimmed(childText(item, "date"));
      rows.push_back(feedRow(capFeedField(childText(item, "title")), sanitizeFeedURL(childText(item, "link")),
                             normalizeFeedDate(date), capFeedField(childText(item, "description"))));
    }
  }
  if (rows.empty()) return std::nullopt;
  return rows;
}

std::optional<Rows> atomRows(const pugi::xml_node& root) {
  if (localName(root.name()) != "feed") return std::nullopt;
  Rows rows;
  for (pugi::xml_node entry = root.first_child(); entry; entry = entry.next_sibling()) {
    if (entry.type() != pugi::node_element || localName(entry.name()) != "entry") continue;
    std::string href, first;
    bool haveFirst = false, haveAlternate = false;
    for (pugi::xml_node link = entry.first_child(); link; link = link.next_sibling()) {
      if (link.type() != pugi::node_element || localName(link.name()) != "link") continue;
      const std::string h = attrOf(link, "href");
      const std::string rel = attrOf(link, "rel");
      if (!haveFirst) first = h, haveFirst = true;
      if (!haveAlternate && (rel.empty() || rel == "alternate")) href = h, haveAlternate = true;
    }
    if (!haveAlternate || href.empty()) href = first;
    std::string date = trimmed(childText(entry, "published"));
    if (date.empty()) date = trimmed(childText(entry, "updated"));
    std::string summary = trimmed(childText(entry, "summary"));
    if (summary.empty()) summary = trimmed(childText(entry, "content"));
    rows.push_back(feedRow(capFeedField(childText(entry, "title")), sanitizeFeedURL(href), normalizeFeedDate(date),
                           capFeedField(summary)));
  }
  return rows;
}

// ---- feed dates ----

class dateReader {
 public:
  explicit dateReader(std::string_view s) : s_(s) {}
  bool end() const { return i_ == s_.size(); }
  // One or more blanks, as a blank of a layout matches.
  bool blanks() {
    if (i_ >= s_.size() || s_[i_] != ' ') return false;
    while (i_ < s_.size() && s_[i_] == ' ') ++i_;
    return true;
  }
  bool lit(char c) {
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  // Exactly n digits, or (with flexible) one or two.
  bool num(int& out, int n, bool flexible = false) {
    int k = 0, v = 0;
    while (i_ < s_.size() && k < n && s_[i_] >= '0' && s_[i_] <= '9') v = v * 10 + (s_[i_++] - '0'), ++k;
    out = v;
    return k == n || (flexible && k >= 1);
  }
  // A name of the list, in any letter case; its position.
  bool name(const std::array<std::string_view, 12>& names, std::size_t count, int& at) {
    for (std::size_t k = 0; k < count; ++k) {
      if (i_ + 3 <= s_.size() && base::EqualFold(s_.substr(i_, 3), names[k])) {
        at = static_cast<int>(k);
        i_ += 3;
        return true;
      }
    }
    return false;
  }
  // A fraction of a second after the seconds, which readers accept unasked.
  void fraction() {
    if (i_ + 1 < s_.size() && (s_[i_] == '.' || s_[i_] == ',') && s_[i_ + 1] >= '0' && s_[i_ + 1] <= '9') {
      ++i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
  }
  bool numericZone() {
    if (i_ >= s_.size() || (s_[i_] != '+' && s_[i_] != '-')) return false;
    ++i_;
    int h = 0, m = 0;
    return num(h, 2) && num(m, 2) && h <= 24 && m <= 60;
  }
  // A zone abbreviation: UTC, GMT with an optional offset, or three to
  // five capitals (four or five ending in T).
  bool zoneName() {
    const std::string_view rest = s_.substr(i_);
    if (base::HasPrefix(rest, "UTC")) return i_ += 3, true;
    if (base::HasPrefix(rest, "GMT")) {
      i_ += 3;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) {
        ++i_;
        int h = 0;
        if (!num(h, 2, true) || h > 23) return false;
      }
      return true;
    }
    if (base::HasPrefix(rest, "ChST") || base::HasPrefix(rest, "MeST")) return i_ += 4, true;
    std::size_t upper = 0;
    while (upper < rest.size() && rest[upper] >= 'A' && rest[upper] <= 'Z') ++upper;
    if (upper == 3 || ((upper == 4 || upper == 5) && rest[upper - 1] == 'T')) return i_ += upper, true;
    return false;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

constexpr std::array<std::string_view, 12> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<std::string> dayText(int y, int m, int d) {
  const date::year_month_day ymd{date::year(y), date::month(static_cast<unsigned>(m)),
                                 date::day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

// "Mon, 02 Jan 2006 15:04:05 " and a zone; a one- or two-digit day with
// flexibleDay.
std::optional<std::string> rfc1123(std::string_view s, bool numericZone, bool flexibleDay) {
  dateReader r(s);
  int weekday = 0, day = 0, month = 0, year = 0, h = 0, mi = 0, sec = 0;
  if (!r.name(kDays, 7, weekday) || !r.lit(',') || !r.blanks() || !r.num(day, 2, flexibleDay) || !r.blanks() ||
      !r.name(kMonths, 12, month) || !r.blanks() || !r.num(year, 4) || !r.blanks() || !r.num(h, 2, true) ||
      !r.lit(':') || !r.num(mi, 2) || !r.lit(':') || !r.num(sec, 2)) {
    return std::nullopt;
  }
  r.fraction();
  if (!r.blanks() || !(numericZone ? r.numericZone() : r.zoneName()) || !r.end()) return std::nullopt;
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  return dayText(year, month + 1, day);
}

}  // namespace

// ---- JSON rows ----

Result<Rows> parseWebJSONRows(std::string_view body, std::string_view path) {
  std::vector<std::string> segments;
  const std::string_view walk = base::TrimSpace(path);
  for (std::size_t start = 0; start <= walk.size() && !walk.empty();) {
    const std::size_t dot = walk.find('.', start);
    const std::string_view seg =
        walk.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!seg.empty()) segments.emplace_back(seg);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const numberTokens numbers = scanNumbers(body);
  rowsReader reader(segments, numbers.texts);
  const std::string_view input = numbers.patched.empty() ? body : std::string_view(numbers.patched);
  if (!Json::sax_parse(input, &reader, nlohmann::detail::input_format_t::json, false)) {
    return Error("invalid JSON response: " + reader.error());
  }
  const jsonNode* value = TRY(reader.target(path));
  Rows rows;
  if (value->kind == jsonNode::Kind::kObject) {
    rows.push_back(jsonMapToRow(*value));
  } else if (value->kind == jsonNode::Kind::kArray) {
    rows.reserve(value->items.size());
    for (const jsonNode& item : value->items) rows.push_back(jsonItemToRow(item));
  } else {
    rows.push_back(jsonItemToRow(*value));
  }
  return rows;
}

// ---- CSV rows ----

Result<Rows> parseWebCSVRows(std::string_view body) {
  base::CSVReader reader(body);
  std::vector<std::vector<std::string>> records;
  while (records.size() < kMaxWebItems + 1) {
    auto next = reader.Next();
    if (!next) return next.error().Wrap("invalid CSV");
    if (!*next) break;
    std::vector<std::string>& record = **next;
    if (record.size() > kMaxCSVFields) record.resize(kMaxCSVFields);
    records.push_back(std::move(record));
  }
  return sheetRecordsToRows(records);
}

Rows sheetRecordsToRows(const std::vector<std::vector<std::string>>& records) {
  Rows rows;
  if (records.size() < 2) return rows;
  std::vector<std::string> names;  // empty where the column is not used
  for (const std::string& cell : records[0]) {
    const std::string name(base::TrimSpace(cell));
    names.push_back(validFieldName(name) ? name : std::string());
  }
  for (std::size_t i = 1; i < records.size(); ++i) {
    const std::vector<std::string>& record = records[i];
    Row r = Json::object();
    bool any = false;
    for (std::size_t c = 0; c < names.size() && c < record.size(); ++c) {
      if (names[c].empty()) continue;
      const std::string_view cell = base::TrimSpace(record[c]);
      if (!cell.empty()) any = true;
      const Json text(std::string{cell});
      const std::optional<double> n = cell.empty() ? std::nullopt : number(text);
      r[names[c]] = n ? Json(*n) : text;
    }
    if (any) rows.push_back(std::move(r));
  }
  return rows;
}

// ---- feeds ----

Result<Rows> parseWebRSSRows(std::string_view body) {
  const Error invalid("response is not a valid RSS or Atom feed");
  if (body.size() > kMaxFeedBytes || !base::ValidUTF8(body)) return invalid;
  pugi::xml_document doc;
  // No DOCTYPE is kept and no entity but the five of XML and character
  // references is ever expanded.
  const pugi::xml_parse_result parsed =
      doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
  if (!parsed) return invalid;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_declaration) continue;
    const std::string_view encoding = n.attribute("encoding").value();
    if (!encoding.empty() && !base::EqualFold(encoding, "utf-8")) return invalid;
  }
  const pugi::xml_node root = doc.document_element();
  if (!root) return invalid;
  if (auto rows = rssRows(root)) return std::move(*rows);
  if (auto rows = atomRows(root)) return std::move(*rows);
  return invalid;
}

std::string sanitizeFeedURL(std::string_view link) {
  const std::string_view text = base::TrimSpace(link);
  if (!linkURLShape(text)) return "";
  auto url = base::ParseURL(text);
  if (!url || url->user) return "";
  if (base::EqualFold(url->scheme, "mailto")) return std::string(text);
  if (url->scheme != "https") return "";
  const std::string host = base::AsciiLower(url->Hostname());
  if (host.empty() || host == "localhost" || base::HasSuffix(host, ".localhost") || base::HasSuffix(host, ".local") ||
      host.back() == '.') {
    return "";
  }
  if (auto ip = base::IPAddr::Parse(host)) return CheckPublicAddr(*ip) ? std::string(text) : "";
  for (std::size_t start = 0; start <= host.size();) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label =
        std::string_view(host).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!label.empty() && label.find_first_not_of("0123456789") == std::string_view::npos) return "";
    if (base::HasPrefix(label, "0x")) return "";
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return std::string(text);
}

std::string normalizeFeedDate(std::string_view text) {
  for (const auto& [numeric, flexible] : {std::pair{true, false}, std::pair{false, false}}) {
    if (auto d = rfc1123(text, numeric, flexible)) return *d;
  }
  if (ParseRFC3339(text)) return std::string(text.substr(0, 10));
  for (const auto& [numeric, flexible] : {std::pair{true, true}, std::pair{false, true}}) {
    if (auto d = rfc1123(text, numeric, flexible)) return *d;
  }
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    dateReader r(text);
    int y = 0, m = 0, d = 0;
    if (r.num(y, 4) && r.lit('-') && r.num(m, 2) && r.lit('-') && r.num(d, 2) && r.end()) {
      if (auto day = dayText(y, m, d)) return *day;
    }
  }
  return std::string(text);
}

std::string capFeedField(std::string_view text) {
  const std::string_view t = base::TrimSpace(text);
  if (base::RuneCount(t) <= kMaxFeedField) return std::string(t);
  return std::string(base::TruncateRunes(t, kMaxFeedField - 1)) + "\xE2\x80\xA6";
}

}  // namespace zz::dashboard
