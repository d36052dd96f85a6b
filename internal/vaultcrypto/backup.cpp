/*
 * Encodes and decodes key backup files, checks the paths they go to and come from, and runs
 * export, restore and passphrase change on the open vault. Each of the three operations does its
 * checks and opens the key with the passphrase before it writes, so a wrong passphrase changes no
 * file. Locks are taken in one order: vaultMu, keysMu, the key files lock, then the path lock of
 * private.key. Where a key is replaced, the old bytes are first kept on disk under another name,
 * and the marker is touched only after the main write has succeeded.
 */
#include "internal/vaultcrypto/backup.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/vault/atomic.h"
#include "internal/vault/note_errors.h"
#include "internal/vaultcrypto/armor.h"
#include "internal/vaultcrypto/errors.h"
#include "internal/vaultcrypto/keys.h"
#include "internal/vaultcrypto/passphrase.h"
#include "internal/vaultcrypto/pgp.h"
#include "internal/vaultcrypto/wrap.h"

namespace zz::vaultcrypto {

namespace {

// Stands before the BEGIN line, where decodeArmorBlock skips it, so the wording can change without
// breaking a restore as long as no line looks like a BEGIN line.
constexpr std::string_view kExplanation =
    "Zedizedu encryption key backup (format version 1)\n"
    "Keep this file somewhere safe and separate from your zedizedu.\n"
    "It is protected by your encryption passphrase: you need BOTH this file\n"
    "and that passphrase to recover encrypted notes. Restore it from\n"
    "Settings > Encryption > Restore key from backup.\n"
    "\n";

SysTime nowOf(const KeyBackupPorts& p) { return p.now ? p.now() : std::chrono::system_clock::now(); }

// An unset callback and a callback that finds no open search both come out as nullopt, so callers
// test one thing.
std::optional<SearchPort> searchOf(const KeyBackupPorts& p) { return p.search ? p.search() : std::nullopt; }

std::string utcSeconds(SysTime t) {
  // Rounds down, never up: 09:15:04.512 becomes 09:15:04Z.
  return FormatRFC3339(std::chrono::floor<std::chrono::seconds>(t), false, base::Fraction::kNone);
}

// The realpath of an existing path.
Result<fs::path> realPath(const fs::path& p) {
  // With a null buffer realpath allocates the result, which is copied into a path before it is
  // freed.
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return base::pathError("realpath", p, errno);
  fs::path out(r);
  ::free(r);
  return out;
}

// Cleaned, without a trailing separator (but "/" stays "/").
fs::path cleanPath(const fs::path& p) {
  // Works on the text alone: "/a/b/../c" becomes "/a/c" without a look at the disk. A trailing
  // separator survives lexically_normal and would leave the path without a file name, hence the
  // loop below.
  fs::path c = p.lexically_normal();
  std::string s = c.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

// Moves staged into target unless target exists: EEXIST then.
int placeNoReplace(const fs::path& staged, const fs::path& target) {
  // The kernel checks and moves in one step, so no other process can take the name in between.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // These codes mean that the kernel or the file system lacks the flag; any other code, EEXIST
  // included, is the answer.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // link also fails with EEXIST on a taken name. On success the file has two names until the
  // staged one is removed.
  if (::link(staged.c_str(), target.c_str()) == 0) {
    ::unlink(staged.c_str());
    return 0;
  }
  return errno;
}

// Flushes the folder entry, so that the new name survives a crash as well as the content. A
// failure is ignored, since the file is already in place.
void syncDir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes content to a new file at target (flushed, with its mode); EEXIST
// when the name is taken, and nothing is written then.
Result<int> writeExclusive(const fs::path& target, std::string_view content, unsigned mode) {
  fs::path staged = target;
  // Staged in the same folder, because neither a rename nor a hard link can cross file systems.
  staged += ".staged";
  TRY(base::atomicWriteFile(staged, content, mode));
  // The staged file is removed whatever the outcome; after a successful move there is nothing left
  // to remove.
  int err = placeNoReplace(staged, target);
  ::unlink(staged.c_str());
  if (err == 0) syncDir(target.parent_path());
  if (err != 0 && err != EEXIST) return base::pathError("create", target, err);
  // 0 or EEXIST. A taken name is a value and not an error, so the caller can try the next name.
  return err;
}

bool lexists(const fs::path& p) {
  struct stat st {};
  // lstat makes a dangling link count as a taken name too.
  return ::lstat(p.c_str(), &st) == 0;
}

Result<> verifyWithUnwrap(const fs::path& key, std::string_view passphrase) {
  // Only success matters here, and the opened key is dropped. The key is read from the file, so
  // this tests what was written and not what is in memory.
  TRY(unwrapPrivateKey(key, passphrase));
  return {};
}

}  // namespace

// ---- the file format ----

Result<std::string> encodeKeyBackup(std::string_view format, std::int64_t version, SysTime createdAt,
                                    std::string_view fingerprint, std::string_view wrappedPrivateKey,
                                    std::string_view armoredPublicKey) {
  Json j = Json::object();
  j["format"] = std::string(format);
  j["version"] = version;
  j["created_at"] = utcSeconds(createdAt);
  j["fingerprint"] = std::string(fingerprint);
  j["private_key"] = std::string(wrappedPrivateKey);
  j["public_key"] = std::string(armoredPublicKey);
  std::string body = DumpJson(j);
  // For human readers only: decodeKeyBackup goes by the format and version inside the payload.
  ArmorHeaders headers = {{"Comment", "Zedizedu encryption key backup"},
                          {"Version", fmt::format("{}/{}", format, version)}};
  auto armored = encodeArmor(kKeyBackupArmorType, headers, body);
  // Done before the result is looked at, so the text is cleared on failure as well.
  wipe(body.data(), body.size());
  if (!armored) return armored.error();
  return std::string(kExplanation) + *armored;
}

Result<keyBackupPayload> decodeKeyBackup(std::string_view bytes) {
  auto block = decodeArmorBlock(bytes);
  // Every armor error, such as a bad checksum or a missing END line, becomes this one answer, and
  // so does valid armor of another type.
  if (!block || block->type != kKeyBackupArmorType) return ErrNotKeyBackup;
  if (block->body.size() > kMaxKeyBackupSize) return ErrNotKeyBackup;
  auto parsed = ParseJson(block->body.view());
  if (!parsed || !parsed->is_object()) return ErrNotKeyBackup;
  const Json& j = *parsed;
  keyBackupPayload p;
  // A missing or null field reads as empty; a field of another type refuses.
  auto text = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text("format", p.Format) || !text("created_at", p.CreatedAt) || !text("fingerprint", p.Fingerprint) ||
      !text("private_key", p.PrivateKey) || !text("public_key", p.PublicKey)) {
    return ErrNotKeyBackup;
  }
  // A missing version stays 0 and is refused below as too low.
  if (auto it = j.find("version"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) return ErrNotKeyBackup;
    p.Version = it->get<std::int64_t>();
  }
  // The format is compared before the version, so a foreign payload with version 2 is "not a key
  // backup" and not "too new".
  if (p.Format != kKeyBackupFormat) return ErrNotKeyBackup;
  // Comes before the field checks below, so a later version may leave out or change what version 1
  // requires and still be reported as too new.
  if (p.Version > kKeyBackupVersion) return ErrBackupTooNew;
  if (p.Version < kKeyBackupVersion) return ErrNotKeyBackup;
  // A private key without the wrapping marker is refused, so a restore cannot install an
  // unprotected key file.
  if (!base::HasPrefix(p.PrivateKey, wrappedKeyMarker) || p.PublicKey.empty() || p.Fingerprint.empty()) {
    return ErrNotKeyBackup;
  }
  return p;
}

// ---- paths ----

Result<fs::path> resolveBackupPath(std::string_view path) {
  // Only the test ignores blanks; the path itself is used with any it has.
  if (base::TrimSpace(path).empty()) return Error("a file path is required");
  fs::path given(path);
  if (!given.is_absolute()) return Error("the key backup path must be absolute");
  fs::path clean = cleanPath(given);
  fs::path dir = clean.parent_path();
  // Only the parent is resolved at first, because realpath fails on a file that does not exist
  // yet, the usual case for an export. If "to-vault" links to "/v", then "/out/to-vault/b" becomes
  // "/v/b".
  auto resolvedDir = realPath(dir.empty() ? fs::path("/") : dir);
  if (!resolvedDir) return resolvedDir.error().Wrap("cannot access the folder for the key backup");
  // Without a file name the path is "/" itself.
  fs::path joined = clean.has_filename() ? *resolvedDir / clean.filename() : *resolvedDir;
  struct stat st {};
  // lstat sees a dangling link as something that exists; realpath below then fails on it, so it is
  // not taken for a free name.
  if (::lstat(joined.c_str(), &st) != 0) {
    if (errno == ENOENT) return joined;
    return base::pathError("lstat", joined, errno);
  }
  auto resolved = realPath(joined);
  if (!resolved) return resolved.error().Wrap("cannot resolve the key backup path");
  return *resolved;
}

bool withinDir(const fs::path& dir, const fs::path& path) {
  // Compares whole path components: seen from "/a/b", "/a/bc" is "../bc" and lies outside, which a
  // plain prefix test would get wrong.
  fs::path rel = path.lexically_relative(dir);
  if (rel.empty()) return false;
  const std::string& s = rel.native();
  if (s == ".") return true;
  // The slash matters: "..c" is an ordinary name inside the folder.
  if (s == ".." || base::HasPrefix(s, "../")) return false;
  return true;
}

Result<> checkBackupDestNotLink(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return base::pathError("lstat", path, errno);
  }
  if (!S_ISREG(st.st_mode)) return ErrBackupNotRegularFile;
  return {};
}

