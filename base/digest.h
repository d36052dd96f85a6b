#pragma once

#include <string>
#include <string_view>

namespace zz::base {

// The SHA-256 digest of `data` as 64 lowercase hexadecimal digits.
std::string Sha256Hex(std::string_view data);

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

}  // namespace zz::base
