/*
 * Reads YAML text into a flat tree of nodes and writes JSON values out as YAML. Parse runs a
 * Builder over libfyaml's events; it keeps a stack of open collections, links nodes by index and
 * enforces the node, depth and duplicate-key limits as nodes arrive. ToJson turns such a tree into
 * typed values. Writing has two paths: EmitEntry, EmitScalar and EmitQuoted know only plain and
 * double-quoted text, while EmitBlock uses BlockWriter, which also picks single quotes and literal
 * blocks. Both paths share readsAsNonString, so that a string reads back as a string.
 */
#include "base/yaml.h"

#include <libfyaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/floatfmt.h"
#include "base/text.h"

namespace zz::base::yaml {

namespace {

struct ParserDeleter {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};
struct DiagDeleter {
  void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};

// Copies the text out, because run frees the event right after onEvent returns. A missing token,
// such as the tag of an untagged node, gives an empty string.
std::string tokenText(fy_token* t) {
  if (!t) return {};
  std::size_t len = 0;
  const char* s = fy_token_get_text(t, &len);
  return s ? std::string(s, len) : std::string();
}

// Styles without a case of their own, FYNS_PLAIN included, become plain, the one style whose
// scalars toJson may turn into null, booleans or numbers.
Style styleOf(fy_event* e) {
  switch (fy_event_get_node_style(e)) {
    case FYNS_SINGLE_QUOTED: return Style::kSingleQuoted;
    case FYNS_DOUBLE_QUOTED: return Style::kDoubleQuoted;
    case FYNS_LITERAL: return Style::kLiteral;
    case FYNS_FOLDED: return Style::kFolded;
    case FYNS_FLOW: return Style::kFlow;
    case FYNS_BLOCK: return Style::kBlock;
    case FYNS_ALIAS: return Style::kAlias;
    default: return Style::kPlain;
  }
}

// One open collection while events arrive.
struct Open {
  // An index and not a pointer, since doc_.nodes moves its nodes as it grows.
  int node = -1;
  std::size_t size = 1;                  // nodes below and including this one, aliases expanded
  int depth = 1;                         // deepest expanded nesting below and including this one
  std::unordered_set<std::string> keys;  // scalar keys seen, for the duplicate test
};

// Turns parser events into one Document. An object serves for one run: run moves doc_ out, and
// nothing resets the stack, the anchors or the counters.
class Builder {
 public:
  explicit Builder(const Limits& limits) : limits_(limits) {}

  Result<Document> run(std::string_view text) {
    text_ = text;
    // About one node per 24 bytes of typical front matter.
    const std::size_t guess = std::min<std::size_t>(text.size() / 24 + 8, limits_.maxNodes + 1);
    // doc_.nodes, sizes_ and depths_ run in step, one element per node. For 2400 bytes the guess
    // is 108, unless maxNodes caps it.
    doc_.nodes.reserve(guess);
    sizes_.reserve(guess);
    depths_.reserve(guess);
    fy_diag_cfg dcfg;
    fy_diag_cfg_default(&dcfg);
    dcfg.fp = nullptr;
    std::unique_ptr<fy_diag, DiagDeleter> diag(fy_diag_create(&dcfg));
    if (!diag) return Error("yaml: cannot create diagnostics");
    // Errors are collected so that the loop after parsing can return the first one with its line.
    fy_diag_set_collect_errors(diag.get(), true);

    fy_parse_cfg cfg{};
    // Duplicate keys are let through the library because add tests for them itself, subject to
    // limits_.allowDuplicateKeys.
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_ALLOW_DUPLICATE_KEYS |
                                                FYPCF_JSON_NONE);
    cfg.diag = diag.get();
    // Declared after diag, so the parser is destroyed first, while the diagnostics it uses still
    // exist.
    std::unique_ptr<fy_parser, ParserDeleter> parser(fy_parser_create(&cfg));
    if (!parser) return Error("yaml: cannot create parser");
    if (fy_parser_set_string(parser.get(), text.data(), text.size()) != 0) {
      return Error("yaml: cannot read input");
    }

    bool done = false;
    // Ends with the first document, or when the parser has no event to give. The latter can mean
    // an error or the end of the stream, which the tests below tell apart.
    while (!done) {
      fy_event* ev = fy_parser_parse(parser.get());
      if (!ev) break;
      auto r = onEvent(ev, done);
      // Freed before r is examined, so that an error return does not leave the event behind.
      fy_parser_event_free(parser.get(), ev);
      if (!r) return r.error();
    }
    if (done) {
      // Only the first document is read; note whether anything follows it.
      fy_event* ev = fy_parser_parse(parser.get());
      // A null event counts as more: text after the first document that fails to parse sets this
      // flag and does not fail the whole read.
      doc_.moreDocuments = !ev || ev->type != FYET_STREAM_END;
      if (ev) fy_parser_event_free(parser.get(), ev);
    }
    // A stream that ends without a document passes this test with done still false, and yields a
    // Document whose root was not set.
    if (!done && fy_parser_get_stream_error(parser.get())) {
      void* it = nullptr;
      for (fy_diag_error* de; (de = fy_diag_errors_iterate(diag.get(), &it)) != nullptr;) {
        if (de->type == FYET_ERROR && de->msg) {
          return Errorf("yaml: line {}: {}", de->line, de->msg);
        }
      }
      return Error("yaml: syntax error");
    }
    if (!stack_.empty()) return Error("yaml: unexpected end of input");
    return std::move(doc_);
  }

