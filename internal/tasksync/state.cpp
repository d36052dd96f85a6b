#include "internal/tasksync/state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/parallel.h"
#include "internal/tasksync/codec.h"

namespace zz::tasksync {

namespace {

// From this many tasks on, a state's tasks are freed aside.
constexpr std::size_t kReleaseAsideTasks = 2000;
// Threads freeing tasks at once at most; beyond, the holder frees its own.
constexpr int kReleasersAtMost = 2;
std::atomic<int> liveReleasers{0};
// Tasks freed aside at a time, between which freeing gives way to loads.
constexpr std::size_t kReleaseBatch = 256;
// Loads of large files under way: freeing aside waits while there are any
// (their reading takes memory from the heaps the freeing returns it to),
// for this long at most.
std::atomic<int> largeLoads{0};
constexpr auto kReleaseWaitsAtMost = std::chrono::seconds(2);
constexpr std::size_t kLargeLoadBytes = 1 << 20;

struct LargeLoad {
  explicit LargeLoad(std::size_t bytes) : counted(bytes >= kLargeLoadBytes) {
    if (counted) largeLoads.fetch_add(1);
  }
  ~LargeLoad() {
    if (counted) largeLoads.fetch_sub(1);
  }
  LargeLoad(const LargeLoad&) = delete;
  LargeLoad& operator=(const LargeLoad&) = delete;
  const bool counted;
};

// A large state's tasks on their way to being freed on the worker pool. It
// takes one of the releasers' places (whether there was one free or not)
// and gives it back when the last hold goes, freeing what is left.
struct TasksAside {
  TasksAside() : claimed(liveReleasers.fetch_add(1) < kReleasersAtMost) {}
  TasksAside(const TasksAside&) = delete;
  TasksAside& operator=(const TasksAside&) = delete;
  ~TasksAside() { liveReleasers.fetch_sub(1); }
  const bool claimed;
  std::map<std::string, TrackedTask> tasks;
};

}  // namespace

State::~State() {
  if (Tasks.size() < kReleaseAsideTasks) return;
  try {
    auto aside = std::make_shared<TasksAside>();
    if (!aside->claimed) return;  // enough freeing aside already: freed here
    aside->tasks = std::move(Tasks);
    base::spawn([aside] {
      auto& tasks = aside->tasks;
      const auto until = std::chrono::steady_clock::now() + kReleaseWaitsAtMost;
      while (!tasks.empty()) {
        while (largeLoads.load() > 0 && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        auto end = tasks.begin();
        std::advance(end, std::min(kReleaseBatch, tasks.size()));
        tasks.erase(tasks.begin(), end);
      }
    });
  } catch (...) {
    // Not handed over: the tasks are freed here, with the last hold.
  }
}

void State::EnsureInitialized() {
  if (Version == 0) Version = 1;
}

ConnectionRecord* State::FindConnection(const std::string& id) {
  for (auto& c : Connections) {
    if (c.ID == id) return &c;
  }
  return nullptr;
}

std::string EncodeState(const State& state) {
  // About what a task and a link take in the file, so that the buffer is
  // mostly sized once.
  std::size_t hint = 4096 + 512 * (state.Connections.size() + state.Conflicts.size() + state.Tombstones.size());
  for (const auto& [id, t] : state.Tasks) hint += 640 + 640 * t.Links.size();
  jsonio::Writer w(hint);
  codec::WriteState(w, state);
  return w.Take();
}

namespace {

// Decodes a document in a buffer with jsonio::kPadding bytes after `len`.
Result<State> decodePadded(const char* data, std::size_t len, bool padded) {
  // The parser is kept per thread: the buffers it grows are the expensive
  // part of a parse.
  thread_local jsonio::Parser parser;
  auto root = padded ? parser.ParsePadded(data, len) : parser.Parse(std::string_view(data, len));
  if (!root) return root.error().Wrap(ErrStateUnreadable);
  LargeLoad counted(len);
  auto s = jsonio::Decode([&] { return codec::ReadState(*root); });
  if (!s) return s.error().Wrap(ErrStateUnreadable);
  if (s->Version < 1) return Errorf(ErrStateUnreadable, "unsupported version {}", s->Version);
  return s;
}

Error unreadable(const Error& cause) { return cause.Wrap(ErrStateUnreadable); }

}  // namespace

Result<State> DecodeState(std::string_view bytes) { return decodePadded(bytes.data(), bytes.size(), false); }

namespace {

// The file's bytes and the parser's padding after them, in a buffer kept per
// thread like the parser: a fresh buffer of the file's size would cost a
// page fault for every 4 KiB on each load.
struct ReadBuffer {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
  char* reserve(std::size_t n) {
    if (n + jsonio::kPadding > capacity) {
      capacity = n + jsonio::kPadding;
      bytes.reset(new char[capacity]);
    }
    return bytes.get();
  }
};

}  // namespace

Result<State> LoadState(const fs::path& path) {
  // Opened as base::readWholeFile opens: a FIFO never waits for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) {
      State fresh;
      fresh.EnsureInitialized();
      return fresh;
    }
    return unreadable(base::pathError("open", path, e));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return unreadable(base::pathError("stat", path, e));
  }
  // Only a regular file of at most the cap is read, straight into the
  // parser's padded buffer.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return unreadable(Error(base::ErrNotRegularFile).Wrap(fmt::format("read {}", path.string())));
  }
  if (static_cast<std::uint64_t>(st.st_size) > base::kDefaultReadCap) {
    ::close(fd);
    return unreadable(
        Error(base::ErrFileTooLarge)
            .WrapAs(fmt::format("read {}: file is larger than {} bytes", path.string(), base::kDefaultReadCap)));
  }
  std::size_t size = static_cast<std::size_t>(st.st_size);
  thread_local ReadBuffer buffer;
  char* buf = buffer.reserve(size);
  std::size_t got = 0;
  while (true) {
    char probe;
    char* at = got < size ? buf + got : &probe;
    ssize_t n = ::read(fd, at, got < size ? size - got : 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return unreadable(base::pathError("read", path, e));
    }
    if (n == 0 || got >= size) break;  // the end, or a file that grew: read as sized
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got == 0) return Error::Because(ErrStateUnreadable, "empty state file");
  std::memset(buf + got, 0, jsonio::kPadding);
  return decodePadded(buf, got, true);
}

