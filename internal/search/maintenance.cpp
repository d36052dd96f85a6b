// Keeping the index in step with the vault: whole-vault walks, removals, the
// in-memory index of encrypted notes, compaction and the orderly close.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <future>
#include <thread>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "base/fs.h"
#include "base/parallel.h"
#include "base/pool.h"
#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/randhex/randhex.h"
#include "internal/search/engine.h"
#include "internal/search/search.h"
#include "internal/vault/atomic.h"
#include "internal/vault/note_walker.h"

namespace zz::search {
namespace {

// Both errors when there are two, one per line.
std::optional<Error> joinErrors(std::optional<Error> a, std::optional<Error> b) {
  if (a && b) return a->WrapAs(a->Message() + "\n" + b->Message());
  return a ? a : b;
}

// True only when the file is certainly gone.
bool fileGone(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// True when the file holds an armored message.
bool fileIsEncrypted(const std::string& path) {
  static constexpr std::string_view kArmor = "-----BEGIN PGP MESSAGE-----";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buf[kArmor.size()];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof buf) && std::string_view(buf, sizeof buf) == kArmor;
}

// The root with one trailing separator removed, followed by a separator.
std::string childPrefix(std::string_view root) {
  if (!root.empty() && root.back() == '/') root.remove_suffix(1);
  return std::string(root) + "/";
}

// A whole-vault build's notes held in memory by all its shards together,
// the fewest notes of one shard, and the shards merged into one group.
constexpr std::size_t kBufferedNotes = 6144;
constexpr std::size_t kMinShardNotes = 256;
constexpr std::size_t kMergeShards = 48;

// A walk's notes per batch, the notes one thread compares at a time, and
// the threads that compare them.
constexpr std::size_t kWalkBatch = 2048;
constexpr std::size_t kWalkChunk = 256;
constexpr int kWalkWorkers = 4;

// Queued notes from which a run of them is read and analysed in parallel.
constexpr std::size_t kParallelNotesFrom = 64;

}  // namespace

// ---- walks -------------------------------------------------------------------

Result<> SearchService::beginWork() {
  std::lock_guard lk(mu_);
  if (closed_) return ErrServiceClosed;
  std::lock_guard wk(workMu_);
  ++work_;
  return {};
}

void SearchService::endWork() {
  std::lock_guard wk(workMu_);
  if (--work_ == 0) workCv_.notify_all();
}

Result<> SearchService::IndexVault(const std::string& root) {
  TRY(beginWork());
  auto r = indexVaultWalk(root);
  endWork();
  return r;
}

Result<> SearchService::IndexVaultAsync(const std::string& root, std::function<void(Result<>)> done) {
  TRY(beginWork());
  base::spawn([this, root, done = std::move(done)] {
    auto r = indexVaultWalk(root);
    if (done) done(r);
    endWork();
  });
  return {};
}

Result<> SearchService::EvictEncryptedThenIndexAsync(const std::string& root,
                                                    std::function<bool(const std::string&)> test,
                                                    std::function<void(Result<>)> evicted,
                                                    std::function<void(Result<>)> done) {
  TRY(beginWork());
  {
    std::lock_guard lk(mu_);
    ++evicting_;
  }
  auto run = [this, root, test = std::move(test), evicted = std::move(evicted), done = std::move(done)] {
    bool over = false;
    auto release = [&](const Result<>& e) {
      if (std::exchange(over, true)) return;
      {
        std::lock_guard lk(mu_);
        --evicting_;
      }
      evictedCv_.notify_all();
      if (evicted) evicted(e);
    };
    // The eviction takes the walk's own metadata of every note, so each
    // note is looked at once. Only the on-disk index: the in-memory one
    // fills from here on, as an unlock indexes the encrypted notes, and
    // those stay.
    auto r = indexVaultWalk(root, [&](const StoredStats& stored) {
      std::vector<std::string> ids;
      ids.reserve(stored.size());
      for (const auto& [id, s] : stored) {
        if (s.onDisk) ids.push_back(id);
      }
      release(evictFrom(ids, stored, test, true));
    });
    release(r);
    if (done) done(r);
    endWork();
  };
  // A worker that cannot be started leaves the job to this thread.
  std::function<void()> job = std::move(run);
  try {
    base::spawn(job);
  } catch (const std::exception&) {
    job();
  }
  return {};
}

void SearchService::awaitEvictionLocked(std::unique_lock<std::mutex>& lk) {
  evictedCv_.wait(lk, [&] { return evicting_ == 0 || closed_; });
}

Result<> SearchService::IndexPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error(fmt::format("lstat {}: {}", path, std::strerror(errno)));
  if (S_ISDIR(st.st_mode)) return IndexVault(path);
  return IndexNote(path);
}

