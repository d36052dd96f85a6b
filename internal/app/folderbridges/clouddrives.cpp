/*
 * Finds the folders that cloud-drive clients keep under the home folder and ties a folder inside
 * one of them to a vault subfolder. A provider id becomes an ordered list of candidates, and the
 * first that validateApprovedExternalFolder accepts is the base; detection and pairing share this
 * step, so they agree on which folder a drive is. Pairing expects a folder name that
 * cleanCloudFolder has already cleaned. It looks for links, makes missing folders, checks the
 * result again and only then stores the pair under the hub lock. Nothing is cached, so every call
 * looks at the disk anew.
 */
#include "internal/app/folderbridges/clouddrives.h"

#include <glob.h>

#include <algorithm>
#include <system_error>

#include "base/fs.h"
#include "base/text.h"
#include "base/userdirs.h"
#include "internal/randhex/randhex.h"

namespace zz::app {

namespace {

// The id has to be in lower case, as resolveDetectedCloudBaseDir lower-cases what it looks up.
struct Provider {
  const char* id;
  const char* label;
};
// The order here is the order of the detected list. A provider added here also needs its branch in
// cloudDriveCandidates, or it is listed as not available for ever.
constexpr Provider kProviders[] = {{"icloud", "iCloud Drive"},
                                   {"onedrive", "OneDrive"},
                                   {"dropbox", "Dropbox"},
                                   {"proton", "Proton Drive"},
                                   {"googledrive", "Google Drive"}};

// Counted in bytes after the outer trim but before empty parts are dropped, so a letter outside
// ASCII counts more than once and doubled slashes count too.
constexpr std::size_t kMaxCloudFolderBytes = 240;
constexpr std::size_t kMaxCloudFolderDepth = 6;

// The path with glob(3)'s special characters escaped, so that only the
// pattern's own last part matches by wildcard.
std::string globEscaped(const fs::path& p) {
  std::string out;
  for (char c : p.string()) {
    // A home folder "/home/a[1]" becomes "/home/a\[1\]"; without the backslashes glob would read
    // the brackets as a set and look in "/home/a1".
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Empty parts are kept: "a//b" gives "a", "" and "b", and empty text gives one empty part. The
// views point into s, so its text must outlive them.
std::vector<std::string_view> splitSlash(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t slash = s.find('/', at);
    out.push_back(s.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) return out;
    at = slash + 1;
  }
}

void append(std::vector<fs::path>& to, std::vector<fs::path> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

void to_json(Json& j, const DetectedCloudDrive& d) {
  j = Json{{"provider", d.provider}, {"label", d.label}, {"available", d.available}};
}

// The matches are not checked to be folders; a file or a link may be among them and is left for
// the folder check of the caller to refuse.
std::vector<fs::path> globDirs(const std::string& pattern) {
  // Zeroed, so that globfree may run even when glob fails or matches nothing.
  glob_t g{};
  std::vector<fs::path> out;
  if (::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g) == 0) {
    for (std::size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  }
  ::globfree(&g);
  // Sorting here instead of in glob keeps the order free of the locale. The native strings are
  // compared because paths would otherwise be compared component by component.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return out;
}

std::vector<fs::path> cloudDriveCandidates(const fs::path& home, std::string_view provider) {
  const fs::path storage = home / "Library" / "CloudStorage";
  // Only the folder part is escaped; the "*" added to it below must stay a wildcard.
  const std::string pattern = globEscaped(storage) + "/";
  std::vector<fs::path> c;
  if (provider == "icloud") {
    c = {home / "Library" / "Mobile Documents" / "com~apple~CloudDocs", home / "iCloudDrive"};
  } else if (provider == "onedrive") {
    c = {home / "OneDrive"};
    append(c, globDirs(pattern + "OneDrive*"));
  } else if (provider == "dropbox") {
    c = {home / "Dropbox"};
    append(c, globDirs(pattern + "Dropbox*"));
  } else if (provider == "proton") {
    c = {home / "Proton Drive"};
    append(c, globDirs(pattern + "ProtonDrive*"));
  } else if (provider == "googledrive") {
    c = globDirs(pattern + "GoogleDrive-*/My Drive");
    // The inner "My Drive" must come before its parent, or the parent would be accepted first and
    // hide it.
    c.push_back(home / "Google Drive" / "My Drive");
    c.push_back(home / "Google Drive");
  }
  return c;
}

Result<fs::path> resolveDetectedCloudBaseDir(const fs::path& vault, std::string_view provider) {
  auto home = base::HomeDir();
  // Without a home folder the candidates would be relative paths, so the search ends here.
  if (!home || base::TrimSpace(home->string()).empty()) return Error(ErrExternalFolderRefused);
  const std::string id = base::ToLower(base::TrimSpace(provider));
  for (const auto& candidate : cloudDriveCandidates(*home, id)) {
    // A refused candidate is no error, only a reason to try the next. What is returned is the
    // resolved path, not the candidate, and pairing relies on that when it compares prefixes.
    if (auto ok = validateApprovedExternalFolder(vault, candidate)) return *ok;
  }
  return Error(ErrExternalFolderRefused);
}

std::vector<DetectedCloudDrive> discoverLocalCloudDrives(const fs::path& vault) {
  std::vector<DetectedCloudDrive> out;
  for (const auto& p : kProviders) {
    out.push_back({p.id, p.label, resolveDetectedCloudBaseDir(vault, p.id).has_value()});
  }
  return out;
}

Result<std::string> cleanCloudFolder(std::string_view name) {
  std::string s(base::TrimSpace(name));
  if (s.empty()) return std::string(kDefaultCloudFolder);
  if (s.size() > kMaxCloudFolderBytes) return Error("the drive folder name is too long");
  // Done before the full-path test and the split, so that "\\server" is refused like "//server"
  // and "Work\Docs" has two components.
  std::replace(s.begin(), s.end(), '\\', '/');
  if (s.front() == '/' || s.front() == '~') return Error("choose a folder inside your drive, not a full path");
  std::vector<std::string> parts;
  for (std::string_view part : splitSlash(s)) {
    part = base::TrimSpace(part);
    if (part.empty()) continue;
    if (part == "." || part == "..") return Errorf("the drive folder cannot contain {}", Quote(part));
    // Taken as unsigned, since the bytes of UTF-8 letters could be negative as plain char and
    // would then pass for control characters.
    for (unsigned char c : part) {
      if (c < 32 || c == 127 || c == ':') return Error("the drive folder name has a character that is not allowed");
    }
    parts.emplace_back(part);
  }
  if (parts.empty()) return std::string(kDefaultCloudFolder);
  if (parts.size() > kMaxCloudFolderDepth) return Error("the drive folder is nested too deeply");
  std::string joined = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) joined += "/" + parts[i];
  return joined;
}

Result<> rejectSymlinkedComponents(const fs::path& base, std::string_view cleaned) {
  fs::path at = base;
  for (std::string_view part : splitSlash(cleaned)) {
    at /= std::string(part);
    // Looks at the entry itself instead of following it. The base is not looked at, as the first
    // part is appended before the first check.
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(at, ec);
    // Has to come before the test of ec, which may also be set for a missing entry. Below a
    // missing folder nothing can exist, so the rest needs no check.
    if (st.type() == fs::file_type::not_found) return {};
    if (ec || fs::is_symlink(st)) return Error(ErrExternalFolderRefused);
  }
  return {};
}

Result<std::string> newDrivePairID() { return "pair_" + TRY(randhex::Generate(6)); }

Result<StoredDrivePair> pairDetectedCloudFolder(const fs::path& vault, std::mutex& hubLock, std::string_view provider,
                                                std::string_view vaultRel, std::string_view exportMode,
                                                std::string_view cloudFolder, std::string_view direction) {
  const fs::path baseDir = TRY(resolveDetectedCloudBaseDir(vault, provider));
  TRY(rejectSymlinkedComponents(baseDir, cloudFolder));
  // The missing folders are made 0700; folders that exist keep their mode.
  fs::path at = baseDir;
  for (std::string_view part : splitSlash(cloudFolder)) {
    at /= std::string(part);
    std::error_code ec;
    // create_directory gives false without an error for a folder that is already there, which
    // leaves its mode alone. A new folder gets its mode set explicitly, so the umask has no say,
    // and a failure of either call ends the pairing.
    if (fs::create_directory(at, ec)) fs::permissions(at, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return base::pathError("mkdir", at, ec.value());
  }
  // The earlier link check looked at the path before the folders were made; this one resolves what
  // is there now.
  const fs::path real = TRY(validateApprovedExternalFolder(vault, at));
  // With the slash, a base "/h/Dropbox" does not match "/h/Dropbox2/x", and the base itself does
  // not pass either.
  const std::string prefix = baseDir.string() + "/";
  if (!base::HasPrefix(real.string(), prefix)) return Error(ErrExternalFolderRefused);

  DrivePairRecord rec;
  rec.ID = TRY(newDrivePairID());
  // Stored just as passed; the lower-casing done during the lookup does not reach the record.
  rec.Provider = std::string(provider);
  rec.ExportMode = normalizeExportMode(exportMode);
  rec.Direction = std::string(direction);
  rec.VaultSubfolder = std::string(vaultRel);
  rec.SecondaryRoot = real.string();
  rec.FolderLabel = std::string(cloudFolder);
  // A first look outside the lock, so that a pair that exists is answered
  // without writing; storeDrivePair checks again under the lock.
  const LocalBindingsManifest m = TRY(loadLocalSyncBindings(vault));
  // Must come before the overlap check, since an existing pair's subfolder overlaps itself and
  // asking for it again would fail.
  for (const auto& p : m.drivePairs) {
    if (p.SecondaryRoot == rec.SecondaryRoot && p.VaultSubfolder == rec.VaultSubfolder) return StoredDrivePair{p, false};
  }
  TRY(vaultSubfolderTaken(m.drivePairs, rec.VaultSubfolder));
  // If another call stored the same two folders in the meantime, that pair is returned and the ID
  // made above is dropped.
  return storeDrivePair(vault, hubLock, rec);
}

}  // namespace zz::app
