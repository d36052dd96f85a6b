#include "internal/dashboard/vault_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/parallel.h"
#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/dashboard/tick.h"
#include "internal/vault/file_service.h"
#include "internal/vault/frontmatter.h"
#include "internal/vault/note_errors.h"
#include "internal/vault/note_walker.h"
#include "internal/vault/permissions.h"

namespace zz::dashboard {

namespace {

namespace fs = std::filesystem;

// Candidates are handed to the workers this many at a time.
constexpr std::size_t kChunk = 64;
constexpr std::size_t kBatch = 256;
// An entry no read has used this many times running is dropped.
constexpr std::uint64_t kUnusedReads = 4;

int readWorkers() {
  static const int n = std::max(2, base::Workers(8, 8));
  return n;
}

std::int64_t nanosOf(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What identifies one version of a file.
struct fileStamp {
  std::uint64_t dev = 0, ino = 0;
  std::int64_t size = 0, mtime = 0, ctime = 0;
  bool operator==(const fileStamp&) const = default;

  static fileStamp of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size), nanosOf(st.st_mtim), nanosOf(st.st_ctim)};
  }
};

// The unlock a decrypted note was read under.
struct unlockStamp {
  bool unlocked = false;
  std::uint64_t gen = 0;
  fileStamp key{};
  bool operator==(const unlockStamp&) const = default;
};

SysTime mtimeOf(const struct stat& st) {
  return SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                               std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

struct heldEntry {
  fileStamp stamp;
  // The parsed note; null when the file was judged without it (an armored
  // note outside the view that decrypts, a note the exclusion rule drops).
  std::shared_ptr<const Note> note;
  bool encrypted = false;
  unlockStamp unlock;
  std::optional<bool> excluded;  // the exclusion rule's verdict, when judged
  // Names this kept version of the entry; never 0, never used again.
  std::uint64_t version = 0;
};

// One candidate's outcome: its note, or none when it is left out. A note
// kept in the cache is shared with it and carries the entry's version.
struct picked {
  std::shared_ptr<const Note> shared;
  std::optional<Note> own;  // a note read and not kept
  std::uint64_t version = 0;

  bool has() const { return shared || own; }
};

// The options a read's list depends on. Every read through one cache
// passes the same exclusion rule or none.
struct viewKey {
  bool includeEncrypted = true;
  bool excludes = false;
  std::size_t maxNotes = 0;
  auto operator<=>(const viewKey&) const = default;
};

// ---- the walk ----

// The vault's notes as vault::NoteWalker hands them out, never entering a
// hidden folder; handed out a few at a time, so a walk that reaches the cap
// never lists the rest of the tree.
using candidate = vault::WalkedNote;
using walker = vault::NoteWalker;

bool visibleFolder(std::string_view, std::string_view name) { return name.front() != '.'; }

}  // namespace

// ---- the cache ----

struct VaultNoteCache::State {
  struct entry : heldEntry {
    std::uint64_t lastRead = 0;
    std::size_t bytes = 0;
  };

  State(std::size_t b, std::chrono::nanoseconds s) : budget(b), settleNanos(s.count()) {}

  const std::size_t budget;
  // A file changed this recently may still change within the same
  // timestamp: its note is read but not kept.
  const std::int64_t settleNanos;
  // Guards everything below; a leaf lock, held for map work only.
  mutable std::mutex mu;
  fs::path vault;
  std::uint64_t reads = 0;
  std::uint64_t versions = 0;
  std::size_t held = 0;
  std::unordered_map<std::string, entry> byPath;
  // The list of the last read with each set of options, the versions of
  // the entries its notes came from, in order, and the vault's change
  // count and passphrase generation from before that read began.
  struct lastList {
    std::vector<std::uint64_t> versions;
    NoteSnapshot notes;
    std::optional<std::uint64_t> changes;
    std::uint64_t passphraseGen = 0;
  };
  std::map<viewKey, lastList> lastByView;

  void emptyLocked() {
    byPath.clear();
    lastByView.clear();
    held = 0;
  }

  // Starts a read of the vault: a different vault empties the cache.
  std::uint64_t begin(const fs::path& v) {
    std::lock_guard lk(mu);
    if (v != vault) {
      emptyLocked();
      vault = v;
    }
    return ++reads;
  }