Result<> SearchService::indexVaultWalk(const std::string& root,
                                      const std::function<void(const StoredStats&)>& walked) {
  {
    std::lock_guard lk(mu_);
    if (vaultDir_.empty()) {
      vaultDir_ = root;
      canonicalVault_ = vault::canonicalVaultPath(root);
    }
  }
  TRY(Open());
  std::vector<std::string> changed;
  WalkCounts counts;
  Result<> result;
  StoredStats stored;
  struct stat st {};
  if (::lstat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    result = walkDir(root, changed, counts, stored);
  } else {
    stored = storedStats();
  }
  if (result && walked) walked(stored);
  if (result) result = indexChanged(changed, counts);
  fmt::print(stdout, "Indexed {} notes ({} unchanged, skipped)\n", counts.indexed, counts.unchanged);
  std::fflush(stdout);
  {
    std::lock_guard lk(mu_);
    if (open_) {
      if (auto c = commitPendingLocked(); !c && result) result = c.error();
    }
  }
  if (!result) return result;
  return reconcile(root, stored, changed);
}

// Collects the vault's notes below dir (NoteWalker's: no links, no
// program folders, no FIFOs) whose stored time, size or inode differs
// from the file's: a note that kept all three is not read. The index's
// snapshot is read into `stored` on another thread while the notes'
// metadata is read, and each note the walk found is marked there. A folder
// that cannot be listed is skipped.
Result<> SearchService::walkDir(const fs::path& dirPath, std::vector<std::string>& changed, WalkCounts& counts,
                                StoredStats& stored) {
  const std::string dir = dirPath.string();
  fs::path vault;
  {
    std::lock_guard lk(mu_);
    vault = vaultDir_;
  }
  // Paths are named as the walk's folder is; a folder outside the vault's
  // spelling is walked as a vault of its own.
  auto walk = vault.empty() ? vault::NoteWalker::Open(dirPath) : vault::NoteWalker::Open(vault, dirPath);
  if (!walk && walk.error().Is(vault::ErrPathOutsideVault)) walk = vault::NoteWalker::Open(dirPath);
  if (!walk) {
    stored = storedStats();
    return {};
  }
  std::promise<StoredStats> snapshot;
  std::future<StoredStats> snapshotted = snapshot.get_future();
  std::function<void()> readSnapshot = [this, &snapshot] { snapshot.set_value(storedStats()); };
  try {
    base::spawn(readSnapshot);
  } catch (const std::exception&) {
    readSnapshot();
  }
  // Each batch's metadata is read on a few threads, kWalkChunk notes at a
  // time; `found` keeps the walk's order. A note that is no regular file
  // by now keeps size -1.
  struct foundNote {
    std::string rel;
    StoredStat file;
  };
  std::vector<foundNote> found;
  auto walked = walk->Each(ctx_, kWalkBatch, [&](std::vector<vault::WalkedNote>& batch) -> Result<> {
    const std::size_t from = found.size();
    found.resize(from + batch.size());
    const std::size_t chunks = (batch.size() + kWalkChunk - 1) / kWalkChunk;
    return ParallelFor(ctx_, chunks, Workers(chunks, kWalkWorkers), [&](std::size_t c) {
      for (std::size_t i = c * kWalkChunk; i < std::min(batch.size(), (c + 1) * kWalkChunk); ++i) {
        vault::WalkedNote& n = batch[i];
        struct stat st {};
        if (::fstatat(n.dir->fd.get(), n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
          continue;
        }
        found[from + i] = foundNote{std::move(n.rel), fileStat(st)};
      }
    });
  });
  stored = snapshotted.get();
  if (!walked) return ctx_.Done() ? Result<>(ErrServiceClosed) : walked;
  // Compared with the snapshot on a few threads too: each entry of `stored`
  // is found by one note only, so each is marked by one thread. A changed
  // note's rel gives way to its path.
  enum verdict : unsigned char { kSkipped, kUnchanged, kChanged };
  std::vector<verdict> verdicts(found.size(), kSkipped);
  const std::size_t chunks = (found.size() + kWalkChunk - 1) / kWalkChunk;
  TRY(ParallelFor(ctx_, chunks, Workers(chunks, kWalkWorkers), [&](std::size_t c) {
    std::string path;
    for (std::size_t i = c * kWalkChunk; i < std::min(found.size(), (c + 1) * kWalkChunk); ++i) {
      foundNote& f = found[i];
      if (f.file.size < 0) continue;
      path.assign(dir);
      if (path.empty() || path.back() != '/') path += '/';
      path += f.rel;
      auto it = stored.find(path);
      const bool same = it != stored.end() && sameFile(it->second, f.file);
      if (it != stored.end()) it->second.seen = same ? StoredStat::Seen::Unchanged : StoredStat::Seen::Changed;
      verdicts[i] = same ? kUnchanged : kChanged;
      if (!same) f.rel = path;
    }
  }));
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (verdicts[i] == kUnchanged) ++counts.unchanged;
    if (verdicts[i] == kChanged) changed.push_back(std::move(found[i].rel));
  }
  return {};
}

