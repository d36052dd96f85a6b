/*
 * Turns a recording into text through an OpenAI-style HTTP endpoint. Service::Transcribe picks one
 * of three routes: the recording as it is, a 16 kHz mono WAV made from it for a loopback server,
 * or, above the single-request limit for other servers, a series of overlapping windows joined by
 * transcribeOversized. Each request goes through the injected transcriber; openAICompatAdapter
 * does the HTTP work of building the form, deciding whether the key goes along and reading the
 * reply. SetDecoder may replace the decoder at run time, so mu_ guards it.
 */
#include "internal/transcription/transcription.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "internal/transcription/quota.h"

namespace zz::transcription {

namespace {

// Marks a hosted-AI key, which openAICompatAdapter sends only to the gateway's host.
constexpr std::string_view kGatewayKeyPrefix = "zrv_";

// ---- the reply -------------------------------------------------------------

// The end of the JSON value that starts at s[i] (s is valid JSON).
std::size_t skipString(std::string_view s, std::size_t i) {
  // i is on the opening quote at the start, and the result is the position after the closing one.
  // A backslash takes the next character with it, so an escaped quote does not end the string.
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// Strings, containers and bare values such as numbers or true are told apart by their first
// character; a bare value runs up to a comma, a closing bracket or white space.
std::size_t skipValue(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      // Strings are skipped whole so that brackets inside them do not count: in {"a":"}"} the
      // first closing brace is text.
      if (c == '"') {
        i = skipString(s, i);
        continue;
      }
      // One counter serves both bracket kinds, which is enough because the input is already known
      // to be valid and so properly nested.
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && std::string_view(",}] \t\r\n").find(s[i]) == std::string_view::npos) ++i;
  return i;
}

std::size_t skipWS(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  return i;
}

// The raw text of the last member `key` of the JSON object s (already known
// to be a valid object), as the server wrote it.
std::string_view rawMember(std::string_view s, std::string_view key) {
  std::string_view found;
  std::size_t i = skipWS(s, 0);
  if (i >= s.size() || s[i] != '{') return found;
  ++i;
  for (;;) {
    i = skipWS(s, i);
    if (i >= s.size() || s[i] == '}') return found;
    std::size_t keyEnd = skipString(s, i);
    auto name = ParseJson(s.substr(i, keyEnd - i));
    i = skipWS(s, keyEnd);
    if (i >= s.size() || s[i] != ':') return found;
    i = skipWS(s, i + 1);
    std::size_t valueEnd = skipValue(s, i);
    // The search goes on after a hit, so a later member of the same name replaces an earlier one.
    if (name && name->is_string() && name->get<std::string>() == key) found = s.substr(i, valueEnd - i);
    i = skipWS(s, valueEnd);
    if (i < s.size() && s[i] == ',') ++i;
  }
}

// error is a view into the body given to decodeReply, so that body must outlive the Reply.
struct Reply {
  std::string text;
  std::string_view error;  // raw JSON, empty when absent
};

Result<Reply> decodeReply(std::string_view body) {
  auto doc = ParseJson(body);
  if (!doc) return doc.error();
  Reply r;
  // A reply of plain null counts as an empty one: no text and no error. A missing or null text
  // member gives an empty string in the same way.
  if (doc->is_null()) return r;
  if (!doc->is_object()) return Errorf("the reply is a JSON {}, not an object", doc->type_name());
  auto text = doc->find("text");
  if (text != doc->end() && !text->is_null()) {
    if (!text->is_string()) return Errorf("the reply's text is a JSON {}, not a string", text->type_name());
    r.text = text->get<std::string>();
  }
  // Taken from the raw body, not from the parsed document, so that an error of unknown shape can
  // be shown just as the server wrote it.
  r.error = rawMember(body, "error");
  return r;
}

// The message of a reply's `error`, when it holds one.
std::optional<std::string> responseErrorMessage(std::string_view raw) {
  // A null error means that there is none, as does an empty string below.
  if (raw.empty() || raw == "null") return std::nullopt;
  auto v = ParseJson(raw);
  if (v && v->is_string()) {
    auto s = v->get<std::string>();
    if (s.empty()) return std::nullopt;
    return s;
  }
  if (v && v->is_object()) {
    auto m = v->find("message");
    if (m != v->end() && m->is_string() && !m->get<std::string>().empty()) return m->get<std::string>();
  }
  // Whatever else stands there is still reported, as raw JSON: {"code":7} becomes the message
  // itself, and so does an object whose message is empty.
  return std::string(raw);
}

// The quota check comes first, so a used-up allowance gets advice the user can act on instead of
// the raw body.
Error transcriptionHTTPError(int status, std::string_view body) {
  std::string_view head = body.substr(0, std::min(body.size(), kErrorBodyBytes));
  if (IsQuotaExceeded(status, head)) {
    return Error(
        "you've used your Zedizedu AI allowance for this billing period -- upgrade your plan or wait until it "
        "resets");
  }
  // The caller asks for one byte more than kErrorBodyBytes, so a body of exactly that size is
  // shown whole and only a longer one is marked as truncated.
  if (body.size() <= kErrorBodyBytes) return Errorf("transcription API returned HTTP {}: {}", status, body);
  return Errorf("transcription API returned HTTP {}: {}... (response truncated at {} bytes)", status, head,
                kErrorBodyBytes);
}

// ---- temporary files -----------------------------------------------------

// A file of this call in the system's temporary folder, removed with it.
class TempAudio {
 public:
  TempAudio() = default;
  // Not copyable, since two objects with one path would both remove the file, the first while the
  // second still needs it.
  TempAudio(const TempAudio&) = delete;
  TempAudio& operator=(const TempAudio&) = delete;
  ~TempAudio() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::filesystem::path& path() const { return path_; }

