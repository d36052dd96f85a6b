#pragma once
// One clip as the Markdown body of its note. A screenshot or PDF clip
// becomes a title link and a reference to its attachment; any other kind is
// rendered from its sanitized HTML, element by element (ATX headings, "-"
// and "1." list markers, pipe tables, "~~" strike-through, backtick fences),
// and an empty bookmark falls back to a link to the page. The user's remark,
// when there is one, leads as a block quote.
//
// The output has LF line ends, no leading or trailing blank lines and no
// final line feed. Rendering walks the tree with its own stack, so a deep
// tree costs heap, never the thread's stack.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/htmltree/node.h"

namespace zz::clipper {

struct ClipMarkdownInput {
  // Content id of each image attachment, and "screenshot" and "pdf", to the
  // attachment's path relative to the note's folder.
  std::optional<std::map<std::string, std::string, std::less<>>> Attachments;
  std::string Remark;  // as sent
  std::string Kind;    // trimmed, lower case, "article" when empty
  std::string Title;   // as sent
  std::string URL;     // the canonical page URL, else the page URL, trimmed
  std::string ScreenshotRel;
  std::string PDFRel;
};

// Parses and sanitizes html again (the converter never renders more than
// the allow-list) and renders it. Never fails; may be empty.
std::string ConvertClipToMarkdown(std::string_view html, const ClipMarkdownInput& input);

// The same from the nodes parseAndSanitizeNodes gave (data images refused),
// so that a clip the endpoint has sanitized is not parsed twice.
std::string ConvertSanitizedClipToMarkdown(const std::vector<htmltree::Node>& nodes, const ClipMarkdownInput& input);

// The pieces below are the converter's own rules, exposed for its tests.

// Every run of Unicode white space as one space, ends kept; invalid UTF-8
// as U+FFFD.
std::string collapseInlineWhitespace(std::string_view s);
// "\", "[", "]" backslash-escaped, "<" and ">" as "&lt;" and "&gt;".
std::string escapeMarkdownText(std::string_view s);
// A link address the converter writes, or empty: sanitizeSafeURL's answer
// for a link, without cid:, with space, "<", ">", "(" and ")" escaped.
std::string safeClipURL(std::string_view raw);
// Trailing blanks dropped (but a two-space hard break), runs of blank lines
// cut to one, the whole trimmed.
std::string normalizeMarkdownWhitespace(std::string_view s);

}  // namespace zz::clipper
