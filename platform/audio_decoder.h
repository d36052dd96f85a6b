#pragma once
// Decoding a recording (M4A/AAC, WAV, MP3, Ogg, WebM, …) into the samples
// speech-to-text servers take: 16 kHz, one channel, signed 16-bit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zz::platform {

inline constexpr int kSpeechSampleRate = 16000;

class AudioDecoder {
 public:
  virtual ~AudioDecoder() = default;
  // Every sample of the file.
  virtual Result<std::vector<std::int16_t>> DecodeTo16kMono(const Context& ctx, const std::filesystem::path& path) = 0;
  // The file in consecutive windows of `window` (the last one shorter), each
  // handed to fn in order; the first error of fn stops decoding and is
  // returned unchanged.
  virtual Result<> DecodeWindows(const Context& ctx, const std::filesystem::path& path,
                                 std::chrono::milliseconds window,
                                 const std::function<Result<>(std::span<const std::int16_t>)>& fn) = 0;
};

// The decoder over FFmpeg's libraries.
std::shared_ptr<AudioDecoder> NewAudioDecoder();

}  // namespace zz::platform
