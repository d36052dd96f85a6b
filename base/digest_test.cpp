/*
 * Checks the hashes against known digests, and the piecewise and file versions against the
 * one-shot hash of the same bytes. The Base64 tests run tables of byte and text pairs through
 * encoder and decoder, then lists of texts that must be refused. Base64Appender is compared with
 * Base64Encode() over many ways of cutting the input.
 */
#include "base/digest.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/testing/temp_dir.h"

namespace zz::base {
namespace {

TEST(Sha256Hex, KnownAnswers) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The explicit length keeps the zero byte and what follows it; a plain literal would end at "a".
  EXPECT_EQ(Sha256Hex(std::string_view("a\0b", 3)), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

TEST(Sha256Hasher, PiecesHashAsTheWhole) {
  std::string data(100000, 'x');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  Sha256Hasher h;
  // 4099 is no multiple of SHA-256's 64-byte block, so pieces end inside blocks, and the last
  // piece is shorter than the others.
  for (std::size_t off = 0; off < data.size(); off += 4099) h.Update(std::string_view(data).substr(off, 4099));
  EXPECT_EQ(h.HexDigest(), Sha256Hex(data));
  Sha256Hasher empty;
  EXPECT_EQ(empty.HexDigest(), Sha256Hex(""));
}

}  // namespace
}  // namespace zz::base

namespace zz::base {
namespace {

TEST(Sha256OfFd, HashesInBlocksUpToTheLimit) {
  zz::base::testing::TempDir dir;
  std::string data(3 * (1 << 20) + 17, 'x');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  ASSERT_TRUE(zz::base::atomicWriteFile(dir / "f", data, 0600));
  // The first limit lies beyond the file's 3 MiB and 17 bytes, so reading stops at the end of the
  // file; the second stops 5 bytes into the second block.
  for (const std::int64_t limit : {std::int64_t{1} << 30, std::int64_t{(1 << 20) + 5}}) {
    // Opened anew for each limit, because hashing starts at the descriptor's current position.
    const int fd = ::open((dir / "f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto d = zz::base::Sha256OfFd(fd, dir / "f", limit);
    ::close(fd);
    ASSERT_TRUE(d);
    const std::size_t n = std::min<std::size_t>(data.size(), static_cast<std::size_t>(limit));
    EXPECT_EQ(d->bytes, static_cast<std::int64_t>(n));
    EXPECT_EQ(d->hex, zz::base::Sha256Hex(std::string_view(data).substr(0, n)));
  }
}

TEST(Sha256, RawDigestAndTheS256Challenge) {
  EXPECT_EQ(Sha256Hex("abc").size(), 2 * Sha256("abc").size());
  // The code challenge of RFC 7636's example verifier.
  EXPECT_EQ(Base64URLEncode(Sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Base64URL, RoundTripsAndRefusesWhatIsNotCanonical) {
  // The bytes fb ff bf split into 62, 63, 62, 63, which are the two characters that differ from
  // the standard alphabet. The zero bytes need an explicit length.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"\xfb\xff\xbf", "-_-_"},
      {std::string("\0\0", 2), "AAA"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Base64URLEncode(bytes), text);
    EXPECT_EQ(Base64URLDecode(text), bytes) << text;
  }
  // "Z" and the five-character texts fail on their length, one more than a multiple of four.
  // "Zg==" fails on the "=", and "Zh" because its four leftover bits are 0001.
  for (std::string_view bad : {"Zg==", "Zm9v+", "Zm9v/", "Z", "Zh", "Zm 9v"}) {
    EXPECT_FALSE(Base64URLDecode(bad)) << bad;
  }
}

TEST(Base64, StandardAlphabetWithPaddingStrictly) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"\xfb\xff\xbf", "+/+/"},
                                                       {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Base64Encode(bytes), text);
    auto back = Base64Decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, bytes);
  }
  // The texts of 2, 3 and 5 characters fail on length alone. Among the rest, "Zh==" has a stray
  // bit, "Zm-v" uses the URL alphabet, and the others have an "=" where a digit must stand.
  for (std::string bad : {"Zg", "Zg=", "Zh==", "Zm9v\n", "Zm 9v", "Zm-v", "Z===", "Zg==Zg==", "=Zg="}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
}

TEST(Base64, LenientTakesPaddedRawAndWrappedText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},          {"f", "Zg=="},           {"f", "Zg"},
      {"fo", "Zm8"},     {"foob", "Zm9v\r\nYg"}, {"fooba", "Zm9v\nYmE=\n"},
      {"f", "Zh=="},  // stray bits of the last group ignored
  };
  for (const auto& [bytes, text] : cases) {
    auto back = Base64DecodeLenient(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, bytes) << text;
  }
  // The padding cases differ in cause: "Zg=" has one "=" where two are due, "Zm9v=" has one after
  // a full group, and "Z===" has a single digit, which cannot make a byte.
  for (std::string bad : {"Z", "Zg=", "Zm9v=", "Zg==Zg==", "=Zg=", "Zm 9v", "Zm-v", "Zm9*", "Z==="}) {
    EXPECT_FALSE(Base64DecodeLenient(bad)) << bad;
  }
}

TEST(Base64, PiecesEncodeAsTheWhole) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes += static_cast<char>(i * 37);
  // Every way of cutting the text in three pieces.
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const std::string_view whole = std::string_view(bytes).substr(0, n);
    // With a <= b <= n the cuts include empty pieces at the front, in the middle and at the end,
    // so Append() is also tried with nothing to add while bytes are held.
    for (std::size_t a = 0; a <= n; ++a) {
      for (std::size_t b = a; b <= n; ++b) {
        std::string out;
        Base64Appender encode(out);
        encode.Append(whole.substr(0, a));
        encode.Append(whole.substr(a, b - a));
        encode.Append(whole.substr(b));
        encode.Finish();
        ASSERT_EQ(out, Base64Encode(whole)) << n << " cut at " << a << " and " << b;
      }
    }
  }
}

// The pairs cover a difference in the last byte, a text that is a prefix of the other, and empty
// input on one side or both.
TEST(ConstantTimeEqual, ComparesLengthAndEveryByte) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("state", "state"));
  EXPECT_FALSE(ConstantTimeEqual("state", "statE"));
  EXPECT_FALSE(ConstantTimeEqual("state", "stat"));
  EXPECT_FALSE(ConstantTimeEqual("", "x"));
}

}  // namespace
}  // namespace zz::base
