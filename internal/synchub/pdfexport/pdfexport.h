#pragma once
// One Markdown note as a small self-contained PDF 1.4 file, written by hand:
// a title, headings and wrapped body text in the standard Helvetica and
// Helvetica-Bold fonts (WinAnsi encoding, not embedded) on US Letter pages,
// no compression. Also the names exported files carry, and the refusal of
// notes holding OpenPGP ciphertext, so an encrypted note is never written
// out readable. No state.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zz::synchub::pdfexport {

using base::Result;
using base::Sentinel;

inline constexpr Sentinel ErrEncryptedContent{"refusing unencrypted PDF export of PGP-encrypted content"};
inline constexpr Sentinel ErrContentTooLarge{"markdown content exceeds maximum PDF export size"};

// The largest Markdown text RenderNotePDF accepts, in bytes.
inline constexpr std::size_t kMaxMarkdownBytes = std::size_t{4} << 20;

// The note as PDF bytes. Front matter is dropped; a line starting with "#"
// is a heading, every other line body text; nothing else of Markdown is
// interpreted. Refuses a title or text holding an OpenPGP armor header
// (ErrEncryptedContent) and text over kMaxMarkdownBytes
// (ErrContentTooLarge); nothing else fails.
Result<std::string> RenderNotePDF(std::string_view title, std::string_view markdown);

// Whether the text holds an OpenPGP ASCII-armor header ("-----BEGIN PGP "),
// anywhere.
bool ContainsPGPCiphertext(std::string_view text);

// "<date>-<slug>.<ext>": the date's leading YYYY-MM-DD or "undated", the
// title's SlugifyTitle, and the extension lower-cased, without its dot, in
// a-z0-9 only ("pdf" when nothing is left).
std::string ExportFileName(std::string_view date, std::string_view title, std::string_view extension);

// The title lower-cased with every run of characters outside ASCII a-z0-9
// as one "-", no "-" at either end, at most 80 bytes; "note" when empty.
std::string SlugifyTitle(std::string_view title);

// The text as the inside of a PDF literal string in WinAnsi: typographic
// marks and tabs replaced by ASCII, Latin-1 kept as single bytes, controls
// dropped, anything else "?", and "\", "(" and ")" escaped.
std::string EscapePDFText(std::string_view text);

// The line's words (split at white space, rejoined by single spaces) in
// lines of at most `width` characters (code points; 0 or less means 80); a
// longer word is cut. Always at least one line, which is empty for a line
// without words.
std::vector<std::string> WrapLine(std::string_view line, int width);

}  // namespace zz::synchub::pdfexport
