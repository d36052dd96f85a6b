#include "base/mail.h"

#include <string_view>

namespace zz::base {

namespace {

// atext: visible ASCII but the specials, and any byte of a multi-byte
// character.
bool atext(unsigned char c) {
  if (c >= 0x80) return true;
  if (c < '!' || c > '~') return false;
  return std::string_view("()<>[]:;@\\,\".").find(static_cast<char>(c)) == std::string_view::npos;
}

// One or more atoms joined by single dots.
bool dotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      if (s[i + 1] == '.') return false;
    } else if (!atext(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

// "[" dtext* "]", dtext being visible ASCII but "[", "]" and "\".
bool domainLiteral(std::string_view s) {
  if (s.size() < 2 || s.front() != '[' || s.back() != ']') return false;
  for (unsigned char c : s.substr(1, s.size() - 2)) {
    if (c < '!' || c > '~' || c == '[' || c == ']' || c == '\\') return false;
  }
  return true;
}

}  // namespace

bool IsBareAddress(std::string_view text) {
  // The local part is a dot-atom, so it holds no "@": the first one splits.
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = text.substr(0, at), domain = text.substr(at + 1);
  return dotAtom(local) && (dotAtom(domain) || domainLiteral(domain));
}

}  // namespace zz::base
