#pragma once
// UTF-8 text helpers shared by every room.

#include <cstdint>
#include <string>
#include <string_view>

namespace zz::base {

// Go's %q: double-quoted with Go's backslash escapes; printable Unicode kept,
// invalid UTF-8 bytes as \xHH.
std::string Quote(std::string_view s);

// Decodes one code point at s[i]; sets `len` to the bytes used. Returns -1 for
// an invalid sequence (len is then 1).
std::int32_t DecodeRune(std::string_view s, std::size_t i, std::size_t& len);
void AppendRune(std::string& out, std::int32_t r);

bool ValidUTF8(std::string_view s);
// Invalid sequences become U+FFFD.
std::string ToValidUTF8(std::string_view s);
// Number of code points (an invalid byte counts as one).
std::size_t RuneCount(std::string_view s);
// Length in UTF-16 code units: a code point above U+FFFF counts 2, every
// other one (an invalid byte included) 1.
std::size_t UTF16Length(std::string_view s);
// The first n code points of s (never cuts inside a sequence).
std::string_view TruncateRunes(std::string_view s, std::size_t n);
// At most n bytes of s, moved back to the start of a character that byte n
// would split.
std::string_view TruncateBytes(std::string_view s, std::size_t n);

// Unicode classes as Go's unicode package defines them.
bool IsPrint(std::int32_t r);  // letters, marks, numbers, punctuation, symbols, U+0020
bool IsSpace(std::int32_t r);  // White_Space property
bool IsLetter(std::int32_t r);
bool IsDigit(std::int32_t r);
bool IsControlOrFormat(std::int32_t r);  // Cc, Cf, Zl, Zp

// Text made safe to keep on one line: line feed, carriage return and tab
// become a space each; every other control (Cc) and format (Cf) character,
// U+2028 and U+2029 are removed; invalid UTF-8 becomes U+FFFD.
std::string stripControlChars(std::string_view s);

// Simple case mapping of every code point.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// ASCII-only lower case, for protocol tokens.
std::string AsciiLower(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);
// "&", "'", "<", ">" and '"' as character references, for text placed in
// HTML.
std::string EscapeHTML(std::string_view s);
// Appends s escaped as EscapeHTML does, and with a carriage return, other
// controls but tab, line feed and form feed, and noncharacters as numeric
// character references, so that an HTML parser reads the text back
// unchanged (it would read them raw as U+FFFD).
void AppendEscapedHTMLText(std::string& out, std::string_view s);

std::string_view TrimSpace(std::string_view s);
// Every run of white space becomes one blank; none is left at either end.
std::string CollapseSpace(std::string_view s);
bool HasPrefix(std::string_view s, std::string_view p);
bool HasSuffix(std::string_view s, std::string_view p);

}  // namespace zz::base

namespace zz {
using base::Quote;
}
