/*
 * Reads the YAML block between two "---" lines at the head of a note, and rewrites single entries
 * of it while copying the other bytes as they are. Reading cuts the text into opening, block,
 * closing and body, parses the block, falls back to a line-by-line reading when YAML fails, and
 * then adds items that YAML took for comments. Rewriting maps each key to a span of whole lines,
 * re-emits the spans whose values changed and appends new keys at the end. The result is parsed
 * again unless the old layout was simple enough to rule out side effects. The pieces passed
 * between these steps are views, so the text they point into must outlive them.
 */
#include "internal/vault/frontmatter.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"

namespace zz::vault {

namespace yaml = base::yaml;
using base::TrimSpace;

namespace {

// The one key whose plain text is split into a list. The YAML reader, the line fallback and the
// read-back check all test for it, so a change to how one treats it has to reach the others.
constexpr std::string_view kTagsKey = "tags";

// Built on the first call, by a static local that C++ initializes once even with several threads,
// and then shared by each block parse.
const yaml::Limits& blockLimits() {
  static const yaml::Limits limits = [] {
    yaml::Limits l;
    l.maxBytes = 256 * 1024;
    l.maxDepth = 64;
    l.maxNodes = 10000;
    // A key written twice reads as its last value, and only that occurrence
    // is rewritten.
    l.allowDuplicateKeys = true;
    return l;
  }();
  return limits;
}

// Strips characters of the set from both ends without pairing them, so "a' with mixed quotes still
// gives a. The result is a view into s, empty when s holds nothing else.
std::string_view trimChars(std::string_view s, std::string_view chars) {
  std::size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

// Leaves the start alone, so the result's size is also the offset in s at which the trimmed tail
// begins; the repair code uses that to recover a line's ending.
std::string_view trimRight(std::string_view s, std::string_view chars) {
  std::size_t e = s.find_last_not_of(chars);
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

Json tagsJson(std::string_view text) {
  Json arr = Json::array();
  for (auto& t : splitTagList(text)) arr.push_back(std::move(t));
  return arr;
}

// The lines of s, each with its line feed (the last may lack one).
std::vector<std::string_view> splitLinesKeep(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  // Joining the pieces gives s back byte for byte: "a\nb" yields "a\n" and "b". Empty text yields
  // no lines.
  while (pos < s.size()) {
    std::size_t nl = s.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? s.size() : nl + 1;
    lines.push_back(s.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

// The line break a text uses: CR LF when its first line ends with one.
std::string_view lineEndOf(std::string_view text) {
  // For a front matter block the first line is whatever follows the opening "---", so the fence's
  // own line break decides. The nl > 0 test guards the read of the byte before.
  std::size_t nl = text.find('\n');
  return nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
}

// Text written with LF line breaks, in the given line break.
std::string withLineEnds(std::string text, std::string_view eol) {
  // The input must hold bare line feeds: a CR LF already in it would come out as CR CR LF. That is
  // why callers convert freshly emitted text and not text copied from the note.
  if (eol == "\n") return text;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') {
      out += eol;
    } else {
      out += c;
    }
  }
  return out;
}

// An empty array passes too, since all_of holds for no elements.
bool isTextList(const Json& v) {
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& i) { return i.is_string(); });
}

// What the reader gives back for a freshly written value, where that can be
// told without knowing the writer's layout: texts, booleans, null and lists
// of texts. Other values are checked only for presence.
bool readBackCheckable(const Json& v) { return v.is_string() || v.is_boolean() || v.is_null() || isTextList(v); }

// Mirrors what frontMatterValue does to the tags key: the text "a, b" is expected back as the list
// a, b, null as an empty list, and blank items are gone. Without this a correct rewrite of tags
// would be reported as lossy.
Json expectedReadBack(std::string_view key, const Json& v) {
  if (key == kTagsKey && v.is_string()) return tagsJson(v.get_ref<const std::string&>());
  if (key == kTagsKey && v.is_null()) return Json::array();
  if (key == kTagsKey && isTextList(v)) {
    Json kept = Json::array();
    for (const Json& t : v) {
      if (!TrimSpace(t.get_ref<const std::string&>()).empty()) kept.push_back(t);
    }
    return kept;
  }
  return v;
}

// A second reading of the rewritten block: every untouched entry must read as
// before and every rewritten one as written. Guards against any layout the
// splice did not foresee silently changing the note.
Result<> verifySplice(std::string_view newBlock, const FrontMatter& old, const FrontMatter& updates) {
  auto doc = parseFrontMatterBlock(newBlock);
  if (!doc) {
    return Error::Tagged(ErrLossyRewrite, "frontmatter rewrite did not read back as valid YAML; " +
                                              std::string(ErrLossyRewrite.text) + ": " + doc.error().Message());
  }
  FrontMatter now = doc->root < 0 ? FrontMatter{} : frontMatterMapFromNode(*doc, doc->root, newBlock);
  auto fail = [](std::string_view key) {
    return Error::Tagged(ErrLossyRewrite, fmt::format("frontmatter key {} did not read back as written; {}", Quote(key),
                                                      ErrLossyRewrite.text));
  };
  // Untouched entries are compared strictly with !=, because both sides come from the same reader.
  // Updated ones go through frontMatterValuesEqual below, as a written true reads back as the text
  // "true".
  for (const auto& [key, value] : old) {
    if (updates.count(key)) continue;
    auto it = now.find(key);
    if (it == now.end() || it->second != value) return fail(key);
  }
  for (const auto& [key, value] : updates) {
    auto it = now.find(key);
    if (it == now.end()) return fail(key);
    if (readBackCheckable(value) && !frontMatterValuesEqual(it->second, expectedReadBack(key, value))) {
      return fail(key);
    }
  }
  // Catches keys that appeared from nowhere. With 3 old keys and updates naming 1 of them plus 2
  // new ones, exactly 5 must be read back.
  if (now.size() != old.size() + std::count_if(updates.begin(), updates.end(),
                                               [&](const auto& kv) { return old.count(kv.first) == 0; })) {
    return Error::Tagged(ErrLossyRewrite,
                         fmt::format("frontmatter rewrite changed its keys; {}", ErrLossyRewrite.text));
  }
  return {};
}

// Whether the rewrite can skip reading the new block back: true only for
// layouts in which replacing whole entries and appending new ones cannot
// change what any other entry reads as. That is a block mapping without
// anchors, aliases or document markers whose keys stand alone at the start
// of their lines, and whose values are one-line scalars or flow lists on the
// key's line, or block lists of such items one per line, followed only by
// blank and comment lines. Anything else (multi-line scalars, which readers
// may continue on less indented lines; nested mappings; block scalars) is
// read back after the rewrite.
bool plainLayout(std::string_view block, const yaml::Document& doc, const FrontMatterSpans& spans) {
  if (doc.hasAnchors || doc.explicitMarkers) return false;
  // With no entries there is nothing whose reading an appended key could change.
  if (doc.root < 0) return true;
  // Searches from pos - 1 so that a line feed at pos itself counts as the end of its line, not the
  // start. Position 0 is handled apart because the subtraction would wrap.
  auto lineStart = [&](std::size_t pos) {
    std::size_t nl = pos == 0 ? std::string_view::npos : block.rfind('\n', pos - 1);
    return nl == std::string_view::npos ? 0 : nl + 1;
  };
  auto lineEnd = [&](std::size_t pos) {
    std::size_t nl = block.find('\n', pos);
    return nl == std::string_view::npos ? block.size() : nl;
  };
  // The two bounds are tested before substr, which would otherwise get a wrapped length or throw
  // on a start past the end.
  auto oneLine = [&](std::size_t b, std::size_t e) {
    return b <= e && e <= block.size() && block.substr(b, e - b).find('\n') == std::string_view::npos;
  };
  auto blankOrComment = [](std::string_view t) {
    t = TrimSpace(t);
    return t.empty() || t.front() == '#';
  };
  // Accepts flow lists and flow mappings as well as scalars; the oneLine tests on the value or
  // item then turn away those that span lines.
  auto simpleScalar = [](const yaml::Node& n) {
    return (n.kind == yaml::Kind::kScalar && (n.style == yaml::Style::kPlain || n.style == yaml::Style::kSingleQuoted ||
                                              n.style == yaml::Style::kDoubleQuoted)) ||
           ((n.kind == yaml::Kind::kSequence || n.kind == yaml::Kind::kMapping) && n.style == yaml::Style::kFlow);
  };
  const int m = doc.root;
  // Spans and pairs are read by the same index below, so their counts must agree first.
  if (spans.spans.size() != doc.pairCount(m)) return false;
  for (std::size_t i = 0; i < doc.pairCount(m); ++i) {
    const yaml::Node& k = doc.key(m, i);
    const yaml::Node& v = doc.at(doc.valueIndex(m, i));
    const std::size_t spanEnd = spans.spans[i].end;
    if (k.kind != yaml::Kind::kScalar || !oneLine(k.begin, k.end)) return false;
    const std::size_t keyLine = lineStart(k.begin);
    // Something other than blanks before the key, such as the "?" of an explicit key, sends the
    // block to the read-back check.
    if (block.substr(keyLine, k.begin - keyLine).find_first_not_of(" \t") != std::string_view::npos) return false;
    // Lines of the entry after `from`'s line that are neither blank nor comments.
    auto contentLinesAfter = [&](std::size_t from, std::vector<std::size_t>* starts) {
      std::size_t n = 0;
      // On a last line without a line feed lineEnd gives the block's size, so pos moves past
      // spanEnd and the loop ends.
      for (std::size_t pos = lineEnd(from) + 1; pos < spanEnd; pos = lineEnd(pos) + 1) {
        if (!blankOrComment(block.substr(pos, lineEnd(pos) - pos))) {
          ++n;
          if (starts) starts->push_back(pos);
        }
      }
      return n;
    };
    if (simpleScalar(v)) {
      // The first test requires the value to start on the key's line, so a scalar placed on the
      // line below its key is not plain.
      if (!oneLine(k.end, v.begin) || !oneLine(v.begin, v.end)) return false;
      if (!blankOrComment(block.substr(v.end, lineEnd(v.end) - v.end))) return false;
      if (contentLinesAfter(v.end, nullptr) != 0) return false;
      continue;
    }
    if (v.kind != yaml::Kind::kSequence || v.style != yaml::Style::kBlock) return false;
    // For a block list nothing but the colon and perhaps a comment may follow the key, which
    // leaves a tag on that line to the read-back check.
    std::string_view afterKey = TrimSpace(block.substr(k.end, lineEnd(k.end) - k.end));
    if (afterKey.empty() || afterKey.front() != ':' || !blankOrComment(afterKey.substr(1))) return false;
    std::vector<std::size_t> itemLines;
    // Three items must take exactly three content lines. An item continued on a second line makes
    // the count differ.
    if (contentLinesAfter(k.end, &itemLines) != v.children.size()) return false;
    for (std::size_t j = 0; j < v.children.size(); ++j) {
      const yaml::Node& item = doc.at(v.children[j]);
      if (!simpleScalar(item) || !oneLine(item.begin, item.end)) return false;
      // Item j must begin on content line j. This also keeps the length computed for the text
      // before the item from wrapping.
      if (item.begin < itemLines[j] || lineStart(item.begin) != itemLines[j]) return false;
      std::string_view lead = TrimSpace(block.substr(itemLines[j], item.begin - itemLines[j]));
      if (lead != "-") return false;
      if (!blankOrComment(block.substr(item.end, lineEnd(item.end) - item.end))) return false;
    }
  }
  return true;
}

// "- #secret" and "tags: #secret" are comments to YAML, yet they read as the
// tag the writer meant, and the privacy settings and the UI count them so:
// such items of the tags and sensitivity keys are added to what YAML read,
// as their text ("#secret"), a trailing " #" comment cut.
void addHashedItems(std::string_view block, FrontMatter& fm) {
  static constexpr std::string_view kKeys[] = {kTagsKey, "sensitivity"};
  auto hashedText = [](std::string_view rest) -> std::string {
    rest = TrimSpace(rest);
    if (rest.empty() || rest.front() != '#') return {};
    // The trimmed text starts with "#", so a match of " #" can only be a later one: "#secret #
    // why" becomes "#secret".
    std::size_t comment = rest.find(" #");
    return std::string(TrimSpace(rest.substr(0, comment)));
  };
  const auto lines = splitLinesKeep(block);
  for (std::string_view key : kKeys) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string_view line = trimRight(lines[i], "\r\n");
      // The key must stand at the line's first column with the colon right after it, so neither
      // "tagset:" nor an indented "tags:" matches.
      if (!line.starts_with(key) || line.substr(key.size(), 1) != ":") continue;
      if (auto t = hashedText(line.substr(key.size() + 1)); !t.empty()) found.push_back(std::move(t));
      for (std::size_t j = i + 1; j < lines.size(); ++j) {
        std::string_view item = trimRight(lines[j], "\r\n");
        std::string_view t = TrimSpace(item);
        // Blank and comment lines do not end the list. The empty test comes first because the
        // front() calls need a non-empty line.
        if (t.empty() || (t.front() == '#' && item.front() != '-')) continue;
        // A line that starts with neither a blank nor a dash belongs to the next key. Dashes at
        // the first column still count as items, as YAML allows them there under a key.
        if (item.front() != ' ' && item.front() != '\t' && item.front() != '-') break;
        if (t.front() != '-' || t.size() < 2 || (t[1] != ' ' && t[1] != '\t')) continue;
        if (auto h = hashedText(t.substr(2)); !h.empty()) found.push_back(std::move(h));
      }
    }
    // Has to come before the lookup below, which would insert the key with a null value even when
    // there is nothing to add.
    if (found.empty()) continue;
    Json& v = fm[std::string(key)];
    // Non-blank text is kept as the first item of the new list; a null, blank text or other
    // non-list value is replaced.
    if (!v.is_array()) {
      Json list = Json::array();
      if (v.is_string() && !TrimSpace(v.get_ref<const std::string&>()).empty()) list.push_back(v);
      v = std::move(list);
    }
    for (auto& t : found) {
      if (std::find(v.begin(), v.end(), Json(t)) == v.end()) v.push_back(std::move(t));
    }
  }
}

Error notValidYaml(const Error& cause) {
  return Error::Tagged(ErrLossyRewrite,
                       fmt::format("frontmatter is not valid YAML; {}: {}", ErrLossyRewrite.text, cause.Message()));
}

}  // namespace

