/*
 * Keeps at most one capture running into a time-stamped M4A file inside one folder, and deletes or
 * ages out the files there. Start records the running file in recording_ and path_, Stop clears
 * them, and DeleteRecording and PruneOldRecordings compare against path_ so that the running file
 * is spared. Those two fields are guarded by mu_. The actual recording goes through the functions
 * in PlatformOps, while folder modes, empty files and path checks are handled here.
 */
#include "internal/meetingaudio/meetingaudio.h"

#include <sys/stat.h>

#include <ctime>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/timefmt.h"
#include "internal/applog/applog.h"

namespace zz::meetingaudio {

namespace fs = std::filesystem;

void to_json(Json& j, const Permissions& p) {
  j = Json{{"supported", p.supported}, {"mic", p.mic}, {"screen", p.screen}};
}

// Service calls start and stop without testing them for emptiness, so both are filled even though
// they can only refuse.
PlatformOps NativeCapture() {
  PlatformOps ops;
  ops.supported = [] { return false; };
  ops.start = [](const fs::path&) -> Result<> { return ErrCaptureUnsupported; };
  ops.stop = []() -> Result<> { return ErrCaptureUnsupported; };
  ops.permissions = [] { return meetingaudio::Permissions{}; };
  ops.requestPermissions = [] {};
  return ops;
}

std::shared_ptr<Decoder> NewDecoder() { return platform::NewAudioDecoder(); }

std::string absPath(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  // Normalising works on the text alone and follows no symlinks. It keeps a trailing slash, which
  // the loop then strips so that "/rec/" and "/rec" compare equal; the size test keeps the root
  // "/" intact.
  fs::path clean = (ec ? fs::path(path) : abs).lexically_normal();
  std::string s = clean.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

namespace {

// tm_year counts from 1900 and tm_mon from 0, so 124 and 2 become 2024 and 03, as in
// "20240305-140709-meeting.m4a". The time is local, and the zero padding keeps every field at a
// fixed width.
std::string stampName(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-meeting.m4a", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

Service::Service(fs::path dir, SystemClock now, PlatformOps ops)
    : dir_(std::move(dir)), now_(std::move(now)), ops_(std::move(ops)) {}

// Calling an empty std::function throws, so an unset member counts as unsupported. This must not
// take mu_: Start calls it with the lock held, and the mutex is not recursive.
bool Service::Supported() const { return ops_.supported && ops_.supported(); }

// The type needs its namespace in the body because the method's own name hides it there.
Permissions Service::Permissions() const { return ops_.permissions ? ops_.permissions() : meetingaudio::Permissions{}; }

void Service::RequestPermissions() {
  if (ops_.requestPermissions) ops_.requestPermissions();
}

bool Service::Recording() const {
  std::lock_guard lock(mu_);
  return recording_;
}

Result<std::string> Service::Start() {
  std::lock_guard lock(mu_);
  // Tested before the folder is made, so an unsupported platform leaves nothing on disk.
  if (!Supported()) return ErrCaptureUnsupported;
  if (recording_) return Error("a capture is already running");
  TRY_WRAP("failed to create recordings directory", base::mkdirAll(dir_, 0700));
  // A mode given at creation is narrowed by the umask and does nothing for a folder that already
  // exists; chmod sets 0700 in both cases.
  if (::chmod(dir_.c_str(), 0700) != 0) {
    return base::pathError("chmod", dir_, errno).Wrap("failed to secure recordings directory");
  }
  std::string path = absPath((dir_ / stampName(now_())).string());
  // A failed start returns here with recording_ still false, so Start can be tried again. The
  // native side may create the file with a wider mode, hence the chmod after it; Stop repeats it.
  TRY(ops_.start(path));
  ::chmod(path.c_str(), 0600);
  recording_ = true;
  path_ = path;
  return path;
}

Result<std::string> Service::Stop() {
  std::lock_guard lock(mu_);
  if (!recording_) return Error("no capture is running");
  auto stopped = ops_.stop();
  std::string path = path_;
  // The state is cleared before the native result is looked at, so a failed stop also ends the
  // capture and does not block the next Start.
  recording_ = false;
  path_.clear();
  ::chmod(path.c_str(), 0600);
  if (!stopped) return stopped.error();
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && st.st_size > 0) return path;
  // ENOENT means the file went away after the stat, which is the wanted outcome, so it falls
  // through to the plain "no audio" error.
  if (exists && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return base::pathError("remove", path, errno)
        .Wrap("capture produced no audio, and its partial file could not be removed");
  }
  return Error("capture produced no audio (file missing or empty)");
}

Result<fs::path> Service::recordingPath(const std::string& path) const {
  if (path.empty()) return Error("no recording path given");
  std::error_code ec;
  fs::path dir = fs::absolute(dir_, ec).lexically_normal();
  if (ec) return base::pathError("abs", dir_, ec.value()).Wrap("failed to resolve recordings directory");
  fs::path abs = fs::absolute(path, ec).lexically_normal();
  if (ec) return base::pathError("abs", path, ec.value()).Wrap("failed to resolve recording path");
  // parent_path() of "/rec/a" is "/rec", so a folder given as "/rec/" would not match without
  // this. Likewise the parent of "/rec/a/" would come out as "/rec/a".
  auto trim = [](fs::path p) {
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s);
  };
  dir = trim(dir);
  abs = trim(abs);
  // Compared after normalising: "/rec/sub/../a" becomes "/rec/a" and passes, while "/rec/sub/a"
  // has the parent "/rec/sub" and is refused.
  if (abs.parent_path() != dir) return Errorf("path is not a recording in {}", dir_.string());
  struct stat st {};
  // lstat looks at the entry itself, so a symlink in the folder is refused as not regular instead
  // of being judged by its target.
  if (::lstat(abs.c_str(), &st) != 0) return base::pathError("lstat", abs, errno).Wrap("failed to read recording");
  if (!S_ISREG(st.st_mode)) return Error("path is not a recording file");
  return abs;
}

Result<> Service::DeleteRecording(const std::string& path) {
  // Held from the check to the unlink, so no capture can start or stop in between.
  std::lock_guard lock(mu_);
  auto abs = TRY(recordingPath(path));
  if (recording_ && abs.string() == absPath(path_)) return Error("cannot delete the recording of a running capture");
  if (::unlink(abs.c_str()) != 0) return base::pathError("remove", abs, errno).Wrap("failed to delete recording");
  return {};
}

PruneResult Service::PruneOldRecordings(std::chrono::nanoseconds maxAge) {
  PruneResult out;
  // A zero or negative age would put the cutoff at or after the present and make even fresh files
  // old enough.
  if (maxAge <= std::chrono::nanoseconds::zero()) {
    out.err = Errorf("max age must be positive, got {}", base::FormatDuration(maxAge));
    return out;
  }
  std::lock_guard lock(mu_);
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  if (ec) {
    // No folder means nothing has been recorded yet, which is an empty success.
    if (ec == std::errc::no_such_file_or_directory) return out;
    out.err = base::pathError("open", dir_, ec.value()).Wrap("failed to list recordings");
    return out;
  }
  // Listed in full before anything is unlinked, so the iteration does not run over a changing
  // folder, and a listing that fails midway removes nothing.
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  // A failed increment also moves the iterator to the end, so the loop can finish normally with ec
  // set.
  if (ec) {
    out.err = base::pathError("readdir", dir_, ec.value()).Wrap("failed to list recordings");
    return out;
  }
  // Directory order is unspecified; sorting gives the removed names and the failure lines a stable
  // order.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  // With the 720 hours of kRecordingMaxAge, 5 March 2024 14:07:09 gives 4 February 14:07:09 in
  // UTC. A file modified exactly then is kept.
  const auto cutoff = now_() - maxAge;
  // Empty while idle, which turns off the comparison in the loop.
  const std::string running = recording_ ? absPath(path_) : std::string();
  std::vector<std::string> failures;
  for (const auto& e : entries) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) {
      failures.push_back(base::pathError("lstat", e.path(), errno).Message());
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (!running.empty() && absPath(e.path().string()) == running) continue;
    auto mtime = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (mtime >= cutoff) continue;
    std::string p = (dir_ / e.path().filename()).string();
    if (::unlink(e.path().c_str()) != 0) {
      failures.push_back(base::pathError("remove", p, errno).Message());
      continue;
    }
    out.removed.push_back(p);
  }
  if (!failures.empty()) {
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "\n") + f;
    out.err = Error(joined);
  }
  return out;
}

// Both lines can appear for one pass, since files may be removed while others fail; with nothing
// removed and no error it stays silent.
void pruneAndLog(Service& service, applog::Logger& log) {
  auto r = service.PruneOldRecordings(kRecordingMaxAge);
  if (r.err) log.Error("failed to prune old meeting recordings", "err", *r.err);
  if (!r.removed.empty()) {
    log.Info("pruned old meeting recordings", "count", r.removed.size(), "olderThan",
             base::FormatDuration(kRecordingMaxAge));
  }
}

}  // namespace zz::meetingaudio