Result<fs::path> validateBackupDest(const fs::path& vault, std::string_view dest) {
  if (!base::TrimSpace(dest).empty() && fs::path(dest).is_absolute()) {
    // Checked before resolving, because resolveBackupPath follows a final link and would hide it.
    // The path is cleaned first, since with a trailing slash lstat would follow the link. Blank
    // and relative paths are left for resolveBackupPath to report.
    TRY(checkBackupDestNotLink(cleanPath(fs::path(dest))));
  }
  fs::path resolved = TRY(resolveBackupPath(dest));
  // The vault is resolved too: withinDir compares text, so both sides must be free of links.
  auto vaultResolved = realPath(vault);
  if (!vaultResolved) return vaultResolved.error().Wrap("cannot resolve the vault folder");
  if (withinDir(*vaultResolved, resolved)) return ErrBackupInsideVault;
  TRY(checkBackupDestNotLink(resolved));
  return resolved;
}

Result<fs::path> validateBackupSource(const fs::path& vault, std::string_view source) {
  fs::path resolved = TRY(resolveBackupPath(source));
  // When .keys does not exist yet, as in a fresh vault, nothing can lie inside it and the check is
  // skipped.
  if (auto keys = realPath(keysDir(vault)); keys && withinDir(*keys, resolved)) return ErrBackupInsideVault;
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) {
    return base::pathError("stat", resolved, errno).Wrap("cannot read the key backup file");
  }
  // Tested before the file is read, since opening a named pipe could block.
  if (!S_ISREG(st.st_mode)) return Error("the key backup must be a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxKeyBackupSize) return ErrNotKeyBackup;
  return resolved;
}

