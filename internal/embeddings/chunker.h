#pragma once
// Cuts the body of one Markdown note into heading-aware chunks of a few
// hundred words for retrieval. Each chunk knows the path of headings it sits
// under and the body lines it covers; a few front-matter keys (student,
// course, caseload status) give every chunk of a note a context prefix, so a
// chunk under "Progress" still says whose progress it is.
//
// Lengths are counted in code points; a byte that does not decode counts as
// one. Pure functions: no state, no I/O, no errors.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "internal/vault/frontmatter.h"

namespace zz::embeddings {

using vault::FrontMatter;

struct NoteChunk {
  int Index = 0;        // position in the note's list, from 0, without gaps
  std::string Heading;  // heading path, context prefix, both joined, or empty
  std::string Content;  // whole paragraphs joined by "\n\n", or one window of a long one
  int StartLine = 0;    // 1-based, inclusive, counted from the first body line
  int EndLine = 0;
  bool operator==(const NoteChunk&) const = default;
};

// The chunks of one note. `body` is the text after the front matter.
std::vector<NoteChunk> ChunkNoteWithContext(std::string_view body, const FrontMatter& frontMatter);

// "Student: … | Course: … | Status: …" from the keys student (else students),
// course (else class) and caseload_status; the parts present, or "".
std::string frontMatterHeadingPrefix(const FrontMatter& frontMatter);

// One front-matter value as clean strings: a text, or the text members of a
// list, each with white space collapsed and cut to 200 code points; empty
// results are dropped. Any other value (or none) gives nothing.
std::vector<std::string> frontMatterStringSlice(const Json* value);

// A Markdown heading line: one to six '#', at least one blank or tab, and a
// non-empty title (trailing blanks and tabs are not part of it). Matched on
// the raw line; `title` receives the title when given.
bool isHeadingLine(std::string_view line, std::string_view* title = nullptr);

}  // namespace zz::embeddings
