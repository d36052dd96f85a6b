/*
 * Runs export, restore and passphrase change on real key files in temporary folders, along with
 * the format and path checks beneath them. Each test builds an Env, which holds a vault, a folder
 * outside it, the locks and the ports that the operations take. FakeFiles stands in for the file
 * service but opens keys through the real cache, so a decrypted note proves that the files on disk
 * work. Many tests end by listing .keys, which shows both what was written and that nothing was
 * left over.
 */
#include "internal/vaultcrypto/backup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/json.h"
#include "internal/vaultcrypto/armor.h"
#include "internal/vaultcrypto/errors.h"
#include "internal/vaultcrypto/key_cache.h"
#include "internal/vaultcrypto/keys.h"
#include "internal/vaultcrypto/test_support.h"
#include "internal/vaultcrypto/wrap.h"

namespace zz::vaultcrypto {
namespace {

using ::testing::ElementsAre;
using testing::readFile;
using testing::sharedKey;
using ::testing::StartsWith;
using testing::TempDir;
using testing::writeFile;

// Long enough to pass the minimum of 10 characters, so tests that use it get past that check.
const std::string kNewPassphrase = "a brand new passphrase";

// Holds the passphrase in a plain field that tests read directly; an empty string means locked.
class FakeFiles : public KeyHolder {
 public:
  fs::path vault;
  std::string passphrase;
  UnlockedKeyCache cache;

  fs::path vaultPath() const override { return vault; }
  void setPassphrase(const std::string& p) override {
    passphrase = p;
    // Drops the opened keys, so the next decryption has to open the key file with the new
    // passphrase.
    cache.clear();
  }
  void clearPassphrase() override { setPassphrase(""); }
  Result<> unlockKey(const fs::path& key, const std::string& p) override {
    // A failed open returns here and leaves the old passphrase in place. On success the field is
    // set directly, because setPassphrase would clear the entry just cached.
    TRY(cache.entities(key, p));
    passphrase = p;
    return {};
  }
  Result<std::string> decryptWithHeldPassphrase(const fs::path& key, std::string_view armored) override {
    return cache.decryptMessage(key, armored, passphrase);
  }
};

// One vault with the open vault's locks around it. The vault holds copies of the shared
// key files unless made empty.
struct Env {
  TempDir dir;
  FakeFiles files;
  std::mutex vaultMu, keysMu;
  vault::keyedMutex pathLocks;
  std::vector<std::string> searchCalls;
  // Records the calls in order, so tests can compare the whole sequence. The callbacks capture
  // this, so an Env has to stay where it was built.
  SearchPort search{
      .setPassphrase = [this](const std::string& p) { searchCalls.push_back("set " + p); },
      .clearPassphrase = {},
      .warmKey = {},
      .reindexInBackground = [this] { searchCalls.push_back("reindex"); },
      .evictEncrypted = {},
      .discardEncrypted = {},
  };
  KeyBackupPorts ports;
  fs::path outside;

