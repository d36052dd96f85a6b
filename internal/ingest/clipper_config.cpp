/*
 * Reads the vault's default clip folder and makes what it depends on exist. The vault path is
 * resolved first, because the later steps build on the real root. The settings file is then read,
 * written if missing or empty, and the folder it names is created last, once its links are
 * resolved.
 */
#include "internal/ingest/clipper_config.h"

#include "base/json.h"
#include "base/text.h"
#include "internal/ingest/contained.h"
#include "internal/jsonio/jsonio.h"
#include "internal/vault/atomic.h"

namespace zz::ingest {

Result<std::string> EnsureClipperConfig(std::string_view vaultPath) {
  const fs::path root = TRY(resolveExistingDir(vaultPath));
  const ContainedVault vault = TRY(ContainedVault::Open(root));
  auto meta = vault.metaDir();
  if (!meta) return meta.error().Wrap("create .zedizedu dir");
  auto data = meta->readFile(std::string(kClipperConfigFile));
  std::string folder;
  if (data) {
    // A file that does not decode keeps the default, as one that is missing.
    auto j = base::ParseJson(*data);
    if (j && j->is_object()) {
      auto it = j->find("defaultFolder");
      if (it != j->end() && it->is_string()) folder = std::string(base::TrimSpace(it->get<std::string>()));
    }
  }
  // Only the text is judged here: "../x" falls back to the default, while a link is left to the
  // resolver below.
  if (folder.empty() || isProtectedOrEscapingRel(folder)) folder = std::string(kDefaultClipFolder);
  // Text that does not parse is not empty, so that file stays untouched.
  if (!data || data->empty()) {
    jsonio::Writer w(jsonio::Writer::Style::kFile, 128);
    w.BeginObject();
    w.Member("defaultFolder", folder);
    w.EndObject();
    TRY(vault.writeFile(vault::metaPath(root, std::string(kClipperConfigFile)), w.Take() + "\n", 0600));
  }
  auto made = [&]() -> Result<> {
    const fs::path dir = TRY(resolveContainedDirForWrite(root, root / folder));
    TRY(vault.folder(dir, /*create=*/true));
    return {};
  }();
  if (!made) return made.error().Wrap("create default clippings dir");
  return fs::path(folder).generic_string();
}

}  // namespace zz::ingest
