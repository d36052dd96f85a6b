/*
 * Copies the plain Markdown notes of a vault into Google Docs and remembers each one in a JSON
 * file keyed by local path. A run loads that map, walks the file tree, skips recorded and
 * encrypted notes, creates a Doc for each of the others and saves the map again before going on.
 * The listing reads the same map back. A stopped run can therefore be repeated, and an atomic flag
 * keeps two runs of one DocMigrationApi from overlapping.
 */
#include "internal/app/googleapp/migration.h"

#include <chrono>

#include "base/fs.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "internal/bridge/bridge.h"
#include "internal/vault/atomic.h"

namespace zz::app {

void to_json(Json& j, const MigratedNote& n) {
  j = Json{{"localPath", n.LocalPath},
           {"title", n.Title},
           {"driveFileId", n.DriveFileID},
           {"webViewLink", n.WebViewLink},
           {"migratedAt", n.MigratedAt}};
}

void from_json(const Json& j, MigratedNote& n) {
  // A field that is absent or not a string becomes empty, so an incomplete entry doesn't make the
  // whole map unreadable.
  auto text = [&j](const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  n.LocalPath = text("localPath");
  n.Title = text("title");
  n.DriveFileID = text("driveFileId");
  n.WebViewLink = text("webViewLink");
  n.MigratedAt = text("migratedAt");
}

void to_json(Json& j, const MigrationResult& r) {
  j = Json{{"migrated", r.Migrated ? Json(*r.Migrated) : Json(nullptr)},
           {"skippedEncrypted", r.SkippedEncrypted},
           {"failedToRead", r.FailedToRead}};
}

Result<fs::path> migrationMapPath(const fs::path& vault) {
  if (vault.empty()) return vault::ErrNoVaultOpen;
  const fs::path meta = TRY(vault::EnsureMetaDir(vault));
  return meta / "doc_migrations.json";
}

Result<MigrationMap> loadMigrationMap(const fs::path& vault) {
  const fs::path path = TRY(migrationMapPath(vault));
  std::error_code ec;
  // Only a clean "does not exist" counts as no progress. If the check itself fails, the read below
  // is tried and reports the error, since an empty map would upload every note again.
  if (!fs::exists(path, ec) && !ec) return MigrationMap{};
  const std::string raw = TRY(base::readWholeFile(path));
  Json j;
  try {
    j = Json::parse(raw);
  } catch (const std::exception& e) {
    return Errorf("failed to decode {}: {}", path.string(), e.what());
  }
  if (!j.is_object()) return Errorf("failed to decode {}: not a JSON object", path.string());
  MigrationMap m;
  for (auto it = j.begin(); it != j.end(); ++it) m[it.key()] = it->get<MigratedNote>();
  return m;
}

Result<> saveMigrationMap(const fs::path& vault, const MigrationMap& m) {
  const fs::path path = TRY(migrationMapPath(vault));
  // Starting from an object makes an empty map "{}" and not "null", which loading would reject.
  Json j = Json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return base::atomicWriteFile(path, j.dump(2), 0644);
}

namespace {

void collect(const vault::FileTree& node, std::vector<std::string>& out) {
  // The comparison is case-sensitive: "a.md" is taken, "a.MD" is not.
  if (!node.Entry.IsDir && node.Entry.Path.ends_with(".md")) out.push_back(node.Entry.Path);
  for (const auto& c : node.Children) collect(c, out);
}

// The file name without its extension (from the last "."); whole without one.
std::string docTitleOf(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  const auto dot = name.rfind('.');
  // "Plan.final.md" gives "Plan.final", and ".md" gives an empty title.
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

std::vector<std::string> collectMarkdownPaths(const vault::FileTree& tree) {
  std::vector<std::string> out;
  collect(tree, out);
  return out;
}

Result<MigrationResult> DocMigrationApi::MigrateNotesToGoogleDocs(const Context& ctx) {
  // Holds the value expected in the flag. The exchange succeeds only if the flag was false, so
  // checking and claiming are one step.
  bool idle = false;
  if (!migratingToGoogleDocs_.compare_exchange_strong(idle, true)) return ErrMigrationInProgress;
  // Clears the flag on every way out, including the early returns hidden in TRY. It is set up
  // after the claim, so a refused call can't release the run of another.
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag.store(false); }
  } clear{migratingToGoogleDocs_};

  TRY(google_.requireGoogleWrite());
  auto docs = TRY(google_.googleDocs());
  const fs::path vault = files_.VaultPath();
  if (vault.empty()) return vault::ErrNoVaultOpen;
  MigrationMap progress = TRY(loadMigrationMap(vault));
  const vault::FileTree tree = TRY(files_.GetFileTree(vault));

  MigrationResult result;
  int migrated = 0;
  for (const std::string& path : collectMarkdownPaths(tree)) {
    // Keyed by path, so a note that was renamed counts as new.
    if (progress.count(path)) continue;
    // Read once, as stored: whether the note is encrypted is decided on the
    // very bytes that would be uploaded, never on a decrypted read.
    auto raw = files_.ReadRawFile(path);
    // An unreadable note is reported and passed over; unlike a failed create, it doesn't end the
    // run.
    if (!raw) {
      result.FailedToRead.push_back(path);
      continue;
    }
    if (raw->starts_with(vault::kArmorHeader)) {
      ++result.SkippedEncrypted;
      continue;
    }
    auto doc = docs->CreateDoc(ctx, docTitleOf(path), *raw, "");
    if (!doc) {
      return doc.error().Wrap(fmt::format("migrated {} note(s) before failing on {}", migrated, base::Quote(path)));
    }
    MigratedNote note{path, doc->Title, doc->ID, doc->WebViewLink,
                      base::FormatRFC3339(std::chrono::system_clock::now(), true)};
    progress[path] = note;
    // The list comes into being with the first migrated note, which keeps it null for a run that
    // creates nothing.
    if (!result.Migrated) result.Migrated.emplace();
    result.Migrated->push_back(std::move(note));
    ++migrated;
    // Saved for each note and not once at the end: a later failure then loses no record, and the
    // next run makes no second Doc for it.
    if (auto saved = saveMigrationMap(vault, progress); !saved) {
      return saved.error().Wrap(fmt::format("migrated {} note(s) but failed to persist progress", migrated));
    }
  }
  return result;
}

Result<std::vector<MigratedNote>> DocMigrationApi::GetMigratedNotes() {
  const fs::path vault = files_.VaultPath();
  if (vault.empty()) return std::vector<MigratedNote>{};
  const MigrationMap m = TRY(loadMigrationMap(vault));
  std::vector<MigratedNote> out;
  // The map is ordered by key, so the list comes out sorted by local path.
  for (const auto& [k, v] : m) out.push_back(v);
  return out;
}

void DocMigrationApi::bind(bridge::Registry& app) {
  app.with(*this)
      .bind("MigrateNotesToGoogleDocs", &DocMigrationApi::MigrateNotesToGoogleDocs)
      .bind("GetMigratedNotes", &DocMigrationApi::GetMigratedNotes);
}

}  // namespace zz::app