// Indexes the notes a walk found changed. Many at once (a first walk, or
// most of a vault changed) are built into temporary databases in parallel
// and merged into the on-disk index by one compaction: the engine adds
// documents one at a time, a few milliseconds each. Encrypted notes and
// notes that fail to read go through IndexNote one by one.
Result<> SearchService::indexChanged(const std::vector<std::string>& changed, WalkCounts& counts) {
  std::vector<std::string> serial;
  bool bulk = false;
  {
    std::lock_guard lk(mu_);
    if (!open_) return ErrServiceClosed;
    Xapian::doccount docs = engine_->disk ? engine_->disk->get_doccount() : 0;
    bulk = engine_->disk && changed.size() >= static_cast<std::size_t>(opts_.bulkMin) && changed.size() * 4 >= docs;
  }
  if (bulk) {
    TRY(bulkIndex(changed, serial, counts));
  } else {
    serial = changed;
  }
  for (const auto& path : serial) {
    if (ctx_.Done()) return ErrServiceClosed;
    Result<> r;
    {
      std::lock_guard lk(mu_);
      r = indexNoteLocked(path, false);
    }
    if (r) {
      ++counts.indexed;
    } else {
      fmt::print(stdout, "Index error {}: {}\n", path, r.error().Message());
    }
  }
  return {};
}

Result<> SearchService::bulkIndex(const std::vector<std::string>& paths, std::vector<std::string>& serial,
                                  WalkCounts& counts) {
  fs::path canonVault;
  {
    std::lock_guard lk(mu_);
    canonVault = canonicalVault_;
  }
  const auto k = static_cast<std::size_t>(base::Workers(paths.size() / 64 + 1, 12));
  // Each shard takes this many notes and is committed once: a commit merges
  // into the postings already on disk, which rewrites most of them, while
  // the engine holds a shard's postings in memory (some 35 KB a note)
  // until then. All the workers' shards together hold about kBufferedNotes.
  // Smaller shards are built faster, as the engine's cost per posting grows
  // with the postings it holds, but the merges keep each shard's postings
  // of a word as a chunk of their own, so the index they make is larger and
  // slower to search.
  const std::size_t perShard = opts_.bulkShardNotes > 0 ? static_cast<std::size_t>(opts_.bulkShardNotes)
                                                       : std::max<std::size_t>(kMinShardNotes, kBufferedNotes / k);
  const std::string tag = randhex::Generate(6).value_or("0");
  std::mutex outMu;  // guards everything below up to the workers; taken alone
  std::vector<fs::path> made;     // every folder made, for the clean-up
  std::vector<fs::path> sources;  // finished shards and merged groups of them
  std::vector<fs::path> unmerged;  // finished shards not yet in a group
  std::size_t seq = 0;
  std::vector<std::string> built;
  auto freshDir = [&] {
    std::lock_guard lk(outMu);
    made.push_back(indexDir_.parent_path() / fmt::format("{}.bulk-{}-{}", indexDir_.filename().string(), tag, seq++));
    return made.back();
  };
  auto cleanup = [&] {
    for (const auto& d : made) {
      std::error_code ec;
      fs::remove_all(d, ec);
    }
  };
  // A finished shard joins the sources; every kMergeShards of them are
  // merged into one, so the final merge never opens hundreds of databases.
  auto finished = [&](fs::path dir) {
    std::vector<fs::path> group;
    {
      std::lock_guard lk(outMu);
      unmerged.push_back(std::move(dir));
      if (unmerged.size() < kMergeShards) return;
      group.swap(unmerged);
    }
    fs::path into = freshDir();
    Xapian::Database src;
    for (const auto& g : group) src.add_database(Xapian::Database(g.string()));
    src.compact(into.string());
    for (const auto& g : group) {
      std::error_code ec;
      fs::remove_all(g, ec);
    }
    std::lock_guard lk(outMu);
    sources.push_back(std::move(into));
  };

  std::atomic<std::size_t> next{0};
  std::vector<std::optional<Error>> shardErr(k);
  // A worker each; they share out the notes, and one that no helper could
  // take runs on this thread after the others.
  (void)ParallelFor(Context::Background(), k, static_cast<int>(k), [&](std::size_t i) {
    try {
      std::optional<Xapian::WritableDatabase> shard;
      fs::path dir;
      std::size_t inShard = 0;
      std::vector<std::string> done;
      auto seal = [&] {
        shard->commit();
        shard->close();
        shard.reset();
        inShard = 0;
        finished(dir);
      };
      while (!ctx_.Done()) {
        std::size_t j = next++;
        if (j >= paths.size()) break;
        auto f = opts_.readNote(paths[j], canonVault);
        if (!f || f->encrypted) {
          std::lock_guard lk(outMu);
          serial.push_back(paths[j]);
          continue;
        }
        NoteIndex n = noteFromText(paths[j], std::move(f->text), opts_.parseFrontMatter);
        n.modtime = std::move(f->modtime);
        n.fileStat = std::move(f->fileStat);
        if (!shard) {
          dir = freshDir();
          shard.emplace(dir.string(), Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS | Xapian::DB_NO_SYNC);
        }
        shard->add_document(makeDocument(n));
        done.push_back(paths[j]);
        if (++inShard == perShard) seal();
      }
      if (shard) seal();
      std::lock_guard lk(outMu);
      built.insert(built.end(), done.begin(), done.end());
    } catch (const Xapian::Error& e) {
      shardErr[i] = engineError(e);
    }
  });
  if (ctx_.Done()) {
    cleanup();
    return ErrServiceClosed;
  }
  for (const auto& e : shardErr) {
    if (e) {
      cleanup();
      return *e;
    }
  }
  Result<> merged;
  {
    std::lock_guard lk(mu_);
    if (!open_) {
      cleanup();
      return ErrServiceClosed;
    }
    // Earlier documents of the rebuilt notes give way to the new ones.
    try {
      for (const auto& p : built) {
        std::string id = idTerm(p);
        if (engine_->disk->term_exists(id)) engine_->disk->delete_document(id);
        if (engine_->mem && engine_->mem->term_exists(id)) {
          engine_->mem->delete_document(id);
          engine_->mem->set_metadata(id, {});
        }
      }
      ++pendingWrites_;
    } catch (const Xapian::Error& e) {
      merged = engineError(e);
    }
    sources.insert(sources.end(), unmerged.begin(), unmerged.end());
    if (merged) merged = compactSwapLocked(sources);
  }
  cleanup();
  if (!merged) return merged;
  counts.indexed += static_cast<int>(built.size());
  std::sort(serial.begin(), serial.end());
  return {};
}