  // The last list of this view when its notes came from exactly these
  // entry versions; null otherwise.
  NoteSnapshot sameAsLast(const viewKey& key, const std::vector<std::uint64_t>& v) {
    std::lock_guard lk(mu);
    auto it = lastByView.find(key);
    if (it == lastByView.end() || it->second.versions != v) return nullptr;
    return it->second.notes;
  }

  // The last list of this view when nothing in the vault changed since
  // the read that made it began; null otherwise.
  NoteSnapshot unchangedSince(const fs::path& v, const viewKey& key, std::uint64_t changes, std::uint64_t gen) {
    std::lock_guard lk(mu);
    if (v != vault) return nullptr;
    auto it = lastByView.find(key);
    if (it == lastByView.end() || it->second.changes != changes || it->second.passphraseGen != gen) return nullptr;
    return it->second.notes;
  }

  // Keeps the list of a read whose every note came from a kept entry; any
  // other read forgets the view's list.
  void remember(const viewKey& key, std::vector<std::uint64_t> v, NoteSnapshot notes,
                std::optional<std::uint64_t> changes, std::uint64_t gen) {
    const bool whole = std::find(v.begin(), v.end(), 0) == v.end();
    std::lock_guard lk(mu);
    if (whole) {
      lastByView[key] = {std::move(v), std::move(notes), changes, gen};
    } else {
      lastByView.erase(key);
    }
  }

  // The entries of candidates [from, to), taken under one hold of the lock.
  void lookup(const std::vector<candidate>& cands, std::size_t from, std::size_t to,
              std::vector<std::optional<heldEntry>>& out, std::uint64_t read) {
    std::lock_guard lk(mu);
    for (std::size_t i = from; i < to; ++i) {
      auto it = byPath.find(cands[i].rel);
      if (it == byPath.end()) continue;
      it->second.lastRead = std::max(it->second.lastRead, read);
      out[i] = static_cast<const heldEntry&>(it->second);
    }
  }

  // Keeps what a read found. An entry of the same file version keeps its
  // note and version (the text is the same), so reads of the other view
  // leave the lists handed out valid. Answers the note kept and its
  // version, 0 when nothing was kept.
  std::pair<std::shared_ptr<const Note>, std::uint64_t> store(const std::string& rel, heldEntry e, std::uint64_t read) {
    std::lock_guard lk(mu);
    auto it = byPath.find(rel);
    if (it != byPath.end()) {
      const entry& was = it->second;
      if (was.stamp == e.stamp) {
        if (!e.excluded) e.excluded = was.excluded;
        if (was.note) {
          if (!e.note) e.unlock = was.unlock;
          e.note = was.note;
          e.version = was.version;
        }
      }
      held -= was.bytes;
      byPath.erase(it);
    }
    std::size_t bytes = rel.size() + sizeof(entry);
    if (e.note) bytes += e.note->Body.size() + e.note->Title.size() + e.note->Fields.size() * 64;
    if (held + bytes > budget) return {std::move(e.note), 0};
    entry& slot = byPath[rel];
    static_cast<heldEntry&>(slot) = std::move(e);
    if (slot.version == 0) slot.version = ++versions;
    slot.lastRead = read;
    slot.bytes = bytes;
    held += bytes;
    return {slot.note, slot.version};
  }

  void sweep(std::uint64_t read) {
    std::lock_guard lk(mu);
    std::erase_if(byPath, [&](const auto& kv) {
      if (kv.second.lastRead + kUnusedReads > read) return false;
      held -= kv.second.bytes;
      return true;
    });
  }
};

VaultNoteCache::VaultNoteCache(std::size_t budget, std::chrono::nanoseconds settle)
    : state_(std::make_unique<State>(budget, settle)) {}
VaultNoteCache::~VaultNoteCache() = default;

void VaultNoteCache::clear() {
  std::lock_guard lk(state_->mu);
  state_->emptyLocked();
}

std::size_t VaultNoteCache::entries() const {
  std::lock_guard lk(state_->mu);
  return state_->byPath.size();
}

// ---- one read ----

