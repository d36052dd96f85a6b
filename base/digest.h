#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zz::base {

// The SHA-256 digest of `data` as 64 lowercase hexadecimal digits.
std::string Sha256Hex(std::string_view data);
// The SHA-256 digest of `data`: 32 raw bytes.
std::string Sha256(std::string_view data);

// Equal length and equal bytes, in time that depends only on the length (for
// comparing secrets such as a sign-in's state).
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Base64 with the URL and file name alphabet ("-" and "_") and no padding.
std::string Base64URLEncode(std::string_view bytes);
// Standard Base64 ("+" and "/") with "=" padding.
std::string Base64Encode(std::string_view bytes);
// Standard padded Base64 of bytes that arrive in pieces, appended to a text
// as they come; the text may be reserved beforehand.
class Base64Appender {
 public:
  explicit Base64Appender(std::string& out) : out_(out) {}
  void Append(std::string_view bytes);
  // Writes the one or two bytes still held, with their padding.
  void Finish();

 private:
  std::string& out_;
  char carry_[3] = {};
  std::size_t held_ = 0;
};
// The bytes of standard padded Base64, strictly: nothing but the alphabet
// and the padding (no line breaks or blanks), no stray bits.
Result<std::string> Base64Decode(std::string_view text);
// Standard Base64 as browsers and other tools write it: with or without its
// "=" padding, CR and LF anywhere skipped, stray bits in the last group
// ignored; anything else outside the alphabet is refused.
Result<std::string> Base64DecodeLenient(std::string_view text);
// The bytes of such text; padding is refused like any other stray character.
std::optional<std::string> Base64URLDecode(std::string_view text);

// SHA-256 over data that arrives in pieces (a download, a file read in
// blocks). Not copyable; HexDigest ends it.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void Update(std::string_view piece);
  // 64 lowercase hexadecimal digits of everything given so far.
  std::string HexDigest();

 private:
  void* ctx_;  // EVP_MD_CTX
};

// The SHA-256 of what an open file holds from its position on, read in
// blocks of 1 MiB, and how many bytes that was. Reads no more than `limit`
// bytes, so a caller that passes its cap plus one tells a file that grew
// past the cap by the count. `shown` names the file in messages.
struct FdDigest {
  std::string hex;
  std::int64_t bytes = 0;
};
Result<FdDigest> Sha256OfFd(int fd, const std::filesystem::path& shown, std::int64_t limit);

}  // namespace zz::base
