#include "internal/tasksync/state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/fs.h"
#include "internal/tasksync/codec.h"

namespace zz::tasksync {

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

// Decodes a document in a buffer with simdjson's padding after `len`.
Result<State> decodePadded(const char* data, std::size_t len) {
  // The parser is kept per thread: the buffers it grows are the expensive
  // part of a parse.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto err = parser.parse(data, len, false).get(root); err != simdjson::SUCCESS) {
    return Error(ErrStateUnreadable)
        .WrapAs(fmt::format("{}: {}", ErrStateUnreadable.text, simdjson::error_message(err)));
  }
  try {
    State s = codec::ReadState(root);
    if (s.Version < 1) {
      return Error::Tagged(ErrStateUnreadable,
                           fmt::format("{}: unsupported version {}", ErrStateUnreadable.text, s.Version));
    }
    return s;
  } catch (const jsonio::DecodeError& e) {
    return Error::Tagged(ErrStateUnreadable, fmt::format("{}: {}", ErrStateUnreadable.text, e.what()));
  }
}

Error unreadable(const Error& cause) {
  return cause.WrapTagged(ErrStateUnreadable, fmt::format("{}: {}", ErrStateUnreadable.text, cause.Message()));
}

}  // namespace

Result<State> DecodeState(std::string_view bytes) {
  simdjson::padded_string padded(bytes);
  return decodePadded(padded.data(), padded.size());
}

Result<State> LoadState(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
  // Read straight into the parser's padded buffer; a folder or a file that
  // does not tell its size shows in the read.
  std::size_t size = static_cast<std::size_t>(st.st_size);
  simdjson::padded_string buf(size);
  std::size_t got = 0;
  while (true) {
    char probe;
    char* at = got < size ? buf.data() + got : &probe;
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
  if (got == 0) return Error::Tagged(ErrStateUnreadable, fmt::format("{}: empty state file", ErrStateUnreadable.text));
  return decodePadded(buf.data(), got);
}

Result<> syncDirectory(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  // A failed flush leaves the rename undurable: say so. File systems that
  // cannot flush a folder have nothing to flush.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) {
    int e = errno;
    ::close(fd);
    return base::pathError("sync", dir, e).Wrap("tasksync fsync dir");
  }
  if (::close(fd) != 0) return base::pathError("close", dir, errno);
  return {};
}

Result<> writeTempAndRename(const fs::path& dir, const fs::path& finalPath, std::string_view bytes, unsigned mode) {
  std::string tmpl = (dir / ".tasksync-state-XXXXXX.tmp").string();
  int fd = ::mkostemps(tmpl.data(), 4, O_CLOEXEC);
  if (fd < 0) return base::pathError("open", dir / ".tasksync-state-*.tmp", errno).Wrap("tasksync create temp");
  const fs::path tmp = tmpl;
  auto fail = [&](const char* op, const char* sysop, int code, bool close) -> Error {
    if (close) ::close(fd);
    ::unlink(tmp.c_str());
    return base::pathError(sysop, tmp, code).Wrap(op);
  };
  if (!base::writeAll(fd, bytes)) return fail("tasksync write temp", "write", errno, true);
  if (::fsync(fd) != 0) return fail("tasksync fsync temp", "sync", errno, true);
  if (::close(fd) != 0) return fail("tasksync close temp", "close", errno, false);
  if (::chmod(tmp.c_str(), mode) != 0) return fail("tasksync chmod temp", "chmod", errno, false);
  if (::rename(tmp.c_str(), finalPath.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return base::pathError("rename", tmp, e).Wrap("tasksync rename state");
  }
  return {};
}

Result<> SaveState(const fs::path& path, const State& state) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  if (auto r = base::mkdirAll(dir, 0700); !r) return r.error().Wrap("tasksync mkdir");
  unsigned mode = 0600;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 0777;
  std::string bytes = EncodeState(state);
  TRY(writeTempAndRename(dir, path, bytes, mode));
  return syncDirectory(dir);
}

// The lock of one state file within this process.
struct StateLock::Slot {
  std::timed_mutex mu;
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
  while (!lock.slot_->mu.try_lock_for(kPoll)) {
    if (auto e = ctx.Err()) {
      lock.slot_.reset();
      return e->Wrap("tasksync lock");
    }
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
    slot_->mu.unlock();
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
