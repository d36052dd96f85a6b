/*
 * Turns the Keep notes in a Takeout zip archive into notes with a title, Markdown text, tags and
 * checked attachment paths. Each entry has its path checked and is read under a size limit; JSON
 * entries are then decoded strictly and converted. The limits on entry count, entry size and total
 * size hold for the whole archive, including entries that are not notes. The first failure ends
 * the import and no notes are returned. Otherwise the result is sorted by path.
 */
#include "internal/synchub/keeptakeout/keeptakeout.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fs.h"
#include "base/text.h"

namespace zz::synchub::keeptakeout {

namespace {

// ASCII only and independent of the locale; used to spot a drive prefix such as "C:".
bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

Error unsafe(std::string_view name) { return Error::Because(ErrUnsafePath, Quote(name)); }

// Empty parts are kept, which ValidateArchivePath needs to refuse "a//b": it gives "a", "" and
// "b". An empty string gives one empty part. The parts point into s, so s must outlive them.
std::vector<std::string_view> splitSlash(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = s.find('/', at);
    parts.push_back(s.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) return parts;
    at = slash + 1;
  }
}

// Line breaks become blanks, NUL characters go, surrounding white space is
// trimmed.
std::string singleLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\0') continue;
    // CR and LF are replaced one by one, so a CR LF pair leaves two blanks.
    out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  }
  return std::string(base::TrimSpace(out));
}

// NUL characters go; CR LF and then lone CRs become LF.
std::string normalizeNewlines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\0') continue;
    if (c == '\r') {
      out.push_back('\n');
      // Skips the LF of a CR LF pair, which would otherwise become a second line break.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// Only ASCII counts: the bytes of an accented letter separate words like any other sign. A slash
// is kept as part of the tag.
bool tagChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '/'; }

// Lower-cases a label and puts one dash for each run of other characters: "To Do / Home!" becomes
// "to-do-/-home". The result is empty when nothing but dashes and slashes is left, and the caller
// must skip it.
std::string cleanTag(std::string_view label) {
  const std::string lower = base::ToLower(base::TrimSpace(label));
  std::string out;
  bool inRun = false;
  for (char c : lower) {
    if (tagChar(c)) {
      // The dash is written only once the next kept character arrives, so a run of any length
      // gives one dash and a leading run gives none.
      if (inRun && !out.empty()) out.push_back('-');
      inRun = false;
      out.push_back(c);
    } else {
      inRun = true;
    }
  }
  // A run after the last kept character is dropped with the trim below.
  const std::size_t first = out.find_first_not_of("-/");
  if (first == std::string::npos) return "";
  const std::size_t last = out.find_last_not_of("-/");
  return out.substr(first, last - first + 1);
}

// Other characters are dropped without a substitute, so "Dark Blue" becomes "darkblue". If nothing
// remains, the color is "default".
std::string cleanColor(std::string_view color) {
  const std::string lower = base::ToLower(base::TrimSpace(color));
  std::string out;
  for (char c : lower) {
    if (c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) out.push_back(c);
  }
  return out.empty() ? "default" : out;
}

// The extension from the last ".", none when a "/" comes after it.
std::string_view extensionOf(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return {};
  return path.substr(dot);
}

// Cuts only the last extension: "Takeout/Keep/a.b.json" gives "a.b".
std::string titleFromPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) last = last.substr(0, dot);
  return std::string(last);
}

// The members of a Keep note this reader uses. A missing member or null
// reads as empty; a member of another type fails the note, as a typed
// decode would.
struct KeepNote {
  std::string title, textContent, color;
  struct Item {
    std::string text;
    bool isChecked = false;
  };
  std::vector<Item> listContent;
  std::vector<std::string> labels;
  std::vector<std::string> attachments;
  bool isPinned = false, isArchived = false, isTrashed = false;
  std::int64_t createdTimestampUsec = 0, userEditedTimestampUsec = 0;
};

