/*
 * Stores earlier versions of notes as snapshot files in one folder per note, named by a hash of
 * the note's vault-relative path. An operation first maps the path with historyRel, then takes
 * that folder's lock and works through directory handles opened beneath the vault. Capturing
 * decides whether a snapshot is due, writes it and prunes the folder; at times it first sweeps the
 * folders of all notes. Deleting the history of a whole folder relies on each meta.json, because
 * the hash cannot be turned back into a path.
 */
#include "internal/vault/history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/fs.h"
#include "internal/applog/applog.h"
#include "internal/vault/atomic.h"
#include "internal/vault/file_service.h"

namespace zz::vault {

using namespace std::chrono;

namespace {

constexpr std::string_view kSnapSuffix = ".snap";
constexpr auto kSweepEvery = hours(1);

// The first 128 bits of the digest name a note's history folder.
std::string historyKey(std::string_view rel) { return base::Sha256Hex(rel).substr(0, 32); }

// Normalises and drops a trailing slash, so /v/Notes/ and /v/Notes compare equal; the root / stays
// as it is.
fs::path cleanPath(const fs::path& p) {
  fs::path c = p.lexically_normal();
  if (!c.has_filename() && c != c.root_path() && c.has_parent_path()) c = c.parent_path();
  return c;
}

// The ids of the folder's snapshots, ascending; none for a missing folder.
Result<std::vector<std::string>> listSnapIDs(const std::optional<base::Dir>& dir) {
  std::vector<std::string> ids;
  if (!dir) return ids;
  for (auto& entry : TRY(dir->list())) {
    std::string name = std::move(entry.name);
    // A bare ".snap" has no id and is skipped, as are meta.json and names that fail parseSnapID.
    // Callers rely on this when they dereference parseSnapID of a listed id unchecked.
    if (name.size() <= kSnapSuffix.size() || !name.ends_with(kSnapSuffix)) continue;
    name.resize(name.size() - kSnapSuffix.size());
    if (parseSnapID(name)) ids.push_back(std::move(name));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string snapName(std::string_view id) { return std::string(id) + std::string(kSnapSuffix); }

// Removes a file; one already gone counts as removed.
Result<> removeFile(const base::Dir& dir, std::string_view name) {
  auto r = dir.unlink(name);
  if (!r && !base::isNotExist(r.error())) return r;
  return {};
}

// The vault's history root (.zedizedu/history) beneath the vault's
// descriptor, each level made 0700 with `create`; none when missing.
Result<std::optional<base::Dir>> openHistoryRoot(const fs::path& vault, bool create) {
  base::Dir v = TRY(base::Dir::Open(vault));
  if (create) return std::optional<base::Dir>(TRY(openMetaDir(v, "history")));
  auto d = v.openDir(fs::path(kMetaDirName) / "history");
  if (!d) {
    if (base::isNotExist(d.error())) return std::optional<base::Dir>();
    return d.error();
  }
  return std::optional<base::Dir>(std::move(*d));
}

// A note's history folder below the history root; none when missing.
Result<std::optional<base::Dir>> openNoteDir(const fs::path& vault, const std::string& key, bool create) {
  auto root = TRY(openHistoryRoot(vault, create));
  if (!root) return std::optional<base::Dir>();
  auto d = root->openDir(key, create, 0700);
  if (!d) {
    if (!create && base::isNotExist(d.error())) return std::optional<base::Dir>();
    return d.error();
  }
  return std::optional<base::Dir>(std::move(*d));
}

// Reads n decimal digits at pos, or gives -1 when one is not a digit, so signs and spaces are
// refused. The caller makes sure that pos + n lies within s.
int digitsAt(std::string_view s, std::size_t pos, std::size_t n) {
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

void to_json(Json& j, const VersionMeta& v) {
  j = Json{{"id", v.id}, {"timestamp", v.timestamp}, {"size", v.size}, {"encrypted", v.encrypted}};
}

std::string snapID(SysTime t) {
  auto ns = time_point_cast<nanoseconds>(t);
  // floor keeps the time of day non-negative before 1970: one nanosecond before the epoch gives
  // 19691231T235959.999999999Z.
  auto day = floor<days>(ns);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> tod{ns - day};
  return fmt::format("{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}.{:09d}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), static_cast<long long>(tod.seconds().count()),
                     static_cast<long long>(tod.subseconds().count()));
}

// Checks the length first, so the later index reads stay in range: date digits at 0-7, T at 8,
// time at 9-14, the dot at 15, nine fraction digits at 16-24 and Z at 25.
std::optional<SysTime> parseSnapID(std::string_view s) {
  if (s.size() != 26 || s[8] != 'T' || s[15] != '.' || s[25] != 'Z') return std::nullopt;
  int y = digitsAt(s, 0, 4), mo = digitsAt(s, 4, 2), d = digitsAt(s, 6, 2);
  int h = digitsAt(s, 9, 2), mi = digitsAt(s, 11, 2), se = digitsAt(s, 13, 2);
  long long frac = 0;
  for (std::size_t i = 16; i < 25; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    frac = frac * 10 + (s[i] - '0');
  }
  if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 59) return std::nullopt;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  SysTime t =
      time_point_cast<SysTime::duration>(sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) + nanoseconds(frac));
  // Formatting back catches a name whose value SysTime could not hold exactly, so that each id
  // stands for one time and one file.
  if (snapID(t) != s) return std::nullopt;
  return t;
}

bool isHistoryDir(const fs::path& vault, const fs::path& path) {
  if (vault.empty()) return false;
  fs::path root = cleanPath(metaPath(vault, "history"));
  fs::path rel = cleanPath(path).lexically_relative(root);
  // Empty when no relative path exists. The root itself gives "." and passes; a sibling such as
  // history2 gives ../history2 and fails on its first element.
  if (rel.empty()) return false;
  return *rel.begin() != "..";
}

Result<std::string> FileServiceHistoryCrypto::EncryptMessage(const fs::path& publicKey, std::string_view plain) {
  if (!crypto_) return Error("note encryption is unavailable in this session");
  return crypto_->EncryptMessage(publicKey, plain);
}

std::optional<std::string> FileServiceHistoryCrypto::decryptWithHeldPassphrase(std::string_view armored) {
  // An empty passphrase means locked; like a service not yet attached or a failed decryption it
  // gives no text, which captureHistory treats as a changed note.
  if (!files_ || files_->activePassphrase().empty()) return std::nullopt;
  auto plain = files_->decryptContent(std::string(armored));
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

noteHistory::noteHistory(std::function<fs::path()> vaultPath, HistoryCrypto* crypto, HistoryOptions options)
    : vaultPath_(std::move(vaultPath)), crypto_(crypto), options_(std::move(options)) {}

SysTime noteHistory::now() const { return options_.now ? options_.now() : system_clock::now(); }

fs::path noteHistory::historyRoot(const fs::path& vault) const { return metaPath(vault, "history"); }

fs::path noteHistory::noteDir(const HistoryRel& r) const { return historyRoot(r.vault) / historyKey(r.rel); }

// Works on the path's text without resolving links. With vault /v, both Notes/a.md and
// /v/Notes/a.md give "Notes/a.md", so they share one history folder; /v/../x.md gives a leading
// ".." and is refused by the dot test.
std::optional<HistoryRel> noteHistory::historyRel(const fs::path& path) const {
  fs::path vault = vaultPath_ ? vaultPath_() : fs::path();
  if (vault.empty()) return std::nullopt;
  fs::path v = cleanPath(vault);
  fs::path p = cleanPath(path.is_relative() ? vault / path : path);
  fs::path rel = p.lexically_relative(v);
  if (rel.empty() || rel == ".") return std::nullopt;
  std::string out;
  for (const fs::path& part : rel) {
    std::string s = part.string();
    if (s.empty()) continue;
    // ".." as well as hidden files and folders.
    if (s[0] == '.') return std::nullopt;
    if (!out.empty()) out += '/';
    out += s;
  }
  if (out.empty()) return std::nullopt;
  return HistoryRel{v, std::move(out)};
}

// Decides under the folder lock whether `current` is worth keeping, then writes and prunes under
// the same lock. For an encrypted note the lock is let go once for decryption. An empty or
// oversized `current` and a path without history count as success with nothing kept.
Result<> noteHistory::captureHistory(const fs::path& path, std::string_view current, bool encrypted,
                                     std::string_view next, bool force) {
  auto rel = historyRel(path);
  if (!rel || current.empty() || current.size() > kMaxSnapshotBytes) return {};
  // Runs before this method takes a folder lock, because the sweep locks folders itself and no two
  // may be held at once.
  maybeSweep(rel->vault);

  // For an encrypted note `current` is armored while `next` is compared as plain text, so a byte
  // comparison here would prove nothing; the decrypted text is compared further down.
  if (!encrypted && next == current) return {};

  const fs::path dir = noteDir(*rel);
  const std::string key = historyKey(rel->rel);
  // The time of the new snapshot, or none when no snapshot is due.
  auto snapshotTime = [&]() -> Result<std::optional<SysTime>> {
    auto folder = openNoteDir(rel->vault, key, false);
    if (!folder) return folder.error().Wrap("list history");
    auto ids = listSnapIDs(*folder);
    if (!ids) return ids.error().Wrap("list history");
    SysTime t = time_point_cast<SysTime::duration>(now());
    if (ids->empty()) return std::optional<SysTime>(t);
    SysTime newest = *parseSnapID(ids->back());
    // With the default five minutes and a newest snapshot at 10:00, 10:04 gives none and 10:05 is
    // due. A clock set back makes the difference negative, which also counts as too soon unless
    // forced.
    if (!force && t - newest < options_.minInterval) return std::optional<SysTime>();
    // A forced capture can come at or before the newest id. One nanosecond later keeps ids unique
    // and ascending, so the newest snapshot is not overwritten.
    if (t <= newest) t = newest + nanoseconds(1);
    // Skips a repeat of the newest snapshot, even when forced. If that file cannot be read, the
    // new one is kept.
    auto last = (*folder)->readFile(snapName(ids->back()), kMaxNoteBytes);
    if (last && *last == current) return std::optional<SysTime>();
    return std::optional<SysTime>(t);
  };
  auto unlock = dirLocks_.Lock(dir.native());
  auto t = TRY(snapshotTime());
  if (!t) return {};
  if (encrypted && crypto_) {
    // Decrypting takes the file service's and the key cache's locks, which
    // come before the folder locks: test without the folder lock, then
    // decide again under it.
    unlock();
    auto plain = crypto_->decryptWithHeldPassphrase(current);
    if (plain && *plain == next) return {};
    unlock = dirLocks_.Lock(dir.native());
    t = TRY(snapshotTime());
    if (!t) return {};
  }

  auto folder = openNoteDir(rel->vault, key, true);
  if (!folder) return folder.error().Wrap("create history dir");
  const base::Dir& d = **folder;
  // Written before the first snapshot, so that dropHistory can match the folder to its note.
  if (!TRY(d.lstat("meta.json"))) {
    auto w = d.writeFileAtomic("meta.json", base::DumpJson(Json{{"path", rel->rel}}), 0600);
    if (!w) return w.error().Wrap("write history meta");
  }
  auto w = d.writeFileAtomic(snapName(snapID(*t)), current, 0600);
  if (!w) return w.error().Wrap("write snapshot");
  return pruneLocked(d, *t);
}

// The caller holds the folder's lock. A removal that fails does not stop the others; the first
// error is returned at the end.
Result<> noteHistory::pruneLocked(const base::Dir& dir, SysTime present) {
  auto ids = TRY(listSnapIDs(std::optional<base::Dir>(TRY(dir.openDir(".")))));
  std::optional<Error> first;
  auto remove = [&](const std::string& id) {
    auto r = removeFile(dir, snapName(id));
    if (!r && !first) first = r.error();
  };
  const SysTime cutoff = present - options_.maxAge;
  // Index of the oldest snapshot to keep; it moves on even when a removal fails, so both loops
  // end. With 53 ids, 2 of them too old, and a limit of 50, the age loop stops at 2, 51 remain and
  // the count loop removes one more, leaving keepFrom at 3.
  std::size_t keepFrom = 0;
  while (keepFrom < ids.size() && *parseSnapID(ids[keepFrom]) < cutoff) remove(ids[keepFrom++]);
  while (ids.size() - keepFrom > options_.maxVersions) remove(ids[keepFrom++]);
  if (first) return *first;
  return {};
}

// Prunes the folders of notes that are no longer saved, which the pruning in captureHistory alone
// would not reach. Errors are logged or skipped, so a sweep does not fail the capture that started
// it.
void noteHistory::maybeSweep(const fs::path& vault) {
  const std::int64_t nowNs = duration_cast<nanoseconds>(now().time_since_epoch()).count();
  std::int64_t last = lastSweep_.load();
  if (last != 0 && nowNs - last < duration_cast<nanoseconds>(kSweepEvery).count()) return;
  // Of several threads that saw the same stamp only one swaps it and sweeps. The stamp is set
  // before the work, so a failed sweep waits for the next interval too.
  if (!lastSweep_.compare_exchange_strong(last, nowNs)) return;

  auto root = openHistoryRoot(vault, false);
  if (!root || !*root) return;
  auto entries = (*root)->list();
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (!S_ISDIR(entry.st.st_mode)) continue;
    const fs::path dir = historyRoot(vault) / entry.name;
    // The same key text as noteDir builds for a note, so the sweep and a capture shut each other
    // out.
    auto unlock = dirLocks_.Lock(dir.native());
    auto sub = (*root)->openDir(entry.name);
    if (!sub) continue;
    auto pruned = pruneLocked(*sub, now());
    if (!pruned) {
      applog::Warn("history sweep prune failed", "dir", dir.string(), "err", pruned.error());
      continue;
    }
    auto left = listSnapIDs(std::optional<base::Dir>(std::move(*sub)));
    if (left && left->empty()) (void)(*root)->removeAll(entry.name);
  }
}

void noteHistory::sealHistory(const fs::path& path) {
  auto rel = historyRel(path);
  if (!rel) return;
  const fs::path dir = noteDir(*rel);
  auto unlock = dirLocks_.Lock(dir.native());
  auto folder = openNoteDir(rel->vault, historyKey(rel->rel), false);
  auto ids = folder ? listSnapIDs(*folder) : Result<std::vector<std::string>>(folder.error());
  if (!ids) {
    applog::Warn("failed to list history for sealing", "path", path.string(), "err", ids.error());
    return;
  }
  if (!*folder) return;
  const base::Dir& d = **folder;
  const fs::path publicKey = rel->vault / ".keys" / "public.key";
  for (const std::string& id : *ids) {
    const std::string snap = snapName(id);
    if (hasEncryptedPrefixAt(d, snap)) continue;
    Result<> sealed = [&]() -> Result<> {
      std::string plain = TRY(d.readFile(snap, kMaxNoteBytes));
      if (!crypto_) return Error("encryption is unavailable");
      std::string armored = TRY(crypto_->EncryptMessage(publicKey, plain));
      return d.writeFileAtomic(snap, armored, 0600);
    }();
    // A failed read or encryption leads to removal as well, since plain text should not outlive
    // the note's encryption.
    if (!sealed) {
      applog::Warn("failed to encrypt history snapshot; removing it", "path", path.string(), "err", sealed.error());
      (void)removeFile(d, snap);
    }
  }
}

Result<> noteHistory::deleteNoteDirLocked(const fs::path& vault, const std::string& key) {
  auto root = TRY(openHistoryRoot(vault, false));
  if (!root) return {};
  auto r = root->removeAll(key);
  if (!r && !base::isNotExist(r.error())) return r;
  return {};
}

void noteHistory::dropHistory(const fs::path& path, bool isDir) {
  auto rel = historyRel(path);
  if (!rel) return;
  {
    // The inner scope releases this lock before the loop below takes others, one at a time.
    const fs::path dir = noteDir(*rel);
    auto unlock = dirLocks_.Lock(dir.native());
    if (auto r = deleteNoteDirLocked(rel->vault, historyKey(rel->rel)); !r) {
      applog::Warn("failed to delete note history", "path", path.string(), "err", r.error());
    }
  }
  if (!isDir) return;
  auto root = openHistoryRoot(rel->vault, false);
  if (!root || !*root) return;
  auto entries = (*root)->list();
  if (!entries) return;
  // The slash keeps siblings out: Work/ matches Work/a.md but not Workshop/a.md.
  const std::string prefix = rel->rel + "/";
  std::optional<Error> first;
  for (const auto& entry : *entries) {
    // The folder name is a hash, so only the recorded path tells whether the note lay below; a
    // folder with unreadable or malformed meta is left alone.
    auto metaText = (*root)->readFile(fs::path(entry.name) / "meta.json", kMaxMetaBytes);
    if (!metaText) continue;
    auto meta = base::ParseJson(*metaText);
    if (!meta || !meta->is_object() || !meta->contains("path") || !(*meta)["path"].is_string()) continue;
    if (!(*meta)["path"].get_ref<const std::string&>().starts_with(prefix)) continue;
    auto unlock = dirLocks_.Lock((historyRoot(rel->vault) / entry.name).native());
    if (auto r = deleteNoteDirLocked(rel->vault, entry.name); !r && !first) first = r.error();
  }
  if (first) applog::Warn("failed to delete folder history", "path", path.string(), "err", *first);
}

Result<std::vector<VersionMeta>> noteHistory::listVersions(const fs::path& path) {
  auto rel = historyRel(path);
  if (!rel) return ErrHistoryUnavailable;
  const fs::path dir = noteDir(*rel);
  auto unlock = dirLocks_.Lock(dir.native());
  auto folder = TRY(openNoteDir(rel->vault, historyKey(rel->rel), false));
  auto ids = TRY(listSnapIDs(folder));
  std::vector<VersionMeta> out;
  // Ids ascend, so walking backwards lists the newest first. For a missing folder ids is empty and
  // `folder` is not dereferenced.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    const std::string snap = snapName(*it);
    auto st = folder->lstat(snap);
    if (!st || !*st) continue;
    VersionMeta m;
    m.id = *it;
    m.timestamp = FormatRFC3339(*parseSnapID(*it), false, base::Fraction::kNanosTrimmed);
    m.size = static_cast<std::int64_t>((*st)->st_size);
    m.encrypted = hasEncryptedPrefixAt(*folder, snap);
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::string> noteHistory::readSnapshot(const fs::path& path, std::string_view id) {
  auto rel = historyRel(path);
  if (!rel) return ErrHistoryUnavailable;
  // The id is checked before it becomes part of a path.
  if (!parseSnapID(id)) return ErrNoteVersionNotFound;
  const fs::path dir = noteDir(*rel);
  auto unlock = dirLocks_.Lock(dir.native());
  auto folder = TRY(openNoteDir(rel->vault, historyKey(rel->rel), false));
  if (!folder) return ErrNoteVersionNotFound;
  auto bytes = folder->readFile(snapName(id), kMaxNoteBytes);
  // A well-formed id whose file is gone gets the same answer as a malformed one; other read errors
  // pass through.
  if (!bytes && base::isNotExist(bytes.error())) return ErrNoteVersionNotFound;
  return bytes;
}

Result<> noteHistory::deleteHistory(const fs::path& path) {
  auto rel = historyRel(path);
  if (!rel) return ErrHistoryUnavailable;
  const fs::path dir = noteDir(*rel);
  auto unlock = dirLocks_.Lock(dir.native());
  return deleteNoteDirLocked(rel->vault, historyKey(rel->rel));
}

}  // namespace zz::vault
