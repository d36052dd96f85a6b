/*
 * Keeps a vault's sync bindings (drive pairs, watched folders and two import maps) in one JSON
 * file, and decides which folders on either side may be bound. Changes run through
 * mutateLocalSyncBindings, which reads, edits and writes the whole manifest under the caller's hub
 * lock; the two store functions build on it and drop duplicates. The validators only check and
 * normalise paths: they store nothing, and the store functions do not call them.
 */
#include "internal/app/folderbridges/bindings.h"

#include <optional>
#include <system_error>

#include "base/fs.h"
#include "base/text.h"
#include "base/userdirs.h"
#include "internal/app/synchub/atomic_json.h"
#include "internal/jsonio/jsonio.h"
#include "internal/synchub/connectors/wire.h"
#include "internal/vault/atomic.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_errors.h"

namespace zz::app {

namespace {

namespace wire = synchub::connectors;

// Folders of the system that never hold a user's files to sync.
constexpr const char* kSystemDirs[] = {"/proc", "/sys", "/dev", "/run", "/boot", "/etc", "/usr"};

// An empty list is written as null, not as [].
template <class T>
Json listOrNull(const std::vector<T>& v) {
  return v.empty() ? Json(nullptr) : Json(v);
}

// A map's entries as an object, in the map's order. Its keys are unique,
// so each is appended without the ordered object's linear look-up.
Json objectOf(const std::map<std::string, std::string>& entries) {
  Json obj = Json::object();
  auto& members = *obj.get_ptr<Json::object_t*>();
  members.reserve(entries.size());
  for (const auto& [k, v] : entries) members.Container::emplace_back(k, v);
  return obj;
}

// Cleaned, without a trailing separator (the root stays "/").
fs::path cleaned(const fs::path& p) {
  // Works on the text alone, without following links or needing the path to exist: "/a/b/../c/"
  // becomes "/a/c/", then "/a/c".
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

// Strictly below: equal paths give false. The character after the prefix has to be a separator, so
// "/a/bc" is not below "/a/b"; a root of "/" already ends in one. Both paths must be cleaned
// already and root must not be empty, since its last character is read.
bool below(const std::string& p, const std::string& root) {
  return p.size() > root.size() && p.compare(0, root.size(), root) == 0 &&
         (root.back() == '/' || p[root.size()] == '/');
}

// The path with its links resolved, or none.
std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  // canonical needs the path to exist, so a missing folder also gives none.
  fs::path r = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return r;
}

std::string trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// The direction and the last sync time are left out when empty; the other members are written even
// when blank.
void to_json(Json& j, const DrivePairRecord& r) {
  j = Json{{"id", r.ID}, {"provider", r.Provider}, {"exportMode", r.ExportMode}};
  if (!r.Direction.empty()) j["direction"] = r.Direction;
  j["vaultSubfolder"] = r.VaultSubfolder;
  j["secondaryRoot"] = r.SecondaryRoot;
  j["folderLabel"] = r.FolderLabel;
  if (!r.LastSyncAt.empty()) j["lastSyncAt"] = r.LastSyncAt;
}

void to_json(Json& j, const WatchedFolderRecord& r) {
  j = Json{{"id", r.ID}, {"externalRoot", r.ExternalRoot}, {"folderLabel", r.FolderLabel},
           {"destZedizedu", r.DestZedizedu}};
}

void to_json(Json& j, const LocalBindingsManifest& m) {
  j = Json{{"drivePairs", listOrNull(m.drivePairs)}, {"watchedFolders", listOrNull(m.watchedFolders)}};
  // Written as {} when empty, unlike importedPaths, which is then left out.
  j["importedHashes"] = objectOf(m.importedHashes);
  if (!m.importedPaths.empty()) j["importedPaths"] = objectOf(m.importedPaths);
}

// Takes no lock itself: mutateLocalSyncBindings calls it while holding the hub lock, and locking
// that mutex again here would deadlock.
Result<LocalBindingsManifest> loadLocalSyncBindings(const fs::path& vault) {
  LocalBindingsManifest m;
  if (vault.empty()) return m;
  auto text = base::readWholeFile(vault::metaPath(vault, kLocalBindingsFile));
  if (!text) {
    // Only a missing file counts as an empty manifest. Were other read errors treated alike, the
    // next change would write a nearly empty manifest over bindings that merely could not be read.
    if (base::isNotExist(text.error())) return m;
    return text.error();
  }
  auto ok = wire::DecodeJSON(*text, [&](const jsonio::Value& root) {
    jsonio::Reader r(root, "bindings");
    for (const auto& e : wire::ListMember(r, "drivePairs")) {
      jsonio::Reader p(e, "drive pair");
      DrivePairRecord d;
      p.Str("id", d.ID);
      p.Str("provider", d.Provider);
      p.Str("exportMode", d.ExportMode);
      p.Str("direction", d.Direction);
      p.Str("vaultSubfolder", d.VaultSubfolder);
      p.Str("secondaryRoot", d.SecondaryRoot);
      p.Str("folderLabel", d.FolderLabel);
      p.Str("lastSyncAt", d.LastSyncAt);
      m.drivePairs.push_back(std::move(d));
    }
    for (const auto& e : wire::ListMember(r, "watchedFolders")) {
      jsonio::Reader w(e, "watched folder");
      WatchedFolderRecord f;
      w.Str("id", f.ID);
      w.Str("externalRoot", f.ExternalRoot);
      w.Str("folderLabel", f.FolderLabel);
      w.Str("destZedizedu", f.DestZedizedu);
      m.watchedFolders.push_back(std::move(f));
    }
    // An absent member leaves its map empty, but one of the wrong type fails the whole load. Fail
    // must not return, as the lines after it dereference the value just found missing.
    const auto readMap = [&r](const char* member, std::map<std::string, std::string>& into) {
      auto found = r.Member(member);
      if (!found) return;
      auto obj = found->AsObject();
      if (!obj) jsonio::Fail(member, "want an object");
      for (auto [key, value] : *obj) {
        auto v = value.String();
        if (!v) jsonio::Fail(jsonio::MemberPath(member, key), "want a string");
        into[std::string(key)] = std::string(*v);
      }
    };
    readMap("importedHashes", m.importedHashes);
    readMap("importedPaths", m.importedPaths);
  });
  if (!ok) return ok.error().Wrap("invalid synchub local bindings");
  return m;
}

// The change runs with the hub lock held, so it must not take that lock or call back into this
// function. If it returns an error nothing is written and the file stays as it was; if it succeeds
// the file is rewritten, even when the manifest is unchanged.
Result<> mutateLocalSyncBindings(const fs::path& vault, std::mutex& hubLock, const BindingsChange& change) {
  if (vault.empty()) return Error(vault::ErrNoVaultOpen);
  std::lock_guard lock(hubLock);
  // Loaded after the lock is taken, so that a change made by another holder meanwhile is not
  // overwritten with older data.
  LocalBindingsManifest m = TRY(loadLocalSyncBindings(vault));
  TRY(change(m));
  const fs::path dir = TRY(vault::EnsureMetaDir(vault));
  return writeSyncHubAtomicJSON(dir / kLocalBindingsFile, Json(m));
}

Result<StoredDrivePair> storeDrivePair(const fs::path& vault, std::mutex& hubLock, const DrivePairRecord& rec) {
  StoredDrivePair out;
  TRY(mutateLocalSyncBindings(vault, hubLock, [&](LocalBindingsManifest& m) -> Result<> {
    for (const auto& p : m.drivePairs) {
      // An exact repeat is looked for before the overlap test, which would otherwise refuse it as
      // a taken folder. The stored record is returned with false, and the new one's mode,
      // direction and label are ignored.
      if (p.SecondaryRoot == rec.SecondaryRoot && p.VaultSubfolder == rec.VaultSubfolder) {
        out = {p, false};
        return {};
      }
    }
    TRY(vaultSubfolderTaken(m.drivePairs, rec.VaultSubfolder));
    m.drivePairs.push_back(rec);
    out = {rec, true};
    return {};
  }));
  return out;
}

Result<WatchedFolderRecord> storeWatchedFolder(const fs::path& vault, std::mutex& hubLock,
                                               const WatchedFolderRecord& rec) {
  WatchedFolderRecord out;
  TRY(mutateLocalSyncBindings(vault, hubLock, [&](LocalBindingsManifest& m) -> Result<> {
    const fs::path root = cleaned(rec.ExternalRoot);
    for (const auto& w : m.watchedFolders) {
      // Cleaning both sides makes "/a/b/" match "/a/b". The same outside folder may still be
      // watched again for a different destination.
      if (cleaned(w.ExternalRoot) == root && w.DestZedizedu == rec.DestZedizedu) {
        out = w;
        return {};
      }
    }
    m.watchedFolders.push_back(rec);
    out = rec;
    return {};
  }));
  return out;
}

// Accepts a folder that need not exist yet. With only "Work" present, "Work/New/Sub" has "Work"
// checked, stops at "New" and returns the full path; nothing is created.
Result<fs::path> resolveNewSubfolderInVault(const fs::path& vault, std::string_view text) {
  const fs::path given{std::string(text)};
  if (given.is_absolute()) return vault::requireInVault(vault, given);
  const fs::path rel = cleaned(given);
  const std::string s = rel.string();
  // Cleaning has folded inner ".." parts, so "a/../b" is now "b" and only a path that climbs out
  // still starts with "..". A name such as "..notes" passes.
  if (s == ".." || base::HasPrefix(s, "../")) return Error(vault::ErrPathOutsideVault);
  fs::path at = vault;
  for (const auto& part : rel) {
    if (part == ".") continue;
    at /= part;
    std::error_code ec;
    // Looks at the entry itself rather than a link's target, so the link test below can see it.
    const fs::file_status st = fs::symlink_status(at, ec);
    if (ec || !fs::exists(st)) {
      if (!ec || ec == std::errc::no_such_file_or_directory) break;  // the rest is new
      return base::pathError("lstat", at, ec.value());
    }
    // Refused wherever the link points, even back into the vault.
    if (fs::is_symlink(st)) return Error(vault::ErrPathOutsideVault);
  }
  return cleaned(vault / rel);
}

Result<VaultSubfolder> validateSyncHubVaultSubfolder(const fs::path& vault, std::string_view text) {
  if (vault.empty()) return Error(vault::ErrNoVaultOpen);
  std::string t(base::TrimSpace(text));
  // Blank text or "." means the Inbox, while "./" is not replaced and is refused below as the
  // vault root.
  if (t.empty() || t == ".") t = "Inbox";
  const fs::path root = cleaned(vault);
  const fs::path given{t};
  const fs::path lexical = cleaned(given.is_absolute() ? given : root / given);
  // Strictly inside: the vault root itself would pair the whole vault, its
  // keys and settings included.
  if (!below(lexical.string(), root.string())) return Error(vault::ErrPathOutsideVault);
  const fs::path abs = TRY(resolveNewSubfolderInVault(vault, t));
  const auto rel = vault::vaultRelPath(vault, abs);
  // Tested again on the resolved path, since an absolute input comes back from requireInVault and
  // not from the lexical form above.
  if (!rel.ok || rel.rel.empty() || rel.rel == ".") return Error(vault::ErrPathOutsideVault);
  if (vault::relInProtectedVaultDir(rel.rel)) return Error(vault::ErrProtectedVaultPath);
  return VaultSubfolder{abs, rel.rel.generic_string()};
}

// Returns the path with its links resolved, which is the form the checks were made on and so the
// one to store. Each refusal gives the same error, without saying which rule applied.
Result<fs::path> validateApprovedExternalFolder(const fs::path& vault, const fs::path& picked) {
  const Error refused(ErrExternalFolderRefused);
  if (!picked.is_absolute()) return refused;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(picked, ec);
  // The picked folder may not be a link itself; links among its parents are resolved next.
  if (ec || !fs::is_directory(st) || fs::is_symlink(st)) return refused;
  const auto real = resolved(picked);
  if (!real) return refused;
  const fs::path p = cleaned(*real);
  // Only the root is its own parent.
  if (p.parent_path() == p) return refused;
  if (auto home = base::HomeDir()) {
    if (auto h = resolved(*home)) {
      // Refuses just these two folders themselves; a folder inside the home, such as Documents,
      // passes this test.
      if (p == cleaned(*h) || p == cleaned(*h / "Library")) return refused;
    }
  }
  if (!vault.empty()) {
    // Overlap counts both ways: a folder inside the vault and one that contains it are both
    // refused.
    if (auto v = resolved(vault); v && pathsOverlap(p, *v)) return refused;
  }
  // This program's own folders: pairing them would copy its settings (and
  // the remotes' credentials) into the vault and on into its backups.
  for (const auto& own : {base::AppConfigDir(), base::AppCacheDir()}) {
    if (!own) continue;
    if (auto o = resolved(*own); o && pathsOverlap(p, *o)) return refused;
  }
  for (const char* sys : kSystemDirs) {
    if (p == fs::path(sys) || below(p.string(), sys)) return refused;
  }
  return p;
}

// Compares text only, so links must be resolved beforehand. "/a" and "/a/b" overlap in either
// order; "/a/b" and "/a/bc" do not.
bool pathsOverlap(const fs::path& a, const fs::path& b) {
  const std::string x = cleaned(a).string();
  const std::string y = cleaned(b).string();
  return x == y || below(x, y) || below(y, x);
}

// Ignores case, so "inbox" overlaps "Inbox/Work", as the two can be one folder on a
// case-insensitive disk. The added slash keeps "Work" apart from "Workshop".
bool vaultSubfoldersOverlap(std::string_view a, std::string_view b) {
  const std::string x = base::ToLower(trimSlashes(a));
  const std::string y = base::ToLower(trimSlashes(b));
  return x == y || base::HasPrefix(y, x + "/") || base::HasPrefix(x, y + "/");
}

// The outside folder plays no part: two remotes may not share a vault folder or nest within one.
// The error names the first pair that overlaps.
Result<> vaultSubfolderTaken(const std::vector<DrivePairRecord>& pairs, std::string_view rel) {
  for (const auto& p : pairs) {
    if (vaultSubfoldersOverlap(p.VaultSubfolder, rel)) {
      return Errorf("the Zedizedu folder {} already syncs with {}; pick another Zedizedu folder", p.VaultSubfolder,
                    p.FolderLabel);
    }
  }
  return {};
}

// Anything unknown or empty falls back to "docx"; " PDF " gives "pdf".
std::string normalizeExportMode(std::string_view mode) {
  const std::string m = base::ToLower(base::TrimSpace(mode));
  return m == "md" || m == "pdf" ? m : "docx";
}

}  // namespace zz::app
