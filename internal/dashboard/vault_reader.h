#pragma once
// The vault's notes as dashboards and the assistant read them: the vault's
// notes as vault::NoteWalker hands them out (never a link, a program
// folder or a FIFO), in walk order, outside hidden folders; at most the
// first 5,000 of at most 1 MiB each, judged on their descriptors, with
// their front matter parsed. Reads run on several workers;
// the order stays the walk's.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
inline constexpr std::size_t kNoteCacheBudget = 64 << 20;

class VaultNoteCache;

struct VaultReadOptions {
  // Encrypted notes decrypted while the vault is unlocked, and notes marked
  // health-sensitive. Off: both are left out before their text is used.
  bool includeEncrypted = true;
  // Further notes to leave out, judged on the text (the assistant's view
  // drops legacy health-log notes); empty: none. Every read through one
  // cache passes the same rule or none: its verdicts are kept with the
  // notes.
  std::function<bool(std::string_view text)> exclude{};
  std::size_t maxNotes = kMaxVaultNotes;
  // Where the walk's lines go; null: the process logger.
  applog::Logger* log = nullptr;
  // Notes of earlier reads to use again; null: every note is read.
  VaultNoteCache* cache = nullptr;
};

// "no vault is open" without one; the context's error when it ends during
// the walk. Unreadable notes are skipped: silently while the vault is
// locked, with a debug line otherwise. Through a cache, a read that finds
// every note it hands out as the last read with the same options left it
// gives that read's list again rather than a copy; while the vault's change
// count (FileService::changeSerial) and passphrase generation stand where
// they stood when that read began, the vault is not walked at all.
Result<NoteSnapshot> readVaultNotes(const Context& ctx, const vault::FileService& files,
                                    const VaultReadOptions& options);

// Notes parsed by earlier reads, by vault-relative path. An entry is used
// again only while the file keeps its device, inode, size, modification
// and change times, and only when it was stored long enough after the
// file's last change that a write within one timestamp tick cannot hide.
// A decrypted note is used only under the unlock it was read with (the
// same passphrase generation and private key file). Entries untouched by
// the last few reads are dropped, and past the byte budget new notes are
// read without being kept. The list of the last read with each set of
// options is kept too. Safe from any thread.
class VaultNoteCache {
 public:
  // `settle`: how long after its last change a note is first kept.
  explicit VaultNoteCache(std::size_t budget = kNoteCacheBudget,
                          std::chrono::nanoseconds settle = std::chrono::seconds(1));
  ~VaultNoteCache();
  VaultNoteCache(const VaultNoteCache&) = delete;
  VaultNoteCache& operator=(const VaultNoteCache&) = delete;

  // What a lock and a vault switch call.
  void clear();
  std::size_t entries() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
  friend Result<NoteSnapshot> readVaultNotes(const Context&, const vault::FileService&, const VaultReadOptions&);
};

// A note from its vault-relative path, its text (decrypted) and its
// modification time.
Note noteOfText(std::string path, std::string_view text, SysTime modified, bool encrypted);

}  // namespace zz::dashboard