// Returns a view of the same buffer with at most one mark removed, so callers get the mark's
// length from the difference in size.
std::string_view stripByteOrderMark(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  return text;
}

// When found, opening, block and closing join up to the whole text. For "---\na: 1\n---\nHi" the
// opening is "---", the block "\na: 1\n", the closing "---\nHi" and the body "Hi", which overlaps
// the closing. Without a closing line the result stays not found.
FrontMatterSplit splitFrontMatter(std::string_view text) {
  FrontMatterSplit out;
  const std::size_t start = text.size() - stripByteOrderMark(text).size();
  std::size_t pos = text.find_first_not_of(" \t\r\n", start);
  // Blank space may come before the fence and stays part of the opening. The rest of the fence's
  // line goes to the block, which is why a block normally starts with a line break.
  if (pos == std::string_view::npos || text.substr(pos, 3) != "---") return out;
  const std::size_t blockStart = pos + 3;
  std::size_t nl = text.find('\n', blockStart);
  while (nl != std::string_view::npos) {
    const std::size_t lineStart = nl + 1;
    std::size_t lineEnd = text.find('\n', lineStart);
    std::string_view line =
        text.substr(lineStart, (lineEnd == std::string_view::npos ? text.size() : lineEnd) - lineStart);
    // Blanks after the closing dashes are allowed but not before them, so an indented "---" inside
    // a value does not end the block.
    if (trimRight(line, " \t\r") == "---") {
      out.opening = text.substr(0, blockStart);
      out.block = text.substr(blockStart, lineStart - blockStart);
      out.closing = text.substr(lineStart);
      out.body = lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 1);
      out.found = true;
      return out;
    }
    nl = lineEnd;
  }
  return out;
}