SearchService::StoredStat SearchService::fileStat(const struct stat& st) {
  StoredStat out;
  out.modtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  out.size = static_cast<long long>(st.st_size);
  out.inode = static_cast<unsigned long long>(st.st_ino);
  return out;
}

bool SearchService::sameFile(const StoredStat& stored, const StoredStat& file) {
  return stored.modtime >= 0 && stored.modtime == file.modtime && stored.size == file.size &&
         stored.inode == file.inode;
}

SearchService::StoredStats SearchService::storedStats(bool withEncrypted) {
  StoredStats out;
  std::lock_guard lk(mu_);
  if (!open_) return out;
  // The value streams in document order, one pass each: no note's document
  // is looked up on its own. The values are modTimeKey's and fileStatKey's
  // decimal texts; one that does not read whole stays -1, which never
  // matches a file.
  auto read = [&](Xapian::WritableDatabase& db, const char* which, bool onDisk) {
    try {
      out.reserve(out.size() + db.get_doccount());
      Xapian::ValueIterator mt = db.valuestream_begin(kSlotModTime), st = db.valuestream_begin(kSlotFileStat);
      const Xapian::ValueIterator end = db.valuestream_end(kSlotModTime);
      auto at = [&](Xapian::ValueIterator& v, Xapian::docid d) {
        if (v != end && v.get_docid() < d) v.skip_to(d);
        return v != end && v.get_docid() == d ? *v : std::string();
      };
      auto number = [](std::string_view text, auto& into) {
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), into);
        return ec == std::errc() && p == text.data() + text.size();
      };
      for (auto p = db.valuestream_begin(kSlotPath); p != db.valuestream_end(kSlotPath); ++p) {
        const Xapian::docid d = p.get_docid();
        StoredStat s;
        s.onDisk = onDisk;
        const std::string modtime = at(mt, d), fileStat = at(st, d);
        const std::size_t colon = fileStat.find(':');
        StoredStat parsed = s;
        if (number(modtime, parsed.modtime) && colon != std::string::npos &&
            number(std::string_view(fileStat).substr(0, colon), parsed.size) &&
            number(std::string_view(fileStat).substr(colon + 1), parsed.inode)) {
          s = parsed;
        }
        out.try_emplace(*p, s);
      }
    } catch (const Xapian::Error& e) {
      applog::Warn("search index value read failed", "index", which, "err", engineError(e));
    }
  };
  if (engine_->disk) read(*engine_->disk, "on-disk", true);
  if (engine_->mem && withEncrypted) read(*engine_->mem, "in-memory encrypted-note", false);
  return out;
}

Result<std::vector<std::string>> SearchService::allIdsLocked(bool withEncrypted) {
  std::vector<std::string> ids;
  try {
    for (auto* db : {engine_->disk ? &*engine_->disk : nullptr,
                     engine_->mem && withEncrypted ? &*engine_->mem : nullptr}) {
      if (!db) continue;
      for (auto it = db->valuestream_begin(kSlotPath); it != db->valuestream_end(kSlotPath); ++it) {
        ids.push_back(*it);
      }
    }
  } catch (const Xapian::Error& e) {
    return engineError(e);
  }
  return ids;
}

