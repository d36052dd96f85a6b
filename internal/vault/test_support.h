#pragma once
// Fixtures shared by the vault's tests: a temporary folder, file helpers and
// fakes of the file service's ports.

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "internal/vault/file_service.h"
#include "internal/vault/note_errors.h"
#include "internal/vault/ports.h"

namespace zz::vault::vaulttest {

using TempDir = base::testing::TempDir;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void put(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

inline bool anyTempLeft(const fs::path& dir) {
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
  }
  return false;
}

// "Encrypts" by prefixing the armor header and reversing the text; decrypts
// with the passphrase "pw" only. A body beginning with "!" is corrupt.
class FakeCrypto : public NoteCrypto {
 public:
  static std::string seal(std::string_view plain) {
    return std::string(kArmorHeader) + "\n" + std::string(plain.rbegin(), plain.rend());
  }
  Result<std::string> EncryptMessage(const fs::path&, std::string_view plain) override {
    if (failEncrypt) return Error("no public key");
    ++encrypts;
    return seal(plain);
  }
  Result<std::string> Decrypt(const fs::path&, const std::string& passphrase, std::string_view msg) override {
    if (onDecrypt) onDecrypt();
    if (passphrase != "pw") return ErrIncorrectPassphrase;
    std::string body(msg.substr(kArmorHeader.size() + 1));
    if (!body.empty() && body.back() == '!') return Error("bad packet");
    cached = true;
    return std::string(body.rbegin(), body.rend());
  }
  Result<> UnlockKey(const fs::path&, const std::string& passphrase) override {
    if (passphrase != "pw") return ErrIncorrectPassphrase;
    cached = true;
    return {};
  }
  void ClearKeyCache() override {
    cached = false;
    ++clears;
  }
  std::atomic<bool> cached{false};
  std::atomic<int> clears{0}, encrypts{0};
  bool failEncrypt = false;
  std::function<void()> onDecrypt;
};

class FakeHistory : public HistoryPort {
 public:
  struct Capture {
    std::string path, current, next;
    bool encrypted, force;
  };
  Result<> captureHistory(const fs::path& path, std::string_view current, bool encrypted, std::string_view next,
                          bool force) override {
    std::lock_guard lk(mu);
    captures.push_back({path.string(), std::string(current), std::string(next), encrypted, force});
    if (onCapture) onCapture();
    if (fail) return Error("history store is full");
    return {};
  }
  void sealHistory(const fs::path& path) override {
    std::lock_guard lk(mu);
    sealed.push_back(path.string());
  }
  void dropHistory(const fs::path& path, bool isDir) override {
    std::lock_guard lk(mu);
    dropped.push_back(path.string() + (isDir ? "/" : ""));
  }
  std::mutex mu;
  std::vector<Capture> captures;
  std::vector<std::string> sealed, dropped;
  bool fail = false;
  // Runs as a write offers the old text, after its read and before its
  // replace: another program's change lands there.
  std::function<void()> onCapture;
};

}  // namespace zz::vault::vaulttest