// On success the root is either a mapping or negative for an empty block, and callers must test
// which before using it as an index. A list or a non-empty scalar at the top level is an error.
Result<yaml::Document> parseFrontMatterBlock(std::string_view block) {
  auto doc = TRY(yaml::Parse(block, blockLimits()));
  if (doc.root < 0) return doc;
  const yaml::Node& root = doc.at(doc.root);
  if (root.kind == yaml::Kind::kMapping) return doc;
  // "---" alone, or an empty document, reads as an empty mapping.
  if (root.kind == yaml::Kind::kScalar && root.style == yaml::Style::kPlain && root.text.empty() && root.tag.empty()) {
    doc.root = -1;
    return doc;
  }
  return Error("frontmatter is not a YAML mapping");
}

// Reports no error to the caller: a note without a block comes back as body alone, and a block
// that YAML rejects still yields the keys its single lines reveal.
ParsedNote ParseFrontMatter(std::string_view text) {
  ParsedNote out;
  FrontMatterSplit s = splitFrontMatter(text);
  if (!s.found) {
    out.body = std::string(stripByteOrderMark(text));
    return out;
  }
  out.body = std::string(s.body);
  auto doc = parseFrontMatterBlock(s.block);
  if (doc) {
    if (doc->root >= 0) out.frontMatter = frontMatterMapFromNode(*doc, doc->root, s.block);
  } else {
    std::string_view rest = TrimSpace(s.block);
    while (!rest.empty()) {
      std::size_t nl = rest.find('\n');
      parseFrontMatterLine(rest.substr(0, nl), out.frontMatter);
      if (nl == std::string_view::npos) break;
      rest = rest.substr(nl + 1);
    }
  }
  // Runs after both readings. Where the line fallback has already read "tags: #secret" as a tag,
  // the duplicate test keeps it from being added twice.
  addHashedItems(s.block, out.frontMatter);
  return out;
}

