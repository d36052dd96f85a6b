#pragma once
// Bounds how deep a parse can nest before the parser sees the text.
//
// gumbo's tree builder costs time in proportion to the open elements for
// each new one (5 MB of unclosed <div> would take hours), and its tree is
// freed by recursion. CapNesting reads the text once, following the stack
// of open elements the way the tree builder keeps it (void and raw-text
// elements, the implied closes of p, li, dt, dd, option, tr, td and th,
// implied table sections, end tags that close nothing, foreign content,
// the active formatting elements and their reopened copies), and drops each
// start tag that would open element number kMaxOpenElements + 1; the
// tag's content stays where it was. Void and raw-text elements are never
// dropped: they hold no elements. Copies of formatting elements that a
// parser would reopen past the cap, or past a budget over the whole text,
// are closed first by an end tag, so that a few bytes cannot make the
// parser build thousands of elements. Where the parser's reading is in
// doubt (a select's content, raw text inside foreign content) the larger
// depth is followed. Text that never comes near the cap is returned
// unchanged.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zz::htmltree {

inline constexpr std::size_t kMaxOpenElements = 512;

struct NestingReport {
  std::optional<std::string> mended;  // nullopt: the text needed no change
  std::size_t deepest = 0;            // most elements open at once, as followed
  std::size_t dropped = 0;            // start tags dropped
  std::size_t closed = 0;             // end tags added for formatting copies
};

// With stopAtFirstDrop the pass ends at the first start tag it would drop
// (dropped is then 1 and no mended text is made), for a caller that refuses
// text nesting past the cap rather than mending it.
NestingReport MendNesting(std::string_view html, bool stopAtFirstDrop = false);

// MendNesting's text alone.
std::optional<std::string> CapNesting(std::string_view html);

}  // namespace zz::htmltree
