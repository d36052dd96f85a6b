/*
 * Turns bytes from the kernel's random source into hex text, and builds UUIDs from it by
 * overwriting two digits.
 */
#include "internal/randhex/randhex.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zz::randhex {

Result<std::string> Generate(std::size_t n) {
  std::vector<unsigned char> buf(n);
  std::size_t got = 0;
  while (got < n) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until n bytes are in.
    ssize_t r = ::getrandom(buf.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("random source: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(r);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char b : buf) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

Result<std::string> UUIDv4() {
  std::string hex = TRY(Generate(16));
  // Byte 6 carries the version (4) in its high nibble, byte 8 the RFC 4122
  // variant (top bits 10).
  hex[12] = '4';
  static const char* variant = "89ab";
  // Keeps two random bits of the digit: 'f' is 15, 15 & 3 is 3, giving 'b'.
  hex[16] = variant[(hex[16] <= '9' ? hex[16] - '0' : hex[16] - 'a' + 10) & 3];
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace zz::randhex
