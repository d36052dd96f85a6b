#pragma once
// The ports of the sync engine: the vault's hub files, the registry file and
// one adapter per mirror side. Paths are vault-relative and "/"-separated.

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/interchange/registry.h"

namespace zz::interchange {

inline constexpr Sentinel ErrFileExists{"a file of that name already exists"};

class VaultFS {
 public:
  virtual ~VaultFS() = default;
  virtual Result<std::string> ReadFile(const Context& ctx, const std::string& rel) = 0;
  // A missing file is a fingerprint with only Missing set, not an error.
  virtual Result<Fingerprint> Stat(const Context& ctx, const std::string& rel) = 0;
  // Readers see the old content or the new one, never a part.
  virtual Result<> WriteFileAtomic(const Context& ctx, const std::string& rel, std::string_view bytes) = 0;
  // A new file, written whole before it appears; ErrFileExists when the
  // name is taken (also when it was taken after the caller looked).
  virtual Result<> CreateFile(const Context& ctx, const std::string& rel, std::string_view bytes) = 0;
};

class RegistryStore {
 public:
  virtual ~RegistryStore() = default;
  virtual Result<Registry> Load(const Context& ctx) = 0;
  virtual Result<> Save(const Context& ctx, const Registry& reg) = 0;
  // Names the registry file, so that every store over the same file shares
  // the same process-wide locks; empty: this store object alone.
  virtual std::string LockKey() const { return {}; }
};

class MirrorAdapter {
 public:
  virtual ~MirrorAdapter() = default;
  virtual Side side() const = 0;
  // A copy not written yet, deleted or trashed is a Missing fingerprint.
  virtual Result<Fingerprint> FingerprintOf(const Context& ctx, const Document& doc, const Mirror* mirror) = 0;
  // The copy as an OOXML package of the document's kind; may mark the
  // mirror push-only.
  virtual Result<std::string> Pull(const Context& ctx, const Document& doc, Mirror* mirror) = 0;
  // Writes the bytes (creating the copy when the mirror has no file id),
  // unless the copy no longer matches `expected`: then ErrMirrorChanged.
  virtual Result<Fingerprint> Push(const Context& ctx, const Document& doc, Mirror* mirror, std::string_view bytes,
                                   const Fingerprint& expected) = 0;
};

}  // namespace zz::interchange