 private:
  // Collections are added when they start and completed when they end; scalars and aliases are
  // complete at once. Setting done at the document's end stops the loop in run.
  Result<> onEvent(fy_event* ev, bool& done) {
    switch (ev->type) {
      case FYET_DOCUMENT_START:
        if (!ev->document_start.implicit) doc_.explicitMarkers = true;
        return {};
      case FYET_DOCUMENT_END:
        if (!ev->document_end.implicit) doc_.explicitMarkers = true;
        done = true;
        return {};
      case FYET_MAPPING_START:
      case FYET_SEQUENCE_START: {
        // Tested before the push, so the stack stays within maxDepth. The test at the end of a
        // collection covers the depth that scalars and aliases add.
        if (static_cast<int>(stack_.size()) >= limits_.maxDepth) {
          return Errorf("yaml: nesting deeper than {} levels", limits_.maxDepth);
        }
        Node n;
        n.kind = ev->type == FYET_MAPPING_START ? Kind::kMapping : Kind::kSequence;
        n.style = styleOf(ev) == Style::kFlow ? Style::kFlow : Style::kBlock;
        n.tag = tokenText(fy_event_get_tag_token(ev));
        n.anchor = tokenText(fy_event_get_anchor_token(ev));
        if (const fy_mark* m = fy_event_start_mark(ev)) n.begin = m->input_pos;
        int idx = TRY(add(std::move(n), 1, 1));
        Open o;
        o.node = idx;
        stack_.push_back(std::move(o));
        return {};
      }
      case FYET_MAPPING_END:
      case FYET_SEQUENCE_END: {
        if (stack_.empty()) return Error("yaml: unbalanced collection");
        // Taken off the stack first, so that back() below is the parent.
        Open o = std::move(stack_.back());
        stack_.pop_back();
        Node& n = doc_.nodes[static_cast<std::size_t>(o.node)];
        if (const fy_mark* m = fy_event_end_mark(ev)) n.end = m->input_pos;
        if (n.end < n.begin) n.end = n.begin;
        lastEnd_ = std::max(lastEnd_, n.end);
        // From here on an alias may refer to this node, since a nonzero size marks it as complete.
        sizes_[static_cast<std::size_t>(o.node)] = o.size;
        depths_[static_cast<std::size_t>(o.node)] = o.depth;
        if (!stack_.empty()) {
          // The parent takes over the finished size, and a depth one greater. For [[a]] the scalar
          // has depth 1, the inner list 2 and the outer list 3, so scalars count as a level too.
          stack_.back().size = saturatingAdd(stack_.back().size, o.size);
          stack_.back().depth = std::max(stack_.back().depth, o.depth + 1);
        }
        if (o.depth > limits_.maxDepth) {
          return Errorf("yaml: nesting deeper than {} levels", limits_.maxDepth);
        }
        return {};
      }
      case FYET_SCALAR: {
        Node n;
        n.kind = Kind::kScalar;
        n.style = styleOf(ev);
        n.tag = tokenText(ev->scalar.tag);
        n.anchor = tokenText(ev->scalar.anchor);
        const fy_mark* a = fy_event_start_mark(ev);
        const fy_mark* b = fy_event_end_mark(ev);
        // An empty scalar has no marks: it stands where the text so far ends.
        n.begin = a ? a->input_pos : lastEnd_;
        n.end = b ? b->input_pos : n.begin;
        // Must come before the marks are widened, since scalarText reads the bytes between them.
        // For 'ab' at the start of the input the marks are 1 and 3, the text is ab, and the node
        // then spans 0 to 4.
        n.text = scalarText(ev->scalar.value, n.style, n.begin, n.end);
        if (n.style == Style::kSingleQuoted || n.style == Style::kDoubleQuoted) {
          // The marks exclude the quotes.
          if (n.begin > 0) --n.begin;
          ++n.end;
        }
        TRY(add(std::move(n), 1, 1));
        return {};
      }
      case FYET_ALIAS: {
        Node n;
        n.kind = Kind::kAlias;
        n.style = Style::kAlias;
        n.text = tokenText(ev->alias.anchor);
        const fy_mark* a = fy_event_start_mark(ev);
        const fy_mark* b = fy_event_end_mark(ev);
        n.begin = a ? a->input_pos : 0;
        n.end = b ? b->input_pos : n.begin;
        if (n.begin > 0) --n.begin;  // the marks exclude the '*'
        // Only anchors already seen can match. When a name is anchored twice, the map holds the
        // later node.
        auto it = anchors_.find(n.text);
        if (it == anchors_.end()) return Errorf("yaml: unknown alias {}", Quote(n.text));
        std::size_t t = static_cast<std::size_t>(it->second);
        // A size of 0 means the target is still open, so the alias stands inside it and expanding
        // it would never end.
        if (sizes_[t] == 0) return Errorf("yaml: alias {} refers to itself", Quote(n.text));
        n.target = it->second;
        doc_.hasAnchors = true;
        // Charged at the target's expanded size: if a has 3 nodes, a list of two aliases to it
        // counts 1 + 3 + 3 = 7. Short input that doubles itself level by level thus runs into
        // maxNodes.
        TRY(add(std::move(n), sizes_[t], depths_[t]));
        return {};
      }
      default: return {};
    }
  }

