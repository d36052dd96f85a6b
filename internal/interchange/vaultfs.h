#pragma once
// File access confined below one root folder: no relative path reaches
// outside it, not through "..", an absolute or backslash form, or a link at
// any level. Paths are judged by resolving each component, and the I/O then
// runs on descriptors opened beneath the root and checked again, so a folder
// swapped for a link between the check and the open leads nowhere. Reads,
// hashes and writes are capped; writes go through a temporary file, a flush
// and a rename.
//
// DirVaultFS (the vault's hub files, protected folders refused) and
// FileRegistryStore (the registry inside .zedizedu) put it behind the ports
// of the sync engine.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/interchange/ports.h"
#include "internal/interchange/registry.h"

namespace zz::interchange {

inline constexpr Sentinel ErrOutsideRoot{"path resolves outside the approved folder"};
inline constexpr Sentinel ErrProtectedDir{"cannot access protected vault directory"};

inline constexpr const char* kRegistryRelPath = ".zedizedu/interchange/registry.json";

class ConfinedDir {
 public:
  // maxBytes <= 0: the OOXML archive cap (64 MiB).
  static Result<ConfinedDir> New(const std::string& root, std::int64_t maxBytes, bool rejectProtected);

  const std::string& CanonRoot() const { return canonRoot_; }
  std::int64_t maxBytes() const { return maxBytes_; }

  // The platform path a relative path stands for. Read mode follows a
  // last-component link (its target must lie strictly inside); write mode
  // keeps the link's own path so that a rename replaces the link.
  Result<std::string> Resolve(std::string_view rel, bool readMode) const;

  Result<Fingerprint> Stat(const Context& ctx, std::string_view rel) const;
  Result<std::string> ReadFile(const Context& ctx, std::string_view rel) const;
  Result<> WriteFileAtomic(const Context& ctx, std::string_view rel, std::string_view bytes) const;
  // As WriteFileAtomic, but never replacing: ErrFileExists when taken.
  Result<> CreateFile(const Context& ctx, std::string_view rel, std::string_view bytes) const;
  // As WriteFileAtomic for a target that exists, swapped in by one atomic
  // exchange: the file it displaced is handed to `displacedWasExpected`
  // (open for reading), and unless that answers true it is put back and
  // base::ErrFileChanged returned, as for a target that is gone.
  Result<> ReplaceFileIf(const Context& ctx, std::string_view rel, std::string_view bytes,
                         const DisplacedCheck& displacedWasExpected) const;

  // The registry file at kRegistryRelPath: an absent file is an empty
  // registry; the folder is made 0700.
  Result<Registry> LoadRegistryFile(const Context& ctx) const;
  Result<> SaveRegistryFile(const Context& ctx, const Registry& reg) const;

  // Whether a canonical path lies below the root (or is the root, when it
  // counts).
  bool inside(std::string_view p, bool rootCounts) const;

 private:
  ConfinedDir(std::string root, std::int64_t maxBytes, bool rejectProtected)
      : canonRoot_(std::move(root)), maxBytes_(maxBytes), rejectProtected_(rejectProtected) {}
  Result<> write(const Context& ctx, std::string_view rel, std::string_view bytes, bool noReplace,
                 const DisplacedCheck& displacedWasExpected = {}) const;
  Result<std::string> resolveChain(const std::vector<std::string>& parts) const;
  std::string relOf(const std::string& abs) const;

  std::string canonRoot_;
  std::int64_t maxBytes_ = 0;
  bool rejectProtected_ = false;
};

bool validConfinedRel(std::string_view rel);
// The first component is .keys or .zedizedu, in any letter case.
bool isProtectedVaultRel(std::string_view rel);

class DirVaultFS final : public VaultFS {
 public:
  static Result<DirVaultFS> New(const std::string& root, std::int64_t maxBytes);
  Result<std::string> ReadFile(const Context& ctx, const std::string& rel) override { return dir_.ReadFile(ctx, rel); }
  Result<Fingerprint> Stat(const Context& ctx, const std::string& rel) override { return dir_.Stat(ctx, rel); }
  Result<> WriteFileAtomic(const Context& ctx, const std::string& rel, std::string_view bytes) override {
    return dir_.WriteFileAtomic(ctx, rel, bytes);
  }
  Result<> CreateFile(const Context& ctx, const std::string& rel, std::string_view bytes) override {
    return dir_.CreateFile(ctx, rel, bytes);
  }
  const ConfinedDir& dir() const { return dir_; }

 private:
  explicit DirVaultFS(ConfinedDir d) : dir_(std::move(d)) {}
  ConfinedDir dir_;
};

class FileRegistryStore final : public RegistryStore {
 public:
  static Result<FileRegistryStore> New(const std::string& root);
  Result<Registry> Load(const Context& ctx) override { return dir_.LoadRegistryFile(ctx); }
  Result<> Save(const Context& ctx, const Registry& reg) override { return dir_.SaveRegistryFile(ctx, reg); }
  std::string LockKey() const override { return dir_.CanonRoot(); }

 private:
  explicit FileRegistryStore(ConfinedDir d) : dir_(std::move(d)) {}
  ConfinedDir dir_;
};

}  // namespace zz::interchange