namespace {

// From this size on, the file a save replaces is let go on a thread of its
// own: the rename would otherwise wait while the kernel frees its pages.
constexpr off_t kLetGoAsideBytes = 1 << 20;

// The file at path when it is a large regular file, held open so that
// replacing it does not free it (-1 otherwise).
int holdLargeFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kLetGoAsideBytes) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A file held open by holdLargeFile; closed when the last hold goes.
struct HeldFile {
  explicit HeldFile(int f) : fd(f) {}
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { ::close(fd); }
  const int fd;
};

// Closes a file held by holdLargeFile, on the worker pool when it was
// replaced (its last close frees it).
void letGo(int fd, bool replaced) {
  if (fd < 0) return;
  if (!replaced) {
    ::close(fd);
    return;
  }
  std::shared_ptr<HeldFile> held;
  try {
    held = std::make_shared<HeldFile>(fd);
  } catch (...) {
    ::close(fd);
    return;
  }
  base::ReleaseLater(std::move(held));
}

// Replaces finalPath through a temporary file beside it, filled by
// fill(fd) (false with errno set when a write failed), flushed, given mode
// and renamed over it; the folder is flushed after. A failure removes the
// temporary file and leaves finalPath as it was.
Result<> replaceDurably(const fs::path& finalPath, unsigned mode, const std::function<bool(int)>& fill) {
  auto w = base::AtomicFileWriter::Create(finalPath);
  if (!w) return w.error().Wrap("tasksync create temp");
  if (!fill(w->fd())) return base::pathError("write", finalPath, errno).Wrap("tasksync write temp");
  if (auto r = w->Prepare(mode); !r) return r.error().Wrap("tasksync finish temp");
  const int old = holdLargeFile(finalPath);
  auto r = w->Rename();
  letGo(old, static_cast<bool>(r));
  if (!r) return r.error().Wrap("tasksync rename state");
  return {};
}

