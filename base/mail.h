#pragma once
// E-mail addresses as RFC 5322 writes them, for the checks that accept an
// address a user typed.

#include <string_view>

namespace zz::base {

// True when the text is one address and nothing else: a dot-atom local part,
// "@", and a dot-atom or bracketed domain, with no display name, angle
// brackets, comments or blanks. A quoted local part is refused too, since the
// address it stands for is not the text as typed. Letters beyond ASCII count
// as atom characters.
bool IsBareAddress(std::string_view text);

}  // namespace zz::base
