// Transcription's own costs: decoding an hour-long meeting recording to
// 16 kHz mono, writing a 600 s window as WAV, the overlap removal between
// two windows, and hashing a model file as a start of the local server does.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/context.h"
#include "internal/localtranscription/localtranscription.h"
#include "internal/transcription/transcription.h"
#include "platform/audio_decoder.h"

namespace {

namespace fs = std::filesystem;

// An hour of mono 48 kHz AAC at 64 kb/s, as a meeting recorder writes it;
// made once and kept in the temporary folder (encoding takes a minute).
fs::path meetingRecording() {
  fs::path p = fs::temp_directory_path() / "zz-bench-meeting-60min.m4a";
  if (!fs::exists(p)) {
    fs::path tmp = p;
    tmp += ".part.m4a";
    std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        "\"sine=frequency=220:sample_rate=48000:duration=3600,volume=0.5\" -ac 1 -c:a aac -b:a 64k " +
        tmp.string();
    if (std::system(cmd.c_str()) != 0) return {};
    fs::rename(tmp, p);
  }
  return p;
}

void BM_Decode60MinuteAACTo16kMono(benchmark::State& state) {
  fs::path rec = meetingRecording();
  if (rec.empty()) {
    state.SkipWithError("ffmpeg could not make the recording");
    return;
  }
  auto dec = zz::platform::NewAudioDecoder();
  for (auto _ : state) {
    auto s = dec->DecodeTo16kMono(zz::Context::Background(), rec);
    if (!s) {
      state.SkipWithError(s.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(s->data());
    state.counters["samples"] = static_cast<double>(s->size());
  }
}
BENCHMARK(BM_Decode60MinuteAACTo16kMono)->Unit(benchmark::kSecond)->Iterations(1);

void BM_WriteWAV600s(benchmark::State& state) {
  std::vector<std::int16_t> samples(600 * 16000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 31);
  for (auto _ : state) {
    auto wav = zz::transcription::WriteWAV16kMono(samples);
    benchmark::DoNotOptimize(wav.data());
  }
}
BENCHMARK(BM_WriteWAV600s)->Unit(benchmark::kMillisecond);

void BM_Overlap40Words(benchmark::State& state) {
  std::string prev, next;
  for (int i = 0; i < 40; ++i) prev += "Wörter" + std::to_string(i) + " ";
  next = prev + "and then the meeting went on";
  for (auto _ : state) {
    auto out = zz::transcription::dedupeOverlap(prev, next);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Overlap40Words)->Unit(benchmark::kMicrosecond);

void BM_HashModelFile256MiB(benchmark::State& state) {
  const std::size_t size = 256u << 20;
  fs::path p = fs::temp_directory_path() / "zz-bench-model.bin";
  {
    std::ofstream out(p, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    for (std::size_t i = 0; i < size / block.size(); ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  for (auto _ : state) {
    // A wrong pin, so the whole file is hashed and compared.
    auto r = zz::localtranscription::verifyFileChecksum(p, std::string(64, '0'));
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["GB/s"] =
      benchmark::Counter(static_cast<double>(size) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
  fs::remove(p);
}
BENCHMARK(BM_HashModelFile256MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
