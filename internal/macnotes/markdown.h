#pragma once
// Notes HTML to Markdown, and the clean-up every imported Markdown body
// passes.
//
// The converter keeps only what a note's text needs: paragraphs and lines,
// headings, bold and italic, list items (ordered lists too, as "- " items),
// checkboxes as "- [ ] " / "- [x] ", line breaks. Links keep their text,
// images and table structure go, and nothing is escaped.

#include <string>
#include <string_view>

namespace zz::macnotes {

// The document's Markdown, cleaned by SanitizeMarkdown. A text the parser
// cannot take, or whose elements nest more than 512 deep, is cleaned as
// Markdown instead. The walk keeps its own stack, however deep the tree.
// The simple markup Notes writes is read in one pass with no tree; the rest
// through the HTML parser, with the same result.
std::string HTMLToMarkdown(std::string_view html);
// The same, always through the HTML parser.
std::string htmlToMarkdownByParser(std::string_view html);

// NULs removed, line ends made LF, trailing blanks cut, checklist marks
// normalised (the line's indentation then dropped), runs of empty lines
// made one, leading and trailing white space trimmed, and a leading "---"
// escaped so that the note never opens with a front-matter fence.
std::string SanitizeMarkdown(std::string_view markdown);

// "- [ ]", "- [x]", "- [X]", U+2610, U+2611 and U+2713 at the start become
// "- [ ] " or "- [x] " and the rest trimmed; anything else is unchanged.
std::string normalizeChecklistPrefix(std::string_view text);

}  // namespace zz::macnotes
