// The upload body as it goes on the wire.
#include "internal/googledrive/multipart.h"

#include <gtest/gtest.h>

namespace zz::googledrive {
namespace {

// Everything a reader gives, asked for `chunk` bytes at a time.
std::string drain(platform::BodyReader read, std::size_t chunk) {
  std::string out, buf(chunk, '\0');
  for (;;) {
    auto n = read(buf.data(), chunk);
    EXPECT_TRUE(n);
    // Zero bytes mean the end of the stream. A failed read also returns here, since EXPECT_TRUE
    // only records the failure and the loop would go on.
    if (!n || *n == 0) return out;
    out.append(buf, 0, *n);
  }
}

TEST(MultipartBody, StreamsTheSameBytesOnEveryAttempt) {
  // The content has a line that starts with two dashes, which must pass through unchanged.
  const std::string content = "line one\r\n--not-a-boundary\r\nline two";
  auto body = buildMultipartRelated(R"({"name":"a.txt"})", "text/plain; charset=utf-8", content);
  ASSERT_TRUE(body) << body.error().Message();
  EXPECT_EQ(body->boundary.size(), 60u);
  const std::string want = "--" + body->boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
                           R"({"name":"a.txt"})" + "\n\r\n--" + body->boundary +
                           "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + content + "\r\n--" + body->boundary +
                           "--\r\n";
  EXPECT_EQ(body->Bytes(), want);

  platform::HttpRequest r;
  body->SetOn(r);
  EXPECT_EQ(r.bodyLength, static_cast<long long>(want.size()));
  EXPECT_EQ(r.headers.back(),
            (std::pair<std::string, std::string>{"Content-Type", "multipart/related; boundary=" + body->boundary}));
  // One byte at a time stops at every possible offset, 7 and 64 cut across the joins between
  // pieces, and 4096 takes the whole body in one read.
  for (std::size_t chunk : {1u, 7u, 64u, 4096u}) {
    auto again = r.replayBody();
    ASSERT_TRUE(again);
    EXPECT_EQ(drain(*again, chunk), want) << chunk;
  }
  // The first reader still starts at the beginning after the replays, because offsets are not
  // shared.
  EXPECT_EQ(drain(r.bodyReader, 5), want);

  // The same content gets a new boundary on each build.
  auto other = buildMultipartRelated("{}", "text/plain", content);
  ASSERT_TRUE(other);
  EXPECT_NE(other->boundary, body->boundary);
}

}  // namespace
}  // namespace zz::googledrive