  // Writes the recording to a new file that keeps its extension. Meant to be called once per
  // object: path_ holds a single name, and the destructor removes only that one.
  Result<> Spill(std::string_view audio, std::string_view ext) {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string tmpl = (dir / "zariva-transcribe-XXXXXX").string();
    tmpl += ext;
    // mkostemps fills in the X characters in place and needs the length of the suffix after them.
    // A zero byte in the extension would end the C string early and make that length wrong, so it
    // is refused as an invalid argument.
    int fd = ext.find('\0') == std::string_view::npos
                 ? ::mkostemps(tmpl.data(), static_cast<int>(ext.size()), O_CLOEXEC)
                 : (errno = EINVAL, -1);
    if (fd < 0) return base::pathError("create", tmpl, errno).Wrap("failed to create a temp file for audio conversion");
    // Set before the write, so the destructor also removes a file that was only partly written.
    path_ = tmpl;
    if (!base::writeAll(fd, audio)) {
      // close may change errno, so the write's reason is saved first.
      int e = errno;
      ::close(fd);
      return base::pathError("write", path_, e).Wrap("failed to write a temp file for audio conversion");
    }
    // A write can fail as late as at close, so its result counts too.
    if (::close(fd) != 0) {
      return base::pathError("close", path_, errno).Wrap("failed to close a temp file for audio conversion");
    }
    return {};
  }

 private:
  std::filesystem::path path_;
};

// Low byte first, whatever the machine's own order: 16000 is 0x3E80, which in four bytes gives 80
// 3E 00 00.
void putLE(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

// ---- WAV -------------------------------------------------------------------

std::string WriteWAV16kMono(std::span<const std::int16_t> samples) {
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + data);
  out += "RIFF";
  // The RIFF size leaves out the first 8 bytes of the file, so it is the 44-byte header less 8,
  // plus the samples: 46 for five samples.
  putLE(out, 36 + data, 4);
  out += "WAVEfmt ";
  // The length of the format chunk that follows, up to the "data" mark.
  putLE(out, 16, 4);
  putLE(out, 1, 2);  // PCM
  putLE(out, 1, 2);  // one channel
  putLE(out, 16000, 4);
  // 16000 frames of 2 bytes each.
  putLE(out, 32000, 4);  // bytes per second
  putLE(out, 2, 2);      // bytes per frame
  putLE(out, 16, 2);     // bits per sample
  out += "data";
  putLE(out, data, 4);
  std::size_t at = out.size();
  out.resize(at + data);
  // An empty span may have a null pointer, which must not be handed to memcpy.
  if (data == 0) return out;
  // WAV samples are little-endian, so on such a machine the memory can be copied as it is;
  // elsewhere each sample is split by hand.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out.data() + at, samples.data(), data);
  } else {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      auto v = static_cast<std::uint16_t>(samples[i]);
      out[at + 2 * i] = static_cast<char>(v & 0xff);
      out[at + 2 * i + 1] = static_cast<char>(v >> 8);
    }
  }
  return out;
}

