#pragma once
// The YAML front matter of a note: finding the block between two lines of
// three hyphens, reading it into a key map (line by line when it is not
// valid YAML), and writing keys back without disturbing the user's layout:
// unchanged entries are copied byte for byte, comments survive, changed
// entries are re-serialised in place, new keys are appended, and a rewrite
// that would lose content is refused with ErrLossyRewrite.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/yaml.h"

namespace zz::vault {

inline constexpr Sentinel ErrLossyRewrite{"refusing a lossy rewrite"};
inline constexpr Sentinel ErrNoteChangedOnDisk{"the note changed since it was read -- reload it and try again"};

// Key text to value. A value is a text, a list of texts (a Json array of
// strings) or, for nested YAML, the generic value (objects, arrays, numbers,
// booleans, null). Top-level scalars stay texts exactly as written; `tags`
// is always a list of texts.
using FrontMatter = std::map<std::string, Json, std::less<>>;

// The UTF-8 byte-order mark. It is not content: front matter after it is
// front matter, and edits keep it where it stands.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The text without a leading byte-order mark.
std::string_view stripByteOrderMark(std::string_view text);

struct FrontMatterSplit {
  std::string_view opening;  // up to and including the opening "---" (a byte-order mark included)
  std::string_view block;    // after the opening hyphens up to the closing line
  std::string_view closing;  // the closing line and everything after it
  std::string_view body;     // after the closing line's line feed
  bool found = false;
};
FrontMatterSplit splitFrontMatter(std::string_view text);

struct ParsedNote {
  FrontMatter frontMatter;  // empty when there is none
  std::string body;         // the whole text (byte-order mark aside) when there is no front matter
};
ParsedNote ParseFrontMatter(std::string_view text);

// The block's document; its root is a mapping, or -1 for an empty block.
// Parsed with caps (256 KiB, 64 levels, 10,000 nodes with aliases expanded);
// a block over a cap is an error like invalid YAML.
Result<base::yaml::Document> parseFrontMatterBlock(std::string_view block);
FrontMatter frontMatterMapFromNode(const base::yaml::Document& doc, int mapping, std::string_view source);
Json frontMatterValue(std::string_view key, const base::yaml::Document& doc, int node, std::string_view source);
void parseFrontMatterLine(std::string_view line, FrontMatter& out);
std::vector<std::string> splitTagList(std::string_view text);

// One entry of a block mapping, while rewriting: from the start of its key's
// line to the start of the next key's line (or the end of the block).
struct frontMatterSpan {
  std::string key;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string indent;  // leading spaces and tabs of the entry's first line
};
struct FrontMatterSpans {
  std::vector<frontMatterSpan> spans;
  std::map<std::string, std::size_t, std::less<>> lastIndex;  // key -> its last span
  bool ok = false;                                            // false for a flow mapping or two keys on one line
};
FrontMatterSpans frontMatterEntrySpans(std::string_view block, const base::yaml::Document& doc);

// The new note text: `current` with its front matter updated by `updates`
// (keys not named stay as they are; no key is ever removed) and its body
// replaced by `body`.
Result<std::string> spliceFrontMatter(std::string_view current, const FrontMatter& updates, std::string_view body);
// The splice WriteNote stores, made under the note's path lock against the
// text on disk: when the caller's text (read earlier, outside the lock) no
// longer matches it, edits made in between would be lost, so it refuses
// with ErrNoteChangedOnDisk.
Result<std::string> spliceAgainstDisk(std::string_view onDisk, std::string_view callerText, const FrontMatter& updates,
                                      std::string_view body);
Result<std::string> spliceBlock(std::string_view block, const base::yaml::Document& doc, const FrontMatter& updates);
Result<> writeSplicedEntries(std::string& out, std::string_view block, const FrontMatterSpans& spans,
                             const FrontMatter& old, const FrontMatter& updates);
// New keys are written with the block's line break, `eol`.
Result<> appendNewFrontMatterKeys(std::string& out, const FrontMatter& old, const FrontMatter& updates,
                                  std::string_view indent, std::string_view eol = "\n");
std::string indentYAMLBlock(std::string_view text, std::string_view indent);
bool frontMatterChanged(const FrontMatter& old, const FrontMatter& updates);
bool frontMatterValuesEqual(const Json& a, const Json& b);
Result<std::string> marshalNewFrontMatter(const FrontMatter& updates);
Result<std::string> marshalFrontMatterEntry(std::string_view key, const Json& value);
std::string trailingCommentLines(std::string_view entry);

// Blocks from an older writer that left values holding ": " unquoted: those
// lines are double-quoted, provided the result reads back with each value
// unchanged.
Result<std::string> repairLossyFrontMatterBlock(std::string_view block);
bool looksLikeUnquotedColonValue(std::string_view value);
std::string quoteYAMLScalar(std::string_view value);

}  // namespace zz::vault