// ---- the marker ----

Result<> writeKeyBackupMarker(const fs::path& keysFolder, std::string_view fingerprint, SysTime now) {
  Json j = Json::object();
  j["exported_at"] = utcSeconds(now);
  j["fingerprint"] = std::string(fingerprint);
  return base::atomicWriteFile(keysFolder / kKeyBackupMarkerFile, DumpJson(j), 0600);
}

void removeKeyBackupMarker(const fs::path& keysFolder) { ::unlink((keysFolder / kKeyBackupMarkerFile).c_str()); }

bool HasKeyBackup(const KeyHolder& files) {
  fs::path vault = files.vaultPath();
  if (vault.empty() || !keyFilesPresent(vault).both()) return false;
  auto content = base::readWholeFile(keysDir(vault) / kKeyBackupMarkerFile);
  if (!content) return false;
  auto j = ParseJson(*content);
  if (!j || !j->is_object()) return false;
  auto it = j->find("exported_at");
  if (it == j->end() || !it->is_string()) return false;
  // A missing or null fingerprint is accepted; one of another type marks the file as malformed.
  if (auto fp = j->find("fingerprint"); fp != j->end() && !fp->is_null() && !fp->is_string()) return false;
  return !it->get<std::string>().empty();
}

// ---- archives ----