// ---- the adapter -------------------------------------------------------------

openAICompatAdapter::openAICompatAdapter(std::string baseURL, std::shared_ptr<platform::HttpClient> client,
                                         std::function<std::string()> gatewayURL, std::chrono::milliseconds timeout)
    : baseURL_(std::move(baseURL)), client_(std::move(client)), gatewayURL_(std::move(gatewayURL)), timeout_(timeout) {}

// Sends one recording in one request. The model and the base URL from cfg win over the defaults,
// and an empty prompt is left out of the form altogether.
Result<std::string> openAICompatAdapter::Transcribe(const Context& ctx, const Config& cfg, std::string_view audio,
                                                    std::string_view fileName, std::string_view contentType,
                                                    std::string_view prompt) {
  platform::MultipartBody form;
  // File name and content type end up in the part's header lines, so both pass through their
  // filters first.
  form.AddFile("file", sanitizeFilename(fileName), safeContentType(contentType), audio);
  form.AddField("model", cfg.Model.empty() ? kDefaultModel : std::string_view(cfg.Model));
  if (!prompt.empty()) form.AddField("prompt", prompt);

  platform::HttpRequest req;
  req.method = "POST";
  req.url = (cfg.BaseURL.empty() ? baseURL_ : cfg.BaseURL) + "/audio/transcriptions";
  // Checked before any key is attached; the URL appears in the message only in its redacted form.
  if (auto u = base::ParseURL(req.url); !u || u->host.empty()) {
    Error cause = u ? Errorf("parse {}: no host", Quote(base::RedactURL(req.url))) : u.error();
    return cause.Wrap("failed to build request");
  }
  req.headers.emplace_back("Content-Type", form.ContentType());
  // A loopback server never receives a key, and a hosted-AI key goes only to
  // the gateway it belongs to.
  if (!cfg.APIKey.empty() && !isLoopbackBaseURL(cfg.BaseURL)) {
    bool hosted = base::HasPrefix(cfg.APIKey, kGatewayKeyPrefix);
    // The gateway address is asked for on each request, and only for a hosted key. With no
    // callback or an empty answer the key stays behind.
    std::string gateway = hosted && gatewayURL_ ? gatewayURL_() : std::string();
    // A hosted key for another host is no error: the request goes out without an Authorization
    // header, and the server decides.
    if (!hosted || (!gateway.empty() && base::sameHTTPHost(req.url, gateway))) {
      req.headers.emplace_back("Authorization", "Bearer " + cfg.APIKey);
    }
  }
  req.body = form.Finish();
  req.timeout = timeout_;
  // One byte above the limit lets transcriptionHTTPError tell a full body from a cut one.
  req.maxErrorBodyBytes = kErrorBodyBytes + 1;
  auto resp = client_->Do(ctx, req);
  if (!resp) return resp.error().Wrap("transcription request failed");
  if (resp->status < 200 || resp->status > 299) return transcriptionHTTPError(resp->status, resp->body);
  auto reply = decodeReply(resp->body);
  if (!reply) return reply.error().Wrap("failed to decode response");
  // A server may answer with a success status and still report an error in the body; that error
  // wins even when text is present.
  if (auto msg = responseErrorMessage(reply->error)) {
    return Errorf("transcription server rejected the audio: {}", *msg);
  }
  return std::move(reply->text);
}

// ---- the service ---------------------------------------------------------------

Service::Service(std::shared_ptr<Transcriber> transcriber, std::shared_ptr<AudioDecoder> decoder)
    : transcriber_(std::move(transcriber)), decoder_(std::move(decoder)) {}

void Service::SetDecoder(std::shared_ptr<AudioDecoder> decoder) {
  std::lock_guard lock(mu_);
  decoder_ = std::move(decoder);
}

// Returns a shared pointer copied under the lock, so a call in progress keeps its decoder alive
// while SetDecoder installs another, and the lock is not held during decoding.
std::shared_ptr<AudioDecoder> Service::decoderNow() const {
  std::lock_guard lock(mu_);
  return decoder_;
}

