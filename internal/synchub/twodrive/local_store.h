#pragma once
// The folder store over a local folder: every read and write stays below
// the root, follows no link out of it and never touches .keys or
// .zedizedu.

#include <functional>
#include <string>

#include "internal/interchange/vaultfs.h"
#include "internal/synchub/twodrive/twodrive.h"

namespace zz::synchub::twodrive {

class LocalFolderStore final : public FolderStore {
 public:
  using Clock = std::function<SysTime()>;

  const std::string& Root() const { return dir_.CanonRoot(); }

  Result<std::string> ExportDocx(const Context& ctx, const std::string& rel) override { return Read(ctx, rel); }
  // Also removes the temporary files of killed writes (".interchange-*")
  // that are more than an hour old by the store's clock.
  Result<std::vector<ItemMeta>> List(const Context& ctx) override;
  Result<std::string> Read(const Context& ctx, const std::string& rel) override;
  Result<ItemMeta> Stat(const Context& ctx, const std::string& rel) override;
  Result<ItemMeta> Write(const Context& ctx, const std::string& rel, std::string_view bytes) override;
  // A missing target is written only while nothing has the name; a present
  // one is swapped out in one atomic exchange and put back unless it was
  // still the file listed.
  Result<ItemMeta> WriteIfUnchanged(const Context& ctx, const std::string& rel, std::string_view bytes,
                                    const ItemMeta& listed) override;

 private:
  friend Result<LocalFolderStore> NewLocalFolderStore(const std::string& root, Clock now);
  LocalFolderStore(interchange::ConfinedDir dir, Clock now) : dir_(std::move(dir)), now_(std::move(now)) {}
  Result<ItemMeta> writtenItem(const std::string& rel, std::string_view bytes) const;

  interchange::ConfinedDir dir_;
  Clock now_;
};

// The root must be an absolute path of an existing folder. `now` (default
// the system clock) dates the temporary files the listing sweeps.
Result<LocalFolderStore> NewLocalFolderStore(const std::string& root, LocalFolderStore::Clock now = {});

}  // namespace zz::synchub::twodrive
