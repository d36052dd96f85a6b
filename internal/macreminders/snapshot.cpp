/*
 * Turns the remembered sync pairs into compact JSON and back, and reads and replaces the file that
 * holds them. Save passes through saveWith, which encodes the entries, to saveBytes, which writes
 * the new file, renames it into place and then flushes the folder. Load goes the other way through
 * decodeSnapshot, where a failure in a nested reader ends the whole decoding. The writers and
 * readers share key names, so a key changed in one must change in the other.
 */
#include "internal/macreminders/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "base/zoned_time.h"
#include "internal/jsonio/jsonio.h"

namespace zz::macreminders {

namespace {

using base::kZeroTimeText;

std::string timeText(const ZonedTime& t) { return base::FormatZonedOrZero(t); }

Result<ZonedTime> parseTime(std::string_view s) { return base::ParseZonedOrZero(s); }

// The error with every path of the file and its folders named by its last
// element only.
Error withBaseName(const Error& e, const fs::path& path) {
  // For /a/b/s.json the loop replaces "/a/b/s.json", then "/a/b", then "/a". The longest goes
  // first: with "/a" cut beforehand, the full path would no longer be found in the text.
  std::string text = e.Message();
  bool changed = false;
  for (fs::path p = path; p.has_relative_path() && p.has_filename(); p = p.parent_path()) {
    const std::string full = p.string(), base = p.filename().string();
    // A bare relative name has nothing left to cut.
    if (full == base) break;
    // The search resumes behind the inserted name, so replaced text is not scanned again.
    for (std::size_t at = text.find(full); at != std::string::npos; at = text.find(full, at + base.size())) {
      text.replace(at, full.size(), base);
      changed = true;
    }
  }
  return changed ? e.WrapAs(std::move(text)) : e;
}

void writeState(jsonio::Writer& w, const ItemState& s) {
  w.BeginObject();
  w.Member("name", s.Name);
  w.Member("notes", s.Notes);
  w.Key("completed");
  w.Bool(s.Completed);
  if (s.Due) w.Member("due", timeText(*s.Due));
  w.Member("modified", timeText(s.Modified));
  w.EndObject();
}

ZonedTime readTime(jsonio::Value e, const char* key) {
  auto text = e.String();
  // The value is dereferenced right after the check, which holds because Fail does not return.
  if (!text) jsonio::Fail(key, "expected a string");
  auto t = parseTime(*text);
  if (!t) jsonio::Fail(key, t.error().Message());
  return *t;
}

ItemState readState(jsonio::Value e, const char* what) {
  ItemState s;
  jsonio::Reader r(e, what);
  r.Str("name", s.Name);
  r.Str("notes", s.Notes);
  r.Bool("completed", s.Completed);
  // A bad time is reported under its bare key, "modified: ...", while a wrong type found by the
  // reader carries the object's name too, as in "apple.completed: ...".
  if (auto due = r.Member("due")) s.Due = readTime(*due, "due");
  if (auto modified = r.Member("modified")) s.Modified = readTime(*modified, "modified");
  return s;
}

SyncItem readItem(jsonio::Value e) {
  SyncItem item;
  // A null entry becomes an empty item and keeps its place in the list; isTracked tells it from a
  // real pair.
  if (e.IsNull()) return item;
  jsonio::Reader r(e, "item");
  r.Str("appleId", item.AppleID);
  r.Str("googleTaskId", item.GoogleTaskID);
  if (auto apple = r.Member("apple")) item.Apple = readState(*apple, "apple");
  if (auto google = r.Member("google")) item.Google = readState(*google, "google");
  // std::int64_t may be another type than long long, so the number is read into a local first. A
  // missing key leaves 0, the mark of a pair not registered.
  long long version = 0;
  r.Int64("mappingVersion", version);
  item.MappingVersion = version;
  return item;
}

}  // namespace

bool isTracked(const SyncItem& item) { return !item.AppleID.empty() || !item.GoogleTaskID.empty(); }

ItemState StateFromReminder(const Reminder& r) { return {r.Name, r.Notes, r.Completed, r.DueDate, r.ModifiedDate}; }

// The status is compared exactly, so "Completed" with a capital counts as open.
ItemState StateFromTask(const googletasks::Task& t) {
  return {t.Title, t.Notes, t.Status == "completed", taskTime(t.Due), taskTime(t.Updated).value_or(ZonedTime{})};
}

std::optional<ZonedTime> taskTime(std::string_view text) {
  // The written form of the zero time means no date here, not a day in year 1.
  if (text.empty() || text == kZeroTimeText) return std::nullopt;
  auto t = parseTime(text);
  if (!t) return std::nullopt;
  return *t;
}

namespace {

// Both encodeSnapshot and appendSnapshotEntry go through here, which keeps their bytes the same.
void writeItem(jsonio::Writer& w, const SyncItem& item) {
  w.BeginObject();
  w.Member("appleId", item.AppleID);
  w.Member("googleTaskId", item.GoogleTaskID);
  w.Key("apple");
  writeState(w, item.Apple);
  w.Key("google");
  writeState(w, item.Google);
  w.Key("mappingVersion");
  w.Int(item.MappingVersion);
  w.EndObject();
}

}  // namespace

std::string encodeSnapshot(const std::vector<SyncItem>& items) {
  // About what an entry takes, so that the buffer is mostly sized once.
  jsonio::Writer w(jsonio::Writer::Style::kCompact, 64 + 320 * items.size());
  w.BeginObject();
  w.Key("items");
  w.BeginArray();
  for (const SyncItem& item : items) writeItem(w, item);
  w.EndArray();
  w.EndObject();
  return w.Take();
}

void appendSnapshotEntry(std::string& out, const SyncItem& item) {
  jsonio::Writer w(jsonio::Writer::Style::kCompact, 384);
  writeItem(w, item);
  // An empty text marks the first entry, so the caller must start from an empty string and append
  // nothing else to it.
  if (!out.empty()) out += ',';
  out += w.Take();
}

std::string snapshotOfEntries(std::string_view entries) {
  std::string out;
  // The wrapping takes 12 bytes: 10 for the opening up to the bracket and 2 for the end.
  out.reserve(entries.size() + 12);
  out += R"({"items":[)";
  out += entries;
  out += "]}";
  return out;
}

Result<std::vector<SyncItem>> decodeSnapshot(std::string_view bytes) {
  const auto unreadable = [](std::string_view why) { return Error(std::string(why)).Wrap(ErrSnapshotUnreadable); };
  jsonio::Parser parser;
  auto root = parser.Parse(bytes);
  if (!root) return unreadable(root.error().Message());
  std::vector<SyncItem> items;
  // Counts the entries read so far. When the second one fails it stands at 1, and the error says
  // items[1].
  std::size_t index = 0;
  std::optional<Error> refused;
  auto read = jsonio::Decode([&] {
    jsonio::Reader snapshot(*root, "snapshot");
    auto list = snapshot.Member("items");
    // A missing or null list is an empty snapshot, not an error.
    if (!list) return;
    auto entries = list->AsArray();
    if (!entries) {
      // Kept outside the callback, which returns nothing, and reported without an entry number,
      // since no entry was reached.
      refused = unreadable("items: expected a list");
      return;
    }
    items.reserve(entries->size());
    for (jsonio::Value e : *entries) {
      items.push_back(readItem(e));
      ++index;
    }
  });
  if (!read) return unreadable(fmt::format("items[{}]: {}", index, read.error().Message()));
  if (refused) return *refused;
  return items;
}

Result<std::vector<SyncItem>> Load(const fs::path& path) {
  auto bytes = base::readWholeFile(path);
  if (!bytes) {
    // A missing file alone means a first sync. Other read failures must surface, or existing pairs
    // would look as if they had never been synced.
    if (base::isNotExist(bytes.error())) return std::vector<SyncItem>{};
    return withBaseName(bytes.error(), path).Wrap(ErrSnapshotUnreadable);
  }
  return decodeSnapshot(*bytes);
}

Result<> syncDir(const fs::path& dir) {
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return base::pathError("open", dir, errno);
  // File systems that cannot flush a folder have nothing to flush.
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) return base::pathError("sync", dir, errno);
  // Closed by hand so that a failure is seen; release() gives up ownership first, so the
  // destructor does not close the descriptor again.
  if (::close(fd.release()) != 0) return base::pathError("close", dir, errno);
  return {};
}

