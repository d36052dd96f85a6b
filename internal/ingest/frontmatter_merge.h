#pragma once
// The text a clip puts into front matter, and the merge of a later clip's
// time and tags into the front matter of an existing clip note.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zz::ingest {

// One line of text: controls, format characters and line separators
// removed (tab and line breaks become spaces), white space trimmed.
std::string sanitizeScalar(std::string_view s);
// Each tag cleaned, one leading "#" dropped; empty ones and repeats (exact,
// case kept) left out; first-seen order.
std::vector<std::string> sanitizeTags(const std::vector<std::string>& tags);
// The old tags in their places, then the new ones, cleaned as above.
std::vector<std::string> mergeTags(const std::vector<std::string>& old, const std::vector<std::string>& add);

// The note with `clipped` set to the clip time and the clip's tags merged
// into `tags`. Line endings become LF. An existing block is edited in place
// (other keys, values, comments and their order kept; `tags` becomes a block
// list where it stood, a new key goes after the last); a note without front
// matter gets a block of its own in front. A block that is opened and never
// closed fails with "malformed frontmatter block"; one that is not valid
// YAML with the reader's error; one that is not a mapping (a list, a
// scalar, only comments) is left alone with an error.
Result<std::string> SpliceClipFrontMatter(std::string_view note, std::string_view clipped,
                                          const std::vector<std::string>& tags);

// A new note's front matter: the pairs in this order (empty values left
// out; a list value is written as a block list), in block style with
// two-space indentation and the writer's quoting, so no value can read as
// another type or add a key. Ends with a line feed.
struct FrontMatterPair {
  std::string key;
  std::string text;               // a text value
  std::vector<std::string> list;  // or a list of texts
};
Result<std::string> marshalOrderedFrontMatter(const std::vector<FrontMatterPair>& pairs);

}  // namespace zz::ingest