// Removes the documents of notes below root that the walk did not find
// and whose files are gone. A note indexed since the walk's snapshot was
// found by the walk when it is among the changed ones.
Result<> SearchService::reconcile(const std::string& root, const StoredStats& stored,
                                  const std::vector<std::string>& changed) {
  std::vector<std::string> ids;
  {
    std::lock_guard lk(mu_);
    if (!open_) return ErrServiceClosed;
    ids = TRY(allIdsLocked());
  }
  std::optional<std::unordered_set<std::string_view>> fresh;
  auto seen = [&](const std::string& id) {
    if (auto it = stored.find(id); it != stored.end()) return it->second.seen != StoredStat::Seen::No;
    if (!fresh) fresh.emplace(changed.begin(), changed.end());
    return fresh->count(id) > 0;
  };
  std::string prefix = childPrefix(root);
  Result<> out;
  for (const auto& id : ids) {
    if (ctx_.Done()) {
      out = ErrServiceClosed;
      break;
    }
    if (!base::HasPrefix(id, prefix) || seen(id) || !fileGone(id)) continue;
    if (auto r = removeNote(id, false); !r) {
      out = r.error().WrapAs(fmt::format("remove stale note {} from search index: {}", Quote(id), r.error()));
      break;
    }
  }
  std::lock_guard lk(mu_);
  if (open_) {
    if (auto c = commitPendingLocked(); !c && out) out = c.error();
  }
  return out;
}

// ---- removal -----------------------------------------------------------------

Result<> SearchService::deleteFromAllLocked(const std::string& path, bool commit, bool keepEncrypted) {
  std::string id = idTerm(path);
  std::optional<Error> diskErr, memErr;
  if (engine_->disk) {
    try {
      if (engine_->disk->term_exists(id)) {
        engine_->disk->delete_document(id);
        ++pendingWrites_;
        // The note's text stays in the database's free blocks until it is
        // compacted: worth it when the note was just encrypted.
        if (fileIsEncrypted(path)) schedulePurgeLocked();
      }
    } catch (const Xapian::Error& e) {
      diskErr = engineError(e);
    }
    if (commit && !diskErr) {
      if (auto c = commitPendingLocked(); !c) diskErr = c.error();
    }
  }
  if (engine_->mem && !keepEncrypted) {
    try {
      if (engine_->mem->term_exists(id)) {
        engine_->mem->delete_document(id);
        engine_->mem->set_metadata(id, {});
      }
    } catch (const Xapian::Error& e) {
      memErr = engineError(e);
    }
  }
  if (auto e = joinErrors(diskErr, memErr)) return *e;
  return {};
}

Result<> SearchService::removeNote(const std::string& path, bool commit) {
  std::lock_guard lk(mu_);
  if (!open_) return ErrNotOpen;
  return deleteFromAllLocked(path, commit);
}

Result<> SearchService::RemoveNote(const std::string& path) { return removeNote(path, true); }

Result<> SearchService::RemoveSubtree(const std::string& path) {
  TRY(RemoveNote(path));
  return removeBelow({path});
}

// Deletes the documents of every path below one of the folders, enumerating
// the index once however many folders there are.
Result<> SearchService::removeBelow(const std::vector<std::string>& folders) {
  std::vector<std::string> ids;
  {
    std::lock_guard lk(mu_);
    if (!open_) return ErrNotOpen;
    ids = TRY(allIdsLocked());
  }
  std::unordered_set<std::string_view> roots;
  for (const auto& f : folders) {
    std::string_view r = f;
    if (!r.empty() && r.back() == '/') r.remove_suffix(1);
    roots.insert(r);
  }
  // The removed folder an identifier lies below, if any.
  auto under = [&](std::string_view id) -> std::optional<std::string_view> {
    for (auto slash = id.rfind('/'); slash != std::string_view::npos && slash > 0; slash = id.rfind('/', slash - 1)) {
      if (auto it = roots.find(id.substr(0, slash)); it != roots.end()) return *it;
    }
    if (roots.count("") && !id.empty() && id.front() == '/') return std::string_view();
    return std::nullopt;
  };
  Result<> out;
  for (const auto& id : ids) {
    auto root = under(id);
    if (!root) continue;
    if (auto r = removeNote(id, false); !r) {
      out = r.error().WrapAs(fmt::format("remove note {} under {} from search index: {}", Quote(id),
                                         Quote(std::string(*root)), r.error()));
      break;
    }
  }
  std::lock_guard lk(mu_);
  if (open_) {
    if (auto c = commitPendingLocked(); !c && out) out = c.error();
  }
  return out;
}

Result<> SearchService::EvictEncrypted(const std::function<bool(const std::string&)>& test) {
  return evictEncrypted(test, false);
}