  explicit Env(bool withKeys = true) {
    // The vault and the outside folder are siblings, so neither contains the other.
    files.vault = dir.path() / "vault";
    outside = dir.path() / "outside";
    fs::create_directories(files.vault);
    fs::create_directories(outside);
    // Without keys not even the .keys folder exists, as in a vault where encryption was never set
    // up.
    if (withKeys) {
      fs::create_directories(keysDir(files.vault));
      // Copies, so a test can overwrite its key files without harming the shared ones.
      writeFile(privateKeyPath(files.vault), readFile(privateKeyPath(sharedKey().vault)));
      writeFile(publicKeyPath(files.vault), readFile(publicKeyPath(sharedKey().vault)));
    }
    ports.files = &files;
    // Hands out a copy, but its callbacks still write to this Env's searchCalls.
    ports.search = [this] { return std::optional(search); };
    ports.unlocked = [this] { return !files.passphrase.empty(); };
    ports.vaultMu = &vaultMu;
    ports.keysMu = &keysMu;
    ports.lockPath = [this](const fs::path& p) { return pathLocks.Lock(p.native()); };
  }
  fs::path keys() const { return keysDir(files.vault); }
  // The names in .keys, keys.lock left out.
  std::vector<std::string> keyFiles() const {
    std::vector<std::string> out;
    // A vault without .keys gives an empty list, where the iterator would throw.
    if (!fs::exists(keys())) return out;
    for (const auto& e : fs::directory_iterator(keys())) {
      std::string n = e.path().filename().string();
      if (n != kKeysLockFile) out.push_back(n);
    }
    // Directory order is not defined, so the names are sorted for ElementsAre.
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string wrappedSharedKey() { return readFile(privateKeyPath(sharedKey().vault)); }
std::string sharedFingerprint() { return *keyFingerprint(sharedKey().secretRing); }

// A backup file for the shared key with the given fields.
std::string backupFile(std::int64_t version, std::string fingerprint, std::string privateKey) {
  // encodeKeyBackup does not check its arguments, which lets the tests build backups with a wrong
  // version, fingerprint or key.
  return *encodeKeyBackup(kKeyBackupFormat, version, std::chrono::system_clock::now(), fingerprint, privateKey,
                          sharedKey().armoredPublic);
}

// Goes around decodeKeyBackup to show the raw fields and their order. It does not check for
// errors, so the file must hold a valid block.
Json payloadJson(std::string_view file) {
  auto block = decodeArmorBlock(file);
  return *ParseJson(block->body.view());
}

TEST(KeyBackupTest, FileLayoutAndRoundTrip) {
  // The fraction is there to show that created_at drops it.
  SysTime t = *ParseRFC3339("2026-03-02T09:15:04.512Z");
  // "ab12" and "PUB" are enough here: the decoder wants these fields non-empty and looks only at
  // the start of the private key.
  auto file = encodeKeyBackup(kKeyBackupFormat, 1, t, "ab12", wrappedSharedKey(), "PUB");
  ASSERT_TRUE(file);
  // Fixes the text up to the start of the Base64 body, including the empty line that ends the
  // explanation and the one that ends the headers.
  EXPECT_THAT(*file, StartsWith("Zedizedu encryption key backup (format version 1)\n"
                                "Keep this file somewhere safe and separate from your zedizedu.\n"
                                "It is protected by your encryption passphrase: you need BOTH this file\n"
                                "and that passphrase to recover encrypted notes. Restore it from\n"
                                "Settings > Encryption > Restore key from backup.\n"
                                "\n"
                                "-----BEGIN ZARIVA KEY BACKUP-----\n"
                                "Comment: Zedizedu encryption key backup\n"
                                "Version: zariva-key-backup/1\n"
                                "\n"));
  Json j = payloadJson(*file);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The order is part of the format, so this compares a sequence and not a set.
  EXPECT_THAT(keys, ElementsAre("format", "version", "created_at", "fingerprint", "private_key", "public_key"));
  EXPECT_EQ(j["created_at"], "2026-03-02T09:15:04Z");

  auto p = decodeKeyBackup(*file);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Version, 1);
  EXPECT_EQ(p->Fingerprint, "ab12");
  EXPECT_EQ(p->PrivateKey, wrappedSharedKey());
  EXPECT_EQ(p->PublicKey, "PUB");
}

TEST(KeyBackupTest, DecodeRefusals) {
  const std::string fp = sharedFingerprint();
  // Valid armor of the right type, so a refusal must come from the checks on the payload.
  auto withBody = [](std::string body) { return *encodeArmor(kKeyBackupArmorType, {}, body); };
  struct Case {
    const char* name;
    std::string file;
    const Sentinel* want;
  };
  // Most cases are wrong in one respect only. The first carries a complete, valid payload under
  // another armor type, and the last would be accepted but for its version, so it alone is
  // reported as too new.
  const Case cases[] = {
      {"message armor", *encodeArmor("PGP MESSAGE", {}, DumpJson(payloadJson(backupFile(1, fp, wrappedSharedKey())))),
       &ErrNotKeyBackup},
      {"plain text", "hello", &ErrNotKeyBackup},
      {"not json", withBody("{not json"), &ErrNotKeyBackup},
      {"body too large", withBody(std::string(kMaxKeyBackupSize + 1, ' ')), &ErrNotKeyBackup},
      {"other format", withBody(R"({"format":"x","version":1})"), &ErrNotKeyBackup},
      {"version as text", withBody(R"({"format":"zariva-key-backup","version":"1"})"), &ErrNotKeyBackup},
      {"version 0", backupFile(0, fp, wrappedSharedKey()), &ErrNotKeyBackup},
      {"unwrapped key", backupFile(1, fp, sharedKey().armoredPrivate), &ErrNotKeyBackup},
      {"no fingerprint", backupFile(1, "", wrappedSharedKey()), &ErrNotKeyBackup},
      {"version 2", backupFile(2, fp, wrappedSharedKey()), &ErrBackupTooNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decodeKeyBackup(c.file);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(*c.want)) << r.error().Message();
  }
}

TEST(KeyBackupTest, WithinDir) {
  // The folder counts as being within itself.
  EXPECT_TRUE(withinDir("/a/b", "/a/b"));
  EXPECT_TRUE(withinDir("/a/b", "/a/b/c/d"));
  // A name that merely starts with two dots is not a step upwards.
  EXPECT_TRUE(withinDir("/a/b", "/a/b/..c"));
  // Shares the text "/a/b" with the folder but is a sibling of it.
  EXPECT_FALSE(withinDir("/a/b", "/a/bc"));
  EXPECT_FALSE(withinDir("/a/b", "/a"));
  EXPECT_FALSE(withinDir("/a/b", "/x/y"));
}

TEST(KeyBackupTest, DestinationChecks) {
  Env env;
  const fs::path vault = env.files.vault;
  // A way into the vault through a path that does not mention it; only resolving the parent folder
  // reveals it.
  fs::create_symlink(vault, env.outside / "to-vault");
  fs::create_directories(env.outside / "folder");
  writeFile(env.outside / "existing.zarivakey", "old");
  // The file behind this link would be accepted under its own name, so the refusal is about the
  // link itself.
  fs::create_symlink(env.outside / "existing.zarivakey", env.outside / "link.zarivakey");
  ::mkfifo((env.outside / "pipe").c_str(), 0600);
  struct Case {
    const char* name;
    std::string dest;
    std::string want;  // empty: accepted
  };
  // The blank and bare names show that the path errors come through unchanged, although the link
  // check runs before them. The last three must be accepted, and the last of all has its ".."
  // removed.
  const Case cases[] = {
      {"inside the vault", (vault / "b.zarivakey").string(), ErrBackupInsideVault.text},
      {"through a link into the vault", (env.outside / "to-vault" / "b.zarivakey").string(), ErrBackupInsideVault.text},
      {"a folder", (env.outside / "folder").string(), ErrBackupNotRegularFile.text},
      {"a link to a file outside", (env.outside / "link.zarivakey").string(), ErrBackupNotRegularFile.text},
      {"a named pipe", (env.outside / "pipe").string(), ErrBackupNotRegularFile.text},
      {"a bare file name", "b.zarivakey", "the key backup path must be absolute"},
      {"blank", "  ", "a file path is required"},
      {"a missing parent", (env.outside / "missing" / "b.zarivakey").string(),
       "cannot access the folder for the key backup: realpath " + (env.outside / "missing").string() +
           ": No such file or directory"},
      {"a new file", (env.outside / "b.zarivakey").string(), ""},
      {"an existing file", (env.outside / "existing.zarivakey").string(), ""},
      {"uncleaned", (env.outside / "folder" / ".." / "c.zarivakey").string(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = validateBackupDest(vault, c.dest);
    if (c.want.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      // Compared with the canonical folder, because the temporary folder may itself be reached
      // through a link.
      EXPECT_EQ(r->parent_path(), fs::canonical(env.outside));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.want);
    }
  }
}

TEST(KeyBackupTest, ExportWritesTheWrappedKeyAsItIsAndRecordsIt) {
  Env env;
  const fs::path dest = env.outside / "b.zarivakey";
  // The keys alone do not count as a backup; the marker is missing.
  EXPECT_FALSE(HasKeyBackup(env.files));

  auto wrong = ExportKeyBackup(env.ports, dest.string(), "not the passphrase");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Is(ErrIncorrectPassphrase));
  // The message must be the bare sentinel text, with nothing wrapped around it.
  EXPECT_EQ(wrong.error().Message(), ErrIncorrectPassphrase.text);
  EXPECT_FALSE(fs::exists(dest));
  // A refused export leaves no marker and no temporary file in .keys.
  EXPECT_THAT(env.keyFiles(), ElementsAre("private.key", "public.key"));

  // An existing regular file at the destination is replaced, not refused.
  writeFile(dest, "an older file in the way");
  int n = 0;
  // Gives January 1 on the first call and January 2 from then on. An export that read the clock
  // twice would put January 2 in the marker and fail the check below.
  env.ports.now = [&n] { return *ParseRFC3339(n++ == 0 ? "2026-01-01T00:00:00Z" : "2026-01-02T00:00:00Z"); };
  ASSERT_TRUE(ExportKeyBackup(env.ports, dest.string(), sharedKey().passphrase));
  EXPECT_TRUE(HasKeyBackup(env.files));
  // Readable by the owner only, even though an older file was there with its own mode.
  EXPECT_EQ((fs::status(dest).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  const std::string first = readFile(dest);
  auto payload = decodeKeyBackup(first);
  ASSERT_TRUE(payload);
  // Byte for byte the vault's file: exporting does not wrap a wrapped key again.
  EXPECT_EQ(payload->PrivateKey, readFile(privateKeyPath(env.files.vault)));
  EXPECT_EQ(payload->PublicKey, readFile(publicKeyPath(env.files.vault)));
  EXPECT_EQ(payload->Fingerprint, sharedFingerprint());
  Json marker = *ParseJson(readFile(env.keys() / kKeyBackupMarkerFile));
  EXPECT_EQ(DumpJson(marker), R"({"exported_at":"2026-01-01T00:00:00Z","fingerprint":")" + sharedFingerprint() + "\"}");

  // The second export gets January 2 from the clock, so created_at differs.
  ASSERT_TRUE(ExportKeyBackup(env.ports, dest.string(), sharedKey().passphrase));
  Json a = payloadJson(first), b = payloadJson(readFile(dest));
  EXPECT_NE(a["created_at"], b["created_at"]);
  a.erase("created_at");
  b.erase("created_at");
  // With the time removed the payloads are equal. Wrapping the key afresh would be expected to
  // change private_key here.
  EXPECT_EQ(a, b);
}

TEST(KeyBackupTest, ExportRefusals) {
  Env env;
  Env noKey(false);
  FakeFiles closed;
  // The ports are copied and only the holder is swapped. Its vault path is empty, which means that
  // no vault is open.
  KeyBackupPorts closedPorts = env.ports;
  closedPorts.files = &closed;
  const std::string dest = (env.outside / "b.zarivakey").string();
  EXPECT_EQ(ExportKeyBackup(closedPorts, dest, sharedKey().passphrase).error().Message(), "no vault is open");
  EXPECT_TRUE(ExportKeyBackup(noKey.ports, dest, sharedKey().passphrase).error().Is(ErrNoKeySetUp));
  EXPECT_TRUE(ExportKeyBackup(env.ports, (env.files.vault / "x").string(), sharedKey().passphrase)
                  .error()
                  .Is(ErrBackupInsideVault));
  // All three refusals must come before anything is written, so neither the file nor the marker
  // exists.
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(HasKeyBackup(env.files));
}

TEST(KeyBackupTest, ExportOfAnOlderUnwrappedKeyWrapsTheBackupOnly) {
  Env env;
  // A key file from before passphrase protection: plain armor without the wrapping marker.
  writeFile(privateKeyPath(env.files.vault), sharedKey().armoredPrivate);
  const fs::path dest = env.outside / "b.zarivakey";
  // Five characters. The file opens with any passphrase, so it is the rule for new passphrases
  // that refuses this one.
  auto weak = ExportKeyBackup(env.ports, dest.string(), "short");
  ASSERT_FALSE(weak);
  EXPECT_EQ(weak.error().Message(),
            "this vault's key predates passphrase protection, so the backup must be protected with a new "
            "passphrase: passphrase must be at least 10 characters");
  EXPECT_FALSE(fs::exists(dest));

  ASSERT_TRUE(ExportKeyBackup(env.ports, dest.string(), kNewPassphrase));
  // The vault's own key file is not wrapped as a side effect.
  EXPECT_EQ(readFile(privateKeyPath(env.files.vault)), sharedKey().armoredPrivate);
  auto payload = decodeKeyBackup(readFile(dest));
  ASSERT_TRUE(payload);
  auto opened = unwrapKeyBytes(payload->PrivateKey, kNewPassphrase);
  ASSERT_TRUE(opened);
  // Opening the backup gives back exactly the armor that was in the vault.
  EXPECT_EQ(opened->view(), sharedKey().armoredPrivate);
}

TEST(KeyBackupTest, RestoreRefusals) {
  Env env;
  const std::string fp = sharedFingerprint();
  std::string upper = fp;
  // Differs from the real fingerprint only if that has a letter from a to f; all digits would stay
  // the same and match.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // One byte over the limit, so it is refused by its size before it is read.
  writeFile(env.outside / "big.zarivakey", std::string(kMaxKeyBackupSize + 1, 'x'));
  fs::create_directories(env.outside / "folder");
  struct Case {
    const char* name;
    std::string content;  // empty: the file is left as it is
    std::string path;
    std::string passphrase;
    std::string want;
  };
  const std::string right = sharedKey().passphrase;
  // An empty path means "b.zarivakey", and empty content means that nothing is written for the
  // case. The "missing" message names the canonical folder, since the path is resolved before stat
  // is called.
  const Case cases[] = {
      {"message armor", *encodeArmor("PGP MESSAGE", {}, "x"), "", right, ErrNotKeyBackup.text},
      {"1,048,577 bytes", "", "big.zarivakey", right, ErrNotKeyBackup.text},
      {"version 0", backupFile(0, fp, wrappedSharedKey()), "", right, ErrNotKeyBackup.text},
      {"key without marker", backupFile(1, fp, sharedKey().armoredPrivate), "", right, ErrNotKeyBackup.text},
      {"version 2", backupFile(2, fp, wrappedSharedKey()), "", right, ErrBackupTooNew.text},
      {"upper-case fingerprint", backupFile(1, upper, wrappedSharedKey()), "", right,
       "the key backup is corrupt: key fingerprints do not match"},
      {"another fingerprint", backupFile(1, std::string(40, '0'), wrappedSharedKey()), "", right,
       "the key backup is corrupt: key fingerprints do not match"},
      {"wrong passphrase", backupFile(1, fp, wrappedSharedKey()), "", "wrong passphrase", ErrIncorrectPassphrase.text},
      {"a folder", "", "folder", right, "the key backup must be a regular file"},
      {"missing", "", "missing.zarivakey", right,
       "cannot read the key backup file: stat " + (fs::canonical(env.outside) / "missing.zarivakey").string() +
           ": No such file or directory"},
      {"relative", "", "", right, "the key backup path must be absolute"},
  };
  const std::string before = readFile(privateKeyPath(env.files.vault));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path src = env.outside / (c.path.empty() ? "b.zarivakey" : c.path);
    if (!c.content.empty()) writeFile(src, c.content);
    // The bare file name is passed only in the "relative" case; the other cases pass the full
    // path.
    std::string arg = std::string(c.name) == std::string("relative") ? "b.zarivakey" : src.string();
    auto r = ImportKeyBackup(env.ports, arg, c.passphrase);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // A backup kept inside .keys (an archive, say) is refused.
  writeFile(env.keys() / "copy.zarivakey", backupFile(1, fp, wrappedSharedKey()));
  // The same content is a valid backup, so only its place in .keys can be the reason.
  EXPECT_TRUE(
      ImportKeyBackup(env.ports, (env.keys() / "copy.zarivakey").string(), right).error().Is(ErrBackupInsideVault));
  EXPECT_EQ(readFile(privateKeyPath(env.files.vault)), before);
  // Checked after all the cases together: no archive, marker or .bak file came from any of them.
  EXPECT_THAT(env.keyFiles(), ElementsAre("copy.zarivakey", "private.key", "public.key"));
  // No failed restore may leave the vault unlocked.
  EXPECT_EQ(env.files.passphrase, "");
}

TEST(KeyBackupTest, RoundTripIntoAFreshVault) {
  Env source;
  // Encrypted to the source vault's key, to be opened in the other vault at the end.
  auto note = EncryptMessage(publicKeyPath(source.files.vault), "secret note");
  ASSERT_TRUE(note);
  const fs::path dest = source.outside / "b.zarivakey";
  ASSERT_TRUE(ExportKeyBackup(source.ports, dest.string(), sharedKey().passphrase));

  // No .keys folder here, so the restore has to create it and has nothing to archive.
  Env fresh(false);
  EXPECT_FALSE(HasKeyBackup(fresh.files));
  auto r = ImportKeyBackup(fresh.ports, dest.string(), sharedKey().passphrase);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_THAT(fresh.keyFiles(), ElementsAre("backup.json", "private.key", "public.key"));
  // The new folder is 0700, open to its owner alone.
  EXPECT_EQ(fs::status(fresh.keys()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fresh.files.passphrase, sharedKey().passphrase);
  // The search service must have the passphrase before it starts to reindex.
  EXPECT_THAT(fresh.searchCalls, ElementsAre("set " + sharedKey().passphrase, "reindex"));
  EXPECT_TRUE(HasKeyBackup(fresh.files));
  // The real proof of the restore: the second vault reads a note written for the first.
  auto plain = decryptWithVaultKey(fresh.files, *note);
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(*plain, "secret note");
}

TEST(KeyBackupTest, RestoreOverExistingKeysKeepsEveryArchive) {
  Env env;
  // The backup sits elsewhere in the vault, which is fine for reading.
  const fs::path src = env.files.vault / "b.zarivakey";
  writeFile(src, backupFile(1, sharedFingerprint(), wrappedSharedKey()));
  // These are not valid keys. Archiving copies bytes without parsing them, so even damaged files
  // are kept.
  writeFile(privateKeyPath(env.files.vault), "earlier private key");
  writeFile(publicKeyPath(env.files.vault), "earlier public key");
  const SysTime t = *ParseRFC3339("2026-12-21T22:33:00.100Z");
  // A fixed clock makes both restores ask for the same archive names.
  env.ports.now = [t] { return t; };

  ASSERT_TRUE(ImportKeyBackup(env.ports, src.string(), sharedKey().passphrase));
  // The second restore in the same second must not overwrite the first archive.
  writeFile(privateKeyPath(env.files.vault), "second private key");
  ASSERT_TRUE(ImportKeyBackup(env.ports, src.string(), sharedKey().passphrase));
  // The second run finds the bare stamp taken and gives both files "-1", so each pair can be told
  // by its suffix. The fraction of the second is not part of the stamp.
  EXPECT_THAT(env.keyFiles(),
              ElementsAre("backup.json", "private.key", "private.key.replaced-20261221T223300Z",
                          "private.key.replaced-20261221T223300Z-1", "public.key",
                          "public.key.replaced-20261221T223300Z", "public.key.replaced-20261221T223300Z-1"));
  const fs::path k = env.keys();
  EXPECT_EQ(readFile(k / "private.key.replaced-20261221T223300Z"), "earlier private key");
  EXPECT_EQ(readFile(k / "public.key.replaced-20261221T223300Z"), "earlier public key");
  EXPECT_EQ(readFile(k / "private.key.replaced-20261221T223300Z-1"), "second private key");
  // The archives have the modes of the files they replace: 0600 for the private key and 0644 for
  // the public one.
  EXPECT_EQ(fs::status(k / "private.key.replaced-20261221T223300Z").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(k / "public.key.replaced-20261221T223300Z").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(readFile(privateKeyPath(env.files.vault)), wrappedSharedKey());
  EXPECT_EQ(env.files.passphrase, sharedKey().passphrase);
}

TEST(KeyBackupTest, ChangePassphraseRefusals) {
  Env env;
  Env noKey(false);
  FakeFiles closed;
  KeyBackupPorts closedPorts = env.ports;
  closedPorts.files = &closed;
  const std::string right = sharedKey().passphrase;
  struct Case {
    const char* name;
    const KeyBackupPorts* ports;
    std::string current, next, want;
  };
  // The cases follow the order of the checks. The shared passphrase is long enough to pass the
  // length rule, so the first case reaches the comparison with the current one.
  const Case cases[] = {
      {"new equals current", &env.ports, right, right, "the new passphrase must be different from the current one"},
      {"new too short", &env.ports, right, "short", ErrPassphraseTooShort.text},
      {"no vault", &closedPorts, right, kNewPassphrase, "no vault is open"},
      {"no key", &noKey.ports, right, kNewPassphrase, ErrNoKeySetUp.text},
      {"wrong current", &env.ports, "wrong current passphrase", kNewPassphrase, ErrIncorrectPassphrase.text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ChangePassphrase(*c.ports, c.current, c.next);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
  }
  EXPECT_EQ(readFile(privateKeyPath(env.files.vault)), wrappedSharedKey());
  // Not even a .bak file: the wrong passphrase is found before the first write.
  EXPECT_THAT(env.keyFiles(), ElementsAre("private.key", "public.key"));
}

TEST(KeyBackupTest, ChangePassphraseOfALockedVault) {
  Env env;
  const fs::path dest = env.outside / "b.zarivakey";
  ASSERT_TRUE(ExportKeyBackup(env.ports, dest.string(), sharedKey().passphrase));
  ASSERT_TRUE(HasKeyBackup(env.files));

  ASSERT_TRUE(ChangePassphrase(env.ports, sharedKey().passphrase, kNewPassphrase));
  // The change deletes the marker, so the vault asks for a new backup although the old file still
  // exists.
  EXPECT_FALSE(HasKeyBackup(env.files));
  EXPECT_THAT(env.keyFiles(), ElementsAre("private.key", "public.key"));
  EXPECT_EQ(env.files.passphrase, "");  // stays locked
  // The unlocked port says false for an empty passphrase, so neither the holder nor the search
  // service is told the new one.
  EXPECT_TRUE(env.searchCalls.empty());
  EXPECT_EQ(unlockVaultLocked(env.files, nullptr, sharedKey().passphrase).error().Message(), "incorrect passphrase");
  ASSERT_TRUE(unlockVaultLocked(env.files, nullptr, kNewPassphrase));

  // The earlier backup still opens with the passphrase of its time.
  env.files.clearPassphrase();
  // Brings back the old wrapping, and with it the old passphrase, over the key file that was just
  // rewrapped.
  ASSERT_TRUE(ImportKeyBackup(env.ports, dest.string(), sharedKey().passphrase));
  EXPECT_EQ(env.files.passphrase, sharedKey().passphrase);
}

TEST(KeyBackupTest, ChangePassphraseOfAnUnlockedVaultKeepsNotesOpen) {
  Env env;
  auto note = EncryptMessage(publicKeyPath(env.files.vault), "note");
  // No search port is passed, so the unlock leaves no entry in searchCalls.
  ASSERT_TRUE(unlockVaultLocked(env.files, nullptr, sharedKey().passphrase));
  ASSERT_TRUE(ChangePassphrase(env.ports, sharedKey().passphrase, kNewPassphrase));
  EXPECT_EQ(env.files.passphrase, kNewPassphrase);
  // The passphrase is passed on without a reindex, since the key and the notes stay the same.
  EXPECT_THAT(env.searchCalls, ElementsAre("set " + kNewPassphrase));
  // Setting the passphrase emptied the cache, so this opens the rewrapped file from disk.
  EXPECT_EQ(*decryptWithVaultKey(env.files, *note), "note");
}

TEST(KeyBackupTest, ChangePassphraseWrapsAnOlderKey) {
  Env env;
  writeFile(privateKeyPath(env.files.vault), sharedKey().armoredPrivate);
  // An unwrapped file has no passphrase to compare with, so any current one is accepted.
  ASSERT_TRUE(ChangePassphrase(env.ports, "anything at all", kNewPassphrase));
  const std::string now = readFile(privateKeyPath(env.files.vault));
  EXPECT_THAT(now, StartsWith(wrappedKeyMarker));
  EXPECT_EQ(unwrapKeyBytes(now, kNewPassphrase)->view(), sharedKey().armoredPrivate);
}

TEST(KeyBackupTest, FailedVerificationRestoresTheOriginal) {
  Env env;
  // The rewrapped file is in fact good; only the verdict is forced, so that the way back is taken.
  env.ports.verifyNewKey = [](const fs::path&, std::string_view) -> Result<> { return Error("simulated"); };
  auto r = ChangePassphrase(env.ports, sharedKey().passphrase, kNewPassphrase);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "new key failed verification, original restored: simulated");
  EXPECT_EQ(readFile(privateKeyPath(env.files.vault)), wrappedSharedKey());
  // The .bak file is removed once the original is back in place.
  EXPECT_THAT(env.keyFiles(), ElementsAre("private.key", "public.key"));
}

TEST(KeyBackupTest, FailedRollbackKeepsTheBakFile) {
  Env env;
  const fs::path key = privateKeyPath(env.files.vault);
  // The verification fails and a folder now stands where private.key was,
  // so the original cannot be written back.
  env.ports.verifyNewKey = [](const fs::path& k, std::string_view) -> Result<> {
    // A file cannot be renamed over a folder, so the write that should restore the original fails.
    fs::remove(k);
    fs::create_directory(k);
    return Error("simulated");
  };
  auto r = ChangePassphrase(env.ports, sharedKey().passphrase, kNewPassphrase);
  ASSERT_FALSE(r);
  const fs::path bak = env.keys() / kPrivateKeyBakFile;
  // Only the start is compared, since the message ends with the system's own error text.
  EXPECT_THAT(r.error().Message(),
              StartsWith("new key failed verification (simulated) and the original could not be restored "
                         "automatically; it is preserved at " +
                         bak.string() + ": "));
  // The .bak file holds the original bytes and is now the only copy in this vault.
  EXPECT_EQ(readFile(bak), wrappedSharedKey());
}

TEST(KeyBackupTest, FailedPrivateKeyWritePutsThePublicKeyBack) {
  Env env;
  const fs::path src = env.outside / "b.zarivakey";
  writeFile(src, backupFile(1, sharedFingerprint(), wrappedSharedKey()));
  // A folder in place of private.key: it cannot be archived or replaced.
  fs::remove(privateKeyPath(env.files.vault));
  // Reading a folder as a file fails, so the archive step takes the private key as absent and goes
  // on. The public key is then written, and the private key write fails.
  fs::create_directory(privateKeyPath(env.files.vault));
  writeFile(publicKeyPath(env.files.vault), "earlier public key");
  env.ports.now = [] { return *ParseRFC3339("2026-05-06T07:08:09Z"); };
  auto r = ImportKeyBackup(env.ports, src.string(), sharedKey().passphrase);
  ASSERT_FALSE(r);
  // The new public key had already been written, so this shows that it was undone.
  EXPECT_EQ(readFile(publicKeyPath(env.files.vault)), "earlier public key");
  // "private.key" is the folder made above. The public key's archive stays, although the restore
  // was undone.
  EXPECT_THAT(env.keyFiles(), ElementsAre("private.key", "public.key", "public.key.replaced-20260506T070809Z"));
  // The marker and the unlock come after the key files, so neither was reached.
  EXPECT_FALSE(HasKeyBackup(env.files));
  EXPECT_EQ(env.files.passphrase, "");
}

}  // namespace
}  // namespace zz::vaultcrypto
