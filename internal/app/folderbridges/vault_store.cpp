/*
 * Presents one vault subfolder to the drive sync as a folder store. Listing, reading and stating
 * go to the plain local store after a check for protected paths. Writes part by file name: notes
 * go through the vault's file service, and other files through the local store while the file
 * service's lock on that path is held. For notes, a target that changed since the listing and a
 * vault that is locked come back as two distinct tagged errors, so the caller can tell them apart.
 */
#include "internal/app/folderbridges/vault_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "base/fs.h"
#include "base/text.h"
#include "internal/vault/atomic.h"
#include "internal/vault/note_walker.h"

namespace zz::app {

namespace twodrive = synchub::twodrive;

namespace {

// Empty files and files over the cap get no hash; they are compared by size alone.
bool hashable(std::int64_t size) { return size >= 1 && size <= twodrive::kMaxFileBytes; }

// Only armor at the very start counts; a note with armor further down is treated as plain text.
bool armored(std::string_view bytes) { return base::HasPrefix(bytes, vault::kArmorHeader); }

// The tag lets callers test for the kind of error while the message still names the file.
Error changed(const std::string& rel) {
  return Error::Tagged(twodrive::ErrTargetChanged, fmt::format("{}: {}", twodrive::ErrTargetChanged.text, rel));
}

Error notNow(const Error& e, const std::string& rel) {
  return e.WrapTagged(twodrive::ErrNotNow, fmt::format("{}: {}: {}", twodrive::ErrNotNow.text, rel, e.Message()));
}

}  // namespace

// The file service is kept as a pointer and must outlive the store.
Result<VaultFolderStore> VaultFolderStore::New(vault::FileService& files, const fs::path& root, std::string rel) {
  auto local = TRY(twodrive::NewLocalFolderStore(root.string()));
  auto dir = TRY(interchange::ConfinedDir::New(root.string(), twodrive::kMaxFileBytes, true));
  return VaultFolderStore(files, std::move(local), std::move(dir), std::move(rel));
}

// The first check sees the path from the vault's root ("Synced" and "a/b.md" give
// "Synced/a/b.md"), the second only the part below this store's folder. Either one refuses.
Result<> VaultFolderStore::allowed(const std::string& rel) const {
  if (vault::relInProtectedVaultDir(fs::path(rel_) / rel) || interchange::isProtectedVaultRel(rel)) {
    return Error(vault::ErrProtectedVaultPath);
  }
  return {};
}

// The file service works on absolute paths while local_ takes relative ones; this is the step
// between them, and it validates the relative path before resolving it.
Result<fs::path> VaultFolderStore::pathOf(const std::string& rel) const {
  TRY(twodrive::ValidateRelPath(rel));
  return fs::path(TRY(dir_.Resolve(rel, false)));
}

// Nothing is converted: the stored bytes come back, behind the same check as Read.
Result<std::string> VaultFolderStore::ExportDocx(const Context& ctx, const std::string& rel) { return Read(ctx, rel); }

Result<std::vector<VaultFolderStore::ItemMeta>> VaultFolderStore::List(const Context& ctx) {
  std::vector<ItemMeta> items = TRY(local_.List(ctx));
  // Protected files are dropped silently, so one of them does not fail the whole listing.
  std::erase_if(items, [&](const ItemMeta& m) { return !allowed(m.RelPath); });
  return items;
}

Result<std::string> VaultFolderStore::Read(const Context& ctx, const std::string& rel) {
  TRY(allowed(rel));
  return local_.Read(ctx, rel);
}

Result<VaultFolderStore::ItemMeta> VaultFolderStore::Stat(const Context& ctx, const std::string& rel) {
  TRY(allowed(rel));
  return local_.Stat(ctx, rel);
}

Result<VaultFolderStore::ItemMeta> VaultFolderStore::Write(const Context& ctx, const std::string& rel,
                                                           std::string_view bytes) {
  TRY(allowed(rel));
  // Notes branch off before the lock below, because the file service takes the path lock itself.
  // The null pointer means an unconditional write.
  if (vault::isNoteName(fs::path(rel).filename().string())) return writeNote(ctx, rel, bytes, nullptr);
  const fs::path path = TRY(pathOf(rel));
  TRY(files_->requireInCurrentVault(path));
  // The guard has to live until the local store has returned, so that writers going through the
  // file service wait for this one.
  auto unlock = files_->lockPath(path);
  return local_.Write(ctx, rel, bytes);
}

Result<VaultFolderStore::ItemMeta> VaultFolderStore::WriteIfUnchanged(const Context& ctx, const std::string& rel,
                                                                      std::string_view bytes, const ItemMeta& listed) {
  TRY(allowed(rel));
  if (vault::isNoteName(fs::path(rel).filename().string())) return writeNote(ctx, rel, bytes, &listed);
  const fs::path path = TRY(pathOf(rel));
  TRY(files_->requireInCurrentVault(path));
  auto unlock = files_->lockPath(path);
  return local_.WriteIfUnchanged(ctx, rel, bytes, listed);
}

// Writes a note through the file service, unconditionally when `listed` is null, otherwise only if
// the note is still what the listing saw. Returns the item the next pass should find.
Result<VaultFolderStore::ItemMeta> VaultFolderStore::writeNote(const Context& ctx, const std::string& rel,
                                                               std::string_view bytes, const ItemMeta* listed) {
  TRY(ctx.Check());
  const fs::path path = TRY(pathOf(rel));
  // Whether what is stored may differ from the bytes (an encrypted note).
  bool wasArmored = !listed;
  Result<> written;
  if (!listed) {
    written = files_->WriteFile(path, bytes);
  } else {
    // What the note holds now must be what the listing saw; the file
    // service then writes only while it still holds that text.
    std::string expected;
    if (listed->Missing) {
      // The listing saw no file, so one that has appeared since counts as a change. `expected`
      // stays empty in this case.
      const ItemMeta now = TRY(local_.Stat(ctx, rel));
      if (!now.Missing) return changed(rel);
    } else {
      auto raw = files_->ReadRawFile(path);
      if (!raw) {
        // The listing saw the note, so its absence is a change too; other read errors are passed
        // on as they are.
        if (base::isNotExist(raw.error())) return changed(rel);
        return raw.error();
      }
      const auto size = static_cast<std::int64_t>(raw->size());
      // A different size settles it without hashing. With equal sizes the hash decides, except for
      // an empty or oversized note, which has none.
      if (size != listed->Size || (hashable(size) && twodrive::ContentHash(*raw) != listed->Hash)) return changed(rel);
      wasArmored = armored(*raw);
      if (wasArmored) {
        // The service compares an encrypted note by its text, which only
        // an unlocked vault can read.
        auto plain = files_->ReadFile(path);
        if (!plain) {
          if (plain.error().Is(vault::ErrVaultLocked)) return notNow(plain.error(), rel);
          return plain.error();
        }
        expected = std::move(*plain);
      } else {
        expected = std::move(*raw);
      }
    }
    // No lock is held since the checks above, so an edit may slip in between; the service compares
    // again, and its refusal becomes the same "changed" error below.
    written = files_->WriteFileIfUnchanged(path, bytes, expected);
  }
  if (!written) {
    if (written.error().Is(vault::ErrNoteChangedOnDisk)) return changed(rel);
    if (written.error().Is(vault::ErrVaultLocked)) return notNow(written.error(), rel);
    return written.error();
  }
  // An encrypted note holds new armored text now: its item is what is
  // stored, so that the next pass sees it unchanged.
  if (wasArmored || armored(bytes)) return local_.Stat(ctx, rel);
  // Taken from the bytes and not read back, so size and hash describe what this call wrote even if
  // someone edits the note right after.
  ItemMeta m;
  m.RelPath = rel;
  m.Size = static_cast<std::int64_t>(bytes.size());
  if (hashable(m.Size)) m.Hash = twodrive::ContentHash(bytes);
  struct stat st {};
  // The write has already succeeded, so a failing stat only leaves the time unset.
  if (::stat(path.c_str(), &st) == 0) {
    m.ModTime = base::SysTime(std::chrono::duration_cast<base::SysTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  }
  return m;
}

}  // namespace zz::app