Result<> SearchService::evictEncrypted(const std::function<bool(const std::string&)>& test, bool diskOnly) {
  std::vector<std::string> ids;
  {
    std::lock_guard lk(mu_);
    if (!open_) return ErrNotOpen;
    ids = TRY(allIdsLocked(!diskOnly));
  }
  return evictFrom(ids, storedStats(false), test, diskOnly);
}

Result<> SearchService::evictFrom(const std::vector<std::string>& ids, const StoredStats& stored,
                                  const std::function<bool(const std::string&)>& test, bool diskOnly) {
  // The on-disk index never takes an encrypted note, so a note there whose
  // file kept the time, size and inode it was indexed with is still plain:
  // only the others are read for the test.
  Result<> out;
  for (const auto& id : ids) {
    const auto it = stored.find(id);
    const bool onDisk = it != stored.end() && it->second.onDisk;
    const StoredStat::Seen seen = onDisk ? it->second.seen : StoredStat::Seen::No;
    const char* fmtText = nullptr;
    struct stat st {};
    const bool statted = seen != StoredStat::Seen::No || ::lstat(id.c_str(), &st) == 0;
    if (!statted && errno == ENOENT) {
      fmtText = "evict missing note {} from search index: {}";
    } else if (seen == StoredStat::Seen::Unchanged ||
               (seen == StoredStat::Seen::No && statted && onDisk && sameFile(it->second, fileStat(st)))) {
      continue;
    } else if (test && test(id)) {
      fmtText = "evict encrypted note {} from search index: {}";
    } else {
      continue;
    }
    Result<> r;
    {
      std::lock_guard lk(mu_);
      r = open_ ? deleteFromAllLocked(id, false, diskOnly) : Result<>(ErrNotOpen);
    }
    if (!r) {
      out = r.error().WrapAs(fmt::format(fmt::runtime(fmtText), Quote(id), r.error()));
      break;
    }
  }
  std::lock_guard lk(mu_);
  if (open_) {
    if (auto c = commitPendingLocked(); !c && out) out = c.error();
  }
  return out;
}

Result<> SearchService::DiscardEncrypted() {
  std::optional<Xapian::WritableDatabase> taken;
  {
    std::lock_guard lk(mu_);
    taken.swap(engine_->mem);
  }
  if (!taken) return {};
  try {
    taken->close();
  } catch (const Xapian::Error& e) {
    return engineError(e).WrapAs("failed to discard the in-memory index for encrypted notes: " + e.get_description());
  }
  return {};
}

// ---- vault, passphrase, keys -----------------------------------------------

void SearchService::SetVaultDir(const fs::path& vault) {
  bool changed = false;
  {
    std::lock_guard lk(mu_);
    if (vault != vaultDir_) {
      vaultDir_ = vault;
      canonicalVault_ = vault.empty() ? fs::path() : vault::canonicalVaultPath(vault);
      changed = true;
    }
  }
  if (changed && opts_.keys) opts_.keys->clear();
}

void SearchService::SetPassphrase(std::string passphrase) {
  {
    std::lock_guard lk(mu_);
    OPENSSL_cleanse(passphrase_.data(), passphrase_.size());
    passphrase_ = std::move(passphrase);
  }
  if (opts_.keys) opts_.keys->clear();
}

void SearchService::ClearPassphrase() {
  {
    std::lock_guard lk(mu_);
    OPENSSL_cleanse(passphrase_.data(), passphrase_.size());
    passphrase_.clear();
  }
  if (opts_.keys) opts_.keys->clear();
}

Result<> SearchService::WarmKeys() {
  fs::path vault;
  std::string pass;
  {
    std::lock_guard lk(mu_);
    vault = vaultDir_;
    pass = passphrase_;
  }
  Result<> r;
  if (!vault.empty() && !pass.empty() && opts_.keys) r = opts_.keys->entities(vault / ".keys" / "private.key", pass);
  OPENSSL_cleanse(pass.data(), pass.size());
  return r;
}

// ---- compaction of the on-disk index -----------------------------------------

// Deleted and replaced documents leave their text in the database's free
// blocks; compacting into a fresh folder and swapping it in removes it. Runs
// on its own task, a moment after the last deletion.
void SearchService::schedulePurgeLocked() {
  if (!markPurgeOwedLocked()) {
    applog::Warn("cannot record that the search index must be compacted", "dir", indexDir_.string());
  }
  purgeDue_ = std::chrono::steady_clock::now() + opts_.purgeDelay;
  if (purgeScheduled_ || closed_) return;
  purgeScheduled_ = true;
  {
    std::lock_guard wk(workMu_);
    ++work_;
  }
  base::spawn([this] {
    purgeLoop();
    endWork();
  });
}

