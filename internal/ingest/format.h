#pragma once
// Formatters that clip ingestion shares with the clip endpoint and the
// Markdown converter, so that each writes a clip's pieces the same way.

#include <string>
#include <string_view>

namespace zz::ingest {

// The user's remark as a Markdown block quote: CRLF read as LF, trimmed,
// each line cleaned of control characters (stripControlChars); a blank line
// becomes ">", any other "> " and the line. Empty when the remark is blank.
std::string FormatRemark(std::string_view remark);

}  // namespace zz::ingest