Result<> saveBytes(const fs::path& path, std::string_view bytes,
                   const std::function<Result<>(const fs::path& dir)>& flushDir) {
  // A bare file name has no parent, and its folder is the current one.
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (auto made = base::mkdirAll(dir, 0755); !made) return withBaseName(made.error(), path);
  unsigned mode = 0600;
  // The mask keeps the permission bits and drops the file type: 0100644 becomes 0644. If stat
  // fails, 0600 stands.
  if (struct stat st{}; ::stat(path.c_str(), &st) == 0) mode = st.st_mode & 0777;
  auto writer = base::AtomicFileWriter::Create(path);
  if (!writer) return withBaseName(writer.error(), path);
  if (auto wrote = writer->Write(bytes); !wrote) return withBaseName(wrote.error(), path);
  if (auto ready = writer->Prepare(mode); !ready) return withBaseName(ready.error(), path);
  // The folder is flushed here rather than by the writer, so that its
  // failure can be told from a failed write.
  if (auto renamed = writer->Rename(false); !renamed) return withBaseName(renamed.error(), path);
  // Must follow the rename, since the rename is the folder change to be flushed. The paths are cut
  // before wrapping, and the wrapped error tells the caller that the new bytes are already in
  // place.
  if (auto flushed = flushDir(dir); !flushed) return withBaseName(flushed.error(), path).Wrap(ErrSnapshotDirNotSynced);
  return {};
}

Result<> saveWith(const fs::path& path, const std::vector<SyncItem>& items,
                  const std::function<Result<>(const fs::path& dir)>& flushDir) {
  return saveBytes(path, encodeSnapshot(items), flushDir);
}

Result<> Save(const fs::path& path, const std::vector<SyncItem>& items) { return saveWith(path, items, syncDir); }

}  // namespace zz::macreminders
