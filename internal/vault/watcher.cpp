#include "internal/vault/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/pool.h"
#include "internal/applog/applog.h"
#include "internal/vault/history.h"

namespace zz::vault {

namespace {

constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;

// How long the loop waits for the IN_MOVED_TO half of a move before it takes
// a folder as moved out of the vault. The kernel queues both halves together,
// so this only matters when a read ends between them.
constexpr int kMovePairWaitMs = 20;

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool atOrBelow(const std::string& path, const std::string& dir) {
  return path.size() >= dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

// Shared by the VaultWatch handle and its loop, so a replaced watcher's loop
// keeps its own descriptors until it has ended.
struct WatchState {
  fs::path vault;
  int inotifyFd = -1;
  int stopFd = -1;
  std::function<void(const FileChangeEvent&)> deliver;

  // Loop-only: watch descriptor → folder path.
  std::unordered_map<int, std::string> paths;

  // Guards done; a leaf lock.
  std::mutex doneMu;
  std::condition_variable doneCv;
  bool done = false;
  // Cleared for good when a folder could not be watched or the loop ended.
  std::atomic<bool> complete{true};

  ~WatchState() {
    if (inotifyFd >= 0) ::close(inotifyFd);
    if (stopFd >= 0) ::close(stopFd);
  }

  void addOne(const std::string& dir) {
    int wd = ::inotify_add_watch(inotifyFd, dir.c_str(), kWatchMask);
    if (wd >= 0) {
      paths[wd] = dir;
    } else if (errno != ENOENT && errno != ENOTDIR && errno != EACCES) {
      // Out of watches or memory: changes in that folder go unseen.
      complete = false;
    }
  }

  // Watches the folder and every folder below it, links not followed.
  // With skipHistory, the history folder and what lies below it are left out.
  // The listing's entry types tell the folders apart, so no file below is
  // looked at on its own: a vault of 100,000 notes in 2,000 folders costs
  // 2,000 listings.
  void addTree(const std::string& top, bool skipHistory) {
    if (skipHistory && isHistoryDir(vault, top)) return;
    addOne(top);
    std::vector<std::string> todo{top};
    while (!todo.empty()) {
      const std::string dir = std::move(todo.back());
      todo.pop_back();
      // The top as named; a folder below only if it is no link by now.
      int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (dir == top ? 0 : O_NOFOLLOW));
      if (fd < 0) continue;
      DIR* d = ::fdopendir(fd);
      if (!d) {
        ::close(fd);
        continue;
      }
      const std::string prefix = dir.ends_with('/') ? dir : dir + '/';
      while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == ".." || (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)) continue;
        std::string path = prefix + std::string(name);
        struct stat st {};
        if (e->d_type == DT_UNKNOWN && (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) continue;
        if (skipHistory && isHistoryDir(vault, path)) continue;
        addOne(path);
        todo.push_back(std::move(path));
      }
      ::closedir(d);
    }
  }

  void dropTree(const std::string& top) {
    for (auto it = paths.begin(); it != paths.end();) {
      if (atOrBelow(it->second, top)) {
        ::inotify_rm_watch(inotifyFd, it->first);
        it = paths.erase(it);
      } else {
        ++it;
      }
    }
  }

  void renameTree(const std::string& from, const std::string& to) {
    for (auto& [wd, p] : paths) {
      if (atOrBelow(p, from)) p = to + p.substr(from.size());
    }
  }

  void emit(std::string path, std::string op) { deliver(FileChangeEvent{std::move(path), std::move(op), nowMillis()}); }
};

struct PendingMove {
  std::uint32_t cookie = 0;
  std::string path;
  bool isDir = false;
};

class InotifyWatch : public VaultWatch {
 public:
  explicit InotifyWatch(std::shared_ptr<WatchState> st) : st_(std::move(st)) {}
  ~InotifyWatch() override { Stop(); }
  void Stop() override {
    std::uint64_t one = 1;
    // The descriptor lives as long as st_, so this never hits a reused one.
    [[maybe_unused]] auto n = ::write(st_->stopFd, &one, sizeof one);
  }
  void Wait() override {
    std::unique_lock lk(st_->doneMu);
    st_->doneCv.wait(lk, [&] { return st_->done; });
  }
  bool Complete() const override { return st_->complete; }