namespace {

class noteRead {
 public:
  noteRead(const vault::FileService& files, const VaultReadOptions& o, applog::Logger& log,
           VaultNoteCache::State* cache)
      : files_(files), o_(o), log_(log), cache_(cache) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (cache_) {
      settledBefore_ = nanosOf(now) - cache_->settleNanos;
      read_ = cache_->begin(files.VaultPath());
    }
    if (cache_ && o.includeEncrypted) {
      auto [passphrase, gen] = files.activePassphraseGen();
      struct stat key {};
      const fs::path keyFile = files.VaultPath() / ".keys" / "private.key";
      const bool hasKey = ::stat(keyFile.c_str(), &key) == 0;
      unlock_ = {!passphrase.empty() && hasKey, gen, hasKey ? fileStamp::of(key) : fileStamp{}};
    }
  }

  ~noteRead() {
    if (cache_) cache_->sweep(read_);
  }

  // What the cache holds for candidates [from, to).
  void held(const std::vector<candidate>& cands, std::size_t from, std::size_t to,
            std::vector<std::optional<heldEntry>>& out) {
    if (cache_) cache_->lookup(cands, from, to, out, read_);
  }

  // The note of one candidate, or none when it is left out; `opened` tells
  // whether the file had to be read.
  picked one(const candidate& c, const std::optional<heldEntry>& held, bool& opened) {
    opened = false;
    if (held) {
      struct stat st {};
      if (::fstatat(c.dir->fd.get(), c.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
          fileStamp::of(st) == held->stamp) {
        if (auto decided = fromHeld(*held)) return std::move(*decided);
      }
    }
    opened = true;
    return cold(c);
  }

 private:
  // The answer a kept entry gives, where it equals a fresh read; nothing
  // where the file must be read again.
  std::optional<picked> fromHeld(const heldEntry& h) const {
    if (h.encrypted) {
      if (!o_.includeEncrypted) return picked{};
      if (!h.note || !unlock_.unlocked || h.unlock != unlock_) return std::nullopt;
      if (files_.currentPassphraseGen() != unlock_.gen) return std::nullopt;  // locked meanwhile
    }
    if (o_.exclude) {
      if (!h.excluded) return std::nullopt;
      if (*h.excluded) return picked{};
    }
    if (!h.note) return std::nullopt;
    if (h.note->Sensitive && !o_.includeEncrypted) return picked{};
    return picked{h.note, std::nullopt, h.version};
  }

  bool keeps(const heldEntry& e) const { return cache_ && e.stamp.ctime < settledBefore_; }

  void keep(const candidate& c, heldEntry e) {
    if (keeps(e)) cache_->store(c.rel, std::move(e), read_);
  }

  picked cold(const candidate& c) {
    const auto shown = [&] { return files_.VaultPath() / c.rel; };
    struct stat st {};
    // Links, devices and pipes are no notes; judged on what was opened.
    auto opened = vault::openWalkedNote(c, shown(), &st);
    if (!opened) {
      if (!opened.error().Is(base::ErrNotRegularFile))
        log_.Debug("dashboard: skipping unreadable note", "err", opened.error());
      return {};
    }
    base::UniqueFd fd = std::move(*opened);
    if (static_cast<std::size_t>(st.st_size) > kMaxNoteFileBytes) return {};
    std::string raw(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
      if (got == raw.size()) {
        if (got > kMaxNoteFileBytes) return {};  // grew while read
        raw.resize(std::min(raw.size() * 2, kMaxNoteFileBytes + 1));
      }
      const ssize_t n = ::read(fd.get(), raw.data() + got, raw.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        log_.Debug("dashboard: skipping unreadable note", "err", base::pathError("read", shown(), errno));
        return {};
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got > kMaxNoteFileBytes) return {};
    raw.resize(got);
    fd = base::UniqueFd();

    heldEntry e;
    e.stamp = fileStamp::of(st);
    e.encrypted = base::HasPrefix(raw, vault::kArmorHeader);
    if (e.encrypted && !o_.includeEncrypted) {
      keep(c, std::move(e));
      return {};
    }
    std::string text;
    if (e.encrypted) {
      e.unlock = unlock_;
      auto plain = files_.decryptContent(std::move(raw));
      if (!plain) {
        if (!plain.error().Is(vault::ErrVaultLocked))
          log_.Debug("dashboard: skipping unreadable note", "err", plain.error());
        return {};
      }
      text = std::move(*plain);
    } else {
      text = std::move(raw);
    }
    if (o_.exclude) {
      e.excluded = o_.exclude(text);
      if (*e.excluded) {
        keep(c, std::move(e));
        return {};
      }
    }
    Note n = noteOfText(c.rel, text, mtimeOf(st), e.encrypted);
    const bool inView = !n.Sensitive || o_.includeEncrypted;
    if (!keeps(e)) return inView ? picked{nullptr, std::move(n), 0} : picked{};
    e.note = std::make_shared<const Note>(std::move(n));
    if (!inView) {
      keep(c, std::move(e));
      return {};
    }
    auto [kept, version] = cache_->store(c.rel, std::move(e), read_);
    return picked{std::move(kept), std::nullopt, version};
  }

  const vault::FileService& files_;
  const VaultReadOptions& o_;
  applog::Logger& log_;
  VaultNoteCache::State* const cache_;
  std::uint64_t read_ = 0;
  std::int64_t settledBefore_ = 0;
  unlockStamp unlock_;
};

// One batch of candidates: the calling thread walks and hands out chunks
// as it goes while the helpers read them, then reads what is left. A note
// the cache holds costs one stat, and the kernel serves those worse from
// many threads than from two: one helper starts, the rest join once files
// are to be read.
class batchRun {
 public:
  static constexpr std::uint64_t kWalked = std::uint64_t(1) << 63;

  explicit batchRun(std::size_t n) : held_(n), out_(n) { cands_.reserve(n); }

  // The notes (or none) of up to n candidates, in walk order; false in
  // `more` once the tree is done.
  Result<std::vector<picked>> run(const Context& ctx, walker& walk, noteRead& reader, bool& more) {
    const std::size_t n = out_.size();
    const int helpers = n > 32 ? readWorkers() - 1 : 0;
    base::WorkerTeam team([&] { work(ctx, reader); });
    const auto startHelpers = [&](int upTo) { team.Grow(std::min(upTo, helpers)); };
    startHelpers(1);
    std::size_t unheld = 0;  // candidates the cache holds nothing for
    const auto toRead = [&] { return unheld + opened_.load(std::memory_order_relaxed); };
    Result<bool> walked = true;
    while (cands_.size() < n) {
      const std::size_t from = cands_.size();
      walked = walk.Next(ctx, std::min(kChunk, n - from), cands_);
      if (!walked) break;
      reader.held(cands_, from, cands_.size(), held_);
      for (std::size_t i = from; i < cands_.size(); ++i) unheld += held_[i] ? 0 : 1;
      published_.store(cands_.size(), std::memory_order_release);
      published_.notify_all();
      if (toRead() >= kSpreadAt) startHelpers(helpers);
      if (!*walked) break;
    }
    published_.store(cands_.size() | kWalked, std::memory_order_release);
    published_.notify_all();
    if (toRead() >= kSpreadAt) startHelpers(helpers);
    work(ctx, reader);
    (void)team.Join();
    if (!walked) return walked.error();
    if (ctx.Done()) return *ctx.Err();
    more = *walked;
    out_.resize(cands_.size());
    return std::move(out_);
  }

 private:
  void work(const Context& ctx, noteRead& reader) {
    for (;;) {
      const std::size_t i = cursor_.fetch_add(1);
      for (;;) {
        const std::uint64_t p = published_.load(std::memory_order_acquire);
        if (i < (p & ~kWalked)) break;
        if (p & kWalked) return;
        published_.wait(p);
      }
      if (ctx.Done()) return;
      bool opened = false;
      out_[i] = reader.one(cands_[i], held_[i], opened);
      if (opened) opened_.fetch_add(1, std::memory_order_relaxed);
    }
  }

  // Files to be read past which every helper joins.
  static constexpr std::size_t kSpreadAt = 32;

  std::vector<candidate> cands_;  // filled by the walking thread, never reallocated
  std::vector<std::optional<heldEntry>> held_;
  std::vector<picked> out_;
  std::atomic<std::uint64_t> published_{0};  // candidates ready, with kWalked once no more come
  std::atomic<std::size_t> cursor_{0};
  std::atomic<std::size_t> opened_{0};  // candidates read from their files
};

// The picked notes as one list, copied on several workers: a list of a
// few thousand notes takes a while to copy on one.
NoteSnapshot listOf(std::vector<picked>& notes) {
  const std::size_t n = notes.size();
  auto list = std::make_shared<std::vector<Note>>(n);
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  (void)ParallelFor(Context::Background(), chunks, n > kBatch ? readWorkers() : 1, [&](std::size_t c) {
    for (std::size_t i = c * kChunk; i < std::min((c + 1) * kChunk, n); ++i) {
      picked& p = notes[i];
      (*list)[i] = p.own ? std::move(*p.own) : *p.shared;
    }
  });
  return list;
}

}  // namespace

Note noteOfText(std::string path, std::string_view text, SysTime modified, bool encrypted) {
  vault::ParsedNote parsed = vault::ParseFrontMatter(text);
  Note n;
  n.Path = std::move(path);
  if (auto it = parsed.frontMatter.find("title"); it != parsed.frontMatter.end() && it->second.is_string()) {
    n.Title = it->second.get<std::string>();
  }
  n.Modified = ZonedTime{modified, std::chrono::seconds(base::LocalOffsetSeconds(modified))};
  n.Tags = vault::frontMatterTags(parsed.frontMatter);
  n.Sensitive = vault::frontMatterHealthSensitive(parsed.frontMatter);
  for (auto& [k, v] : parsed.frontMatter) n.Fields[k] = std::move(v);
  n.Body = std::move(parsed.body);
  n.Hash = ContentHash(text);
  n.Encrypted = encrypted;
  return n;
}

Result<NoteSnapshot> readVaultNotes(const Context& ctx, const vault::FileService& files, const VaultReadOptions& o) {
  if (files.VaultPath().empty()) return vault::ErrNoVaultOpen;
  auto root = files.vaultRoot();
  if (!root) return vault::ErrNoVaultOpen;
  applog::Logger& log = o.log ? *o.log : applog::Process();

  VaultNoteCache::State* const cache = o.cache ? o.cache->state_.get() : nullptr;
  const viewKey key{o.includeEncrypted, static_cast<bool>(o.exclude), o.maxNotes};
  // Nothing in the vault changed since the last read began: its list holds.
  const std::optional<std::uint64_t> changes = files.changeSerial();
  const std::uint64_t gen = files.currentPassphraseGen();
  if (cache && changes) {
    if (NoteSnapshot same = cache->unchangedSince(files.VaultPath(), key, *changes, gen)) return same;
  }

  walker walk = TRY(walker::Open(**root, {}, {visibleFolder, false}));
  noteRead reader(files, o, log, cache);

  std::vector<picked> notes;
  notes.reserve(o.maxNotes);
  bool more = true;
  bool stopped = false;
  while (more && notes.size() < o.maxNotes) {
    // A few more than the notes still wanted, as some are left out.
    const std::size_t want = o.maxNotes - notes.size();
    batchRun batch(std::max(want + want / 8, kBatch));
    std::vector<picked> read = TRY(batch.run(ctx, walk, reader, more));
    for (picked& n : read) {
      if (notes.size() == o.maxNotes) {
        stopped = true;  // a note file lies past the cap
        break;
      }
      if (n.has()) notes.push_back(std::move(n));
    }
  }
  if (!stopped && notes.size() == o.maxNotes && more) {
    std::vector<candidate> rest;
    TRY(walk.Next(ctx, 1, rest));
    stopped = !rest.empty();
  }
  if (stopped) log.Info(fmt::format("dashboard: vault walk stopped at {} notes", o.maxNotes));

  std::vector<std::uint64_t> versions;
  if (cache) {
    versions.reserve(notes.size());
    for (const picked& n : notes) versions.push_back(n.version);
    if (NoteSnapshot same = cache->sameAsLast(key, versions)) {
      cache->remember(key, std::move(versions), same, changes, gen);
      return same;
    }
  }
  NoteSnapshot out = listOf(notes);
  if (cache) cache->remember(key, std::move(versions), out, changes, gen);
  return out;
}

}  // namespace zz::dashboard