// Typed access to the members of one JSON object. It keeps a reference, so the object must outlive
// it. An absent or null member reads as the type's empty value, and one of another type is an
// error that names the key.
class Fields {
 public:
  explicit Fields(const Json& obj) : obj_(obj) {}
  const Json* member(const char* key) const {
    auto it = obj_.find(key);
    return it == obj_.end() || it->is_null() ? nullptr : &*it;
  }
  Result<std::string> text(const char* key) const { return textOf(member(key), key); }
  Result<bool> flag(const char* key) const {
    const Json* m = member(key);
    if (!m) return false;
    if (!m->is_boolean()) return Errorf("{} is not a boolean", key);
    return m->get<bool>();
  }
  Result<std::int64_t> integer(const char* key) const {
    const Json* m = member(key);
    if (!m) return std::int64_t{0};
    // An unsigned value above INT64_MAX, such as 9223372036854775808, would turn negative in the
    // conversion, so it is refused. A number written with a fraction, even 1.0, is refused as
    // well.
    if (m->is_number_integer() && (m->is_number_unsigned() ? m->get<std::uint64_t>() <= INT64_MAX : true)) {
      return m->get<std::int64_t>();
    }
    return Errorf("{} is not a 64-bit integer", key);
  }
  // The objects of a list member, each handed to fn with its place.
  template <class F>
  Result<> objects(const char* key, F fn) const {
    const Json* m = member(key);
    if (!m) return {};
    if (!m->is_array()) return Errorf("{} is not a list", key);
    for (std::size_t i = 0; i < m->size(); ++i) {
      const Json& e = (*m)[i];
      if (e.is_null()) {
        // A null element is not skipped: it reads as an object without members, so a null list
        // item becomes an unchecked item with no text.
        TRY(fn(Fields(emptyObject())));
        continue;
      }
      if (!e.is_object()) return Errorf("{}[{}] is not an object", key, i);
      // Puts the place in front of the error, so that the message tells which element failed, for
      // example listContent[2].
      if (auto r = fn(Fields(e)); !r) return r.error().Wrap(fmt::format("{}[{}]", key, i));
    }
    return {};
  }

 private:
  static const Json& emptyObject() {
    static const Json empty = Json::object();
    return empty;
  }
  static Result<std::string> textOf(const Json* m, const char* key) {
    if (!m) return std::string();
    if (!m->is_string()) return Errorf("{} is not a string", key);
    return m->get<std::string>();
  }
  const Json& obj_;
};

Result<KeepNote> decodeKeepNote(std::string_view bytes) {
  // Depth is measured on the raw bytes before the parser runs, so text that nests too deeply never
  // gets to ParseJson.
  if (base::JsonNestingDepth(bytes, kMaxKeepJSONDepth) > kMaxKeepJSONDepth) {
    return Errorf("JSON nests deeper than {} levels", kMaxKeepJSONDepth);
  }
  const Json doc = TRY(ParseJson(bytes));
  if (!doc.is_object()) return Error(std::string("a Keep note is a JSON object"));
  // Refers to doc, which therefore has to stay alive until the last member is read.
  Fields f(doc);
  KeepNote n;
  n.title = TRY(f.text("title"));
  n.textContent = TRY(f.text("textContent"));
  n.color = TRY(f.text("color"));
  n.isPinned = TRY(f.flag("isPinned"));
  n.isArchived = TRY(f.flag("isArchived"));
  n.isTrashed = TRY(f.flag("isTrashed"));
  n.createdTimestampUsec = TRY(f.integer("createdTimestampUsec"));
  n.userEditedTimestampUsec = TRY(f.integer("userEditedTimestampUsec"));
  TRY(f.objects("listContent", [&](const Fields& item) -> Result<> {
    KeepNote::Item it;
    it.text = TRY(item.text("text"));
    it.isChecked = TRY(item.flag("isChecked"));
    n.listContent.push_back(std::move(it));
    return {};
  }));
  TRY(f.objects("labels", [&](const Fields& label) -> Result<> {
    n.labels.push_back(TRY(label.text("name")));
    return {};
  }));
  TRY(f.objects("attachments", [&](const Fields& a) -> Result<> {
    // Only the path is kept. The MIME type is read just for its check: one that is not a string
    // fails the note.
    n.attachments.push_back(TRY(a.text("filePath")));
    (void)TRY(a.text("mimeType"));
    return {};
  }));
  return n;
}