Result<std::string> Service::Transcribe(const Context& ctx, const Config& cfg, std::string_view audio,
                                        std::string_view fileName, std::string_view contentType,
                                        std::string_view prompt) {
  // Either one is enough: a key alone uses the default address, and a URL alone suits a local
  // server without a key.
  if (cfg.APIKey.empty() && cfg.BaseURL.empty()) {
    return Error(
        "transcription: no provider configured (set a transcription API key, or a custom transcription URL for a "
        "local server)");
  }
  if (audio.empty()) return Error("transcription: no audio data provided");
  auto decoder = decoderNow();
  bool loopback = isLoopbackBaseURL(cfg.BaseURL);
  // Only a recording above the limit is split; one of exactly that size still goes out whole. A
  // loopback server is exempt at any size.
  if (audio.size() > kMaxSingleRequestBytes && !loopback) {
    auto text = transcribeOversized(ctx, decoder.get(), cfg, audio, fileName, prompt);
    if (!text) return text.error().Wrap("transcription");
    return std::move(*text);
  }
  std::string wav, wavName;
  // Without a decoder a loopback server gets the recording unconverted, in the same way as a
  // remote one.
  if (decoder && loopback) {
    // No size limit here: the WAV goes out in one request.
    TempAudio tmp;
    std::string ext = fileExtension(fileName);
    if (auto r = tmp.Spill(audio, ext); !r) return r.error().Wrap("transcription");
    auto samples = decoder->DecodeTo16kMono(ctx, tmp.path());
    if (!samples) return samples.error().Wrap("failed to decode audio").Wrap("transcription");
    // An empty result is reported as an error, since an empty transcript would look like a silent
    // recording. It is checked before audio is replaced, so the message gives the size of the
    // original.
    if (samples->empty()) {
      return Errorf("recording decoded to 0 audio samples ({} bytes of {} input)", audio.size(), ext)
          .Wrap("transcription");
    }
    wav = WriteWAV16kMono(*samples);
    wavName = withWAVExtension(fileName);
    // audio and fileName are views; wav and wavName are declared outside this block so that they
    // last until the request below. The temporary file is already gone by then.
    audio = wav;
    fileName = wavName;
    contentType = "audio/wav";
  }
  auto text = transcriber_->Transcribe(ctx, cfg, audio, fileName, contentType, prompt);
  if (!text) return text.error().Wrap("transcription");
  return stripNonSpeechMarkers(*text);
}

// Decodes the recording window by window, sends each as a request of its own and joins the texts.
// The first error ends the run and no partial transcript is returned. Errors come back without the
// "transcription" prefix, which the caller adds.
Result<std::string> Service::transcribeOversized(const Context& ctx, AudioDecoder* decoder, const Config& cfg,
                                                 std::string_view audio, std::string_view fileName,
                                                 std::string_view prompt) {
  if (!decoder) return Errorf("audio is {} bytes, exceeds the {} byte limit", audio.size(), kMaxSingleRequestBytes);
  TempAudio tmp;
  TRY(tmp.Spill(audio, fileExtension(fileName)));
  const std::string wavName = withWAVExtension(fileName);
  // transcript is the joined result; previous is the full text of the last window, repeated words
  // included, and serves both the overlap search and the next prompt.
  std::string transcript, previous;
  std::vector<std::int16_t> tail, send;
  bool first = true;
  TRY(decoder->DecodeWindows(ctx, tmp.path(), kWindowLength, [&](std::span<const std::int16_t> window) -> Result<> {
    // Lets a cancelled call stop between windows instead of paying for further requests.
    TRY(ctx.Check());
    // The saved tail goes in front of the new window, so a word cut at the border is heard whole
    // in one of the two requests. It must be copied before tail is refilled below.
    send.assign(tail.begin(), tail.end());
    send.insert(send.end(), window.begin(), window.end());
    // A window shorter than the overlap is kept entirely.
    std::size_t keep = std::min(window.size(), kOverlapSamples);
    tail.assign(window.end() - static_cast<std::ptrdiff_t>(keep), window.end());
    // The caller's prompt applies to the first window only. A flag is used because previous may
    // also be empty after a window without speech.
    std::string windowPrompt = first ? std::string(prompt) : carryOverPrompt(previous);
    first = false;
    std::string wav = WriteWAV16kMono(send);
    auto text = transcriber_->Transcribe(ctx, cfg, wav, wavName, "audio/wav", windowPrompt);
    if (!text) return text.error();
    // The repeated tail makes the server repeat words, which are dropped here. This needs the old
    // previous, so the assignment comes after it.
    appendDeduped(transcript, previous, *text);
    previous = std::move(*text);
    return {};
  }));
  return stripNonSpeechMarkers(transcript);
}

}  // namespace zz::transcription