 private:
  std::shared_ptr<WatchState> st_;
};

// Handles one inotify event. A folder move's watch-map change waits for its
// pair: `pending` holds an IN_MOVED_FROM until the next event shows whether
// its IN_MOVED_TO followed.
void handleEvent(WatchState& st, const inotify_event& ev, std::optional<PendingMove>& pending) {
  if (ev.mask & IN_Q_OVERFLOW) {
    pending.reset();
    applog::Warn("file watcher queue overflowed; re-indexing the whole vault", "path", st.vault.string());
    st.addTree(st.vault.string(), false);
    st.emit(st.vault.string(), "create");
    return;
  }
  bool pairedTo = (ev.mask & IN_MOVED_TO) && pending && pending->cookie == ev.cookie;
  if (pending && !pairedTo) {
    if (pending->isDir) st.dropTree(pending->path);
    pending.reset();
  }
  if (ev.mask & IN_IGNORED) {
    st.paths.erase(ev.wd);
    return;
  }
  auto dirIt = st.paths.find(ev.wd);
  if (dirIt == st.paths.end() || ev.len == 0) return;  // events of the folder itself
  std::string path = dirIt->second + "/" + ev.name;
  bool isDir = ev.mask & IN_ISDIR;

  if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
    if (pairedTo && pending->isDir) {
      st.renameTree(pending->path, path);
    } else if (isDir) {
      st.addTree(path, true);
    } else {
      struct stat sb;
      // A link to a folder: watch the folder it names, not below it.
      if (::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode) && !isHistoryDir(st.vault, path)) {
        st.addOne(path);
      }
    }
    pending.reset();
  } else if (ev.mask & IN_MOVED_FROM) {
    pending = PendingMove{ev.cookie, path, isDir};
  } else if ((ev.mask & IN_DELETE) && isDir) {
    st.dropTree(path);
  }
  st.emit(path, watchOpFor(ev.mask));
}

void runLoop(const std::shared_ptr<WatchState>& st) {
  alignas(inotify_event) char buf[64 * 1024];
  std::optional<PendingMove> pending;
  for (;;) {
    pollfd fds[2] = {{st->inotifyFd, POLLIN, 0}, {st->stopFd, POLLIN, 0}};
    int n = ::poll(fds, 2, pending ? kMovePairWaitMs : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      applog::Error("file watcher stopped", "err", std::string(std::strerror(errno)));
      break;
    }
    if (fds[1].revents) break;
    if (n == 0) {  // the other half of a move never came: moved out
      if (pending && pending->isDir) st->dropTree(pending->path);
      pending.reset();
      continue;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
    ssize_t len = ::read(st->inotifyFd, buf, sizeof buf);
    if (len < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      applog::Error("file watcher stopped", "err", std::string(std::strerror(errno)));
      break;
    }
    for (ssize_t off = 0; off < len;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      handleEvent(*st, *ev, pending);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  st->complete = false;
  {
    std::lock_guard lk(st->doneMu);
    st->done = true;
  }
  st->doneCv.notify_all();
}

}  // namespace

std::string watchOpFor(std::uint32_t mask) {
  if (mask & (IN_CREATE | IN_MOVED_TO)) return "create";
  if (mask & IN_MODIFY) return "modify";
  if (mask & IN_DELETE) return "delete";
  if (mask & IN_MOVED_FROM) return "rename";
  return "";
}

std::unique_ptr<VaultWatch> startInotifyWatch(const fs::path& vault,
                                              std::function<void(const FileChangeEvent&)> deliver) {
  if (vault.empty()) return nullptr;
  auto st = std::make_shared<WatchState>();
  st->vault = vault;
  st->deliver = std::move(deliver);
  st->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (st->inotifyFd < 0) return nullptr;
  st->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (st->stopFd < 0) return nullptr;
  st->addTree(vault.string(), false);
  base::spawn([st] { runLoop(st); });
  return std::make_unique<InotifyWatch>(st);
}

WatchStarter inotifyWatchStarter() { return &startInotifyWatch; }

}  // namespace zz::vault