// The text comes first and the checklist second, with a blank line between them. A note with
// neither gives an empty string.
std::string renderMarkdown(const KeepNote& n) {
  std::vector<std::string> blocks;
  std::string text = normalizeNewlines(base::TrimSpace(n.textContent));
  if (!text.empty()) {
    // Three dashes at the start could be taken for a Markdown rule or the opening of front matter,
    // so a backslash goes before them.
    if (base::HasPrefix(text, "---")) text.insert(0, "\\");
    blocks.push_back(std::move(text));
  }
  std::string list;
  for (const auto& item : n.listContent) {
    // A line break inside an item would break up the list, so each item is brought onto one line.
    // Items left blank are dropped.
    const std::string t = singleLine(item.text);
    if (t.empty()) continue;
    if (!list.empty()) list.push_back('\n');
    list += item.isChecked ? "- [x] " : "- [ ] ";
    list += t;
  }
  if (!list.empty()) blocks.push_back(std::move(list));
  std::string out;
  for (const auto& b : blocks) {
    if (!out.empty()) out += "\n\n";
    out += b;
  }
  return out;
}

// A note, or none for a trashed one left out.
Result<std::optional<ImportedNote>> parseNote(const std::string& cleaned, std::string_view bytes,
                                              const Options& o) {
  auto decoded = decodeKeepNote(bytes);
  if (!decoded) return decoded.error().Wrap(fmt::format("parse Keep JSON {}", cleaned));
  const KeepNote& k = *decoded;
  // Tested after decoding, so a malformed note fails the import even if it is in the trash. The
  // attachment paths of a trashed note left out are not checked.
  if (k.isTrashed && !o.IncludeTrashed) return std::optional<ImportedNote>();
  ImportedNote n;
  for (const auto& raw : k.attachments) {
    const std::string_view p = base::TrimSpace(raw);
    if (p.empty()) continue;
    // Attachment paths come from the note's JSON and not from the archive's entry names, so they
    // need the same check. One bad path fails the whole import; a blank one is skipped.
    auto clean = ValidateArchivePath(p);
    if (!clean) return clean.error().Wrap(fmt::format("attachment {}", Quote(raw)));
    n.Attachments.push_back(std::move(*clean));
  }
  n.SourceEntry = cleaned;
  n.Title = singleLine(k.title);
  if (n.Title.empty()) n.Title = titleFromPath(cleaned);
  n.Markdown = renderMarkdown(k);
  for (const auto& label : k.labels) {
    std::string tag = cleanTag(label);
    // Different labels can clean to the same tag, as "Work" and "work!" do. The first one keeps
    // its place and later ones are dropped.
    if (tag.empty() || std::find(n.Tags.begin(), n.Tags.end(), tag) != n.Tags.end()) continue;
    n.Tags.push_back(std::move(tag));
  }
  n.Pinned = k.isPinned;
  n.Archived = k.isArchived;
  n.Color = cleanColor(k.color);
  n.CreatedUsec = k.createdTimestampUsec;
  n.EditedUsec = k.userEditedTimestampUsec;
  return std::optional<ImportedNote>(std::move(n));
}

}  // namespace

// Zero or a negative value selects the default, so a limit cannot be switched off this way.
// ImportArchive relies on the limits being positive when it converts them to unsigned.
Options withDefaults(Options o) {
  if (o.MaxEntries <= 0) o.MaxEntries = kDefaultMaxEntries;
  if (o.MaxEntryBytes <= 0) o.MaxEntryBytes = kDefaultMaxEntryBytes;
  if (o.MaxTotalBytes <= 0) o.MaxTotalBytes = kDefaultMaxTotalBytes;
  return o;
}

void to_json(Json& j, const ImportedNote& n) {
  j = Json{{"sourceEntry", n.SourceEntry}, {"title", n.Title},       {"markdown", n.Markdown},
           {"tags", n.Tags},               {"pinned", n.Pinned},     {"archived", n.Archived},
           {"color", n.Color},             {"attachments", n.Attachments}, {"createdUsec", n.CreatedUsec},
           {"editedUsec", n.EditedUsec}};
}

