#include "internal/vaultcrypto/wrap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/json.h"
#include "internal/vaultcrypto/errors.h"
#include "internal/vaultcrypto/test_support.h"

namespace zz::vaultcrypto {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDir;

constexpr std::string_view kPlainKey = "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nnot really a key\n";
constexpr std::string_view kPass = " pass phrase ";

std::string hex(std::string_view b) {
  std::string out;
  for (unsigned char c : b) out += fmt::format("{:02x}", c);
  return out;
}

TEST(Argon2idTest, KnownAnswerWithFourLanes) {
  // Argon2id version 0x13 test vector: t=3, m=32 KiB, p=4, with secret and
  // associated data.
  auto tag = argon2id(std::string(32, '\x01'), std::string(16, '\x02'), KdfParams{3, 32, 4}, 32, std::string(8, '\x03'),
                      std::string(12, '\x04'));
  ASSERT_TRUE(tag) << tag.error().Message();
  EXPECT_EQ(hex(tag->view()), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(WrapTest, WritesMarkerAndCompactEnvelopeAndOpensEachFreshWrap) {
  auto a = wrapPrivateKey(kPlainKey, kPass);
  auto b = wrapPrivateKey(kPlainKey, kPass);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);  // fresh salt and nonce each time
  ASSERT_THAT(*a, StartsWith(std::string(wrappedKeyMarker)));
  std::string json = a->substr(wrappedKeyMarker.size());
  EXPECT_EQ(json.find_first_of(" \n"), std::string::npos);
  Json j = *ParseJson(json);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"salt", "nonce", "ciphertext", "kdfTime", "kdfMemoryKb", "kdfThreads"}));
  auto env = decodeEnvelope(json);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->Salt.size(), 16u);
  EXPECT_EQ(env->Nonce.size(), 12u);
  EXPECT_EQ(env->Ciphertext.size(), kPlainKey.size() + 16);
  EXPECT_EQ(std::tie(env->KDFTime, env->KDFMemoryKB, env->KDFThreads), std::make_tuple(2u, 65536u, uint8_t{4}));
  for (const std::string& file : {*a, *b}) {
    auto plain = unwrapKeyBytes(file, kPass);
    ASSERT_TRUE(plain) << plain.error().Message();
    EXPECT_EQ(plain->view(), kPlainKey);
  }
}

TEST(WrapTest, EnvelopeWithoutParametersOpensWithOnePass) {
  auto legacy = wrapPrivateKeyWith(kPlainKey, kPass, kLegacyKdf, false);
  ASSERT_TRUE(legacy);
  EXPECT_THAT(*legacy, ::testing::Not(HasSubstr("kdf")));
  auto plain = unwrapKeyBytes(*legacy, kPass);
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(plain->view(), kPlainKey);
  // Unrecorded parameters mean exactly the older ones, not the current ones.
  auto current = wrapPrivateKeyWith(kPlainKey, kPass, kWrapKdf, false);
  ASSERT_TRUE(current);
  EXPECT_TRUE(unwrapKeyBytes(*current, kPass).error().Is(ErrIncorrectPassphrase));
}

// Edits the JSON of a valid wrapped file.
std::string edited(const std::string& file, const std::function<void(Json&)>& edit) {
  Json j = *ParseJson(file.substr(wrappedKeyMarker.size()));
  edit(j);
  return std::string(wrappedKeyMarker) + DumpJson(j);
}

