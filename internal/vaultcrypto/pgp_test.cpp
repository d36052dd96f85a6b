/*
 * Exercises key generation, parsing, encryption and decryption, first within the library and then
 * against an installed gpg. The tests share the key from sharedKey(): its armored texts, its
 * secret ring and the vault folder holding its public key file. GnupgInteropTest adds a temporary
 * GnuPG home with a key of its own and our public key imported, then passes messages in both
 * directions. Without gpg on the path those tests are skipped.
 */
#include "internal/vaultcrypto/pgp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "base/context.h"
#include "internal/vaultcrypto/encoding.h"
#include "internal/vaultcrypto/errors.h"
#include "internal/vaultcrypto/keys.h"
#include "internal/vaultcrypto/rsa_session.h"
#include "internal/vaultcrypto/test_support.h"
#include "platform/process.h"

namespace zz::vaultcrypto {
namespace {

using ::testing::HasSubstr;
using testing::readFile;
using testing::sharedKey;
using ::testing::StartsWith;
using testing::TempDir;
using testing::writeFile;

TEST(PgpTest, GeneratedKeyFilesAreArmoredWithoutHeaderLines) {
  const auto& k = sharedKey();
  struct Block {
    const std::string& text;
    std::string type;
  };
  for (const Block& b :
       {Block{k.armoredPrivate, "PGP PRIVATE KEY BLOCK"}, Block{k.armoredPublic, "PGP PUBLIC KEY BLOCK"}}) {
    SCOPED_TRACE(b.type);
    // Two line feeds in a row prove both that no header line follows and that the CR LF endings
    // written by RNP were reduced.
    EXPECT_THAT(b.text, StartsWith("-----BEGIN " + b.type + "-----\n\n"));  // no header lines
    EXPECT_THAT(b.text, HasSubstr("\n="));                                  // the checksum line
    EXPECT_THAT(b.text, HasSubstr("-----END " + b.type + "-----"));
  }
  auto pub = parsePublicKeyArmor(k.armoredPublic);
  ASSERT_TRUE(pub) << pub.error().Message();
  EXPECT_FALSE((*pub)->hasSecretKeys());
  auto fp = keyFingerprint(*pub);
  ASSERT_TRUE(fp);
  EXPECT_EQ(fp->size(), 40u);
  EXPECT_EQ(fp->find_first_not_of("0123456789abcdef"), std::string::npos);
  // The public half was parsed on its own, so equality shows that both files belong to the same
  // key.
  EXPECT_EQ(*fp, *keyFingerprint(k.secretRing));
}

TEST(PgpTest, ParsingChecksTheBlockType) {
  const auto& k = sharedKey();
  struct Case {
    const char* name;
    std::string text;
    bool asPrivate;
    std::string wantError;  // empty: parses
  };
  // The message block's body is never decoded: the type is tested first, so the row expects the
  // type error and not a decoding one.
  std::vector<Case> cases = {
      {"text before the armor is skipped", "some words\r\nmore\n" + k.armoredPublic, false, ""},
      {"private block as public", k.armoredPrivate, false, "invalid public key block type"},
      {"public block as private", k.armoredPublic, true, "invalid private key block type"},
      {"message block as public", "-----BEGIN PGP MESSAGE-----\n\nabc\n-----END PGP MESSAGE-----\n", false,
       "invalid public key block type"},
      {"no armor at all", "just text", false, "failed to decode armor: no armored data found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.asPrivate ? parsePrivateKeyArmor(c.text) : parsePublicKeyArmor(c.text);
    if (c.wantError.empty()) {
      EXPECT_TRUE(r) << r.error().Message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.wantError);
    }
  }
  auto damaged = k.armoredPublic;
  // Picks a letter that differs from the one present, so the text really changes whatever stands
  // in the middle.
  damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(parsePublicKeyArmor(damaged));
  // A null ring gives the same error as an empty one instead of a crash.
  EXPECT_EQ(keyFingerprint(nullptr).error().Message(), "key ring contains no keys");
}

TEST(PgpTest, EncryptsToThePublicKeyFileAndDecryptsUnchanged) {
  const auto& k = sharedKey();
  fs::path pub = publicKeyPath(k.vault);
  // The empty text takes the callback input, as a memory input refuses zero bytes. The third text
  // needs its explicit length 4, because a plain C string would end at the leading NUL, and its CR
  // LF shows that line endings are reduced only in armor, not in decrypted text.
  for (std::string plain : {std::string(), std::string("# Note\n\nbody ünïcødé 🙂\n"),
                            std::string("\0\xff\r\n", 4), std::string(200000, 'x')}) {
    SCOPED_TRACE(plain.size());
    auto msg = EncryptMessage(pub, plain);
    ASSERT_TRUE(msg) << msg.error().Message();
    EXPECT_TRUE(hasEncryptedPrefix(*msg));
    EXPECT_THAT(*msg, StartsWith(std::string(kArmorMessageHeader) + "\n\n"));
    auto back = decryptWithEntities(k.secretRing, *msg);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, plain);
  }
}

TEST(PgpTest, EncryptionAndDecryptionFailures) {
  const auto& k = sharedKey();
  TempDir dir;
  // A private block under the usual public file name: the block type decides, not the name.
  writeFile(dir.path() / "public.key", k.armoredPrivate);
  EXPECT_EQ(EncryptMessage(dir.path() / "public.key", "x").error().Message(), "invalid public key block type");
  auto missing = EncryptMessage(dir.path() / "missing.key", "x");
  ASSERT_FALSE(missing);
  // The cause stays reachable inside the error, so callers can tell a missing key file from an
  // unreadable block.
  ASSERT_NE(missing.error().As<std::error_code>(), nullptr);
  EXPECT_EQ(*missing.error().As<std::error_code>(), std::errc::no_such_file_or_directory);
  // More than decryption would ever give back is not encrypted at all.
  const std::string tooLarge(kMaxDecryptedSize + 1, 'x');
  // The file-based call and the ring-based call each test the size, so both are tried with one
  // byte over the limit.
  EXPECT_TRUE(EncryptMessage(publicKeyPath(k.vault), tooLarge).error().Is(ErrTooLargeToEncrypt));
  EXPECT_TRUE(encryptToKeyRing(*k.secretRing, tooLarge).error().Is(ErrTooLargeToEncrypt));

  std::string msg = *EncryptMessage(publicKeyPath(k.vault), "secret text");
  std::string flipped = msg;
  // Skips the BEGIN line and the blank line: the two line feeds take offsets 0 and 1, so offset 40
  // is character 38 of the body, counted from zero. The change thus hits encoded data, not the
  // armor's frame.
  std::size_t mid = msg.find("\n\n") + 40;
  flipped[mid] = flipped[mid] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string text;
  };
  // The key block gets past the armor step because decryption does not test the type; it must fail
  // later, as packets that are no message.
  std::vector<Case> cases = {
      {"no armor", "plain words"},
      {"a key block is read as a message", k.armoredPublic},
      {"flipped byte", flipped},
      {"truncated", msg.substr(0, msg.size() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decryptWithEntities(k.secretRing, c.text);
    ASSERT_FALSE(r);
    // Damaged input must not look like a mistyped passphrase.
    EXPECT_FALSE(r.error().Is(ErrIncorrectPassphrase));
  }
}

TEST(PgpTest, TasksShareOneRing) {
  const auto& k = sharedKey();
  std::vector<std::string> msgs;
  for (int i = 0; i < 4; ++i) msgs.push_back(*EncryptMessage(publicKeyPath(k.vault), "note " + std::to_string(i)));
  // Sized before the threads start, so each task writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> got(msgs.size());
  std::vector<std::thread> tasks;
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    // The index is captured by value because the loop goes on changing i while the task runs.
    tasks.emplace_back([&, i] {
      // An error becomes the text "failed", which the comparison after the joins reports.
      for (int round = 0; round < 5; ++round) got[i] = decryptWithEntities(k.secretRing, msgs[i]).value_or("failed");
    });
  }
  for (auto& t : tasks) t.join();
  for (std::size_t i = 0; i < msgs.size(); ++i) EXPECT_EQ(got[i], "note " + std::to_string(i));
}

TEST(PgpTest, HasEncryptedPrefixLooksAtTheFirstByte) {
  struct Case {
    std::string text;
    bool want;
  };
  // The third row is one dash short and the fourth starts with a space; neither is trimmed or
  // completed, so both are refused.
  for (const Case& c : std::vector<Case>{{"-----BEGIN PGP MESSAGE-----", true},
                                         {"-----BEGIN PGP MESSAGE-----\nrest", true},
                                         {"-----BEGIN PGP MESSAGE----", false},
                                         {" -----BEGIN PGP MESSAGE-----", false},
                                         {"-----BEGIN PGP SIGNATURE-----", false},
                                         {"", false}}) {
    EXPECT_EQ(hasEncryptedPrefix(c.text), c.want) << c.text;
  }
}

// GnuPG in a private home folder, with a key of its own.
class GnupgInteropTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Created even when gpg is absent, because TearDownTestSuite uses home_ without a null check.
    home_ = new TempDir();
    if (platform::LookPath("gpg").empty()) return;
    // Loopback mode with an empty passphrase creates the key without opening a prompt, which would
    // hang an unattended run.
    auto r = gpg({"--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key",
                  "Interop <interop@example.invalid>", "future-default", "default", "never"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Our public key is imported through standard input, so later tests can name it by
    // fingerprint.
    r = gpg({"--import"}, sharedKey().armoredPublic);
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  static void TearDownTestSuite() {
    // gpg starts an agent that stays alive for this home folder. It is stopped before the folder
    // is deleted; the result is ignored, since there may be no agent or no gpgconf.
    platform::ProcessSpec spec;
    spec.program = "gpgconf";
    spec.args = {"--homedir", home_->path().string(), "--kill", "gpg-agent"};
    (void)platform::NewProcessRunner()->Run(Context::Background(), spec);
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override {
    // Skipping in SetUp marks each test as skipped, whereas the early return in SetUpTestSuite
    // only leaves out the preparation.
    if (platform::LookPath("gpg").empty()) GTEST_SKIP() << "gpg is not installed";
  }

  // Standard output only; errors go to a file so they do not mix in.
  static platform::ProcessResult gpg(std::vector<std::string> args, std::string input = {}) {
    // Batch mode prevents questions, and trusting every key lets gpg encrypt to our imported key,
    // which nobody has certified in this home.
    std::vector<std::string> all = {"--batch",       "--quiet",
                                    "--homedir",     home_->path().string(),
                                    "--logger-file", (home_->path() / "log").string(),
                                    "--trust-model", "always"};
    all.insert(all.end(), args.begin(), args.end());
    platform::ProcessSpec spec;
    spec.program = "gpg";
    spec.args = std::move(all);
    spec.input = std::move(input);
    auto r = platform::NewProcessRunner()->Run(Context::Background(), spec);
    // A process that could not be run becomes exit code -1 with the error as output, so callers
    // need to check only exitCode.
    if (!r) return platform::ProcessResult{.exitCode = -1, .output = r.error().Message()};
    return *r;
  }

  static TempDir* home_;
};
TempDir* GnupgInteropTest::home_ = nullptr;

TEST_F(GnupgInteropTest, GnupgSeesOurKeyAsGenerated) {
  std::string fp = *keyFingerprint(sharedKey().secretRing);
  auto listed = gpg({"--with-colons", "--fixed-list-mode", "--list-keys", fp});
  ASSERT_EQ(listed.exitCode, 0) << readFile(home_->path() / "log");
  std::vector<std::vector<std::string>> records;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string f; std::getline(parts, f, ':');) fields.push_back(f);
    // Other record types, such as fingerprints, are dropped, leaving exactly one primary, one user
    // id and one subkey, in that order.
    if (!fields.empty() && (fields[0] == "pub" || fields[0] == "sub" || fields[0] == "uid")) records.push_back(fields);
  }
  ASSERT_EQ(records.size(), 3u) << listed.output;
  // Type, key length (field 3), algorithm 1 = RSA (field 4), no expiry
  // (field 7), capabilities (field 12); the user id is field 10.
  EXPECT_EQ(records[0][0], "pub");
  EXPECT_EQ(records[0][2], "4096");
  EXPECT_EQ(records[0][3], "1");
  EXPECT_EQ(records[0][6], "");
  // Lower-case letters are the abilities of this key itself; gpg uses capitals for those of the
  // whole entity, so the case matters.
  EXPECT_NE(records[0][11].find('c'), std::string::npos);
  EXPECT_EQ(records[1][0], "uid");
  EXPECT_EQ(records[1][9], "Zarovarazuvu User (Auto-generated for Zarovarazuvu) <vault-key@zarovarazuvu.invalid>");
  EXPECT_EQ(records[2][0], "sub");
  EXPECT_EQ(records[2][2], "4096");
  EXPECT_EQ(records[2][3], "1");
  EXPECT_EQ(records[2][6], "");
  EXPECT_NE(records[2][11].find('e'), std::string::npos);

  // The user id's certification says the key takes integrity-protected
  // messages, and GnuPG finds every self-signature good.
  fs::path pub = home_->path() / "ours.pub";
  writeFile(pub, sharedKey().armoredPublic);
  auto packets = gpg({"--list-packets", pub.string()});
  ASSERT_EQ(packets.exitCode, 0) << readFile(home_->path() / "log");
  EXPECT_NE(packets.output.find("(features: 01)"), std::string::npos) << packets.output;
  // Empty input on descriptor 0 keeps the editor from waiting for a terminal; the commands come
  // from the arguments.
  auto prefs = gpg({"--command-fd", "0", "--edit-key", fp, "showpref", "quit"}, "");
  EXPECT_NE(prefs.output.find("Features: MDC"), std::string::npos) << prefs.output;
  auto sigs = gpg({"--with-colons", "--check-sigs", fp});
  ASSERT_EQ(sigs.exitCode, 0) << readFile(home_->path() / "log");
  int good = 0;
  std::istringstream sigLines(sigs.output);
  for (std::string line; std::getline(sigLines, line);) {
    // With start position 0, rfind can match only at the beginning, so this is a prefix test.
    if (line.rfind("sig:", 0) == 0) {
      EXPECT_EQ(line.substr(0, 6), "sig:!:") << line;
      ++good;
    }
  }
  // One certification on the user id and one binding signature on the subkey. The count also
  // catches the case where gpg lists no signatures and the loop checks nothing.
  EXPECT_EQ(good, 2) << sigs.output;
}

TEST_F(GnupgInteropTest, GnupgDecryptsOurMessage) {
  auto exported = gpg({"--armor", "--export", "interop@example.invalid"});
  ASSERT_EQ(exported.exitCode, 0);
  fs::path pub = home_->path() / "interop.pub";
  // EncryptMessage takes a path and reads the key anew, so the exported key has to pass through a
  // file.
  writeFile(pub, exported.output);
  const std::string plain = "# A note\n\nfor GnuPG 🙂\n";
  auto msg = EncryptMessage(pub, plain);
  ASSERT_TRUE(msg) << msg.error().Message();
  auto out = gpg({"--decrypt"}, *msg);
  ASSERT_EQ(out.exitCode, 0) << readFile(home_->path() / "log");
  EXPECT_EQ(out.output, plain);

  // A message to another key is the reader's failure, not a passphrase one.
  auto ours = decryptWithEntities(sharedKey().secretRing, *msg);
  ASSERT_FALSE(ours);
  EXPECT_FALSE(ours.error().Is(ErrIncorrectPassphrase));
}

TEST_F(GnupgInteropTest, WeDecryptGnupgMessagesThatAreIntegrityProtected) {
  const auto& k = sharedKey();
  std::string fp = *keyFingerprint(k.secretRing);
  const std::string plain = "from GnuPG\n";
  auto msg = gpg({"--armor", "--encrypt", "-r", fp}, plain);
  ASSERT_EQ(msg.exitCode, 0) << readFile(home_->path() / "log");
  auto back = decryptWithEntities(k.secretRing, msg.output);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, plain);