  // A one-line scalar without escapes reads as its source bytes; taking
  // them directly saves the library composing the text.
  std::string scalarText(fy_token* t, Style style, std::size_t begin, std::size_t end) const {
    if (begin <= end && end <= text_.size() &&
        (style == Style::kPlain || style == Style::kSingleQuoted || style == Style::kDoubleQuoted)) {
      // The character that, besides line breaks, makes source and value differ: a doubled quote in
      // single quotes, a backslash in double quotes. Plain text has no such character, so a line
      // break fills the place.
      const char quote = style == Style::kSingleQuoted ? '\'' : style == Style::kDoubleQuoted ? '\\' : '\n';
      bool direct = true;
      for (std::size_t i = begin; i < end; ++i) {
        const char c = text_[i];
        if (c == '\n' || c == '\r' || c == quote) {
          direct = false;
          break;
        }
      }
      if (direct) return std::string(text_.substr(begin, end - begin));
    }
    std::string out = tokenText(t);
    // libfyaml gives an empty block scalar at the end of the input as one
    // NUL byte; raw NULs cannot occur in a block scalar otherwise.
    if ((style == Style::kLiteral || style == Style::kFolded) && out == std::string_view("\0", 1)) out.clear();
    return out;
  }

  // Small mappings are scanned; larger ones keep a set of their keys.
  bool isDuplicateKey(Open& parent, const Node& mapping, const std::string& text) {
    constexpr std::size_t kScanPairs = 32;
    // Keys and values alternate in children, so keys stand at even indexes. The new key is not in
    // children yet and cannot match itself.
    if (mapping.children.size() / 2 < kScanPairs) {
      for (std::size_t i = 0; i < mapping.children.size(); i += 2) {
        const Node& other = doc_.resolve(mapping.children[i]);
        if (other.kind == Kind::kScalar && other.text == text) return true;
      }
      return false;
    }
    // Filled from the existing pairs on the first call past the scan limit. Later keys enter
    // through the insert below, which also reports whether the text was there already.
    if (parent.keys.empty()) {
      for (std::size_t i = 0; i < mapping.children.size(); i += 2) {
        const Node& other = doc_.resolve(mapping.children[i]);
        if (other.kind == Kind::kScalar) parent.keys.insert(other.text);
      }
    }
    return !parent.keys.insert(text).second;
  }

