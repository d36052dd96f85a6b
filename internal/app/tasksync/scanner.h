#pragma once
// The vault side of task sync: the notes a pass may read and rewrite, and
// the write that leaves a note alone when it changed since it was read.
//
// Listed are the vault's notes as vault::NoteWalker hands them out that are
// not encrypted, at most 1 MiB and outside hidden folders, in walk order,
// at most 5000. A scanner made for passes that reach outside services also
// leaves out the notes the user withholds from them (see Withhold).

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "internal/tasksync/ports.h"
#include "internal/vault/file_service.h"

namespace zz::app {

namespace fs = std::filesystem;

inline constexpr std::size_t kTaskSyncNoteCap = 5000;
inline constexpr std::uintmax_t kTaskSyncMaxNoteBytes = 1 << 20;
inline constexpr const char* kTaskSyncCapError = "task sync read only the first 5000 notes of this vault";
inline constexpr const char* kEncryptedNoteRefused = "refusing to sync tasks into an encrypted note";

class TaskSyncVaultScanner final : public tasksync::VaultScanner {
 public:
  // True for a note (vault-relative path, its text) that must not be listed.
  using Withhold = std::function<bool(const std::string& relPath, std::string_view content)>;

  explicit TaskSyncVaultScanner(vault::FileService& files, Withhold withhold = {})
      : files_(files), withhold_(std::move(withhold)) {}

  Result<std::vector<tasksync::VaultNote>> ListUnencryptedNotes(const Context& ctx) override;
  Result<std::optional<tasksync::VaultNote>> ReadNote(const Context& ctx, const std::string& relPath) override;
  Result<> WriteNoteAtomic(const Context& ctx, const std::string& relPath, const std::string& expected,
                           const std::string& content) override;

  // Whether a listing stopped at the cap since this scanner was made.
  bool HitCap() const { return hitCap_.load(); }

 private:
  vault::FileService& files_;
  const Withhold withhold_;
  std::atomic<bool> hitCap_{false};
};

}  // namespace zz::app