TEST(WrapTest, DamagedFilesAndWrongPassphrases) {
  const std::string good = *wrapPrivateKey(kPlainKey, kPass);
  auto env = *decodeEnvelope(good.substr(wrappedKeyMarker.size()));
  std::string flipped = env.Ciphertext;
  flipped[flipped.size() / 2] ^= 0x01;
  wrappedKeyEnvelope flippedEnv = env;
  flippedEnv.Ciphertext = flipped;

  struct Case {
    const char* name;
    std::string file;
    std::string passphrase;
    std::string wantText;  // exact, or a prefix when it ends with ": "
    bool incorrectPassphrase;
  };
  const std::string corrupt = "corrupt wrapped private key file: ";
  std::vector<Case> cases = {
      {"marker only", std::string(wrappedKeyMarker), std::string(kPass), corrupt, false},
      {"not json", std::string(wrappedKeyMarker) + "{salt", std::string(kPass), corrupt, false},
      {"threads missing", edited(good, [](Json& j) { j.erase("kdfThreads"); }), std::string(kPass),
       corrupt + "it records only some of its key-derivation parameters", false},
      {"only memory",
       edited(good,
              [](Json& j) {
                j.erase("kdfThreads");
                j.erase("kdfTime");
              }),
       std::string(kPass), corrupt + "it records only some of its key-derivation parameters", false},
      {"16-byte nonce", edited(good, [](Json& j) { j["nonce"] = "AAAAAAAAAAAAAAAAAAAAAA=="; }), std::string(kPass),
       corrupt + "bad nonce length", false},
      {"4 GiB of memory", edited(good, [](Json& j) { j["kdfMemoryKb"] = 4294967295u; }), std::string(kPass),
       corrupt + "key-derivation parameters out of range", false},
      {"too little memory", edited(good, [](Json& j) { j["kdfMemoryKb"] = 1024; }), std::string(kPass),
       corrupt + "key-derivation parameters out of range", false},
      {"a thousand passes", edited(good, [](Json& j) { j["kdfTime"] = 1000; }), std::string(kPass),
       corrupt + "key-derivation parameters out of range", false},
      {"200 lanes", edited(good, [](Json& j) { j["kdfThreads"] = 200; }), std::string(kPass),
       corrupt + "key-derivation parameters out of range", false},
      {"lanes over a byte", edited(good, [](Json& j) { j["kdfThreads"] = 300; }), std::string(kPass), corrupt, false},
      {"negative passes", edited(good, [](Json& j) { j["kdfTime"] = -2; }), std::string(kPass), corrupt, false},
      {"short salt", edited(good, [](Json& j) { j["salt"] = "AAAAAAAAAAA="; }), std::string(kPass),
       corrupt + "bad salt length", false},
      {"salt missing", edited(good, [](Json& j) { j.erase("salt"); }), std::string(kPass), corrupt + "bad salt length",
       false},
      {"ciphertext not base64", edited(good, [](Json& j) { j["ciphertext"] = "%%%%"; }), std::string(kPass), corrupt,
       false},
      {"wrong passphrase", good, "pass phrase", std::string(ErrIncorrectPassphrase.text), true},
      {"empty passphrase", good, "", std::string(ErrIncorrectPassphrase.text), true},
      {"flipped ciphertext byte", std::string(wrappedKeyMarker) + encodeEnvelope(flippedEnv), std::string(kPass),
       std::string(ErrIncorrectPassphrase.text), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = unwrapKeyBytes(c.file, c.passphrase);
    ASSERT_FALSE(r);
    if (c.wantText.ends_with(": ")) {
      EXPECT_THAT(r.error().Message(), StartsWith(c.wantText));
      EXPECT_GT(r.error().Message().size(), c.wantText.size());
    } else {
      EXPECT_EQ(r.error().Message(), c.wantText);
    }
    EXPECT_EQ(r.error().Is(ErrIncorrectPassphrase), c.incorrectPassphrase);
  }
}

TEST(WrapTest, RawPrivateKeyFileForms) {
  TempDir dir;
  const std::string wrapped = *wrapPrivateKey(kPlainKey, kPass);
  struct Case {
    const char* name;
    std::string content;
    std::string passphrase;
    bool wantWrapped;
  };
  std::vector<Case> cases = {
      {"older unwrapped key, empty passphrase", std::string(kPlainKey), "", false},
      {"older unwrapped key, any passphrase", std::string(kPlainKey), "whatever", false},
      {"marker without its line feed", std::string(wrappedKeyMarker.substr(0, 21)), "", false},
      {"wrapped", wrapped, std::string(kPass), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = dir.path() / "private.key";
    testing::writeFile(p, c.content);
    bool isWrapped = !c.wantWrapped;
    auto r = unwrapRawPrivateKey(p, c.passphrase, &isWrapped);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(isWrapped, c.wantWrapped);
    EXPECT_EQ(r->view(), c.wantWrapped ? kPlainKey : std::string_view(c.content));
  }

  bool isWrapped = false;
  fs::path p = dir.path() / "private.key";
  testing::writeFile(p, wrapped);
  EXPECT_TRUE(unwrapRawPrivateKey(p, "wrong passphrase", &isWrapped).error().Is(ErrIncorrectPassphrase));
  EXPECT_TRUE(isWrapped);  // also on failure

  auto missing = unwrapRawPrivateKey(dir.path() / "absent.key", "x");
  ASSERT_FALSE(missing);
  const auto* ec = missing.error().As<std::error_code>();
  ASSERT_NE(ec, nullptr);
  EXPECT_EQ(*ec, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace zz::vaultcrypto
