// The editable view of a parsed YAML document and its writer. The writer
// works from the reader's byte spans: what an edit did not touch is copied
// from the source, and the source text between nodes (the gaps) gives the
// comments, blank lines, tags, anchors and block scalar headers.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "base/yaml.h"

namespace zz::base::yaml {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view withoutCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Text whose lines after the first are re-indented to `indent` columns,
// with empty lines left empty and "\r\n" made "\n". For a flow scalar or a
// flow collection this changes no value: the leading white space of their
// continuation lines is not part of them.
std::string reindented(std::string_view text, int indent) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for (std::size_t pos = 0; pos <= text.size();) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = withoutCR(text.substr(pos, nl == npos ? npos : nl - pos));
    if (!first) {
      out += '\n';
      std::size_t k = 0;
      while (k < line.size() && isBlank(line[k])) ++k;
      line.remove_prefix(k);
      if (!line.empty()) out.append(static_cast<std::size_t>(indent), ' ');
    }
    out += line;
    first = false;
    if (nl == npos) break;
    pos = nl + 1;
  }
  return out;
}

// What the source between two nodes holds.
struct gapParts {
  std::vector<std::string> props;  // anchors and tags ("&a", "!!str")
  std::string header;              // a block scalar's indicators ("|+")
  std::string trailing;            // a comment on the line the gap starts on
  std::vector<std::string> lead;   // comment lines and blank ("") lines
  bool complexKey = false;         // an explicit "?" key
};

gapParts parseGap(std::string_view src, std::size_t from, std::size_t to) {
  gapParts g;
  if (from >= to) return g;
  const bool partialFirst = from > 0 && src[from - 1] != '\n';
  bool first = true;
  for (std::size_t pos = from; pos <= to;) {
    std::size_t nl = src.find('\n', pos);
    if (nl == npos || nl >= to) nl = npos;
    const std::string_view seg = withoutCR(src.substr(pos, (nl == npos ? to : nl) - pos));
    const bool fullLine = nl != npos;
    const bool startsLine = !(first && partialFirst);
    bool tokens = false;
    bool headerHere = false;
    std::string comment;
    for (std::size_t i = 0; i < seg.size();) {
      if (isBlank(seg[i])) {
        ++i;
        continue;
      }
      const std::size_t end = [&] {
        std::size_t e = i;
        while (e < seg.size() && !isBlank(seg[e])) ++e;
        return e;
      }();
      const std::string_view tok = seg.substr(i, end - i);
      if (tok.front() == '#' && (i == 0 || isBlank(seg[i - 1]))) {
        comment = std::string(seg.substr(i));
        break;
      }
      if (tok.front() == '&' || tok.front() == '!') {
        g.props.emplace_back(tok);
      } else if (tok.front() == '|' || tok.front() == '>') {
        g.header = std::string(tok);
        headerHere = true;
      } else if (tok == "?") {
        g.complexKey = true;
      }
      tokens = true;
      i = end;
    }
    if (!startsLine || (headerHere && !comment.empty())) {
      if (!comment.empty()) g.trailing = comment;
    } else if (fullLine) {
      if (!comment.empty()) {
        g.lead.push_back(comment);
      } else if (!tokens) {
        g.lead.emplace_back();
      }
    }
    first = false;
    if (nl == npos) break;
    pos = nl + 1;
  }
  return g;
}

// The comment on the rest of the line a node ends on, if any: past white
// space, flow punctuation and the indicators an empty node stands before.
std::string trailingAt(std::string_view src, std::size_t pos) {
  if (pos == 0 || pos > src.size() || src[pos - 1] == '\n') return {};
  while (pos < src.size() && std::string_view(" \t,]}:-?").find(src[pos]) != npos) ++pos;
  if (pos < src.size() && src[pos] == '#') {
    const std::size_t nl = src.find('\n', pos);
    return std::string(withoutCR(src.substr(pos, nl == npos ? npos : nl - pos)));
  }
  return {};
}

