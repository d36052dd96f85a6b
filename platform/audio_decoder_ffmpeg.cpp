/*
 * Turns the best audio stream of a file into 16 kHz mono 16-bit samples with FFmpeg. Packets go
 * from the demuxer to the decoder, decoded frames go through a resampler set up for their format,
 * and the result is appended to a Sink's buffer. Both public calls share this path: one lets the
 * buffer grow and returns it, the other has the Sink hand out windows as they fill. At the end of
 * the file the decoder, the resampler and the Sink are emptied in that order, since each feeds the
 * next.
 */
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fmt/format.h>

#include "base/text.h"
#include "platform/audio_decoder.h"

namespace zz::platform {

namespace {

std::string avText(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// Samples decoded so far are reserved from the container's duration, but
// never more than this (a header may claim any length).
constexpr std::int64_t kMaxReserve = std::int64_t{4} * 3600 * kSpeechSampleRate;

// Owners of FFmpeg's handles.
struct Input {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  // What swr was set up for (a stream may change its format midway).
  AVChannelLayout swrLayout{};
  int swrRate = 0;
  int swrFormat = -1;
  // FFmpeg's free functions accept handles that are still null, so decode can return at any point
  // with only some of them made.
  ~Input() {
    av_channel_layout_uninit(&swrLayout);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    swr_free(&swr);
    avcodec_free_context(&codec);
    avformat_close_input(&fmt);
  }
};

// FFmpeg polls this during blocking I/O; a nonzero result makes it give up the operation.
int interruptIfDone(void* opaque) { return static_cast<const Context*>(opaque)->Done() ? 1 : 0; }

// Appends 16 kHz mono samples to `out` and hands each full window to emit.
class Sink {
 public:
  Sink(std::size_t window, const std::function<Result<>(std::span<const std::int16_t>)>* emit)
      : window_(window), emit_(emit) {}
  std::vector<std::int16_t>& buffer() { return buf_; }
  bool windowed() const { return emit_ != nullptr; }
  // After samples were appended: hands on every full window.
  Result<> drain() {
    if (!emit_) return {};
    std::size_t off = 0;
    // With a window of 16000 and 35000 samples buffered, two windows go out, off ends at 32000 and
    // 3000 samples wait for the next call. Erasing once after the loop avoids shifting the rest
    // for each window.
    while (buf_.size() - off >= window_) {
      TRY((*emit_)(std::span<const std::int16_t>(buf_.data() + off, window_)));
      off += window_;
    }
    if (off > 0) buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(off));
    return {};
  }
  Result<> finish() {
    // drain has already taken the full windows, so what is left is shorter than one. No empty
    // window is emitted.
    if (emit_ && !buf_.empty()) TRY((*emit_)(std::span<const std::int16_t>(buf_)));
    return {};
  }

 private:
  std::size_t window_;
  // Null means the whole file is collected in buf_, and window_ is then unused. Otherwise it
  // points to the caller's function, which must outlive the Sink.
  const std::function<Result<>(std::span<const std::int16_t>)>* emit_;
  std::vector<std::int16_t> buf_;
};

Result<> setUpResampler(Input& in, const AVFrame* f) {
  AVChannelLayout layout{};
  if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0) {
    // An unspecified layout gets the default one for its channel count, or mono when no count is
    // given, because the resampler needs a real layout.
    av_channel_layout_default(&layout, f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : 1);
  } else if (av_channel_layout_copy(&layout, &f->ch_layout) < 0) {
    return Error("audio decoder: out of memory");
  }
  // Reusing the resampler while the format holds keeps the samples it buffers between frames;
  // rebuilding it for each frame would lose them.
  bool same = in.swr && in.swrRate == f->sample_rate && in.swrFormat == f->format &&
              av_channel_layout_compare(&in.swrLayout, &layout) == 0;
  if (same) {
    av_channel_layout_uninit(&layout);
    return {};
  }
  swr_free(&in.swr);
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  int rc = swr_alloc_set_opts2(&in.swr, &mono, AV_SAMPLE_FMT_S16, kSpeechSampleRate, &layout,
                               static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
  if (rc >= 0) rc = swr_init(in.swr);
  if (rc < 0) {
    av_channel_layout_uninit(&layout);
    return Errorf("audio decoder: cannot convert {} Hz audio: {}", f->sample_rate, avText(rc));
  }
  av_channel_layout_uninit(&in.swrLayout);
  // The struct copy hands over whatever the layout owns, so the local is not uninitialised on this
  // path, unlike on the other returns.
  in.swrLayout = layout;
  in.swrRate = f->sample_rate;
  in.swrFormat = f->format;
  return {};
}

// Converts one frame (or, with none, what the resampler still holds).
Result<> convert(Input& in, const AVFrame* f, Sink& sink) {
  // No resampler exists until a first frame arrives, so the final flush of a file without frames
  // adds nothing.
  if (!in.swr) return {};
  // This is an upper bound on the output. The buffer grows by that much, then shrinks to the count
  // really written.
  int room = swr_get_out_samples(in.swr, f ? f->nb_samples : 0);
  if (room <= 0) return {};
  auto& buf = sink.buffer();
  std::size_t at = buf.size();
  buf.resize(at + static_cast<std::size_t>(room));
  auto* out = reinterpret_cast<std::uint8_t*>(buf.data() + at);
  int got = f ? swr_convert(in.swr, &out, room, const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples)
              : swr_convert(in.swr, &out, room, nullptr, 0);
  if (got < 0) {
    buf.resize(at);
    return Errorf("audio decoder: conversion failed: {}", avText(got));
  }
  buf.resize(at + static_cast<std::size_t>(got));
  return {};
}

Result<> receiveFrames(Input& in, Sink& sink) {
  for (;;) {
    int rc = avcodec_receive_frame(in.codec, in.frame);
    // EAGAIN means the decoder wants another packet, EOF that it is fully drained. Both end this
    // round normally.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
    if (rc < 0) return Errorf("audio decoder: cannot decode the audio: {}", avText(rc));
    auto set = setUpResampler(in, in.frame);
    if (set) set = convert(in, in.frame, sink);
    av_frame_unref(in.frame);
    // Carries the failure of either step above; conversion is skipped when the setup failed.
    TRY(set);
    TRY(sink.drain());
  }
}

Result<> decode(const Context& ctx, const std::filesystem::path& path, Sink& sink) {
  static std::once_flag quiet;
  // The log level is global to the process, so setting it once is enough.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  Input in;
  in.fmt = avformat_alloc_context();
  if (!in.fmt) return Error("audio decoder: out of memory");
  // Reading stops when the context ends, even inside a slow read.
  in.fmt->interrupt_callback.callback = interruptIfDone;
  in.fmt->interrupt_callback.opaque = const_cast<Context*>(&ctx);
  int rc = avformat_open_input(&in.fmt, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    // A cancelled open also shows up as an FFmpeg error, so the context is asked first and its own
    // error wins.
    TRY(ctx.Check());
    return Errorf("audio decoder: cannot open {}: {}", Quote(path.string()), avText(rc));
  }
  rc = avformat_find_stream_info(in.fmt, nullptr);
  if (rc < 0) return Errorf("audio decoder: cannot read {}: {}", Quote(path.string()), avText(rc));
  const AVCodec* codec = nullptr;
  in.stream = av_find_best_stream(in.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (in.stream < 0 || !codec) return Errorf("audio decoder: no audio stream in {}", Quote(path.string()));
  in.codec = avcodec_alloc_context3(codec);
  in.pkt = av_packet_alloc();
  in.frame = av_frame_alloc();
  if (!in.codec || !in.pkt || !in.frame) return Error("audio decoder: out of memory");
  AVStream* st = in.fmt->streams[in.stream];
  rc = avcodec_parameters_to_context(in.codec, st->codecpar);
  if (rc >= 0) {
    in.codec->pkt_timebase = st->time_base;
    rc = avcodec_open2(in.codec, codec, nullptr);
  }
  if (rc < 0) return Errorf("audio decoder: cannot open the {} decoder: {}", codec->name, avText(rc));
  // Duration is in AV_TIME_BASE units: 3 s gives 3000000 * 16000 / 1000000 = 48000, plus one spare
  // second, 64000 samples. Windowed decoding skips this, as its buffer is emptied along the way.
  if (!sink.windowed() && in.fmt->duration > 0) {
    std::int64_t want = av_rescale(in.fmt->duration, kSpeechSampleRate, AV_TIME_BASE) + kSpeechSampleRate;
    sink.buffer().reserve(static_cast<std::size_t>(std::min(want, kMaxReserve)));
  }
  for (;;) {
    TRY(ctx.Check());
    rc = av_read_frame(in.fmt, in.pkt);
    if (rc == AVERROR_EOF) break;
    if (rc < 0) {
      TRY(ctx.Check());
      return Errorf("audio decoder: cannot read {}: {}", Quote(path.string()), avText(rc));
    }
    if (in.pkt->stream_index == in.stream) {
      rc = avcodec_send_packet(in.codec, in.pkt);
      av_packet_unref(in.pkt);
      // A damaged packet is skipped, as players do; a file with no good
      // packet at all ends with no samples, which callers refuse.
      if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
        return Errorf("audio decoder: cannot decode the audio: {}", avText(rc));
      }
      TRY(receiveFrames(in, sink));
    } else {
      av_packet_unref(in.pkt);
    }
  }
  // A null packet tells the decoder that no more input follows, so it releases the frames it was
  // holding back.
  avcodec_send_packet(in.codec, nullptr);
  TRY(receiveFrames(in, sink));
  TRY(convert(in, nullptr, sink));
  TRY(sink.drain());
  return sink.finish();
}

class FFmpegDecoder final : public AudioDecoder {
 public:
  Result<std::vector<std::int16_t>> DecodeTo16kMono(const Context& ctx, const std::filesystem::path& path) override {
    // The zero window is harmless here because drain returns before using it when there is no emit
    // function.
    Sink sink(0, nullptr);
    TRY(decode(ctx, path, sink));
    return std::move(sink.buffer());
  }

  Result<> DecodeWindows(const Context& ctx, const std::filesystem::path& path, std::chrono::milliseconds window,
                         const std::function<Result<>(std::span<const std::int16_t>)>& fn) override {
    auto samples = window.count() * kSpeechSampleRate / 1000;
    // 1000 ms gives 16000 samples. Zero must be refused, since drain would never advance past an
    // empty window.
    if (samples <= 0) return Error("audio decoder: the window length must be positive");
    Sink sink(static_cast<std::size_t>(samples), &fn);
    return decode(ctx, path, sink);
  }
};

}  // namespace

std::shared_ptr<AudioDecoder> NewAudioDecoder() { return std::make_shared<FFmpegDecoder>(); }

}  // namespace zz::platform
