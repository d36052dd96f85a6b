#include "internal/clipper/token_store.h"

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <cstring>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/fs.h"
#include "base/text.h"
#include "base/userdirs.h"
#include "internal/jsonio/jsonio.h"
#include "internal/randhex/randhex.h"
#include "platform/oauth2.h"

namespace zz::clipper {

namespace fs = std::filesystem;

namespace {

constexpr auto kPairingLifetime = std::chrono::minutes(2);
constexpr auto kLastUsedRefresh = std::chrono::seconds(60);
constexpr std::size_t kRawTokenBytes = 32;
constexpr std::size_t kIDBytes = 8;

// A uniform draw from [0, 1000000): 32-bit values at or above the largest
// multiple of a million are drawn again, so no code is likelier than another.
Result<std::uint32_t> drawPairingNumber() {
  constexpr std::uint64_t kRange = 1000000;
  constexpr std::uint64_t kLimit = (std::uint64_t{1} << 32) / kRange * kRange;
  for (;;) {
    auto bytes = platform::oauth2::RandomBytes(4);
    if (!bytes) return bytes.error();
    std::uint32_t v = 0;
    std::memcpy(&v, bytes->data(), sizeof v);
    if (v < kLimit) return static_cast<std::uint32_t>(v % kRange);
  }
}

std::string stamp(SysTime t) { return base::FormatRFC3339(std::chrono::time_point_cast<std::chrono::seconds>(t)); }

// A stored hash against a computed (lower-case) one, letter case of the
// stored one ignored, in time independent of where they differ.
bool sameHash(std::string_view stored, std::string_view hash) {
  constexpr std::size_t kHexLen = 64;
  if (stored.size() != kHexLen || hash.size() != kHexLen) return false;
  char lower[kHexLen];
  for (std::size_t i = 0; i < kHexLen; ++i) {
    const char c = stored[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return base::ConstantTimeEqual(std::string_view(lower, kHexLen), hash);
}

// The 32 bytes that 64 hex digits (either letter case) spell; empty for any
// other text.
std::string digestOfHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() != 64) return {};
  std::string out(32, '\0');
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return {};
    out[i] = static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// Every request reads the file, so it is decoded by the strict reader's
// fast backing rather than built into a Json tree.
Result<PairedToken> decodeOne(jsonio::Value item) {
  return jsonio::Decode([&] {
    PairedToken t;
    jsonio::Reader r(item, "clipper token");
    r.Str("id", t.ID);
    r.Str("tokenHash", t.TokenHash);
    r.Str("browser", t.Browser);
    r.Str("createdAt", t.CreatedAt);
    r.Str("lastUsedAt", t.LastUsedAt);
    return t;
  });
}

Result<std::vector<PairedToken>> decodeList(jsonio::Value e) {
  auto items = e.AsArray();
  if (!items) return Error("clipper tokens: expected an array of records");
  std::vector<PairedToken> out;
  out.reserve(items->size());
  for (jsonio::Value item : *items) out.push_back(TRY(decodeOne(item)));
  return out;
}

// The file's list of records (nothing when there is no file or no list),
// valid until this thread parses again.
Result<std::optional<jsonio::Value>> parseFile(const fs::path& p) {
  auto bytes = base::readWholeFile(p);
  if (!bytes) {
    if (base::isNotExist(bytes.error())) return std::optional<jsonio::Value>{};
    return bytes.error();
  }
  // The parser is kept per thread: the buffers it grows are the expensive
  // part of a parse.
  thread_local jsonio::Parser parser;
  auto parsed = parser.Parse(*bytes);
  if (!parsed) return parsed.error().Wrap(fmt::format("decode {}", p.string()));
  const jsonio::Value root = *parsed;
  if (root.AsArray()) return std::optional{root};
  auto top = root.AsObject();
  if (!top) return Error("clipper tokens: expected an object with \"tokens\"");
  auto list = top->Find("tokens");
  if (!list || list->IsNull()) return std::optional<jsonio::Value>{};
  return list;
}

}  // namespace

void to_json(Json& j, const PairedToken& t) {
  j = Json{{"id", t.ID},
           {"tokenHash", t.TokenHash},
           {"browser", t.Browser},
           {"createdAt", t.CreatedAt},
           {"lastUsedAt", t.LastUsedAt}};
}

void from_json(const Json& j, PairedToken& t) {
  base::ReadIfPresent(j, "id", t.ID);
  base::ReadIfPresent(j, "tokenHash", t.TokenHash);
  base::ReadIfPresent(j, "browser", t.Browser);
  base::ReadIfPresent(j, "createdAt", t.CreatedAt);
  base::ReadIfPresent(j, "lastUsedAt", t.LastUsedAt);
}

std::string HashToken(std::string_view raw) { return base::Sha256Hex(raw); }

std::string CleanBrowserLabel(std::string_view label) {
  const std::string stripped = base::stripControlChars(label);
  std::string_view s = base::TrimSpace(stripped);
  if (s.empty()) return "unknown";
  return std::string(base::TruncateBytes(s, TokenStore::kMaxLabelBytes));
}

TokenStore::TokenStore(fs::path path) : path_(std::move(path)) {}

void TokenStore::SetClock(Clock clock) {
  if (!clock) return;
  std::lock_guard lock(mu_);
  nowFunc_ = std::move(clock);
}

SysTime TokenStore::now() const { return nowFunc_ ? nowFunc_() : std::chrono::system_clock::now(); }

Result<fs::path> TokenStore::resolvePath() const {
  if (!path_.empty()) return path_;
  auto dir = base::AppConfigDir();
  if (!dir) return dir.error().Wrap("resolve home directory");
  return *dir / std::string(kFileName);
}

Result<PairingCode> TokenStore::GeneratePairingCode() {
  std::lock_guard lock(mu_);
  auto n = drawPairingNumber();
  if (!n) return n.error().Wrap("generate pairing code");
  ActivePairing p{fmt::format("{:06d}", *n), now() + kPairingLifetime, 0};
  pairing_ = p;
  return PairingCode{p.code, p.expiresAt};
}

std::optional<PairingCode> TokenStore::ActivePairingCode() {
  std::lock_guard lock(mu_);
  if (pairing_ && now() < pairing_->expiresAt && pairing_->attempts < kMaxAttempts) {
    return PairingCode{pairing_->code, pairing_->expiresAt};
  }
  pairing_.reset();
  return std::nullopt;
}

Result<std::string> TokenStore::ExchangePairingCode(std::string_view code, std::string_view browser) {
  std::lock_guard lock(mu_);
  if (!pairing_) return ErrInvalidPairingCode;
  const SysTime t = now();
  if (t >= pairing_->expiresAt || pairing_->attempts >= kMaxAttempts) {
    pairing_.reset();
    return ErrInvalidPairingCode;
  }
  ++pairing_->attempts;
  const std::string_view offered = base::TrimSpace(code);
  if (!base::ConstantTimeEqual(offered, pairing_->code)) {
    if (pairing_->attempts >= kMaxAttempts) pairing_.reset();
    return ErrInvalidPairingCode;
  }
  pairing_.reset();  // used up even when a later step fails

  auto raw = randhex::Generate(kRawTokenBytes);
  if (!raw) return raw.error().Wrap("generate bearer token");
  auto id = randhex::Generate(kIDBytes);
  if (!id) return id.error().Wrap("generate token id");
  const std::string when = stamp(t);
  PairedToken rec{*id, HashToken(*raw), CleanBrowserLabel(browser), when, when};
  auto list = TRY(loadUnlocked());
  list.push_back(std::move(rec));
  TRY(saveUnlocked(list));
  return std::move(*raw);
}

std::optional<PairedToken> TokenStore::ValidateToken(std::string_view raw) {
  raw = base::TrimSpace(raw);
  if (raw.size() != 2 * kRawTokenBytes) return std::nullopt;
  const std::string hash = HashToken(raw);
  const std::string digest = digestOfHex(hash);
  // The location and the stat of the file come before the lock: with a file
  // unchanged since it was read, what is left under the lock is a look-up in
  // memory. Every write of this store forgets what it read, so a stamp taken
  // before another thread's write never passes for the file it wrote.
  auto path = resolvePath();
  if (!path) return std::nullopt;
  const std::optional<FileStamp> seen = stampOf(*path);
  std::lock_guard lock(mu_);
  if (seen && read_ && read_->path == *path && read_->stamp == *seen) return answerFromRead(digest);
  if (auto known = validateFromMemory(*path, digest)) return known;
  if (read_) return std::nullopt;  // the file is as read, and holds no such token
  // Every request lands here, so the records are scanned in the parsed file
  // and only the one whose hash matches is decoded.
  auto list = parseFile(*path);
  if (!list || !*list) return std::nullopt;
  auto items = (**list).AsArray();
  if (!items) return std::nullopt;
  std::size_t index = 0;
  std::optional<jsonio::Value> match;
  for (jsonio::Value item : *items) {
    auto record = item.AsObject();
    auto field = record ? record->Find("tokenHash") : std::nullopt;
    auto stored = field ? field->String() : std::nullopt;
    if (stored && sameHash(*stored, hash)) {
      match = item;
      break;
    }
    ++index;
  }
  if (!match) return std::nullopt;
  auto rec = decodeOne(*match);
  if (!rec) return std::nullopt;
  const SysTime t = now();
  auto last = base::ParseRFC3339(rec->LastUsedAt);
  if (!last || t - *last >= kLastUsedRefresh) {
    rec->LastUsedAt = stamp(t);
    // The whole list is decoded only to write the new stamp back. A failed
    // refresh leaves the token valid; the next request retries.
    if (auto all = decodeList(**list)) {
      (*all)[index].LastUsedAt = rec->LastUsedAt;
      (void)saveUnlocked(*all);
    }
  }
  return std::move(*rec);
}

namespace {

std::int64_t nanosOf(const struct timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

std::optional<TokenStore::FileStamp> TokenStore::stampOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, nanosOf(st.st_mtim), nanosOf(st.st_ctim)};
}

// Answers from the records last read while the file is unchanged since:
// same inode, size, modification and change times. read_ is left set only
// when it still describes the file; a record it does not hold is then no
// token. Only a file whose change time was well in the past when read is
// remembered, so a write within the file system's timestamp tick of the
// read cannot pass unseen.
std::optional<PairedToken> TokenStore::validateFromMemory(const fs::path& path, std::string_view digest) {
  constexpr std::int64_t kSettledNs = 100'000'000;
  const std::optional<FileStamp> st = stampOf(path);
  if (!st) {
    read_.reset();
    return std::nullopt;
  }
  if (!read_ || read_->path != path || read_->stamp != *st) {
    read_.reset();
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (nanosOf(now) - st->ctimeNs < kSettledNs) return std::nullopt;
    auto list = parseFile(path);
    const std::optional<FileStamp> after = list ? stampOf(path) : std::nullopt;
    if (!after || after->ino != st->ino || after->size != st->size || after->ctimeNs != st->ctimeNs) {
      return std::nullopt;
    }
    // A file with a record that does not decode is read the slow way,
    // where only the matching record must decode.
    auto all = *list ? decodeList(**list) : Result<std::vector<PairedToken>>(std::vector<PairedToken>{});
    if (!all) return std::nullopt;
    ReadList known{path, *st, std::move(*all), {}};
    known.digests.reserve(known.tokens.size());
    for (const auto& t : known.tokens) {
      ReadList::Digest d{digestOfHex(t.TokenHash), 0, {}};
      if (!d.bytes.empty()) std::memcpy(&d.head, d.bytes.data(), sizeof d.head);
      if (auto last = base::ParseRFC3339(t.LastUsedAt)) d.lastUsed = *last;
      known.digests.push_back(std::move(d));
    }
    read_ = std::move(known);
  }
  return answerFromRead(digest);
}

std::optional<PairedToken> TokenStore::answerFromRead(std::string_view digest) {
  std::uint64_t head = 0;
  std::memcpy(&head, digest.data(), sizeof head);
  for (std::size_t i = 0; i < read_->tokens.size(); ++i) {
    const ReadList::Digest& d = read_->digests[i];
    // Only a record whose digest begins with the same 8 bytes is compared
    // whole, in constant time. What the early test can show is how a
    // SHA-256 digest begins, which tells nothing of any token.
    if (d.head != head || !base::ConstantTimeEqual(d.bytes, digest)) continue;
    PairedToken rec = read_->tokens[i];
    const SysTime t = now();
    if (!d.lastUsed || t - *d.lastUsed >= kLastUsedRefresh) {
      rec.LastUsedAt = stamp(t);
      // A failed refresh leaves the token valid; the next request retries.
      std::vector<PairedToken> all = read_->tokens;
      all[i].LastUsedAt = rec.LastUsedAt;
      (void)saveUnlocked(all);
    }
    return rec;
  }
  return std::nullopt;
}

Result<std::vector<PairedToken>> TokenStore::ListTokens() {
  std::lock_guard lock(mu_);
  return loadUnlocked();
}

Result<> TokenStore::revokeWhere(const std::function<bool(const PairedToken&)>& match) {
  std::lock_guard lock(mu_);
  auto list = TRY(loadUnlocked());
  std::vector<PairedToken> kept;
  kept.reserve(list.size());
  for (auto& rec : list) {
    if (!match(rec)) kept.push_back(std::move(rec));
  }
  if (kept.size() == list.size()) return ErrTokenNotFound;
  return saveUnlocked(kept);
}

Result<> TokenStore::RevokeToken(std::string_view id) {
  id = base::TrimSpace(id);
  if (id.empty()) return ErrTokenNotFound;
  return revokeWhere([&](const PairedToken& t) { return t.ID == id; });
}

Result<> TokenStore::RevokeByRawToken(std::string_view raw) {
  raw = base::TrimSpace(raw);
  if (raw.empty()) return ErrTokenNotFound;
  const std::string hash = HashToken(raw);
  return revokeWhere([&](const PairedToken& t) { return sameHash(t.TokenHash, hash); });
}

Result<> TokenStore::RevokeAll() {
  std::lock_guard lock(mu_);
  pairing_.reset();
  const fs::path p = TRY(resolvePath());
  std::error_code ec;
  const bool exists = fs::exists(fs::symlink_status(p, ec));
  if (ec && ec != std::errc::no_such_file_or_directory) return Error(fmt::format("stat {}: {}", p.string(), ec.message()));
  if (!exists) return {};
  return saveUnlocked({});
}

Result<std::vector<PairedToken>> TokenStore::loadUnlocked() const {
  auto list = TRY(parseFile(TRY(resolvePath())));
  if (!list) return std::vector<PairedToken>{};
  return decodeList(*list);
}

Result<> TokenStore::saveUnlocked(const std::vector<PairedToken>& tokens) const {
  read_.reset();
  const fs::path p = TRY(resolvePath());
  TRY(base::EnsurePrivateDir(p.parent_path()));
  Json doc = Json::object();
  doc["tokens"] = base::ArrayOf(tokens);
  return base::atomicWriteFile(p, base::DumpJson(doc, 2) + "\n", 0600);
}

}  // namespace zz::clipper