// Splits at the first colon, so "time: 10:30" gives time the text "10:30". Lines without a colon
// or with nothing before it are skipped, and a repeated key takes its later value.
void parseFrontMatterLine(std::string_view line, FrontMatter& out) {
  line = TrimSpace(line);
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return;
  std::string key(TrimSpace(line.substr(0, colon)));
  std::string_view value = trimChars(TrimSpace(line.substr(colon + 1)), "\"'");
  if (key == kTagsKey) {
    out[key] = tagsJson(value);
  } else {
    out[key] = std::string(value);
  }
}

// Cuts at each comma, even one inside quotes, then strips blanks and quotes: [a, "b c", ] gives a
// and b c. Empty items are dropped, so empty text gives an empty list.
std::vector<std::string> splitTagList(std::string_view text) {
  std::vector<std::string> out;
  std::string_view rest = trimChars(text, "[]");
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view item = trimChars(TrimSpace(rest.substr(0, comma)), "\"'");
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return out;
}

// Scalars are returned as their text, so 5 and true read as "5" and "true". Lists or mappings with
// nested parts go through the generic conversion, and if that fails their source text is used. The
// source must be the text doc was parsed from, as node offsets index into it.
Json frontMatterValue(std::string_view key, const yaml::Document& doc, int node, std::string_view source) {
  const yaml::Node& n = doc.at(node);
  if (n.kind == yaml::Kind::kSequence) {
    bool allScalars =
        std::all_of(n.children.begin(), n.children.end(), [&](int c) { return doc.at(c).kind == yaml::Kind::kScalar; });
    // One non-scalar item sends the whole list to the generic conversion below.
    if (allScalars) {
      Json arr = Json::array();
      for (int c : n.children) {
        const std::string& t = doc.at(c).text;
        if (key == kTagsKey && TrimSpace(t).empty()) continue;
        arr.push_back(t);
      }
      return arr;
    }
  } else if (n.kind == yaml::Kind::kScalar) {
    if (key == kTagsKey) return tagsJson(n.text);
    return n.text;
  }
  auto generic = yaml::ToJson(doc, node);
  if (generic) return std::move(*generic);
  if (n.end <= source.size() && n.begin <= n.end) return std::string(source.substr(n.begin, n.end - n.begin));
  return std::string();
}