  // Stops at SIZE_MAX instead of wrapping, so that a huge count cannot turn into a small one that
  // passes the maxNodes test.
  static std::size_t saturatingAdd(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

  // Appends a node, counts it (an alias by its target's expanded size) and
  // hangs it below the open collection. Collections get their size when they
  // end; scalars and aliases have theirs at once.
  Result<int> add(Node n, std::size_t size, int depth) {
    // The end of a collection is not known yet, so only its start counts here; its end event moves
    // lastEnd_ on.
    lastEnd_ = std::max(lastEnd_, n.kind == Kind::kMapping || n.kind == Kind::kSequence ? n.begin : n.end);
    total_ = saturatingAdd(total_, size);
    if (total_ > limits_.maxNodes) {
      return Errorf("yaml: more than {} nodes once aliases are expanded", limits_.maxNodes);
    }
    const bool collection = n.kind == Kind::kMapping || n.kind == Kind::kSequence;
    int idx = static_cast<int>(doc_.nodes.size());
    if (!stack_.empty()) {
      Open& parent = stack_.back();
      Node& p = doc_.nodes[static_cast<std::size_t>(parent.node)];
      // An even number of children means that the next one is a key. Keys that are collections are
      // not compared.
      if (p.kind == Kind::kMapping && p.children.size() % 2 == 0 && !limits_.allowDuplicateKeys) {
        const Node* k = &n;
        // An alias used as a key is compared by the text it stands for.
        if (n.kind == Kind::kAlias) k = &doc_.resolve(n.target);
        if (k->kind == Kind::kScalar && isDuplicateKey(parent, p, k->text)) {
          return Errorf("yaml: duplicate key {}", Quote(k->text));
        }
      }
      // Must happen before nodes.push_back, which may move the nodes and leave p dangling.
      p.children.push_back(idx);
      // A collection passes its totals to the parent in its end event; adding them here too would
      // count it twice.
      if (!collection) {
        parent.size = saturatingAdd(parent.size, size);
        parent.depth = std::max(parent.depth, depth + 1);
      }
    } else if (doc_.root < 0) {
      doc_.root = idx;
    }
    if (!n.anchor.empty()) {
      // Reads the anchor name before n is moved away below.
      anchors_[n.anchor] = idx;
      doc_.hasAnchors = true;
    }
    doc_.nodes.push_back(std::move(n));
    sizes_.push_back(collection ? 0 : size);
    depths_.push_back(collection ? 0 : depth);
    if (depth > limits_.maxDepth) {
      return Errorf("yaml: nesting deeper than {} levels", limits_.maxDepth);
    }
    return idx;
  }

  // Held by reference, so the caller's Limits must outlive the Builder, as they do in Parse.
  const Limits& limits_;
  std::string_view text_;
  Document doc_;
  // The innermost open collection is last.
  std::vector<Open> stack_;
  std::vector<std::size_t> sizes_;  // per node; 0 while a collection is open
  std::vector<int> depths_;
  std::unordered_map<std::string, int> anchors_;
  // Nodes so far with aliases expanded, held against maxNodes.
  std::size_t total_ = 0;
  // Furthest offset reached, which serves as the place of an empty scalar.
  std::size_t lastEnd_ = 0;
};

// Callers pass base 8, 10 or 16. For base 8 the exclusive bound is the character '8', so 17 passes
// and 18 does not. An empty text is not a number.
bool isDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                         : (c >= '0' && c < static_cast<char>('0' + base));
    if (!ok) return false;
  }
  return true;
}

// Accepts the core schema's float forms, and whole numbers as well: "1.", ".5" and "1e3" pass,
// while "1e" and "1.5x" do not.
bool isCoreFloat(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string_view r = s.substr(i);
  if (r == ".inf" || r == ".Inf" || r == ".INF") return true;
  // The not-a-number forms take no sign, hence the test of i.
  if (i == 0 && (s == ".nan" || s == ".NaN" || s == ".NAN")) return true;
  bool digits = false;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, digits = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, digits = true;
  }
  // A digit is needed before or after the point, which refuses "." and "+".
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!isDigits(s.substr(i), 10)) return false;
    return true;
  }
  return i == s.size();
}

// The core-schema value of a plain scalar.
Json resolvePlain(const std::string& s) {
  // Only these spellings count; "nUll" and "yes" stay strings.
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  std::string_view v = s;
  bool neg = false;
  std::string_view unsignedPart = v;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
    neg = v[0] == '-';
    unsignedPart = v.substr(1);
  }
  int base = 10;
  std::string_view digits = unsignedPart;
  // The first character must be the 0 itself, so these prefixes take no sign: 0x1F gives 31 and
  // 0o17 gives 15, while 017 is the decimal 17.
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'o')) {
    base = v[1] == 'x' ? 16 : 8;
    digits = v.substr(2);
    neg = false;
  } else if (v.size() != unsignedPart.size() && (HasPrefix(unsignedPart, "0x") || HasPrefix(unsignedPart, "0o"))) {
    digits = {};  // a sign before 0x/0o is not an integer
  }
  if (isDigits(digits, base)) {
    std::int64_t out = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out, base);
    // A magnitude above INT64_MAX fails here and goes on to the float test: 9223372036854775808
    // becomes a double, while a hexadecimal number that large stays a string.
    if (ec == std::errc() && p == digits.data() + digits.size()) return neg ? -out : out;
  }
  if (isCoreFloat(s)) {
    std::string_view t = v;
    bool minus = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) minus = t[0] == '-', t = t.substr(1);
    if (t == ".inf" || t == ".Inf" || t == ".INF") {
      return minus ? -HUGE_VAL : HUGE_VAL;
    }
    if (t == ".nan" || t == ".NaN" || t == ".NAN") return std::nan("");
    return std::strtod(s.c_str(), nullptr);
  }
  return s;
}

bool tagIsStr(const std::string& tag) { return tag == "!!str" || tag == "tag:yaml.org,2002:str"; }

