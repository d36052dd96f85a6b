#pragma once
// Text from a model's tool arguments made safe to show to the user: no
// control or format character (line breaks, bidirectional overrides,
// zero-width characters) reaches a dialog raw, where it could fake a line
// or reorder and hide what is being approved.

#include <string>
#include <string_view>

namespace zz::aitools {

// Removes every control (Cc) and format (Cf) character.
std::string stripControlAndFormat(std::string_view s);

// The name stripped and trimmed, "(unnamed tool)" when nothing is left, and
// cut to 64 code points followed by "…" when longer.
std::string sanitizeToolName(std::string_view name);

// One line: every control or format character, U+2028 and U+2029 written as
// "\u" and at least four uppercase hexadecimal digits.
std::string printableLine(std::string_view s);

// Text that may span lines: CR LF becomes LF; trailing LF, blanks, tabs and
// CRs are trimmed; a tab becomes four spaces; LF stays; every other control
// or format character, U+2028 and U+2029 are escaped as in printableLine,
// so that no line is shown that the text does not break with LF.
std::string printableCode(std::string_view s);

// Code with every line break that some interpreter honours (CR LF, CR,
// vertical tab, form feed, U+0085, U+2028, U+2029) written as LF, so that
// printableCode shows it line by line as it runs: a comment ended by such a
// break cannot hide the code after it.
std::string codeLineBreaksToLF(std::string_view code);

// The lines of printableCode's text: its LFs plus one, none when empty.
int printableLineCount(std::string_view printable);

}  // namespace zz::aitools