// What the encoder hands the file at a time.
constexpr std::size_t kWriteBlock = 256 << 10;
// Blocks encoded ahead of the file at most.
constexpr std::size_t kBlocksAhead = 8;

// Writes blocks to a file on a thread of its own while a second thread
// starts what is written on its way to the disk, so that encoding, the copy
// into the page cache and the disk's work overlap; the flush before the
// rename then waits for little more than the last block. The threads start
// with the first block: a small state is written by the caller's thread
// alone.
class BlockWriter {
 public:
  explicit BlockWriter(int fd) : fd_(fd) {}
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;
  ~BlockWriter() { (void)finish(); }

  void put(std::string_view block) {
    std::unique_lock lk(mu_);
    if (!writer_.joinable() && !alone_) {
      try {
        writer_ = std::thread([this] { write(); });
      } catch (const std::system_error&) {
        alone_ = true;  // no thread to be had: the caller writes
      }
      if (!alone_) {
        try {
          starter_ = std::thread([this] { startWriteback(); });
        } catch (const std::system_error&) {
          // The flush before the rename then writes it all.
        }
      }
    }
    if (alone_) {
      lk.unlock();
      if (err_ == 0 && !base::writeAll(fd_, block)) err_ = errno != 0 ? errno : EIO;
      return;
    }
    cv_.wait(lk, [&] { return queue_.size() < kBlocksAhead || err_ != 0; });
    if (err_ != 0) return;
    std::string b;
    if (!spare_.empty()) {
      b = std::move(spare_.back());
      spare_.pop_back();
    }
    b.assign(block);
    queue_.push_back(std::move(b));
    cv_.notify_all();
  }

  // Writes what is queued and `rest`; 0, or the errno of the first failed write.
  int finish(std::string_view rest = {}) {
    {
      std::unique_lock lk(mu_);
      done_ = true;
      cv_.notify_all();
    }
    if (writer_.joinable()) writer_.join();
    {
      std::unique_lock lk(mu_);
      stop_ = true;
      cv_.notify_all();
    }
    if (starter_.joinable()) starter_.join();
    if (err_ == 0 && !rest.empty() && !base::writeAll(fd_, rest)) err_ = errno != 0 ? errno : EIO;
    return err_;
  }

 private:
  void write() {
    std::unique_lock lk(mu_);
    while (true) {
      cv_.wait(lk, [&] { return !queue_.empty() || done_; });
      if (queue_.empty()) return;
      std::string b = std::move(queue_.front());
      queue_.pop_front();
      cv_.notify_all();
      lk.unlock();
      const bool ok = err_ == 0 && base::writeAll(fd_, b);
      const int e = errno;
      lk.lock();
      if (err_ == 0 && !ok) err_ = e != 0 ? e : EIO;
      if (ok) written_ += static_cast<off_t>(b.size());
      spare_.push_back(std::move(b));
      cv_.notify_all();
    }
  }

  void startWriteback() {
    off_t started = 0;
    std::unique_lock lk(mu_);
    while (true) {
      cv_.wait(lk, [&] { return written_ > started || stop_; });
      if (written_ <= started) return;
      const off_t upTo = written_;
      lk.unlock();
#if defined(__linux__)
      (void)::sync_file_range(fd_, started, upTo - started, SYNC_FILE_RANGE_WRITE);
#endif
      started = upTo;
      lk.lock();
    }
  }

  const int fd_;
  std::mutex mu_;  // guards queue_, spare_, done_, stop_, written_; leaf lock
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  bool done_ = false;   // no more blocks come
  bool stop_ = false;   // the writer has ended
  bool alone_ = false;  // the caller's thread writes
  std::atomic<int> err_{0};
  off_t written_ = 0;
  std::thread writer_;
  std::thread starter_;
};

}  // namespace

Result<> SaveState(const fs::path& path, const State& state) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  if (auto r = base::mkdirAll(dir, 0700); !r) return r.error().Wrap("tasksync mkdir");
  unsigned mode = 0600;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 0777;
  // The state goes to the file as it is encoded, and each block is started
  // on its way to the disk at once: the flush before the rename then waits
  // for little more than the last block.
  auto encode = [&](int fd) {
    BlockWriter out(fd);
    jsonio::Writer w(kWriteBlock, [&](std::string_view block) { out.put(block); });
    codec::WriteState(w, state, /*parallel=*/true);
    const int err = out.finish(w.Pending());
    errno = err;
    return err == 0;
  };
  return replaceDurably(path, mode, encode);
}

