#pragma once
// The vault's notes as dashboards and the assistant read them: a walk of
// the open vault in lexical path order that never enters hidden folders or
// follows a link, reads at most the first 5,000 Markdown notes of at most
// 1 MiB each, opens each without blocking and judges it on its
// descriptor, and parses the front matter. Reads run on several workers;
// the order stays the walk's.

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/dashboard/records.h"

namespace zz::vault {
class FileService;
}
namespace zz::applog {
class Logger;
}

namespace zz::dashboard {

inline constexpr std::size_t kMaxVaultNotes = 5000;
inline constexpr std::size_t kMaxNoteFileBytes = 1 << 20;

struct VaultReadOptions {
  // Encrypted notes decrypted while the vault is unlocked, and notes marked
  // health-sensitive. Off: both are left out before their text is used.
  bool includeEncrypted = true;
  // Further notes to leave out, judged on the text (the assistant's view
  // drops legacy health-log notes); empty: none.
  std::function<bool(std::string_view text)> exclude{};
  std::size_t maxNotes = kMaxVaultNotes;
  // Where the walk's lines go; null: the process logger.
  applog::Logger* log = nullptr;
};

// "no vault is open" without one; the context's error when it ends during
// the walk. Unreadable notes are skipped: silently while the vault is
// locked, with a debug line otherwise.
Result<std::vector<Note>> readVaultNotes(const Context& ctx, const vault::FileService& files,
                                         const VaultReadOptions& options);

// A note from its vault-relative path, its text (decrypted) and its
// modification time.
Note noteOfText(std::string path, std::string_view text, SysTime modified, bool encrypted);

}  // namespace zz::dashboard