// resolve replaces an alias by its target, whose value is built again at each use. In a tree from
// Builder the recursion ends because aliases point only to nodes completed earlier.
Result<Json> toJson(const Document& doc, int idx) {
  const Node& n = doc.resolve(idx);
  switch (n.kind) {
    case Kind::kScalar:
      // Quotes, block style or a string tag keep the text as it is: a plain 12 is a number, a
      // quoted one a string. Other tags have no effect.
      if (n.style != Style::kPlain || tagIsStr(n.tag)) return Json(n.text);
      return resolvePlain(n.text);
    case Kind::kSequence: {
      Json arr = Json::array();
      for (int c : n.children) arr.push_back(TRY(toJson(doc, c)));
      return arr;
    }
    case Kind::kMapping: {
      Json obj = Json::object();
      for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
        const Node& k = doc.resolve(n.children[i]);
        if (k.kind != Kind::kScalar) return Error("yaml: mapping key is not a scalar");
        // The key is the scalar's raw text, so a key 1 becomes "1". Where duplicates were allowed,
        // the later value replaces the earlier one.
        obj[k.text] = TRY(toJson(doc, n.children[i + 1]));
      }
      return obj;
    }
    case Kind::kAlias: break;
  }
  return Error("yaml: unresolved alias");
}

// Texts that a YAML reader (1.2 core, or the older 1.1 rules many tools
// still apply) would take for something other than a string.
bool readsAsNonString(std::string_view s) {
  // Every such text starts with one of these: null, booleans and the old
  // yes/no/on/off forms, numbers, dates, the merge key and "=".
  static constexpr std::string_view kFirst = "0123456789.+-~nNyYtTfFoO<=";
  if (s.empty()) return true;
  if (kFirst.find(s.front()) == std::string_view::npos) return false;
  static const std::unordered_set<std::string_view> kWords = {
      "~",   "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE", "y",   "Y",   "yes", "Yes",
      "YES", "n",    "N",    "no",   "No",   "NO",   "on",   "On",    "ON",    "off",   "Off", "OFF", "<<",  "="};
  // The longest word has five characters, so longer texts skip the lookup.
  if (s.size() <= 5 && kWords.count(s)) return true;
  // Time stamps, also with blanks between the date and the time.
  if (s.size() >= 5 && isDigits(s.substr(0, 4), 10) && s[4] == '-' &&
      s.find_first_not_of("0123456789-:.TtZz+ \t") == std::string_view::npos) {
    return true;
  }
  // Numbers with underscores or of base 2, sexagesimal numbers and dates.
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  // After an optional sign there must be a digit or a point. The scan takes in more than real
  // numbers: "1.2.3" and "12ab" count too, which costs only a pair of quotes.
  if (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) {
    bool onlyNumberish = true;
    for (std::size_t j = i; j < s.size(); ++j) {
      char c = s[j];
      // Letters of hexadecimal digits, exponents, base prefixes, .inf and
      // .nan; any other letter ("15m") makes the text a plain text.
      const bool numberLetter = std::string_view("abcdefABCDEFxXoOiInN").find(c) != std::string_view::npos;
      if (!(std::isdigit(static_cast<unsigned char>(c)) || numberLetter || c == '_' || c == '.' || c == ':' ||
            c == '-' || c == '+')) {
        onlyNumberish = false;
        break;
      }
    }
    if (onlyNumberish) return true;
  }
  return false;
}

// Looks first at plain syntax, then for characters that need escapes, and last for texts that
// would change their type when read.
bool needsQuotes(std::string_view s, bool inFlow) {
  if (s.empty()) return true;
  if (s.front() == ' ' || s.back() == ' ') return true;
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  // Stricter than YAML, which allows some of these before a non-blank character, as in "-a".
  if (kIndicators.find(s.front()) != std::string_view::npos) return true;
  if (s.back() == ':') return true;
  // The first pair would start a mapping value, the second a comment.
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return true;
  if (inFlow && s.find_first_of(",[]{}") != std::string_view::npos) return true;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    std::int32_t r = DecodeRune(s, i, len);
    // Line breaks and tabs lie below 0x20 and so lead to double quotes, where they can be escaped.
    if (r < 0x20 || r == 0x7f || !IsPrint(r)) return true;
    i += len;
  }
  return readsAsNonString(s);
}