// The lock of one state file within this process.
struct StateLock::Slot {
  std::mutex mu;  // guards held; leaf lock
  std::condition_variable released;
  bool held = false;
};

namespace {

// Live slots by canonical folder. A slot lives while a holder or a waiter
// has it. Guards `slots` only; taken before a slot's own mutex, never while
// one is held.
struct SlotTable {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<StateLock::Slot>> slots;
};

SlotTable& slotTable() {
  static SlotTable t;
  return t;
}

std::shared_ptr<StateLock::Slot> slotFor(const std::string& key) {
  auto& t = slotTable();
  std::lock_guard lk(t.mu);
  auto& weak = t.slots[key];
  auto slot = weak.lock();
  if (!slot) {
    slot = std::make_shared<StateLock::Slot>();
    weak = slot;
  }
  // Forget slots nobody holds any more.
  for (auto it = t.slots.begin(); it != t.slots.end();) {
    it = it->second.expired() ? t.slots.erase(it) : std::next(it);
  }
  return slot;
}

constexpr auto kPoll = std::chrono::milliseconds(10);

}  // namespace

Result<StateLock> StateLock::Acquire(const Context& ctx, const fs::path& statePath) {
  fs::path dir = statePath.parent_path();
  if (dir.empty()) dir = ".";
  if (auto r = base::mkdirAll(dir, 0700); !r) return r.error().Wrap("tasksync mkdir");
  std::error_code ec;
  fs::path canon = fs::canonical(dir, ec);
  if (ec) return base::pathError("resolve", dir, ec.value()).Wrap("tasksync lock");

  StateLock lock;
  lock.slot_ = slotFor(canon.string());
  {
    std::unique_lock lk(lock.slot_->mu);
    while (lock.slot_->held) {
      lock.slot_->released.wait_for(lk, kPoll);
      if (!lock.slot_->held) break;
      if (auto e = ctx.Err()) {
        lk.unlock();
        lock.slot_.reset();
        return e->Wrap("tasksync lock");
      }
    }
    lock.slot_->held = true;
  }
  fs::path lockPath = dir / "state.lock";
  lock.fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock.fd_ < 0) {
    int e = errno;
    return base::pathError("open", lockPath, e).Wrap("tasksync lock");
  }
  while (::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      int e = errno;
      return base::pathError("flock", lockPath, e).Wrap("tasksync lock");
    }
    if (auto r = ctx.SleepFor(kPoll); !r) return r.error().Wrap("tasksync lock");
  }
  return lock;
}

void StateLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);  // drops the advisory lock
    fd_ = -1;
  }
  if (slot_) {
    {
      std::lock_guard lk(slot_->mu);
      slot_->held = false;
    }
    slot_->released.notify_one();
    slot_.reset();
  }
}

StateLock::StateLock(StateLock&& other) noexcept : slot_(std::move(other.slot_)), fd_(other.fd_) { other.fd_ = -1; }

StateLock& StateLock::operator=(StateLock&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::move(other.slot_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

StateLock::~StateLock() { release(); }

Result<> UpdateState(const Context& ctx, const fs::path& statePath, const std::function<Result<bool>(State&)>& fn) {
  auto lock = TRY(StateLock::Acquire(ctx, statePath));
  auto state = TRY(LoadState(statePath));
  bool save = TRY(fn(state));
  if (!save) return {};
  return SaveState(statePath, state);
}

void to_json(Json& j, const ConflictEntry& c) {
  j = Json{{"taskId", c.TaskID},
           {"provider", c.Provider},
           {"field", c.Field},
           {"keptValue", c.KeptValue},
           {"supersededText", c.SupersededText},
           {"recordedAt", c.RecordedAt}};
}

void to_json(Json& j, const CapabilityNotice& n) {
  j = Json{{"provider", n.Provider}, {"code", n.Code}, {"message", n.Message}};
}

}  // namespace zz::tasksync