// The mapping index must be valid, so callers check for a negative root first. A repeated key is
// overwritten by its later value, which matches lastIndex in the spans.
FrontMatter frontMatterMapFromNode(const yaml::Document& doc, int mapping, std::string_view source) {
  FrontMatter out;
  for (std::size_t i = 0; i < doc.pairCount(mapping); ++i) {
    const yaml::Node& k = doc.resolve(doc.keyIndex(mapping, i));
    std::string key = k.kind == yaml::Kind::kScalar ? k.text : std::string(source.substr(k.begin, k.end - k.begin));
    out[key] = frontMatterValue(key, doc, doc.valueIndex(mapping, i), source);
  }
  return out;
}

// An entry runs from the start of its key's line to the start of the next key's line, so comments
// between two entries belong to the earlier one. In "\na: 1\n# c\nb: 2\n" a gets bytes 1 to 10 and
// b 10 to 15, ends excluded. A flow mapping, or two keys on one line, cannot be cut by whole lines
// and gives no usable spans.
FrontMatterSpans frontMatterEntrySpans(std::string_view block, const yaml::Document& doc) {
  FrontMatterSpans out;
  if (doc.root < 0) {
    out.ok = true;
    return out;
  }
  const int mapping = doc.root;
  if (doc.at(mapping).style == yaml::Style::kFlow) return out;
  std::vector<std::size_t> lineStarts{0};
  for (std::size_t nl = block.find('\n'); nl != std::string_view::npos; nl = block.find('\n', nl + 1)) {
    lineStarts.push_back(nl + 1);
  }
  std::size_t prevLine = 0;
  out.spans.reserve(doc.pairCount(mapping));
  for (std::size_t i = 0; i < doc.pairCount(mapping); ++i) {
    const yaml::Node& k = doc.key(mapping, i);
    // The line holding the key's first byte, counted from 1.
    std::size_t line = static_cast<std::size_t>(
        std::upper_bound(lineStarts.begin(), lineStarts.end(), std::min(k.begin, block.size())) - lineStarts.begin());
    if (line <= prevLine) return FrontMatterSpans{};
    prevLine = line;
    frontMatterSpan span;
    const yaml::Node& rk = doc.resolve(doc.keyIndex(mapping, i));
    span.key = rk.kind == yaml::Kind::kScalar ? rk.text : std::string(block.substr(k.begin, k.end - k.begin));
    span.start = lineStarts[line - 1];
    // An entry's end is known once the next key is found; the last one is closed at the block's
    // size in the loop below.
    if (!out.spans.empty()) out.spans.back().end = span.start;
    out.spans.push_back(std::move(span));
  }
  for (std::size_t i = 0; i < out.spans.size(); ++i) {
    frontMatterSpan& s = out.spans[i];
    if (i + 1 == out.spans.size()) s.end = block.size();
    std::string_view text = block.substr(s.start, s.end - s.start);
    s.indent = std::string(text.substr(0, text.find_first_not_of(" \t")));
    // Later duplicates overwrite the index, leaving the occurrence whose value the reader keeps.
    out.lastIndex[s.key] = i;
  }
  out.ok = true;
  return out;
}

