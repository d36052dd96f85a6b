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
  std::lock_guard lock(mu_);
  auto path = resolvePath();
  if (!path) return std::nullopt;
  if (auto known = validateFromMemory(*path, hash)) return known;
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

// Answers from the records last read while the file is unchanged since:
// same inode, size, modification and change times. read_ is left set only
// when it still describes the file; a record it does not hold is then no
// token. Only a file whose change time was well in the past when read is
// remembered, so a write within the file system's timestamp tick of the
// read cannot pass unseen.
std::optional<PairedToken> TokenStore::validateFromMemory(const fs::path& path, const std::string& hash) {
  constexpr std::int64_t kSettledNs = 100'000'000;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    read_.reset();
    return std::nullopt;
  }
  const bool same = read_ && read_->path == path && read_->dev == st.st_dev && read_->ino == st.st_ino &&
                    read_->size == st.st_size && read_->mtimeNs == nanosOf(st.st_mtim) &&
                    read_->ctimeNs == nanosOf(st.st_ctim);
  if (!same) {
    read_.reset();
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (nanosOf(now) - nanosOf(st.st_ctim) < kSettledNs) return std::nullopt;
    auto list = parseFile(path);
    struct stat after {};
    if (!list || ::stat(path.c_str(), &after) != 0 || after.st_ino != st.st_ino || after.st_size != st.st_size ||
        nanosOf(after.st_ctim) != nanosOf(st.st_ctim)) {
      return std::nullopt;
    }
    // A file with a record that does not decode is read the slow way,
    // where only the matching record must decode.
    auto all = *list ? decodeList(**list) : Result<std::vector<PairedToken>>(std::vector<PairedToken>{});
    if (!all) return std::nullopt;
    read_ = ReadList{path, st.st_dev, st.st_ino, st.st_size, nanosOf(st.st_mtim), nanosOf(st.st_ctim), std::move(*all)};
  }
  for (std::size_t i = 0; i < read_->tokens.size(); ++i) {
    if (!sameHash(read_->tokens[i].TokenHash, hash)) continue;
    PairedToken rec = read_->tokens[i];
    const SysTime t = now();
    auto last = base::ParseRFC3339(rec.LastUsedAt);
    if (!last || t - *last >= kLastUsedRefresh) {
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
