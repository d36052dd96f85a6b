/*
 * Checks that an archive written in memory comes back the same through both ways of opening it,
 * from bytes and from a file descriptor. One loop puts both readers through the same checks: entry
 * details, a size-limited read, then a full stream drained by readAll. The second test feeds plain
 * text to both openers and expects failure.
 */
#include "platform/zip.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/temp_dir.h"

namespace zz::platform::zip {
namespace {

// Gathers the stream until a read gives zero bytes. The 10000-byte entry needs at least 1429 reads
// with data, as 1428 * 7 = 9996 leaves 4. A failed read is recorded and returns what came before
// it.
std::string readAll(EntryStream& s) {
  std::string out;
  char buf[7];  // small, so that an entry takes many reads
  for (;;) {
    auto n = s.Read(buf, sizeof buf);
    EXPECT_TRUE(n);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

TEST(Zip, WrittenArchiveReadsBackInMemoryAndFromAFile) {
  const std::string big(10000, 'x');
  auto bytes = Write({{"a.txt", "hello"}, {"dir/b.xml", big}});
  ASSERT_TRUE(bytes) << bytes.error().Message();

  base::testing::TempDir t;
  ASSERT_TRUE(base::atomicWriteFile(t / "a.zip", *bytes, 0600));
  const int fd = ::open((t / "a.zip").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto inMemory = Reader::Open(*bytes);
  auto fromFile = Reader::OpenFile(fd);
  ::close(fd);  // the reader holds its own descriptor
  ASSERT_TRUE(inMemory);
  ASSERT_TRUE(fromFile);
  for (const Reader* r : {&*inMemory, &*fromFile}) {
    ASSERT_EQ(r->Count(), 2u);
    auto e = r->Stat(1);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->rawName, "dir/b.xml");
    EXPECT_EQ(e->declaredSize, big.size());
    EXPECT_FALSE(e->isDir);
    EXPECT_FALSE(e->isSymlink);
    // A read stops one byte past its limit, so a caller sees the excess.
    auto capped = r->Read(1, 100, e->declaredSize);
    EXPECT_EQ(capped.kind, ReadOutcome::Ok);
    EXPECT_EQ(capped.bytes.size(), 101u);
    EXPECT_EQ(r->Read(0, 100, 5).bytes, "hello");
    auto s = r->Stream(1);
    ASSERT_TRUE(s);
    EXPECT_EQ(readAll(*s), big);
  }
}

TEST(Zip, NotAnArchiveIsAnError) {
  EXPECT_FALSE(Reader::Open("this is not a zip archive"));
  base::testing::TempDir t;
  ASSERT_TRUE(base::atomicWriteFile(t / "x", "plain text", 0600));
  const int fd = ::open((t / "x").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(Reader::OpenFile(fd));
  ::close(fd);
}

}  // namespace
}  // namespace zz::platform::zip