bool frontMatterValuesEqual(const Json& a, const Json& b) {
  // No value equals the empty text and a boolean its word; otherwise the
  // kinds must match (the number 5 is not the text 5).
  auto asText = [](const Json& v, std::string_view& out) {
    if (v.is_string()) {
      out = v.get_ref<const std::string&>();
    } else if (v.is_null()) {
      out = "";
    } else if (v.is_boolean()) {
      out = v.get<bool>() ? "true" : "false";
    } else {
      return false;
    }
    return true;
  };
  std::string_view x, y;
  bool xt = asText(a, x), yt = asText(b, y);
  // If just one side has a text form the values differ. Scalars are read as text, so an update
  // carrying the number 5 counts as a change over an entry that reads 5.
  if (xt || yt) return xt && yt && x == y;
  return a.type() == b.type() && a == b;
}

// Looks at the keys in updates alone: an old key missing from them is no change, and the splice
// keeps its entry. A key new to the block is a change even when its value is null.
bool frontMatterChanged(const FrontMatter& old, const FrontMatter& updates) {
  for (const auto& [key, value] : updates) {
    auto it = old.find(key);
    if (it == old.end() || !frontMatterValuesEqual(it->second, value)) return true;
  }
  return false;
}

Result<std::string> marshalFrontMatterEntry(std::string_view key, const Json& value) {
  auto out = yaml::EmitEntry(key, value, /*flowTextLists=*/true);
  if (!out) {
    return out.error().Wrap(fmt::format("cannot serialize frontmatter key {}", Quote(key)));
  }
  return out;
}

Result<std::string> marshalNewFrontMatter(const FrontMatter& updates) {
  std::string out;
  for (const auto& [key, value] : updates) out += TRY(marshalFrontMatterEntry(key, value));
  return out;
}

// Puts a new entry in the same column as its neighbours, without which YAML would not read it as
// part of the same mapping. Blank lines get no indent.
std::string indentYAMLBlock(std::string_view text, std::string_view indent) {
  if (indent.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + indent.size() * 4);
  for (std::string_view line : splitLinesKeep(text)) {
    if (!TrimSpace(line).empty()) out += indent;
    out += line;
  }
  return out;
}

// Walks back from the end over blank and comment lines: "a: 1\n# next\n" gives "# next\n". Such
// lines usually introduce the following key, and replacing the whole span would lose them.
std::string trailingCommentLines(std::string_view entry) {
  auto lines = splitLinesKeep(entry);
  std::size_t first = lines.size();
  while (first > 0) {
    std::string_view t = TrimSpace(lines[first - 1]);
    if (!t.empty() && t.front() != '#') break;
    --first;
  }
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) out += lines[i];
  return out;
}

Result<> writeSplicedEntries(std::string& out, std::string_view block, const FrontMatterSpans& spans,
                             const FrontMatter& old, const FrontMatter& updates) {
  if (spans.spans.empty()) {
    out += block;
    return {};
  }
  // The updates that change an existing entry, found in one pass over the
  // two key-ordered maps; usually there are few or none.
  std::vector<FrontMatter::const_iterator> changed;
  auto was = old.begin();
  for (auto upd = updates.begin(); upd != updates.end(); ++upd) {
    while (was != old.end() && was->first < upd->first) ++was;
    // Updates with no old entry are passed over here and written by appendNewFrontMatterKeys.
    if (was != old.end() && was->first == upd->first && !frontMatterValuesEqual(was->second, upd->second)) {
      changed.push_back(upd);
    }
  }
  // Carries over what precedes the first key, such as the fence's line break and leading comments.
  out += block.substr(0, spans.spans.front().start);
  for (std::size_t i = 0; i < spans.spans.size(); ++i) {
    const frontMatterSpan& s = spans.spans[i];
    std::string_view text = block.substr(s.start, s.end - s.start);
    auto upd = std::find_if(changed.begin(), changed.end(), [&](auto it) { return it->first == s.key; });
    bool rewrite = false;
    if (upd != changed.end()) {
      auto last = spans.lastIndex.find(s.key);
      rewrite = last != spans.lastIndex.end() && last->second == i;
    }
    if (!rewrite) {
      out += text;
      continue;
    }
    std::string entry = TRY(marshalFrontMatterEntry(s.key, (*upd)->second));
    // The indent goes in before the line breaks are converted. The break is taken from the whole
    // block, so a rewritten entry matches the fence line.
    out += withLineEnds(indentYAMLBlock(entry, s.indent), lineEndOf(block));
    out += trailingCommentLines(text);
  }
  out += block.substr(spans.spans.back().end);
  return {};
}