void SearchService::purgeLoop() {
  while (true) {
    std::chrono::steady_clock::duration wait{};
    {
      std::lock_guard lk(mu_);
      if (closed_ || !purgeScheduled_) {
        purgeScheduled_ = false;
        return;
      }
      auto now = std::chrono::steady_clock::now();
      if (now >= purgeDue_) {
        purgeScheduled_ = false;
        if (auto r = purgeLocked(); !r) applog::Warn("search index compaction failed", "err", r.error());
        return;
      }
      wait = purgeDue_ - now;
    }
    (void)ctx_.SleepFor(wait);
  }
}

bool SearchService::markPurgeOwedLocked() {
  if (purgeOwedMarked_) return true;
  // The deletion itself reaches the disk first; a crash then leaves either
  // the old document (the next walk removes it again) or the free blocks
  // with the marker that has them compacted.
  if (auto c = commitPendingLocked(); !c) return false;
  auto dir = base::Dir::Open(indexDir_);
  if (!dir) return false;
  auto fd = dir->createExclusive(kPurgeOwedMarker, 0644);
  if (!fd) {
    const base::SysErrno* e = fd.error().As<base::SysErrno>();
    if (!e || e->code != EEXIST) return false;
  } else if (::fsync(fd->get()) != 0) {
    return false;
  }
  dir->sync();
  purgeOwedMarked_ = true;
  return true;
}

Result<> SearchService::purgeLocked() { return compactSwapLocked({}); }

// Compacts the on-disk index, with the extra databases merged in, into a
// fresh folder and swaps it in for the index folder.
Result<> SearchService::compactSwapLocked(const std::vector<fs::path>& extra) {
  if (!open_ || !engine_->disk) return {};
  fs::path fresh =
      indexDir_.parent_path() / (indexDir_.filename().string() + ".compact-" + randhex::Generate(6).value_or("0"));
  try {
    engine_->disk->commit();
    pendingWrites_ = 0;
    Xapian::Database src;
    src.add_database(*engine_->disk);
    for (const auto& e : extra) src.add_database(Xapian::Database(e.string()));
    src.compact(fresh.string());
  } catch (const Xapian::Error& e) {
    std::error_code ec;
    fs::remove_all(fresh, ec);
    return engineError(e);
  }
  {
    int fd = ::open((fresh / kPurgeMarker).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::error_code ec;
      fs::remove_all(fresh, ec);
      return Error(fmt::format("create marker in {}: {}", fresh.string(), std::strerror(errno)));
    }
    ::close(fd);
  }
  try {
    engine_->disk->close();
  } catch (const Xapian::Error&) {
  }
  engine_->disk.reset();
  // Exchange both folders in one step, so the index folder always holds a
  // whole database.
  Result<> swapped;
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, indexDir_.c_str(), RENAME_EXCHANGE) != 0) {
    swapped = Error(fmt::format("swap {} and {}: {}", fresh.string(), indexDir_.string(), std::strerror(errno)));
  }
  auto db = openWritable(indexDir_, opts_.lockWait);
  if (!db) {
    open_ = false;
    return db.error();
  }
  engine_->disk.emplace(std::move(*db));
  // The swapped-in folder is the compacted one: it owes nothing.
  if (swapped) purgeOwedMarked_ = false;
  std::error_code ec;
  fs::remove_all(fresh, ec);
  return swapped;
}

// ---- changes queued by the file watcher --------------------------------------

void SearchService::QueueNote(const std::string& path) { queueChange({QueuedChange::Note, path, {}}); }
void SearchService::QueuePath(const std::string& path) { queueChange({QueuedChange::Path, path, {}}); }
void SearchService::QueueRemoval(const std::string& path) { queueChange({QueuedChange::Removal, path, {}}); }

void SearchService::QueueWalk(const std::string& root, std::function<void(Result<>)> done) {
  queueChange({QueuedChange::Walk, root, std::move(done)});
}

void SearchService::queueChange(QueuedChange c) {
  {
    std::lock_guard q(queueMu_);
    if (!queueClosed_) {
      if (c.kind != QueuedChange::Note) {
        queuedNotes_.clear();
      } else if (!queuedNotes_.insert(c.path).second) {
        return;
      }
      queue_.push_back(std::move(c));
      ++queuedCount_;
      if (!draining_) {
        draining_ = true;
        {
          std::lock_guard wk(workMu_);
          ++work_;
        }
        base::spawn([this] { drainQueue(); });
      }
      return;
    }
  }
  if (c.done) c.done(Error(ErrServiceClosed));
}

void SearchService::drainQueue() {
  for (;;) {
    std::deque<QueuedChange> batch;
    {
      std::lock_guard q(queueMu_);
      if (queue_.empty()) {
        draining_ = false;
        break;
      }
      batch.swap(queue_);
      queuedNotes_.clear();
    }
    const auto n = batch.size();
    applyBatch(batch);
    {
      std::lock_guard q(queueMu_);
      appliedCount_ += n;
    }
    queueCv_.notify_all();
  }
  endWork();
}

