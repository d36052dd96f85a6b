/*
 * Runs the real decoder on files made on the spot, so the ffmpeg command must be installed. The
 * tests cover the sample count and signal of a whole decode, its agreement with windowed decoding,
 * stopping on a callback error, and the errors for bad input and a cancelled context. Files live
 * in a temporary directory made for each test.
 */
#include "platform/audio_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "base/testing/temp_dir.h"

using namespace zz::platform;
using namespace std::chrono_literals;

namespace {

// Makes audio with the ffmpeg command; fails the test when it cannot.
void ffmpeg(const std::string& args) {
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

double rms(std::span<const std::int16_t> s) {
  double sum = 0;
  for (auto v : s) sum += double(v) * v;
  // Empty input gives 0 instead of dividing by zero, so a decode without samples fails the
  // loudness check.
  return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

}  // namespace

TEST(AudioDecoder, StereoAACBecomes16kMonoWholeOrInWindows) {
  zz::base::testing::TempDir dir;
  auto m4a = dir / "tone.m4a";
  ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -ac 2 -c:a aac -b:a 96k " + m4a.string());
  auto dec = NewAudioDecoder();
  auto ctx = zz::Context::Background();

  auto whole = dec->DecodeTo16kMono(ctx, m4a);
  ASSERT_TRUE(whole) << whole.error().Message();
  // 3 s at 16000 samples a second is 48000; the margin of 600 samples, 37.5 ms, leaves room for
  // the encoder's padding.
  EXPECT_NEAR(double(whole->size()), 48000, 600);
  EXPECT_GT(rms(*whole), 1000);  // the tone, not silence

  std::vector<std::size_t> sizes;
  std::vector<std::int16_t> joined;
  auto r = dec->DecodeWindows(ctx, m4a, 1000ms, [&](std::span<const std::int16_t> w) -> zz::Result<> {
    sizes.push_back(w.size());
    joined.insert(joined.end(), w.begin(), w.end());
    return {};
  });
  ASSERT_TRUE(r) << r.error().Message();
  // Three full windows, and the encoder's few padding samples after them.
  ASSERT_GE(sizes.size(), 3u);
  ASSERT_LE(sizes.size(), 4u);
  // Only the last window may be short, so it is left out.
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 16000u);
  // Joined windows must match the whole decode sample for sample, which shows that nothing is
  // lost, repeated or resampled differently at a window's edge.
  EXPECT_EQ(joined, *whole);
}

TEST(AudioDecoder, TheFirstCallbackErrorStopsDecoding) {
  zz::base::testing::TempDir dir;
  auto wav = dir / "tone.wav";
  ffmpeg("-f lavfi -i sine=frequency=300:sample_rate=16000:duration=5 " + wav.string());
  int calls = 0;
  auto r = NewAudioDecoder()->DecodeWindows(zz::Context::Background(), wav, 1000ms,
                                            [&](std::span<const std::int16_t>) -> zz::Result<> {
                                              ++calls;
                                              return zz::Error("stop here");
                                            });
  ASSERT_FALSE(r);
  // The exact text shows that the callback's error comes back without an added prefix.
  EXPECT_EQ(r.error().Message(), "stop here");
  // Five seconds hold five windows, so a single call proves that decoding stopped at the first
  // error.
  EXPECT_EQ(calls, 1);
}

TEST(AudioDecoder, UnreadableInputIsAClearError) {
  zz::base::testing::TempDir dir;
  auto junk = dir / "junk.m4a";
  std::ofstream(junk) << "this is not audio at all";
  auto dec = NewAudioDecoder();
  auto ctx = zz::Context::Background();
  struct Case {
    std::filesystem::path path;
    std::string want;
  } cases[] = {
      {junk, "audio decoder: cannot open \"" + junk.string() + "\": Invalid data found when processing input"},
      {dir / "missing.wav",
       "audio decoder: cannot open \"" + (dir / "missing.wav").string() + "\": No such file or directory"},
  };
  // The full message is compared, including the quoted path and FFmpeg's own reason.
  for (const auto& c : cases) {
    auto r = dec->DecodeTo16kMono(ctx, c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
  }
  auto [cancelled, cancel] = zz::Context::WithCancel(ctx);
  cancel();
  auto wav = dir / "short.wav";
  ffmpeg("-f lavfi -i sine=duration=1 " + wav.string());
  // The file itself is valid, so the failure can only come from the context, which was cancelled
  // before decoding began.
  auto r = dec->DecodeTo16kMono(cancelled, wav);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(zz::ErrCanceled));
}
