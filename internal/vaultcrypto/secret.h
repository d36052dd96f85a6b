#pragma once
// Bytes that must not outlive their use: an armored private key, a derived
// key. The buffer is wiped when it is destroyed, reassigned or moved from.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace zz::vaultcrypto {

// Overwrites n bytes in a way the compiler cannot drop.
void wipe(void* p, std::size_t n);

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string_view bytes) : bytes_(bytes) {}
  explicit SecretBytes(std::size_t n) : bytes_(n, '\0') {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& o) noexcept : bytes_(std::move(o.bytes_)) { o.clear(); }
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      clear();
      bytes_.swap(o.bytes_);
      o.clear();
    }
    return *this;
  }
  ~SecretBytes() { clear(); }

  std::string_view view() const { return bytes_; }
  char* data() { return bytes_.data(); }
  const char* data() const { return bytes_.data(); }
  const unsigned char* udata() const { return reinterpret_cast<const unsigned char*>(bytes_.data()); }
  unsigned char* udata() { return reinterpret_cast<unsigned char*>(bytes_.data()); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // Shrinks to n bytes, wiping the tail.
  void truncate(std::size_t n);
  // Wipes the whole capacity and empties the buffer.
  void clear();

 private:
  std::string bytes_;
};

}  // namespace zz::vaultcrypto