// Expects valid UTF-8, which EmitScalar, EmitQuoted and textStyle check beforehand. Printable
// runes are copied byte for byte.
std::string doubleQuoted(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    std::int32_t r = DecodeRune(s, i, len);
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case 0: out += "\\0"; break;
      default:
        if (r == ' ' || (r > 0x20 && r != 0x7f && IsPrint(r))) {
          out.append(s.substr(i, len));
        } else if (r <= 0xff) {
          // The shortest escape that fits is used: 0x07 becomes \x07, a rune above 0xff takes four
          // digits and one above 0xffff takes eight.
          out += fmt::format("\\x{:02X}", r);
        } else if (r <= 0xffff) {
          out += fmt::format("\\u{:04X}", r);
        } else {
          out += fmt::format("\\U{:08X}", r);
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

// Covers what fits on the line after an indicator, except empty collections, which the callers
// write themselves.
Result<std::string> emitNumberOrScalar(const Json& v, bool inFlow) {
  switch (v.type()) {
    case Json::value_t::string: return EmitScalar(v.get_ref<const std::string&>(), inFlow);
    case Json::value_t::boolean: return std::string(v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::number_float: {
      double d = v.get<double>();
      if (std::isnan(d)) return std::string(".nan");
      if (std::isinf(d)) return std::string(d < 0 ? "-.inf" : ".inf");
      std::string s = fmt::format("{}", d);
      // Without a point or an exponent the value would read back as an integer, so "3" becomes
      // "3.0".
      if (s.find_first_of(".eE") == std::string::npos) s += ".0";
      return s;
    }
    case Json::value_t::null: return std::string("null");
    default: return Error("value of this type cannot be written as YAML");
  }
}

// Empty collections have no block form; they are written as {} or [] instead.
bool isNonEmptyCollection(const Json& v) { return (v.is_object() || v.is_array()) && !v.empty(); }

// Declared ahead because it and emitAfterIndicator call each other.
Result<> emitBlockLevel(std::string& out, const Json& v, int indent, int depth);

// Writes the part after "key:" or "-": " scalar\n", or a newline and a
// nested block one level deeper.
Result<> emitAfterIndicator(std::string& out, const Json& v, int indent, int depth) {
  if (isNonEmptyCollection(v)) {
    out += '\n';
    return emitBlockLevel(out, v, indent + 2, depth + 1);
  }
  if (v.is_object()) {
    out += " {}\n";
  } else if (v.is_array()) {
    out += " []\n";
  } else {
    out += ' ';
    out += TRY(emitNumberOrScalar(v, false));
    out += '\n';
  }
  return {};
}

Result<std::string> emitKey(std::string_view key) {
  // Line breaks come back escaped, so the key stays on one line. The length tested below is in
  // bytes and includes quotes and escapes.
  std::string k = TRY(EmitScalar(key));
  // An implicit key is at most 1024 characters long.
  if (k.size() > 1024) return Error("key is too long for YAML");
  return k;
}

Result<> emitBlockLevel(std::string& out, const Json& v, int indent, int depth) {
  // Bounds the recursion. The entry that EmitEntry writes counts as level 1, so a collection as
  // its value starts at level 2.
  if (depth > 64) return Error("value is nested too deeply");
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      out += pad;
      out += TRY(emitKey(it.key()));
      out += ':';
      TRY(emitAfterIndicator(out, it.value(), indent, depth));
    }
  } else {
    for (const Json& item : v) {
      out += pad;
      out += '-';
      TRY(emitAfterIndicator(out, item, indent, depth));
    }
  }
  return {};
}

// ---- block writer ----

bool needsEscape(std::int32_t r) {
  if (r == '\n') return false;
  // textStyle judges ASCII itself and asks here only about runes from 0x80 up. One match sends the
  // whole text to double quotes.
  return r < 0x20 || r == 0x7f || (r >= 0x80 && r <= 0x9f) || r == 0xfffe || r == 0xffff || IsControlOrFormat(r);
}

// A literal block keeps a text only when its first content line starts
// without a blank and no blank-only line stands before it; otherwise the
// reader would take those blanks for indentation.
bool literalKeeps(std::string_view s) {
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t nl = s.find('\n', pos);
    std::string_view line = s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // The first line with something other than blanks decides: two empty lines before "a" are
    // kept, but "  a" is refused.
    if (line.find_first_not_of(' ') != std::string_view::npos) return line.front() != ' ';
    if (!line.empty()) return false;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return false;  // nothing but line breaks
}

enum class TextStyle { kPlain, kSingleQuoted, kDoubleQuoted, kLiteral, kInvalid };

// One pass over the text decides how it is written.
TextStyle textStyle(std::string_view s) {
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  bool lineBreak = false;
  bool escape = false;
  bool refused = false;  // plain syntax would not take it: ": " or " #" inside
  char prev = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '\n') {
        lineBreak = true;
      } else if (c < 0x20 || c == 0x7f) {
        // Tabs and carriage returns land here too, so a text holding one is double-quoted even if
        // it also has line breaks.
        escape = true;
      }
      // prev is the character before c, so the pairs are found without looking ahead.
      if ((prev == ':' && c == ' ') || (prev == ' ' && c == '#')) refused = true;
      prev = static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = 1;
    const std::int32_t r = DecodeRune(s, i, len);
    if (r < 0) return TextStyle::kInvalid;
    if (needsEscape(r)) escape = true;
    // A multi-byte rune cannot be half of either pair.
    prev = 0;
    i += len;
  }
  // Tested first because neither a literal block nor single quotes can hold an escape.
  if (escape) return TextStyle::kDoubleQuoted;
  if (lineBreak) return literalKeeps(s) ? TextStyle::kLiteral : TextStyle::kDoubleQuoted;
  // Comes before the single-quote test, so "-1" gets double quotes although it starts with an
  // indicator.
  if (s.empty() || readsAsNonString(s)) return TextStyle::kDoubleQuoted;
  if (refused || kIndicators.find(s.front()) != std::string_view::npos || s.front() == ' ' || s.back() == ' ' ||
      s.back() == ':') {
    return TextStyle::kSingleQuoted;
  }
  return TextStyle::kPlain;
}

