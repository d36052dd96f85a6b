#pragma once
// The vault side of a drive pair: a folder store over one vault subfolder.
// It lists, hashes and reads files as stored (an encrypted note is its
// armored text, so nothing is ever decrypted on its way out of the vault).
// Notes (".md") are written through the file service, which takes the
// note's path lock, keeps a history version of what it replaces and keeps
// an encrypted note encrypted; other files are replaced atomically under the
// same per-path lock. The program's protected folders are never touched.

#include <filesystem>
#include <string>

#include "internal/interchange/vaultfs.h"
#include "internal/synchub/twodrive/local_store.h"
#include "internal/vault/file_service.h"

namespace zz::app {

namespace fs = std::filesystem;

class VaultFolderStore final : public synchub::twodrive::FolderStore {
 public:
  using ItemMeta = synchub::twodrive::ItemMeta;

  // root: the existing vault subfolder; rel: its vault-relative path.
  static Result<VaultFolderStore> New(vault::FileService& files, const fs::path& root, std::string rel);

  Result<std::string> ExportDocx(const Context& ctx, const std::string& rel) override;
  Result<std::vector<ItemMeta>> List(const Context& ctx) override;
  Result<std::string> Read(const Context& ctx, const std::string& rel) override;
  Result<ItemMeta> Stat(const Context& ctx, const std::string& rel) override;
  Result<ItemMeta> Write(const Context& ctx, const std::string& rel, std::string_view bytes) override;
  // A note is compared as stored with what was listed and then written by
  // the file service's conditional write; while the vault is locked an
  // encrypted note cannot be compared, and the unit is held
  // (twodrive::ErrNotNow).
  Result<ItemMeta> WriteIfUnchanged(const Context& ctx, const std::string& rel, std::string_view bytes,
                                    const ItemMeta& listed) override;

 private:
  VaultFolderStore(vault::FileService& files, synchub::twodrive::LocalFolderStore local, interchange::ConfinedDir dir,
                   std::string rel)
      : files_(&files), local_(std::move(local)), dir_(std::move(dir)), rel_(std::move(rel)) {}
  // ErrProtectedVaultPath for a path in .keys or .zedizedu of the vault.
  Result<> allowed(const std::string& rel) const;
  // The file's absolute path, its folders' links resolved inside the root.
  Result<fs::path> pathOf(const std::string& rel) const;
  Result<ItemMeta> writeNote(const Context& ctx, const std::string& rel, std::string_view bytes,
                             const ItemMeta* listed);

  vault::FileService* files_;
  synchub::twodrive::LocalFolderStore local_;
  interchange::ConfinedDir dir_;
  std::string rel_;
};

}  // namespace zz::app
