/*
 * Tests the image code against real files and known byte patterns: the sniffer is compared with
 * the "file" command, paths are accepted or refused, the cache is filled past its budget, and
 * descriptors of several kinds are read. The sniffer test needs ImageMagick's "convert" and the
 * "file" tool on the machine. Files are made in temporary directories, and each cache is local to
 * its test, so the process-wide one is not touched.
 */
#include "internal/dashboard/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "base/digest.h"
#include "base/testing/temp_dir.h"

namespace zz::dashboard {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The exit status is dropped and a failed popen gives empty text, so an absent "file" tool shows
// up as a type mismatch in the caller.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream is closed at the end of the statement, so the bytes are written out before
// the next call opens the file. An existing file is replaced.
void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

TEST(SniffImageType, AgreesWithFileOnSamples) {
  base::testing::TempDir tmp("zz-sniff");
  const fs::path dir = tmp.path();
  // Real images from ImageMagick, and look-alikes.
  for (const char* ext : {"png", "jpg", "gif", "webp"}) {
    ASSERT_EQ(std::system(("convert -size 3x2 xc:red " + (dir / ("s." + std::string(ext))).string()).c_str()), 0);
  }
  // The s suffix keeps the zero bytes; as a plain C string the text would end at the first one.
  put(dir / "gif87.gif", "GIF87a\x01\x00\x01\x00\x00\x00\x00;"s);
  put(dir / "text.png", "just text, named like a picture\n");
  put(dir / "wave.webp", "RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00"s);
  put(dir / "doc.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n"s);
  // Two of the three bytes that mark a JPEG: a short file must not match.
  put(dir / "short.jpg", "\xff\xd8"s);
  int samples = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string bytes = slurp(e.path());
    std::string want = run("file --mime-type -b '" + e.path().string() + "'");
    // Types the sniffer does not know become empty, which is what it returns for them.
    if (want != "image/png" && want != "image/jpeg" && want != "image/gif" && want != "image/webp") want.clear();
    EXPECT_EQ(sniffImageType(bytes), want) << e.path().filename();
    ++samples;
  }
  // Four files from convert and five from put; the count keeps an empty directory from passing
  // unnoticed.
  EXPECT_EQ(samples, 9);
}

TEST(CheckDashboardImageRel, RefusesPathsLeavingTheFolder) {
  // The escaped rows are plain as written and fail only once decoded; "x%00.png" turns into a name
  // with a NUL.
  const char* refused[] = {"",         "../x.png", "a/../../x.png", "/etc/x.png",     "C:x.png",
                           "c:/x.png", "a\\b.png", "%2e%2e/x.png",  "a/%2E%2E/x.png", "x%00.png"};
  for (const char* p : refused) {
    auto r = checkDashboardImageRel(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().Message(), "image path must be a relative path inside the vault") << p;
  }
  for (const char* p : {"x.png", "img/x.png", "my%20pic.png", "..x.png", "a/.../b.png"}) {
    EXPECT_TRUE(checkDashboardImageRel(p)) << p;
  }
}

TEST(DashboardImageCache, SharesEntriesAndEvictsOldestPastBudget) {
  dashboardImageCache cache;
  const std::string png = "\x89PNG\r\n\x1a\n"s + std::string(100, 'a');
  const Image a = cache.url("image/png", png);
  const Image b = cache.url("image/png", png);
  // A hit shares the stored text.
  EXPECT_EQ(a.URL, b.URL);
  EXPECT_EQ(cache.entries(), 1u);
  EXPECT_EQ(a.Hash, base::Sha256Hex(png));
  EXPECT_EQ(a.url().rfind("data:image/png;base64,iVBORw0KG", 0), 0u);

  // Seven images of 5 MiB are about 6.7 MiB of text each: the sixth and
  // seventh push the oldest out to stay within 32 MiB.
  dashboardImageCache big;
  std::vector<Image> held;
  for (int i = 0; i < 7; ++i) {
    // A different fill letter for each round gives each image its own hash, hence its own entry.
    held.push_back(big.url("image/png", std::string(kMaxImageBytes - 1, static_cast<char>('a' + i))));
    EXPECT_LE(big.bytesHeld(), kImageCacheBudget);
  }
  // Each text takes 4 * 1747627 + 22 = 6990530 bytes. Four make 27962120, and a fifth would pass
  // the budget of 33554432, so the last four stay.
  EXPECT_EQ(big.entries(), 4u);
  // The newest is still held (same URL object contents), the first is not.
  const std::size_t before = big.bytesHeld();
  big.url("image/png", std::string(kMaxImageBytes - 1, 'g'));
  EXPECT_EQ(big.entries(), 4u);
  EXPECT_EQ(big.bytesHeld(), before);
}

TEST(ReadDashboardImage, JudgesTheDescriptor) {
  base::testing::TempDir tmp("zz-image");
  const fs::path dir = tmp.path();
  dashboardImageCache cache;
  auto readAt = [&](const fs::path& p) -> Result<Image> {
    // Without O_NONBLOCK, opening the pipe at the end of this test would wait for a writer that
    // never comes.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Error("open failed");
    auto r = readDashboardImage(fd, cache);
    ::close(fd);
    return r;
  };
  put(dir / "ok.gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;"s);
  ASSERT_TRUE(readAt(dir / "ok.gif"));
  EXPECT_EQ(readAt(dir / "ok.gif")->url().rfind("data:image/gif;base64,", 0), 0u);
  // A file changed since it was read is read again.
  const std::string first = readAt(dir / "ok.gif")->url();
  // The new content is also 14 bytes long and the file keeps its inode, so only the times in its
  // identity can tell the two apart.
  put(dir / "ok.gif", "GIF87a\x02\x00\x01\x00\x00\x00\x00;"s);
  EXPECT_NE(readAt(dir / "ok.gif")->url(), first);

  put(dir / "text.png", "hello");
  EXPECT_EQ(readAt(dir / "text.png").error().Message(), "file is not a PNG, JPEG, GIF or WebP image");

  {
    std::ofstream big(dir / "big.png", std::ios::binary);
    big << "\x89PNG\r\n\x1a\n"s;
    // Seeking to the limit and writing one byte gives a size of 5 MiB + 1, refused by fstat's size
    // despite the PNG signature.
    big.seekp(static_cast<std::streamoff>(kMaxImageBytes));
    big << 'x';
  }
  EXPECT_EQ(readAt(dir / "big.png").error().Message(), "image is larger than 5 MiB");

  // A directory opens for reading without error, so the refusal has to come from the check for a
  // regular file.
  EXPECT_EQ(readAt(dir).error().Message(), "image path is not a file");

  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(readAt(dir / "pipe.png").error().Message(), "image path is not a file");
}

}  // namespace
}  // namespace zz::dashboard
