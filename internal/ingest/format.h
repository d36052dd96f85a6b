#pragma once
// Formatters that clip ingestion shares with the clip endpoint and the
// Markdown converter, so that each writes a clip's pieces the same way.

#include <string>
#include <string_view>

namespace zz::ingest {

// The text with every CR LF pair made LF (a lone CR stays).
std::string crlfToLF(std::string_view s);

// The user's remark as a Markdown block quote: CRLF read as LF, trimmed,
// each line cleaned of control characters (stripControlChars); a blank line
// becomes ">", any other "> " and the line. Empty when the remark is blank.
std::string FormatRemark(std::string_view remark);

// The de-duplication key of a clip: lowercase hex SHA-256 of the first part
// (the sanitized page, or what names the clip without one), a line feed and
// the page address trimmed.
std::string LedgerKey(std::string_view firstPart, std::string_view address);

// Where an attachment is stored, relative to its note's folder:
// "attachments/", the first 16 hex digits of the SHA-256 of its bytes and
// its extension (normalizeAttachmentExt). The content id is not part of it.
std::string AttachmentRelPath(std::string_view cid, std::string_view mimeType, std::string_view ext,
                              std::string_view bytes);
// The extension with its dot: a known image extension as given, else one
// from the image MIME type, else the given one (dots, digits and a-z only)
// when 2 to 10 characters are left, else ".bin".
std::string normalizeAttachmentExt(std::string_view ext, std::string_view mimeType);

}  // namespace zz::ingest
