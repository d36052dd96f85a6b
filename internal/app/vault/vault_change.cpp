#include "internal/app/vault/vault_change.h"

#include <sys/stat.h>

#include "base/fs.h"
#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/vault/atomic.h"
#include "internal/vault/note_walker.h"

namespace zz::app {

namespace {

bool endsWithMd(const std::string& path) {
  if (path.size() < 3) return false;
  std::string tail = path.substr(path.size() - 3);
  for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".md";
}

// The path is the folder `name` at the vault's top level or lies below it.
bool inTopFolder(const std::string& slashPath, const std::string& prefix, std::string_view name) {
  const std::string folder = prefix + std::string(name);
  return slashPath.compare(0, folder.size(), folder) == 0 &&
         (slashPath.size() == folder.size() || slashPath[folder.size()] == '/');
}

void handleNoteWritten(const ChangeTargets& t, const fs::path& path) {
  if (!t.index) return;
  t.index->NoteWritten(path);
  if (t.noteWritten) t.noteWritten(path);
}

void handleNoteGone(const ChangeTargets& t, const fs::path& path, const std::string& op) {
  struct stat sb;
  // The notifier reports a rename under the old name; a path that exists
  // again was replaced in place.
  if (op == "rename" && ::stat(path.c_str(), &sb) == 0) return;
  if (t.index) t.index->PathGone(path);
  if (t.embeddings) {
    if (auto r = t.embeddings->RemoveSubtree(path); !r) {
      applog::Error("failed to remove embedding(s) for deleted note", "path", path.string(), "err",
                    r.error().Message());
    }
  }
}

void handleChange(const ChangeTargets& t, const fs::path& path, const std::string& op) {
  const std::string& s = path.native();
  if (op == "create" || op == "modify") {
    if (endsWithMd(s)) {
      handleNoteWritten(t, path);
    } else if (struct stat sb; op == "create" && ::lstat(s.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
      // A folder made or moved in: the notes already inside it have no
      // change of their own.
      if (t.index) t.index->FolderAdded(path);
    }
  } else {
    handleNoteGone(t, path, op);
  }
}

}  // namespace

fs::path canonicalEventPath(const std::string& reported) {
  fs::path clean = fs::path(reported).lexically_normal();
  auto resolved = base::resolveExistingAncestor(clean);
  return resolved ? *resolved : clean;
}

std::function<void(const vault::FileChangeEvent&)> vaultChangeHandler(ChangeTargets targets, const fs::path& vault) {
  std::string root = vault.string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string prefix = root + "/";
  return [t = std::move(targets), root, prefix](const vault::FileChangeEvent& ev) {
    fs::path path = canonicalEventPath(ev.Path);
    const std::string& s = path.native();
    if (s == root) {
      if (ev.Op != "create") return;
      if (t.index) t.index->ChangesLost();
      if (t.changed) t.changed(path);
      return;
    }
    if (s.compare(0, prefix.size(), prefix) != 0 ||
        s.find("/" + std::string(vault::kMetaDirName) + "/") != std::string::npos ||
        inTopFolder(s, prefix, vault::kMetaDirName) || inTopFolder(s, prefix, vault::kKeysDirName)) {
      return;
    }
    if (base::isAtomicTempName(path.filename().string())) return;
    if (ev.Op != "create" && ev.Op != "modify" && ev.Op != "delete" && ev.Op != "rename") return;
    // The trash is shown in the tree but, as every program folder, holds no
    // note of the vault's walk: nothing there is indexed.
    const std::string_view rel = std::string_view(s).substr(prefix.size());
    if (!vault::inProgramFolder(rel) && !vault::isProgramFolder(path.filename().native())) {
      handleChange(t, path, ev.Op);
    }
    if (t.changed) t.changed(path);
  };
}

}  // namespace zz::app