Result<> appendNewFrontMatterKeys(std::string& out, const FrontMatter& old, const FrontMatter& updates,
                                  std::string_view indent, std::string_view eol) {
  // FrontMatter is ordered by byte value of its keys already.
  for (const auto& [key, value] : updates) {
    // Existing keys were dealt with by writeSplicedEntries, and writing them again would create
    // duplicates.
    if (old.count(key)) continue;
    out += withLineEnds(indentYAMLBlock(TRY(marshalFrontMatterEntry(key, value)), indent), eol);
  }
  return {};
}

// Copies what it can and refuses what it cannot place by whole lines. In layouts it cannot edit,
// updates that change nothing still succeed and return the block as it was.
Result<std::string> spliceBlock(std::string_view block, const yaml::Document& doc, const FrontMatter& updates) {
  FrontMatter old = doc.root < 0 ? FrontMatter{} : frontMatterMapFromNode(doc, doc.root, block);
  FrontMatterSpans spans = frontMatterEntrySpans(block, doc);
  if (!spans.ok) {
    if (!frontMatterChanged(old, updates)) return std::string(block);
    return Error::Tagged(
        ErrLossyRewrite,
        fmt::format("frontmatter uses a compact layout this rewrite cannot preserve; {}", ErrLossyRewrite.text));
  }
  // New keys go at the end of the block, which here would put them into a later document than the
  // one that was read.
  if (doc.moreDocuments) {
    if (!frontMatterChanged(old, updates)) return std::string(block);
    return Error::Tagged(ErrLossyRewrite,
                         fmt::format("frontmatter holds more than one YAML document; {}", ErrLossyRewrite.text));
  }
  std::string out;
  out.reserve(block.size() + 64);
  TRY(writeSplicedEntries(out, block, spans, old, updates));
  // New keys take the last entry's indent so that they become its siblings.
  TRY(appendNewFrontMatterKeys(out, old, updates, spans.spans.empty() ? "" : spans.spans.back().indent,
                               lineEndOf(block)));
  // The layout test looks at the old block, whose parse is at hand, and so spares simple notes a
  // second parse. An unchanged block needs neither.
  if (out != block && !plainLayout(block, doc, spans)) TRY(verifySplice(out, old, updates));
  return out;
}

// Returns the full new text of the note and writes nothing itself. Without a block it puts a new
// one ahead of the body, or none if there are no updates; with one it splices the entries and then
// attaches the body.
Result<std::string> spliceFrontMatter(std::string_view current, const FrontMatter& updates, std::string_view body) {
  FrontMatterSplit s = splitFrontMatter(current);
  if (!s.found) {
    // A byte-order mark stays the note's first bytes, ahead of the new block.
    const std::string_view bom = current.substr(0, current.size() - stripByteOrderMark(current).size());
    // The mark is taken from the current text, so one at the start of the body is removed to avoid
    // having it twice.
    body = stripByteOrderMark(body);
    if (updates.empty()) return std::string(bom) + std::string(body);
    const std::string_view eol = lineEndOf(current);
    std::string out(bom);
    out += withLineEnds("---\n" + TRY(marshalNewFrontMatter(updates)) + "---\n", eol);
    out += body;
    return out;
  }
  // Declared out here because block becomes a view of it and is used until the splice is done.
  std::string repaired;
  std::string_view block = s.block;
  auto doc = parseFrontMatterBlock(block);
  if (!doc) {
    auto fixed = repairLossyFrontMatterBlock(block);
    if (!fixed) return notValidYaml(doc.error());
    repaired = std::move(*fixed);
    block = repaired;
    doc = parseFrontMatterBlock(block);
    if (!doc) return notValidYaml(doc.error());
  }
  // After a repair the splice works on the repaired text, so the added quotes end up in the result
  // even when no update touches those lines.
  std::string newBlock = TRY(spliceBlock(block, *doc, updates));
  std::string out;
  out.reserve(s.opening.size() + newBlock.size() + s.closing.size() + body.size());
  out += s.opening;
  out += newBlock;
  // An unchanged body lets the closing part be copied byte for byte, including a fence that ends
  // without a line feed.
  if (body == s.body) {
    out += s.closing;
  } else {
    // The cut falls just before the line feed, so a CR stays with the fence: "---\r" plus "\n"
    // restores CR LF. With no line feed the whole closing is taken and one is added.
    out += s.closing.substr(0, s.closing.find('\n'));
    out += '\n';
    out += body;
  }
  return out;
}