  // Uncompressed, streamed in partial-length chunks: the fast path reads it.
  const std::string longer(100000, 'u');
  auto plainMsg = gpg({"--compress-algo", "none", "--armor", "--encrypt", "-r", fp}, longer);
  ASSERT_EQ(plainMsg.exitCode, 0) << readFile(home_->path() / "log");
  // Calls the RSA path directly, because decryptWithEntities silently falls back to the library
  // and its success alone would not show which path worked.
  auto session = RsaSessionKeys::fromKeyPackets(decodeArmor(k.armoredPrivate)->view());
  auto fast = session->decrypt(decodeArmor(plainMsg.output.substr(plainMsg.output.find("-----BEGIN")))->view(),
                               kMaxDecryptedSize);
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(*fast, longer);
  EXPECT_EQ(*decryptWithEntities(k.secretRing, plainMsg.output), longer);

  // RFC 2440 has no integrity packet, so gpg writes a message that decrypts but carries no
  // protection, and it must be refused.
  auto noMdc = gpg({"--rfc2440", "--armor", "--encrypt", "-r", fp}, plain);
  ASSERT_EQ(noMdc.exitCode, 0) << readFile(home_->path() / "log");
  EXPECT_FALSE(decryptWithEntities(k.secretRing, noMdc.output));

  // A small compressed message that would inflate past the output cap.
  auto bomb = gpg({"--compress-algo", "zlib", "-z", "9", "--armor", "--encrypt", "-r", fp},
                  std::string(kMaxDecryptedSize + 1024, '\0'));
  ASSERT_EQ(bomb.exitCode, 0) << readFile(home_->path() / "log");
  // The plain text is 67,109,888 zero bytes, 1024 over the cap, yet the message stays under 1 MiB,
  // so the size of the input cannot be what causes the refusal.
  ASSERT_LT(bomb.output.size(), std::size_t{1} << 20);
  EXPECT_FALSE(decryptWithEntities(k.secretRing, bomb.output));
}

}  // namespace
}  // namespace zz::vaultcrypto