std::string replacedStamp(SysTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[32];
  // No colons or fractions: 22:33:00.100 on 2026-12-21 gives "20261221T223300Z", 16 characters.
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

void archivedKeys::restorePublic(const fs::path& publicKeyFile) const {
  if (hadPublic) {
    // Uses the bytes held in memory, so the archive copy stays where it is.
    if (auto r = base::atomicWriteFile(publicKeyFile, publicKey, 0644); !r) {
      applog::Error("failed to put the previous public key back", "path", publicKeyFile.string(), "err", r.error());
    }
    return;
  }
  if (::unlink(publicKeyFile.c_str()) != 0 && errno != ENOENT) {
    // Logged and not returned, because the caller is already returning the write error that led
    // here.
    applog::Error("failed to remove the restored public key", "path", publicKeyFile.string(), "err",
                  base::pathError("remove", publicKeyFile, errno));
  }
}

Result<archivedKeys> archiveExistingKeys(const fs::path& keysFolder, SysTime now) {
  archivedKeys a;
  // The keys are copied and not renamed, so the live files stay in place until each is replaced. A
  // file that cannot be read counts as absent.
  if (auto r = base::readWholeFile(keysFolder / kPrivateKeyFile)) {
    a.privateKey = std::move(*r);
    a.hadPrivate = true;
  }
  if (auto r = base::readWholeFile(keysFolder / kPublicKeyFile)) {
    a.publicKey = std::move(*r);
    a.hadPublic = true;
  }
  if (!a.hadPrivate && !a.hadPublic) return a;

  const std::string stamp = replacedStamp(now);
  // Counter 0 adds nothing, so the first archive of a second has the bare stamp and the next one
  // ends in "-1".
  auto archiveName = [&](std::string_view file, int n) {
    std::string name = std::string(file) + std::string(kReplacedSuffix) + stamp;
    if (n > 0) name += "-" + std::to_string(n);
    return keysFolder / name;
  };
  // The first counter free for both names, so a pair keeps one suffix; each
  // file is still created exclusively and moves on when its name is taken.
  int n = 0;
  while (lexists(archiveName(kPrivateKeyFile, n)) || lexists(archiveName(kPublicKeyFile, n))) ++n;

  // One row for each key file, so both go through the same loop; out points into the result.
  struct Half {
    bool had;
    const std::string* content;
    std::string_view file;
    unsigned mode;
    const char* failure;
    fs::path* out;
  };
  const Half halves[] = {
      {a.hadPrivate, &a.privateKey, kPrivateKeyFile, 0600, "failed to archive the existing private key",
       &a.privateArchive},
      {a.hadPublic, &a.publicKey, kPublicKeyFile, 0644, "failed to archive the existing public key", &a.publicArchive},
  };
  for (const Half& h : halves) {
    if (!h.had) continue;
    // Starts at the shared counter and moves on only if the name was taken after the search above.
    for (int k = n;; ++k) {
      fs::path target = archiveName(h.file, k);
      auto r = writeExclusive(target, *h.content, h.mode);
      // An archive already written stays behind, but the live keys are still untouched.
      if (!r) return r.error().Wrap(h.failure);
      if (*r == 0) {
        *h.out = target;
        break;
      }
    }
  }
  return a;
}

// ---- operations ----

Result<> ExportKeyBackup(const KeyBackupPorts& p, std::string_view dest, std::string_view passphrase) {
  // Held to the end, so the vault cannot be switched between the checks and the write.
  std::lock_guard vaultLock(*p.vaultMu);
  fs::path vault = p.files->vaultPath();
  if (vault.empty()) return zz::vault::ErrNoVaultOpen;
  if (!keyFilesPresent(vault).both()) return ErrNoKeySetUp;
  fs::path target = TRY(validateBackupDest(vault, dest));

  std::lock_guard keysLock(*p.keysMu);
  KeyFilesLock filesLock = TRY(KeyFilesLock::acquire(keysDir(vault)));
  const fs::path privateFile = privateKeyPath(vault);
  // The lock objects need names: a temporary would release its lock at the end of the statement.
  auto pathLock = p.lockPath(privateFile);

  bool wrapped = false;
  // For a wrapped file this is the passphrase check. An unwrapped file opens with any passphrase
  // and leaves the flag false.
  SecretBytes armored = TRY(unwrapRawPrivateKey(privateFile, passphrase, &wrapped));
  KeyRingPtr ring = TRY_WRAP("the private key file is unreadable", parsePrivateKeyArmor(armored.view()));
  std::string fingerprint = TRY(keyFingerprint(ring));

  std::string privateText;
  if (wrapped) {
    // The file's bytes are copied as they are, so the backup opens with the vault's current
    // passphrase.
    SecretBytes onDisk = TRY(readSecretFile(privateFile));
    privateText = std::string(onDisk.view());
  } else {
    if (auto ok = ValidateNewPassphrase(passphrase); !ok) {
      return ok.error().Wrap(
          "this vault's key predates passphrase protection, so the backup must be protected with a new passphrase");
    }
    // Only the copy in the backup gets wrapped; private.key on disk stays as it was.
    privateText = TRY(wrapPrivateKey(armored.view(), passphrase));
  }
  auto publicText = base::readWholeFile(publicKeyPath(vault));
  if (!publicText) return publicText.error().Wrap("failed to read public key");

  // Read once, so created_at in the backup and exported_at in the marker agree.
  SysTime now = nowOf(p);
  std::string file = TRY_WRAP("failed to encode key backup", encodeKeyBackup(kKeyBackupFormat, kKeyBackupVersion, now,
                                                                             fingerprint, privateText, *publicText));
  // Asked again right before the write, since the target may have changed while the key was being
  // opened.
  TRY(checkBackupDestNotLink(target));
  TRY(base::atomicWriteFile(target, file, 0600));
  // Comes last, so the marker never speaks of a backup that was not written. If this fails, the
  // backup file itself is complete.
  TRY_WRAP("backup written, but failed to record it", writeKeyBackupMarker(keysDir(vault), fingerprint, now));
  return {};
}

Result<> installRestoredKey(const KeyBackupPorts& p, const fs::path& vault, const keyBackupPayload& payload,
                            std::string_view fingerprint) {
  std::lock_guard keysLock(*p.keysMu);
  const fs::path keys = keysDir(vault);
  // The folder must exist before the next line, which takes a lock inside it.
  TRY_WRAP("failed to create keys directory", base::mkdirAll(keys, 0700));
  KeyFilesLock filesLock = TRY(KeyFilesLock::acquire(keys));
  const fs::path privateFile = privateKeyPath(vault);
  const fs::path publicFile = publicKeyPath(vault);
  auto pathLock = p.lockPath(privateFile);

  archivedKeys archived = TRY(archiveExistingKeys(keys, nowOf(p)));
  // The public key goes first. If this write fails, private.key has not been touched; if the next
  // one fails, the public key is put back, so the two files still belong together.
  TRY(base::atomicWriteFile(publicFile, payload.PublicKey, 0644));
  if (auto r = base::atomicWriteFile(privateFile, payload.PrivateKey, 0600); !r) {
    archived.restorePublic(publicFile);
    return r.error();
  }
  // The file just restored from is itself a backup of this key, so the marker is written here too.
  TRY_WRAP("key restored, but failed to record it", writeKeyBackupMarker(keys, fingerprint, nowOf(p)));
  return {};
}

Result<> ImportKeyBackup(const KeyBackupPorts& p, std::string_view source, std::string_view passphrase) {
  std::lock_guard vaultLock(*p.vaultMu);
  fs::path vault = p.files->vaultPath();
  if (vault.empty()) return zz::vault::ErrNoVaultOpen;
  fs::path from = TRY(validateBackupSource(vault, source));
  auto bytes = base::readWholeFile(from);
  if (!bytes) return bytes.error().Wrap("cannot read the key backup file");
  // The file may have grown since it was checked.
  if (bytes->size() > kMaxKeyBackupSize) return ErrNotKeyBackup;
  keyBackupPayload payload = TRY(decodeKeyBackup(*bytes));

  // The passphrase is proved here, before anything in the vault changes.
  SecretBytes armored = TRY(unwrapKeyBytes(payload.PrivateKey, passphrase));
  KeyRingPtr secretRing = TRY_WRAP("the key backup is corrupt", parsePrivateKeyArmor(armored.view()));
  KeyRingPtr publicRing = TRY_WRAP("the key backup is corrupt", parsePublicKeyArmor(payload.PublicKey));
  std::string privateFp = TRY(keyFingerprint(secretRing));
  std::string publicFp = TRY(keyFingerprint(publicRing));
  // The key pair and the recorded fingerprint must all agree. The comparison is exact, so an
  // upper-case fingerprint is refused.
  if (privateFp != publicFp || privateFp != payload.Fingerprint) {
    return Error("the key backup is corrupt: key fingerprints do not match");
  }
  // Takes the key locks itself and has released them when it returns; only vaultMu is still held
  // for the unlock.
  TRY(installRestoredKey(p, vault, payload, privateFp));
  auto search = searchOf(p);
  // The pointer refers to the local copy, which outlives the call. If the unlock fails, the
  // restored keys stay installed.
  return unlockVaultLocked(*p.files, search ? &*search : nullptr, std::string(passphrase));
}

Result<> ChangePassphrase(const KeyBackupPorts& p, std::string_view current, std::string_view next) {
  TRY(ValidateNewPassphrase(next));
  if (next == current) return Error("the new passphrase must be different from the current one");

  std::lock_guard vaultLock(*p.vaultMu);
  fs::path vault = p.files->vaultPath();
  if (vault.empty()) return zz::vault::ErrNoVaultOpen;
  if (!keyFilesPresent(vault).both()) return ErrNoKeySetUp;

  std::lock_guard keysLock(*p.keysMu);
  const fs::path keys = keysDir(vault);
  KeyFilesLock filesLock = TRY(KeyFilesLock::acquire(keys));
  const fs::path privateFile = privateKeyPath(vault);
  const fs::path bakFile = keys / kPrivateKeyBakFile;
  auto pathLock = p.lockPath(privateFile);

  // The exact bytes of the current file, used both for the .bak copy and for the way back.
  SecretBytes present = TRY(readSecretFile(privateFile));
  SecretBytes armored = TRY(unwrapRawPrivateKey(privateFile, current));
  // The key itself stays the same and only its wrapping changes, so public.key and existing notes
  // need no change.
  std::string rewrapped = TRY(wrapPrivateKey(armored.view(), next));

  // Must be on disk before private.key is overwritten, or a crash in between could leave no copy
  // known to open.
  TRY_WRAP("failed to keep a backup of the current key", base::atomicWriteFile(bakFile, present.view(), 0600));
  if (auto r = base::atomicWriteFile(privateFile, rewrapped, 0600); !r) {
    ::unlink(bakFile.c_str());
    return r.error();
  }

  auto verified = p.verifyNewKey ? p.verifyNewKey(privateFile, next) : verifyWithUnwrap(privateFile, next);
  if (verified) {
    // The new key has already been verified, so a leftover .bak is worth a warning but does not
    // fail the change.
    if (::unlink(bakFile.c_str()) != 0 && errno != ENOENT) {
      applog::Warn("failed to remove temporary private key backup", "path", bakFile.string(), "err",
                   base::pathError("remove", bakFile, errno));
    }
    removeKeyBackupMarker(keys);
    // Only an unlocked vault gets the new passphrase; a locked one stays locked.
    if (p.unlocked && p.unlocked()) {
      std::string held(next);
      p.files->setPassphrase(held);
      if (auto search = searchOf(p); search && search->setPassphrase) search->setPassphrase(held);
    }
    return {};
  }

  // If this write fails too, the .bak file is kept and the error names its path, as it is then the
  // copy to recover from.
  if (auto back = base::atomicWriteFile(privateFile, present.view(), 0600); !back) {
    return back.error().WrapAs(fmt::format(
        "new key failed verification ({}) and the original could not be restored automatically; it is preserved "
        "at {}: {}",
        verified.error().Message(), bakFile.string(), back.error().Message()));
  }
  ::unlink(bakFile.c_str());
  return verified.error().Wrap("new key failed verification, original restored");
}

}  // namespace zz::vaultcrypto