// Whether a new text may be written plain: plain syntax takes it, and
// neither the YAML 1.2 core schema nor the older 1.1 rules many readers
// still apply would read it as anything but this text (so "5m" stays
// plain, while "6", "on", "1:30" and "2024-05-01" are quoted).
bool plainReadsAsText(std::string_view s) {
  if (s.empty() || !ValidUTF8(s)) return false;
  if (isBlank(s.front()) || isBlank(s.back()) || s.back() == ':') return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != npos) return false;
  if (s.find(": ") != npos || s.find(" #") != npos || s.find('\t') != npos) return false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    const std::int32_t r = DecodeRune(s, i, len);
    if (r < 0x20 || r == 0x7f || !IsPrint(r) || IsControlOrFormat(r)) return false;
    i += len;
  }
  static constexpr std::string_view kWords[] = {
      "y",     "Y",     "yes", "Yes", "YES", "n",   "N",   "no",  "No",   "NO",   "true", "True", "TRUE", "false",
      "False", "FALSE", "on",  "On",  "ON",  "off", "Off", "OFF", "null", "Null", "NULL", "~",    "<<",   "="};
  if (std::find(std::begin(kWords), std::end(kWords), s) != std::end(kWords)) return false;
  const std::string lower = AsciiLower(s);
  if (lower == ".inf" || lower == "+.inf" || lower == "-.inf" || lower == ".nan") return false;
  // Numbers of either version (underscores, bases, sexagesimal, floats)
  // and time stamps.
  const char c0 = s.front();
  if ((c0 >= '0' && c0 <= '9') || c0 == '+' || c0 == '.') {
    if (s.find_first_not_of("0123456789abcdefABCDEFxXoO_.:+-") == npos) return false;
  }
  if (s.size() >= 5 && s.substr(0, 4).find_first_not_of("0123456789") == npos && s[4] == '-') return false;
  // What the reader itself makes of it.
  auto doc = Parse("k: " + std::string(s));
  if (!doc || doc->root < 0) return false;
  const Node& v = doc->at(doc->valueIndex(doc->root, 0));
  if (v.kind != Kind::kScalar || v.style != Style::kPlain || v.text != s) return false;
  auto value = ToJson(*doc, doc->valueIndex(doc->root, 0));
  return value && value->is_string() && value->get<std::string>() == s;
}

Result<std::string> newText(std::string_view s) {
  if (plainReadsAsText(s)) return std::string(s);
  return EmitQuoted(s);
}