// A quote inside is doubled: it's becomes 'it''s'. textStyle sends only one-line texts without
// control characters here.
std::string singleQuoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// Writes one value into out_, handing the current column down from collection to entry to value.
// An object serves for one run, since run moves out_ away.
class BlockWriter {
 public:
  explicit BlockWriter(const BlockStyle& style) : style_(style) {}

  Result<std::string> run(const Json& v) {
    // An indent of 0 would put nested keys in their parent's column, where they would read as its
    // siblings.
    if (style_.indent < 1 || style_.indent > 9) return Error("yaml: indentation must be 1 to 9 spaces");
    if (isNonEmptyCollection(v)) {
      TRY(collection(v, 0, 1));
    } else {
      TRY(scalarAfter(v, 0));
      out_.erase(0, 1);  // the blank that follows an indicator
    }
    return std::move(out_);
  }

 private:
  // A non-empty mapping or list whose entries start at column `col`.
  Result<> collection(const Json& v, int col, int depth) {
    // The outermost collection is level 1, so 64 nested levels pass.
    if (depth > 64) return Error("yaml: value is nested too deeply");
    const auto pad = static_cast<std::size_t>(col);
    if (v.is_object()) {
      if (!style_.sortKeys) {
        for (const auto& [k, item] : v.items()) TRY(entry(k, item, col, depth));
        return {};
      }
      for (const auto* item : sortedEntries(v)) TRY(entry(item->first, item->second, col, depth));
      return {};
    }
    for (const Json& item : v) {
      if (isNonEmptyCollection(item)) {
        // The item's entries go two columns in; its first line then takes
        // the dash in place of the padding.
        const std::size_t at = out_.size();
        TRY(collection(item, col + 2, depth + 1));
        // at is an offset, since out_ may move as it grows. At column 0 the item {a: 1} first
        // gives "  a: 1", which the dash turns into "- a: 1"; an inner list becomes "- - x" the
        // same way.
        out_[at + pad] = '-';
      } else {
        out_.append(pad, ' ');
        out_ += '-';
        // The column matters only to a literal block, whose lines must stand further in than the
        // dash.
        TRY(scalarAfter(item, col + style_.indent));
      }
    }
    return {};
  }

  Result<> entry(const std::string& k, const Json& v, int col, int depth) {
    out_.append(static_cast<std::size_t>(col), ' ');
    TRY(key(k));
    out_ += ':';
    return value(v, col, depth);
  }

  // What follows "key:" of a key at column `col`.
  Result<> value(const Json& v, int col, int depth) {
    if (isNonEmptyCollection(v)) {
      out_ += '\n';
      // Lists go in by style_.indent below their key as well, though YAML would accept them in the
      // key's own column.
      return collection(v, col + style_.indent, depth + 1);
    }
    return scalarAfter(v, col + style_.indent);
  }

  // " scalar\n" after an indicator; a literal block's lines go at `content`.
  Result<> scalarAfter(const Json& v, int content) {
    // Each successful path writes exactly one blank first; run relies on this when it erases the
    // first character.
    if (v.is_object()) {
      out_ += " {}\n";
      return {};
    }
    if (v.is_array()) {
      out_ += " []\n";
      return {};
    }
    out_ += ' ';
    if (!v.is_string()) {
      out_ += TRY(number(v));
      out_ += '\n';
      return {};
    }
    const std::string& s = v.get_ref<const std::string&>();
    switch (textStyle(s)) {
      case TextStyle::kInvalid: return Error("yaml: text is not valid UTF-8");
      case TextStyle::kPlain: out_ += s; break;
      case TextStyle::kSingleQuoted: out_ += singleQuoted(s); break;
      case TextStyle::kDoubleQuoted: out_ += doubleQuoted(s); break;
      // literal ends its last line itself, so the newline below must be skipped.
      case TextStyle::kLiteral: literal(s, content); return {};
    }
    out_ += '\n';
    return {};
  }

  void literal(std::string_view s, int content) {
    std::size_t trailing = 0;
    while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
    // The header tells the reader how many final line breaks to keep: none for |-, one for |, all
    // for |+.
    out_ += trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+";
    out_ += '\n';
    // The loop ends each line with a break, so one of the text's own is dropped. "a\nb\n\n" gives
    // the lines a, b and one empty line under |+.
    if (trailing > 0) s.remove_suffix(1);
    const std::string pad(static_cast<std::size_t>(content), ' ');
    std::size_t pos = 0;
    while (true) {
      const std::size_t nl = s.find('\n', pos);
      const std::string_view line = s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      // Empty lines need no indentation in a literal block, so none is written and no trailing
      // blanks arise.
      if (!line.empty()) out_ += pad;
      out_ += line;
      out_ += '\n';
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
    }
  }