// Applies the changes in order. A run of notes is added without a commit of
// its own and a run of removals enumerates the index once; the batch ends
// with one commit.
void SearchService::applyBatch(std::deque<QueuedChange>& batch) {
  std::vector<std::string> notes, removed;  // the current run of either
  auto endRuns = [&] {
    if (!notes.empty()) indexQueuedNotes(notes);
    notes.clear();
    if (removed.empty()) return;
    if (auto r = removeBelow(removed); !r && !ctx_.Done()) {
      applog::Error("failed to remove note(s) from index", "path", removed.front(), "err", r.error().Message());
    }
    removed.clear();
  };
  for (auto& c : batch) {
    if (ctx_.Done()) {
      if (c.done) c.done(Error(ErrServiceClosed));
      continue;
    }
    if (c.kind == QueuedChange::Note) {
      if (!removed.empty()) endRuns();
      notes.push_back(std::move(c.path));
      continue;
    }
    if (c.kind != QueuedChange::Removal || !notes.empty()) endRuns();
    Result<> r;
    switch (c.kind) {
      case QueuedChange::Removal:
        r = removeNote(c.path, false);
        if (r) removed.push_back(c.path);
        break;
      case QueuedChange::Path: r = IndexPath(c.path); break;
      case QueuedChange::Walk:
        r = IndexVault(c.path);
        if (c.done) c.done(r);
        continue;
      case QueuedChange::Note: break;
    }
    if (!r && !ctx_.Done()) {
      applog::Error(c.kind == QueuedChange::Removal ? "failed to remove note(s) from index" : "failed to index note",
                    "path", c.path, "err", r.error().Message());
    }
  }
  endRuns();
  std::lock_guard lk(mu_);
  if (open_) {
    if (auto c = commitPendingLocked(); !c) applog::Error("failed to index note", "err", c.error().Message());
  }
}

// Indexes the notes in their order, as IndexNote would. Many are read and
// analysed on several threads first, so that only adding them to the index
// is done one at a time; an encrypted note, or one that cannot be read
// there, goes through IndexNote's own way.
void SearchService::indexQueuedNotes(const std::vector<std::string>& paths) {
  std::vector<std::optional<BuiltNote>> built(paths.size());
  if (paths.size() >= kParallelNotesFrom) {
    fs::path canonVault;
    {
      std::lock_guard lk(mu_);
      canonVault = canonicalVault_;
    }
    (void)ParallelFor(ctx_, paths.size(), base::Workers(paths.size() / 32, 8), [&](std::size_t j) {
      auto f = opts_.readNote(paths[j], canonVault);
      if (!f || f->encrypted) return;
      BuiltNote b{noteFromText(paths[j], std::move(f->text), opts_.parseFrontMatter), {}};
      b.note.modtime = std::move(f->modtime);
      b.note.fileStat = std::move(f->fileStat);
      b.doc = makeDocument(b.note);
      built[j] = std::move(b);
    });
  }
  for (std::size_t j = 0; j < paths.size() && !ctx_.Done(); ++j) {
    Result<> r;
    {
      std::lock_guard lk(mu_);
      if (!open_) return;
      r = built[j] ? routeDocLocked(*built[j], false, false) : indexNoteLocked(paths[j], false);
    }
    if (!r && !ctx_.Done()) applog::Error("failed to index note", "path", paths[j], "err", r.error().Message());
  }
}

void SearchService::WaitForQueued() {
  std::unique_lock q(queueMu_);
  const auto target = queuedCount_;
  queueCv_.wait(q, [&] { return appliedCount_ >= target; });
}

// ---- close -------------------------------------------------------------------

Result<> SearchService::Close() {
  std::optional<Xapian::WritableDatabase> disk, mem;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    cancel_();
    disk.swap(engine_->disk);
    mem.swap(engine_->mem);
    open_ = false;
    OPENSSL_cleanse(passphrase_.data(), passphrase_.size());
    passphrase_.clear();
  }
  evictedCv_.notify_all();
  std::deque<QueuedChange> dropped;
  {
    std::lock_guard q(queueMu_);
    queueClosed_ = true;
    dropped.swap(queue_);
    queuedNotes_.clear();
    appliedCount_ += dropped.size();
  }
  queueCv_.notify_all();
  for (auto& c : dropped) {
    if (c.done) c.done(Error(ErrServiceClosed));
  }
  {
    std::unique_lock wk(workMu_);
    workCv_.wait(wk, [&] { return work_ == 0; });
  }
  std::optional<Error> diskErr, memErr;
  try {
    if (disk) disk->close();
  } catch (const Xapian::Error& e) {
    diskErr = engineError(e);
  }
  try {
    if (mem) mem->close();
  } catch (const Xapian::Error& e) {
    memErr = engineError(e);
  }
  if (auto e = joinErrors(diskErr, memErr)) return *e;
  return {};
}

}  // namespace zz::search