// Compares the bytes the caller worked from with those on disk and stops at any difference, so an
// edit made in between is not overwritten with a result based on older text.
Result<std::string> spliceAgainstDisk(std::string_view onDisk, std::string_view callerText, const FrontMatter& updates,
                                      std::string_view body) {
  if (onDisk != callerText) return ErrNoteChangedOnDisk;
  return spliceFrontMatter(onDisk, updates, body);
}

// True for "Plan: B" and "note:", which YAML does not accept as plain values after a key, and
// false for "10:30". Values that open with a quote, comment, block scalar or flow bracket are left
// alone, since a colon inside them can be valid.
bool looksLikeUnquotedColonValue(std::string_view value) {
  std::string_view t = TrimSpace(value);
  if (t.empty()) return false;
  if (std::string_view("\"'#>[{|").find(t.front()) != std::string_view::npos) return false;
  return t.find(": ") != std::string_view::npos || t.back() == ':';
}

// Escapes just the backslash and the double quote, so the value must be a single line: say "hi"
// becomes "say \"hi\"" with outer quotes added.
std::string quoteYAMLScalar(std::string_view value) {
  value = trimRight(value, " \t");
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// Turns title: Plan: B into title: "Plan: B" and copies the other lines as they are. It succeeds
// only if at least one line was quoted, the result parses, and each quoted key reads back as the
// text it had.
Result<std::string> repairLossyFrontMatterBlock(std::string_view block) {
  struct Repair {
    std::string key;
    std::string wantText;
  };
  std::vector<Repair> repairs;
  std::string out;
  out.reserve(block.size() + 16);
  for (std::string_view line : splitLinesKeep(block)) {
    std::string_view content = trimRight(line, "\r\n");
    std::string_view ending = line.substr(content.size());
    // ^([A-Za-z0-9_-]+):[ \t](.*)$
    std::size_t k = 0;
    // Starts at the first column, so indented lines do not match. The cast is needed because
    // isalnum is undefined for negative char values.
    while (k < content.size() &&
           (std::isalnum(static_cast<unsigned char>(content[k])) || content[k] == '_' || content[k] == '-')) {
      ++k;
    }
    bool matches =
        k > 0 && k + 1 < content.size() && content[k] == ':' && (content[k + 1] == ' ' || content[k + 1] == '\t');
    if (matches) {
      std::string_view value = content.substr(k + 2);
      if (looksLikeUnquotedColonValue(value)) {
        out += content.substr(0, k);
        out += ": ";
        out += quoteYAMLScalar(value);
        out += ending;
        // Trailing blanks are cut here as quoteYAMLScalar cuts them, or the comparison below would
        // fail on them.
        repairs.push_back({std::string(content.substr(0, k)), std::string(trimRight(value, " \t"))});
        continue;
      }
    }
    out += line;
  }
  // The caller then reports the first parse error, which describes the user's own text.
  if (repairs.empty()) return Error("no repairable old-serializer lines found");
  auto doc = parseFrontMatterBlock(out);
  if (!doc) return doc.error().Wrap("repair did not produce valid YAML");
  FrontMatter m = doc->root < 0 ? FrontMatter{} : frontMatterMapFromNode(*doc, doc->root, out);
  for (const Repair& r : repairs) {
    auto it = m.find(r.key);
    if (it == m.end()) return Errorf("field {} missing after repair", Quote(r.key));
    // The value must be text, so a quoted tags line, which reads as a list, ends in an error. So
    // does a key quoted twice with different values, since the map holds the last one.
    if (!it->second.is_string() || it->second.get_ref<const std::string&>() != r.wantText) {
      std::string got =
          it->second.is_string() ? Quote(it->second.get_ref<const std::string&>()) : base::DumpJson(it->second);
      return Errorf("field {} changed after repair: got {}, want {}", Quote(r.key), got, Quote(r.wantText));
    }
  }
  return out;
}

}  // namespace zz::vault