  // Takes booleans and null as well as numbers, because scalarAfter sends everything here that is
  // neither text nor a collection. Only finite floats get the form of FormatG.
  Result<std::string> number(const Json& v) {
    if (v.is_number_float()) {
      const double d = v.get<double>();
      if (std::isnan(d)) return std::string(".nan");
      if (std::isinf(d)) return std::string(d < 0 ? "-.inf" : ".inf");
      return FormatG(d);
    }
    return emitNumberOrScalar(v, false);
  }

  Result<> key(const std::string& k) {
    // The length is measured from here, so quotes and escapes count towards the limit.
    const std::size_t at = out_.size();
    switch (textStyle(k)) {
      case TextStyle::kInvalid: return Error("yaml: text is not valid UTF-8");
      case TextStyle::kPlain: out_ += k; break;
      case TextStyle::kSingleQuoted: out_ += singleQuoted(k); break;
      case TextStyle::kDoubleQuoted:
      // A literal block cannot be an implicit key, so a key with line breaks is written on one
      // line with escapes.
      case TextStyle::kLiteral: out_ += doubleQuoted(k); break;
    }
    // An implicit key is at most 1024 characters long.
    if (out_.size() - at > 1024) return Error("yaml: key is too long");
    return {};
  }

  // Returns pointers into obj, good only while obj is unchanged, which avoids copying the values.
  // The order is by bytes, so "Z" comes before "a".
  static std::vector<const std::pair<const std::string, Json>*> sortedEntries(const Json& obj) {
    std::vector<const std::pair<const std::string, Json>*> items;
    items.reserve(obj.size());
    for (const auto& kv : obj.get_ref<const Json::object_t&>()) items.push_back(&kv);
    std::sort(items.begin(), items.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    return items;
  }

  const BlockStyle& style_;
  std::string out_;
};

}  // namespace

// The reference points into the document's nodes and goes stale when one is appended, so Builder
// uses it before its next push_back.
const Node& Document::resolve(int i) const {
  const Node* n = &at(i);
  // Aliases refer to complete earlier nodes, never to aliases, so one step
  // is enough; the loop guards against a malformed tree.
  for (int guard = 0; n->kind == Kind::kAlias && n->target >= 0 && guard < 4; ++guard) {
    n = &at(n->target);
  }
  return *n;
}

Result<Document> Parse(std::string_view text, const Limits& limits) {
  // Tested before the parser sees the text; an input of exactly maxBytes passes.
  if (text.size() > limits.maxBytes) {
    return Errorf("yaml: input larger than {} bytes", limits.maxBytes);
  }
  Builder b(limits);
  return b.run(text);
}

Result<Json> ToJson(const Document& doc, int node) { return toJson(doc, node); }

Result<std::string> EmitScalar(std::string_view text, bool inFlow) {
  // Must come first, because needsQuotes and doubleQuoted decode runes.
  if (!ValidUTF8(text)) return Error("text is not valid UTF-8");
  if (!needsQuotes(text, inFlow)) return std::string(text);
  return doubleQuoted(text);
}

Result<std::string> EmitQuoted(std::string_view text) {
  if (!ValidUTF8(text)) return Error("text is not valid UTF-8");
  return doubleQuoted(text);
}

Result<std::string> EmitEntry(std::string_view key, const Json& value, bool flowTextLists) {
  std::string out = TRY(emitKey(key));
  out += ':';
  // Nothing after the colon reads back as null. Nulls further down are written out as the word
  // null.
  if (value.is_null()) {
    out += '\n';
    return out;
  }
  // One item that is not a string sends the whole list to the block form.
  if (flowTextLists && value.is_array() && !value.empty() &&
      std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); })) {
    out += " [";
    bool first = true;
    for (const Json& v : value) {
      if (!first) out += ", ";
      first = false;
      // The flag turns on the flow checks: "a,b" is quoted here, as it would otherwise read as two
      // items.
      out += TRY(EmitScalar(v.get_ref<const std::string&>(), true));
    }
    out += "]\n";
    return out;
  }
  // The key stands in the first column, so nested entries start two columns in.
  TRY(emitAfterIndicator(out, value, 0, 1));
  return out;
}

// Takes a whole value, scalars included, where EmitEntry writes one key with its value. The writer
// keeps a reference to style, which lasts for this call.
Result<std::string> EmitBlock(const Json& value, const BlockStyle& style) {
  BlockWriter w(style);
  return w.run(value);
}

}  // namespace zz::base::yaml
