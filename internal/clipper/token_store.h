#pragma once

#include <sys/stat.h>
// Which browser extensions may call the clipper's loopback interface: the one
// live pairing code (memory only) and the paired browsers, kept in
// "clipper-tokens.json" as SHA-256 digests of their bearer tokens, so the
// file never holds a usable credential.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"

namespace zz::clipper {

inline constexpr Sentinel ErrInvalidPairingCode{"invalid or expired pairing code"};
inline constexpr Sentinel ErrTokenNotFound{"clipper token not found"};

// One paired browser as stored. Times are RFC 3339 in UTC, whole seconds.
struct PairedToken {
  std::string ID;         // 16 lowercase hex digits
  std::string TokenHash;  // SHA-256 of the raw token, 64 lowercase hex digits
  std::string Browser;    // cleaned label, at most 64 bytes
  std::string CreatedAt;
  std::string LastUsedAt;
};
void to_json(Json& j, const PairedToken& t);
void from_json(const Json& j, PairedToken& t);

// SHA-256 of the bytes as 64 lowercase hex digits.
std::string HashToken(std::string_view raw);

struct PairingCode {
  std::string code;  // six decimal digits
  SysTime expiresAt;
};

// Every operation holds one lock for its whole run, file reads and writes
// included, and reads the file afresh (ValidateToken looks at the file's
// stat before it takes the lock); the application makes one per process.
class TokenStore {
 public:
  using Clock = std::function<SysTime()>;
  // path empty: "clipper-tokens.json" in the application's configuration
  // folder, resolved again at every load and save.
  explicit TokenStore(std::filesystem::path path = {});

  Result<PairingCode> GeneratePairingCode();
  std::optional<PairingCode> ActivePairingCode();
  // The raw bearer token, returned only here.
  Result<std::string> ExchangePairingCode(std::string_view code, std::string_view browser);
  // The matching record with its refreshed lastUsedAt, or none.
  std::optional<PairedToken> ValidateToken(std::string_view raw);
  Result<std::vector<PairedToken>> ListTokens();
  Result<> RevokeToken(std::string_view id);
  Result<> RevokeByRawToken(std::string_view raw);
  Result<> RevokeAll();
  // A missing function leaves the clock as it is.
  void SetClock(Clock clock);

  static constexpr std::string_view kFileName = "clipper-tokens.json";
  static constexpr std::size_t kMaxLabelBytes = 64;
  static constexpr int kMaxAttempts = 5;

 private:
  struct ActivePairing {
    std::string code;
    SysTime expiresAt;
    int attempts = 0;
  };

  SysTime now() const;
  Result<std::filesystem::path> resolvePath() const;
  Result<std::vector<PairedToken>> loadUnlocked() const;
  Result<> saveUnlocked(const std::vector<PairedToken>& tokens) const;
  Result<> revokeWhere(const std::function<bool(const PairedToken&)>& match);

  // What a stat of the file says of its content: a replaced or rewritten
  // file differs in one of these.
  struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeNs = 0, ctimeNs = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static std::optional<FileStamp> stampOf(const std::filesystem::path& path);

  // The file's records as last read, with the stat they were read under:
  // a request finding the file as it was then decodes nothing again.
  struct ReadList {
    std::filesystem::path path;
    FileStamp stamp;
    std::vector<PairedToken> tokens;
    // Per record: the 32 bytes its tokenHash spells (empty when it spells
    // none, so it matches no token), their first 8, and its lastUsedAt read.
    struct Digest {
      std::string bytes;
      std::uint64_t head = 0;
      std::optional<SysTime> lastUsed;
    };
    std::vector<Digest> digests;
  };
  std::optional<PairedToken> validateFromMemory(const std::filesystem::path& path, std::string_view digest);
  // The record of read_ with this digest, its lastUsedAt refreshed when due.
  std::optional<PairedToken> answerFromRead(std::string_view digest);

  std::mutex mu_;  // guards everything below and the file; a leaf lock
  std::filesystem::path path_;
  Clock nowFunc_;
  std::optional<ActivePairing> pairing_;
  mutable std::optional<ReadList> read_;
};

// The store's label rule: controls stripped, trimmed, "unknown" when
// nothing is left, cut to 64 bytes at a character boundary.
std::string CleanBrowserLabel(std::string_view label);

}  // namespace zz::clipper