// Returns the path without its trailing slash, or an error for a name that is absolute, has a
// drive prefix or could lead out of the folder it is joined to.
Result<std::string> ValidateArchivePath(std::string_view name) {
  // A backslash separates folders on some platforms, and a NUL would cut the name short wherever
  // it is used as a C string.
  if (name.empty() || name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return unsafe(name);
  }
  if (name.front() == '/' || (name.size() >= 2 && asciiLetter(name[0]) && name[1] == ':')) return unsafe(name);
  std::string_view rest = name;
  // Takes off one slash only, as directory entries have: "Keep/" passes as "Keep", but "Keep//"
  // still ends in an empty part and is refused.
  if (rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return unsafe(name);
  // With no empty, "." or ".." component the path is already clean.
  for (std::string_view part : splitSlash(rest)) {
    if (part.empty() || part == "." || part == "..") return unsafe(name);
  }
  return std::string(rest);
}

// Accepts "Keep/a.json" and "Takeout/Keep/a.json", but not "a/b/Keep/c.json" or "Keep" by itself.
// Upper and lower case matter.
bool InKeepFolder(std::string_view cleaned) {
  const auto parts = splitSlash(cleaned);
  return (parts.size() >= 2 && parts[0] == "Keep") || (parts.size() >= 3 && parts[1] == "Keep");
}

Result<std::vector<ImportedNote>> ImportArchive(const platform::zip::Reader& archive, const Options& options,
                                                ImportStats* stats) {
  const Options o = withDefaults(options);
  ImportStats local;
  ImportStats& st = stats ? *stats : local;
  // Clears what an earlier import left. bytesRead is more than a report: it is the running total
  // that the size limit is tested against.
  st = {};
  const std::size_t count = archive.Count();
  if (count > static_cast<std::size_t>(o.MaxEntries)) {
    return Errorf(ErrTooManyEntries, "{} > {}", count, o.MaxEntries);
  }
  const auto maxEntry = static_cast<std::uint64_t>(o.MaxEntryBytes);
  const auto maxTotal = static_cast<std::uint64_t>(o.MaxTotalBytes);
  std::vector<ImportedNote> notes;
  for (std::size_t i = 0; i < count; ++i) {
    const platform::zip::Entry e = TRY(archive.Stat(i));
    if (e.isSymlink) return Error::Because(ErrSymlinkEntry, e.rawName);
    const std::string cleaned = TRY(ValidateArchivePath(e.rawName));
    // Directories are skipped only after the symlink and path checks, so a bad directory name
    // fails the import too.
    if (e.isDir) continue;
    // The declared size is tested before a byte is decompressed; the
    // bounded read below catches a header that lies.
    if (e.declaredSize > maxEntry) return Error::Because(ErrEntryTooLarge, cleaned);
    // Keeps the subtraction below from wrapping around. A total exactly at the limit goes on with
    // room 0, where only empty entries still fit.
    if (st.bytesRead > maxTotal) return Error(ErrTotalTooLarge);
    const std::uint64_t room = maxTotal - st.bytesRead;
    // The tighter limit wins. With a total of 100, 70 bytes read and 50 allowed per entry, room is
    // 30 and so is the limit.
    const std::uint64_t limit = std::min(room, maxEntry);
    platform::zip::ReadOutcome got = archive.Read(i, limit, e.declaredSize);
    st.peakBuffer = std::max(st.peakBuffer, got.peakBuffer);
    if (got.kind != platform::zip::ReadOutcome::Ok) {
      return Error(got.message).Wrap(fmt::format("read {}", cleaned));
    }
    if (got.bytes.size() > limit) {
      st.bytesRead += got.bytes.size();
      // Names the limit that was hit. With room for a full entry, the entry itself is too large;
      // in the example above, 30 is less than 50, so the total is what ran out.
      if (room >= maxEntry) return Error::Because(ErrEntryTooLarge, e.rawName);
      return Error(ErrTotalTooLarge);
    }
    st.bytesRead += got.bytes.size();
    // Filtered only after reading, so that images and other files count towards the total too.
    if (!base::EqualFold(extensionOf(cleaned), ".json")) continue;
    if (o.KeepFolderOnly && !InKeepFolder(cleaned)) continue;
    auto note = TRY(parseNote(cleaned, got.bytes, o));
    if (note) notes.push_back(std::move(*note));
  }
  // Makes the order independent of the archive's own. Equal paths have no fixed order between
  // them, since std::sort is not stable.
  std::sort(notes.begin(), notes.end(),
            [](const ImportedNote& a, const ImportedNote& b) { return a.SourceEntry < b.SourceEntry; });
  return notes;
}

Result<std::vector<ImportedNote>> ImportZip(const std::filesystem::path& path) {
  return ImportZipWithOptions(path, Options{});
}

Result<std::vector<ImportedNote>> ImportZipWithOptions(const std::filesystem::path& path, const Options& options,
                                                       ImportStats* stats) {
  // Declared before the archive, which reads through this descriptor, so that it is closed only
  // after the archive is gone.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::pathError("open", path, errno);
  const platform::zip::Reader archive = TRY(platform::zip::Reader::OpenFile(fd.get()));
  return ImportArchive(archive, options, stats);
}

}  // namespace zz::synchub::keeptakeout