std::string joinProps(const std::vector<std::string>& props) {
  std::string out;
  for (const std::string& p : props) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

// Where each node's content ends in the source (a block collection where
// its last entry ends, a block scalar after its last line), and where the
// gap before each entry of a collection starts. Made when the document is
// opened, so that entries an edit removes or replaces still bound the
// gaps of their neighbours.
void sourceBounds(std::string_view src, const Document& doc, std::vector<std::size_t>& end,
                  std::vector<std::size_t>& gapFrom) {
  const std::size_t n = doc.nodes.size();
  end.assign(n, 0);
  gapFrom.assign(n, 0);
  // Children come after their parent in the list: from the back, every
  // child's end is known before its parent's.
  for (std::size_t k = n; k-- > 0;) {
    const Node& node = doc.nodes[k];
    switch (node.kind) {
      case Kind::kScalar:
        if (node.style == Style::kLiteral || node.style == Style::kFolded) {
          const std::size_t last = src.substr(node.begin, node.end - node.begin).rfind('\n');
          end[k] = last == npos ? node.begin : node.begin + last + 1;
        } else {
          end[k] = node.end;
        }
        break;
      case Kind::kAlias: end[k] = node.end; break;
      case Kind::kMapping:
      case Kind::kSequence: {
        std::size_t from = node.begin;
        for (int c : node.children) {
          gapFrom[static_cast<std::size_t>(c)] = from;
          from = end[static_cast<std::size_t>(c)];
        }
        end[k] = node.style == Style::kFlow || node.children.empty() ? std::max(node.end, node.begin) : from;
        break;
      }
    }
  }
}

// ---- the editor ----

Result<Editor> Editor::Open(std::string_view text, const Limits& limits) {
  Editor e;
  e.source_ = std::string(text);
  e.limits_ = limits;
  e.doc_ = TRY(Parse(e.source_, limits));
  const std::size_t n = e.doc_.nodes.size();
  e.parent_.assign(n, -1);
  e.created_.assign(n, false);
  e.dirty_.assign(n, false);
  e.replaced_.assign(n, -1);
  e.lineComment_.assign(n, {});
  for (std::size_t i = 0; i < n; ++i) {
    for (int c : e.doc_.nodes[i].children) e.parent_[static_cast<std::size_t>(c)] = static_cast<int>(i);
  }
  sourceBounds(e.source_, e.doc_, e.end_, e.gapFrom_);
  return e;
}

int Editor::findPair(int mapping, std::string_view key) const {
  const Node& m = doc_.at(mapping);
  for (std::size_t p = 0; p * 2 + 1 < m.children.size(); ++p) {
    const Node& k = doc_.at(m.children[2 * p]);
    if (k.kind == Kind::kScalar && k.text == key) return static_cast<int>(p);
  }
  return -1;
}

int Editor::create(const NewValue& v, int parent) {
  Node n;
  switch (v.kind) {
    case NewValue::Kind::kString:
      n.kind = Kind::kScalar;
      n.tag = "!!str";
      n.text = v.text;
      break;
    case NewValue::Kind::kInt:
      n.kind = Kind::kScalar;
      n.tag = "!!int";
      n.text = v.text;
      break;
    case NewValue::Kind::kMapping:
      n.kind = Kind::kMapping;
      n.style = Style::kBlock;
      n.tag = "!!map";
      break;
    case NewValue::Kind::kSequence:
      n.kind = Kind::kSequence;
      n.style = Style::kBlock;
      n.tag = "!!seq";
      break;
  }
  const int idx = static_cast<int>(doc_.nodes.size());
  doc_.nodes.push_back(std::move(n));
  parent_.push_back(parent);
  created_.push_back(true);
  dirty_.push_back(false);
  replaced_.push_back(-1);
  lineComment_.emplace_back();
  return idx;
}

void Editor::touch(int node) {
  for (int i = node; i >= 0; i = parent_[static_cast<std::size_t>(i)]) dirty_[static_cast<std::size_t>(i)] = true;
}

int Editor::setValue(int mapping, std::size_t pair, const NewValue& value) {
  const int old = doc_.valueIndex(mapping, pair);
  const int n = create(value, mapping);
  Node& made = doc_.nodes[static_cast<std::size_t>(n)];
  made.anchor = doc_.at(old).anchor;
  if (!made.anchor.empty()) {
    for (Node& a : doc_.nodes) {
      if (a.kind == Kind::kAlias && a.target == old) a.target = n;
    }
  }
  replaced_[static_cast<std::size_t>(n)] = old;
  doc_.nodes[static_cast<std::size_t>(mapping)].children[2 * pair + 1] = n;
  touch(mapping);
  return n;
}

int Editor::setValueKeepingComment(int mapping, std::size_t pair, const NewValue& value) {
  const int k = doc_.keyIndex(mapping, pair);
  const int old = doc_.valueIndex(mapping, pair);
  std::string comment;
  if (!created_[static_cast<std::size_t>(k)] && !created_[static_cast<std::size_t>(old)]) {
    const Node& o = doc_.at(old);
    comment = parseGap(source_, doc_.at(k).end, o.begin).trailing;
    const bool oneLine = (o.kind == Kind::kScalar && o.style != Style::kLiteral && o.style != Style::kFolded) ||
                         o.kind == Kind::kAlias || o.style == Style::kFlow;
    if (comment.empty() && oneLine) comment = trailingAt(source_, o.end);
  }
  const int n = setValue(mapping, pair, value);
  lineComment_[static_cast<std::size_t>(n)] = std::move(comment);
  return n;
}

int Editor::appendPair(int mapping, std::string_view key, const NewValue& value) {
  const int k = create(NewValue::String(std::string(key)), mapping);
  const int v = create(value, mapping);
  Node& m = doc_.nodes[static_cast<std::size_t>(mapping)];
  m.children.push_back(k);
  m.children.push_back(v);
  touch(mapping);
  return v;
}

void Editor::removePair(int mapping, std::size_t pair) {
  auto& children = doc_.nodes[static_cast<std::size_t>(mapping)].children;
  children.erase(children.begin() + static_cast<std::ptrdiff_t>(2 * pair),
                 children.begin() + static_cast<std::ptrdiff_t>(2 * pair + 2));
  touch(mapping);
}

int Editor::appendItem(int sequence, const NewValue& value) {
  const int v = create(value, sequence);
  doc_.nodes[static_cast<std::size_t>(sequence)].children.push_back(v);
  touch(sequence);
  return v;
}

// ---- the writer ----

namespace {

class writer {
 public:
  writer(std::string_view src, const Document& doc, const std::vector<bool>& created, const std::vector<bool>& dirty,
         const std::vector<int>& replaced, const std::vector<std::string>& lineComment,
         const std::vector<std::size_t>& end, const std::vector<std::size_t>& gapFrom, const EmitOptions& opt)
      : src_(src),
        doc_(doc),
        created_(created),
        dirty_(dirty),
        replaced_(replaced),
        lineComment_(lineComment),
        end_(end),
        gapFrom_(gapFrom),
        opt_(opt) {}

  Result<std::string> run() {
    const int root = doc_.root;
    if (root < 0) return std::string();
    const Node& r = doc_.at(root);
    const gapParts head = parseGap(src_, 0, r.begin);
    comments(head.lead, 0);
    const std::string props = joinProps(head.props);
    if (isCollection(r) && (r.style == Style::kBlock || dirty_[i(root)])) {
      if (!props.empty()) out_ += props + "\n";
      if (r.children.empty()) {
        out_ += r.kind == Kind::kMapping ? "{}\n" : "[]\n";
      } else {
        TRY(collection(root, 0, false));
      }
    } else {
      if (!props.empty()) out_ += props + " ";
      out_ += reindented(src_.substr(r.begin, r.end - r.begin), 2) + "\n";
      trailing(r.end);
    }
    comments(parseGap(src_, end_[i(root)], src_.size()).lead, 0);
    return std::move(out_);
  }

 private:
  static std::size_t i(int n) { return static_cast<std::size_t>(n); }
  static bool isCollection(const Node& n) { return n.kind == Kind::kMapping || n.kind == Kind::kSequence; }

  void pad(int n) { out_.append(static_cast<std::size_t>(n), ' '); }

  void comments(const std::vector<std::string>& lines, int indent) {
    for (const std::string& c : lines) {
      if (!c.empty()) {
        pad(indent);
        out_ += c;
      }
      out_ += '\n';
    }
  }

  // A comment on the line just written.
  void appendToLine(const std::string& comment) {
    if (comment.empty()) return;
    if (!out_.empty() && out_.back() == '\n') {
      out_.insert(out_.size() - 1, " " + comment);
    } else {
      out_ += " " + comment;
    }
  }

  void trailing(std::size_t end) { appendToLine(trailingAt(src_, end)); }

  int contIndent(int parentIndent) const { return std::max(parentIndent + 2, opt_.minBlockScalarIndent); }

  Result<> collection(int c, int n, bool inlineFirst) {
    if (doc_.at(c).kind == Kind::kMapping) return pairs(c, n, inlineFirst);
    return items(c, n, inlineFirst);
  }

  Result<> pairs(int m, int n, bool inlineFirst) {
    const Node& map = doc_.at(m);
    for (std::size_t p = 0; p * 2 + 1 < map.children.size(); ++p) {
      const int k = map.children[2 * p];
      const int v = map.children[2 * p + 1];
      const bool atDash = inlineFirst && p == 0;
      std::string keyText;
      if (created_[i(k)]) {
        keyText = TRY(newText(doc_.at(k).text));
      } else {
        const Node& key = doc_.at(k);
        if (key.kind != Kind::kScalar || key.style == Style::kLiteral || key.style == Style::kFolded) {
          return Error("yaml: a mapping key that is not a one-line scalar cannot be written again");
        }
        const gapParts g = parseGap(src_, gapFrom_[i(k)], key.begin);
        if (g.complexKey) return Error("yaml: an explicit key cannot be written again");
        if (!atDash) comments(g.lead, n);
        keyText = joinProps(g.props);
        if (!keyText.empty()) keyText += ' ';
        keyText += std::string(src_.substr(key.begin, key.end - key.begin));
      }
      if (!atDash) pad(n);
      out_ += keyText;
      out_ += ':';
      TRY(valueAfter(v, created_[i(k)] ? npos : doc_.at(k).end, n));
    }
    return {};
  }

  Result<> items(int s, int n, bool inlineFirst) {
    const Node& seq = doc_.at(s);
    for (std::size_t p = 0; p < seq.children.size(); ++p) {
      const int v = seq.children[p];
      const bool atDash = inlineFirst && p == 0;
      if (!atDash) pad(n);
      out_ += '-';
      TRY(valueAfter(v, npos, n));
    }
    return {};
  }

  // The value after "key:" or "-" of an entry at indentation n. `keyEnd`
  // is where a mapping value's key ends in the source (npos otherwise).
  Result<> valueAfter(int v, std::size_t keyEnd, int n) {
    const Node& node = doc_.at(v);
    if (created_[i(v)]) return createdValue(v, n);
    // The gap in front of the value: from its key, or from the previous
    // item of a sequence (it holds the dash).
    const std::size_t from = keyEnd != npos ? keyEnd : gapFrom_[i(v)];
    const gapParts g = parseGap(src_, from, node.begin);
    const std::string props = joinProps(g.props);
    auto withProps = [&] {
      out_ += ' ';
      if (!props.empty()) out_ += props + ' ';
    };
    if (node.kind == Kind::kAlias) {
      withProps();
      out_ += std::string(src_.substr(node.begin, node.end - node.begin));
      trailing(node.end);
      return newline();
    }
    if (node.kind == Kind::kScalar) {
      if (node.style == Style::kLiteral || node.style == Style::kFolded) return blockScalar(v, g, n);
      if (node.begin == node.end) {  // an empty value
        if (!props.empty()) out_ += " " + props;
        appendTrailingInline(g.trailing.empty() ? trailingAt(src_, node.end) : g.trailing);
        return newline();
      }
      withProps();
      out_ += reindented(src_.substr(node.begin, node.end - node.begin), contIndent(n));
      appendTrailingInline(trailingAt(src_, node.end));
      return newline();
    }
    if (node.style == Style::kFlow && !dirty_[i(v)]) {
      withProps();
      out_ += reindented(src_.substr(node.begin, node.end - node.begin), contIndent(n));
      appendTrailingInline(trailingAt(src_, node.end));
      return newline();
    }
    if (node.children.empty()) {
      if (!props.empty()) out_ += " " + props;
      out_ += node.kind == Kind::kMapping ? " {}" : " []";
      appendTrailingInline(g.trailing);
      return newline();
    }
    // A block collection (or a changed flow one, now in block style). In
    // a sequence a mapping or sequence starts on the dash's line unless
    // something has to stand between them.
    const bool canInline = keyEnd == npos && props.empty() && g.trailing.empty() && g.lead.empty();
    if (canInline) {
      out_ += ' ';
      return collection(v, n + 2, true);
    }
    if (!props.empty()) out_ += " " + props;
    appendTrailingInline(g.trailing);
    TRY(newline());
    comments(g.lead, n + 2);
    return collection(v, n + 2, false);
  }

  void appendTrailingInline(const std::string& comment) {
    if (!comment.empty()) out_ += " " + comment;
  }

  Result<> newline() {
    out_ += '\n';
    return {};
  }

  Result<> createdValue(int v, int n) {
    const Node& node = doc_.at(v);
    const int old = replaced_[i(v)];
    const std::string anchor = node.anchor.empty() ? std::string() : "&" + node.anchor;
    const std::string& comment = lineComment_[i(v)];
    if (node.kind == Kind::kScalar) {
      out_ += ' ';
      if (!anchor.empty()) out_ += anchor + ' ';
      out_ += node.tag == "!!int" ? node.text : TRY(newText(node.text));
      (void)old;
      appendTrailingInline(comment);
      return newline();
    }
    if (node.children.empty()) {
      if (!anchor.empty()) out_ += " " + anchor;
      out_ += node.kind == Kind::kMapping ? " {}" : " []";
      appendTrailingInline(comment);
      return newline();
    }
    if (!anchor.empty()) out_ += " " + anchor;
    appendTrailingInline(comment);
    TRY(newline());
    return collection(v, n + 2, false);
  }

  // A literal or folded scalar: its header, then its lines moved to the
  // new indentation, with an indentation indicator where a reader could
  // not find the indentation from the first line.
  Result<> blockScalar(int v, const gapParts& g, int n) {
    const Node& node = doc_.at(v);
    if (g.header.empty()) return Error("yaml: a block scalar's header was not found");
    std::vector<std::string_view> lines;
    const std::string_view region = src_.substr(node.begin, end_[i(v)] - node.begin);
    for (std::size_t pos = 0; pos < region.size();) {
      const std::size_t nl = region.find('\n', pos);
      lines.push_back(withoutCR(region.substr(pos, nl == npos ? npos : nl - pos)));
      pos = nl == npos ? region.size() : nl + 1;
    }
    auto lead = [](std::string_view s) {
      std::size_t k = 0;
      while (k < s.size() && s[k] == ' ') ++k;
      return k;
    };
    auto nonBlank = [](std::string_view s) { return s.find_first_not_of(' ') != npos; };
    std::size_t srcLead = 0, valueLead = 0;
    bool found = false;
    for (std::string_view l : lines) {
      if (nonBlank(l)) {
        srcLead = lead(l);
        found = true;
        break;
      }
    }
    const std::string_view value = node.text;
    for (std::size_t pos = 0; found && pos <= value.size();) {
      const std::size_t nl = value.find('\n', pos);
      const std::string_view l = value.substr(pos, nl == npos ? npos : nl - pos);
      if (nonBlank(l)) {
        valueLead = lead(l);
        break;
      }
      if (nl == npos) break;
      pos = nl + 1;
    }
    if (found && valueLead > srcLead) return Error("yaml: a block scalar's indentation was not understood");
    const std::size_t m = srcLead - valueLead;
    const int indent = contIndent(n);
    char chomp = 0;
    for (char c : g.header.substr(1)) {
      if (c == '-' || c == '+') chomp = c;
    }
    std::string header(1, g.header[0]);
    if (found && valueLead > 0) header += std::to_string(indent - n);
    if (chomp) header += chomp;
    out_ += ' ';
    if (!g.props.empty()) out_ += joinProps(g.props) + ' ';
    out_ += header;
    appendTrailingInline(g.trailing);
    out_ += '\n';
    for (std::string_view l : lines) {
      if (l.size() <= m && !nonBlank(l)) {
        out_ += '\n';
        continue;
      }
      pad(indent);
      out_ += l.substr(std::min(m, l.size()));
      out_ += '\n';
    }
    return {};
  }

  std::string_view src_;
  const Document& doc_;
  const std::vector<bool>& created_;
  const std::vector<bool>& dirty_;
  const std::vector<int>& replaced_;
  const std::vector<std::string>& lineComment_;
  const std::vector<std::size_t>& end_;      // by original node: where its content ends in the source
  const std::vector<std::size_t>& gapFrom_;  // by original entry: where the gap before it starts
  const EmitOptions& opt_;
  std::string out_;
};

}  // namespace

Result<std::string> Editor::Emit(const EmitOptions& options) const {
  writer w(source_, doc_, created_, dirty_, replaced_, lineComment_, end_, gapFrom_, options);
  std::string out = TRY(w.run());
  // Read back: the text must hold exactly the edited tree's values.
  Limits limits = limits_;
  limits.maxBytes = std::max(limits.maxBytes, out.size());
  auto again = Parse(out, limits);
  if (!again) return again.error().Wrap("yaml: the document written again does not read back");
  const Json want = doc_.root >= 0 ? TRY(ToJson(doc_, doc_.root)) : Json();
  const Json got = again->root >= 0 ? TRY(ToJson(*again, again->root)) : Json();
  if (DumpJson(want) != DumpJson(got)) return Error("yaml: the document written again reads as other values");
  return out;
}

}  // namespace zz::base::yaml
