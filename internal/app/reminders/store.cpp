/*
 * Keeps a vault's reminders in a vector and mirrors them to one JSON file. The constructor reads
 * the file once; after that, list and contains answer from memory. add and remove change the
 * vector under the mutex, write the whole list through saveLocked, and undo the change when that
 * fails, so memory does not run ahead of the disk. A damaged file only sets a flag at load and is
 * renamed by the next save.
 */
#include "internal/app/reminders/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <date/date.h>

#include "base/fs.h"
#include "internal/applog/applog.h"

namespace zz::app {

void to_json(Json& j, const Reminder& r) {
  j = Json{{"id", r.id}, {"text", r.text}, {"fireAt", r.fireAt}, {"createdAt", r.createdAt}};
}

// Throws on a missing key or a value that is not a string. The constructor catches this and treats
// the whole file as damaged, so one bad entry sets all of them aside.
void from_json(const Json& j, Reminder& r) {
  r.id = j.at("id").get<std::string>();
  r.text = j.at("text").get<std::string>();
  r.fireAt = j.at("fireAt").get<std::string>();
  r.createdAt = j.at("createdAt").get<std::string>();
}

namespace {

enum class ReadState { kMissing, kRead, kUnreadable };

ReadState readWhole(const fs::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadState::kMissing : ReadState::kUnreadable;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return ReadState::kUnreadable;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadState::kRead;
}

// "20261112T150405Z": the moment a damaged file was set aside.
std::string corruptSuffix() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return date::format("%Y%m%dT%H%M%SZ", now);
}

}  // namespace

ReminderStore::ReminderStore(fs::path path) : path_(std::move(path)) {
  std::string text;
  switch (readWhole(path_, text)) {
    case ReadState::kMissing: return;
    case ReadState::kUnreadable: corrupt_ = true; return;
    case ReadState::kRead: break;
  }
  try {
    const Json j = Json::parse(text);
    items_ = j.at("reminders").get<std::vector<Reminder>>();
  } catch (const std::exception&) {
    items_.clear();
    corrupt_ = true;
  }
}

std::vector<Reminder> ReminderStore::list() const {
  std::lock_guard lk(mu_);
  return items_;
}

bool ReminderStore::contains(const std::string& id) const {
  std::lock_guard lk(mu_);
  for (const Reminder& r : items_) {
    if (r.id == id) return true;
  }
  return false;
}

Result<> ReminderStore::add(const Reminder& r) {
  std::lock_guard lk(mu_);
  items_.push_back(r);
  if (auto saved = saveLocked(); !saved) {
    items_.pop_back();
    return saved.error();
  }
  return {};
}

Result<bool> ReminderStore::remove(const std::string& id) {
  std::lock_guard lk(mu_);
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->id != id) continue;
    // Kept as an index because erase invalidates the iterator; a failed save needs it to restore
    // the old order.
    const auto at = it - items_.begin();
    Reminder gone = std::move(*it);
    items_.erase(it);
    if (auto saved = saveLocked(); !saved) {
      items_.insert(items_.begin() + at, std::move(gone));
      return saved.error();
    }
    return true;
  }
  return false;
}

Result<> ReminderStore::saveLocked() {
  std::error_code ec;
  const fs::path dir = path_.parent_path();
  if (!fs::is_directory(dir, ec)) {
    // Creates one level only: if the vault folder itself is gone, the save fails instead of
    // recreating it.
    if (!fs::create_directory(dir, ec) && ec) return Error(ec.message()).Wrap("create " + dir.string());
    fs::permissions(dir, fs::perms(0755), ec);
  }
  if (corrupt_) {
    fs::path aside = path_;
    aside += ".corrupt-" + corruptSuffix();
    fs::rename(path_, aside, ec);
    // If the damaged file has vanished meanwhile, there is nothing to keep and the save goes on.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return Error(ec.message()).Wrap("set aside the unreadable " + path_.filename().string());
    }
    if (!ec) {
      applog::Warn("reminders file could not be read; kept aside and started empty", "path", aside.string());
    }
    // Cleared before the write, so that a later save does not move a good file aside.
    corrupt_ = false;
  }
  const Json state{{"reminders", items_}};
  return base::atomicWriteFile(path_, DumpJson(state), 0644);
}

}  // namespace zz::app
