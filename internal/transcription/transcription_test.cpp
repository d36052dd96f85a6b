// The service and its adapter against a loopback speech server that reads
// the multipart form byte by byte, with audio made by espeak-ng, sox and
// ffmpeg while the test runs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "base/text.h"
#include "internal/transcription/transcription.h"

using namespace zz;
using namespace zz::transcription;
using namespace std::chrono_literals;

namespace {

// One part of a received form. hasFilename is kept apart from filename, so that an empty file name
// differs from a missing one.
struct Part {
  std::string headers;  // the part's header block as sent
  std::string name, filename, contentType, content;
  bool hasFilename = false;
};

// One request as it came off the wire. The server thread fills it in completely before it is
// shared, and the tests work on copies.
struct Received {
  std::string path;
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;
  std::vector<Part> parts;
  std::string problem;  // why the body is not a well-formed form, or empty

  // Compares names without case and returns the first match. An absent header gives the same "" as
  // an empty one, so a check against "" covers both.
  std::string Header(const std::string& k) const {
    for (const auto& [name, value] : headers) {
      if (base::EqualFold(name, k)) return value;
    }
    return "";
  }
  // The pointer leads into this object's parts, so the Received it came from must outlive it;
  // nullptr means that the form has no such field.
  const Part* Field(const std::string& name) const {
    for (const auto& p : parts) {
      if (p.name == name) return &p;
    }
    return nullptr;
  }
};

// A quoted parameter of a Content-Disposition value, unescaped.
std::optional<std::string> param(const std::string& h, const std::string& key) {
  // The leading "; " keeps a search for name from matching inside filename="…".
  auto at = h.find("; " + key + "=\"");
  if (at == std::string::npos) return std::nullopt;
  std::string out;
  // The 4 skips the "; " before the key and the =" after it: for "name" the value begins 8
  // characters after the match.
  for (std::size_t i = at + key.size() + 4; i < h.size(); ++i) {
    // A backslash makes the next character literal, so an escaped quote does not end the value.
    if (h[i] == '\\' && i + 1 < h.size()) {
      out += h[++i];
    } else if (h[i] == '"') {
      return out;
    } else {
      out += h[i];
    }
  }
  // No closing quote was found, so the parameter counts as missing instead of being returned cut
  // off.
  return std::nullopt;
}

// Splits a multipart/form-data body exactly as RFC 7578 frames it: every
// delimiter, line break and header checked, nothing skipped.
std::string parseForm(const std::string& contentType, const std::string& body, std::vector<Part>& parts) {
  const std::string prefix = "multipart/form-data; boundary=";
  if (contentType.rfind(prefix, 0) != 0) return "content type " + contentType;
  std::string b = contentType.substr(prefix.size());
  // The MIME multipart grammar allows a boundary 1 to 70 characters.
  if (b.empty() || b.size() > 70) return "boundary length";
  std::string delim = "--" + b;
  if (body.rfind(delim + "\r\n", 0) != 0) return "body does not open with the boundary";
  std::string close = "\r\n" + delim + "--\r\n";
  // The size is tested first because the subtraction is unsigned and would wrap for a body shorter
  // than the closing delimiter.
  if (body.size() < close.size() || body.compare(body.size() - close.size(), close.size(), close) != 0) {
    return "body does not end with the closing boundary";
  }
  // pos stands on the first header byte of the current part, just past the delimiter and its line
  // break.
  std::size_t pos = delim.size() + 2;
  // end is the index of the line break before the closing delimiter. That line break belongs to
  // the delimiter and not to the last part's content.
  const std::size_t end = body.size() - close.size();
  while (true) {
    auto hdrEnd = body.find("\r\n\r\n", pos);
    if (hdrEnd == std::string::npos || hdrEnd > end) return "part without a header block";
    Part p;
    p.headers = body.substr(pos, hdrEnd - pos);
    std::size_t contentStart = hdrEnd + 4;
    // The whole delimiter line is searched for, with its line breaks, so a bare "--" or line break
    // inside binary audio does not split the part.
    auto next = body.find("\r\n" + delim + "\r\n", contentStart);
    // Without a further delimiter before the closing one, this is the last part and its content
    // runs up to end.
    std::size_t contentEnd = next == std::string::npos || next > end ? end : next;
    p.content = body.substr(contentStart, contentEnd - contentStart);
    std::size_t lineStart = 0;
    // With <= an empty header block still gets one pass; its empty line matches neither known
    // header and is reported.
    while (lineStart <= p.headers.size()) {
      auto lineEnd = p.headers.find("\r\n", lineStart);
      std::string line =
          p.headers.substr(lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
      if (line.rfind("Content-Disposition: form-data; name=\"", 0) == 0) {
        p.name = param(line, "name").value_or("");
        if (auto f = param(line, "filename")) {
          p.filename = *f;
          p.hasFilename = true;
        }
      } else if (line.rfind("Content-Type: ", 0) == 0) {
        // 14 is the length of "Content-Type: ".
        p.contentType = line.substr(14);
      } else {
        // Any other header makes the form invalid, so a header newly added by the adapter shows up
        // as a problem in the tests.
        return "unexpected part header line: " + line;
      }
      if (lineEnd == std::string::npos) break;
      lineStart = lineEnd + 2;
    }
    parts.push_back(std::move(p));
    if (contentEnd == end) return "";
    // Steps over the line break, the delimiter and its own line break, to the headers of the next
    // part.
    pos = contentEnd + 2 + delim.size() + 2;
  }
}

// The defaults are what a request gets when no reply is queued, so a test that cares only about
// the request need not queue any.
struct Reply {
  int status = 200;
  std::string body = R"({"text":"ok"})";
};

// POST <anything>/audio/transcriptions on 127.0.0.1. A plain HTTP/1.1
// server of its own, so that the form arrives exactly as sent (an HTTP
// library would take it apart first); one request per connection.
class FakeSpeechServer {
 public:
  // Binds to port 0, so the system picks a free port, which getsockname then reads back. The
  // socket already listens before the thread starts, so a client may connect as soon as the
  // constructor returns.
  FakeSpeechServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("fake speech server: cannot listen");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: shutdown makes the blocked accept4 fail, which ends serve(); join waits for
  // that; the descriptor is closed last, so its number cannot be reused while the thread still
  // uses it.
  ~FakeSpeechServer() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Adds to the replies still waiting. Each complete request takes one from the front, so the
  // order here is the order of the requests.
  void Queue(std::vector<Reply> r) {
    std::lock_guard lock(mu_);
    replies_.insert(replies_.end(), r.begin(), r.end());
  }
  // Returns a copy of everything received since the server started, not just what is new; tests
  // that call it twice go on counting from the earlier requests.
  std::vector<Received> Requests() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  // Connections are handled one after another on this thread, so received_ keeps the order in
  // which they were accepted. A failed accept ends the loop, which is how the destructor stops it.
  void serve() {
    for (;;) {
      int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      handle(c);
      ::close(c);
    }
  }

  void handle(int c) {
    std::string in;
    char buf[65536];
    std::size_t headEnd;
    // The head may arrive in several reads, so the blank line is searched for again after each
    // one. A connection that ends before it is dropped without a record.
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    Received r;
    std::string head = in.substr(0, headEnd);
    std::size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    // The path lies between the first and the last blank of "POST <path> HTTP/1.1".
    auto sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
    r.path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t contentLength = 0;
    // The last header line has no line break within head, so lineEnd becomes npos and at wraps
    // round to 1. The test of lineEnd ends the loop before that value is used.
    for (std::size_t at = lineEnd + 2; lineEnd != std::string::npos && at < head.size();) {
      lineEnd = head.find("\r\n", at);
      std::string line = head.substr(at, lineEnd == std::string::npos ? std::string::npos : lineEnd - at);
      auto colon = line.find(':');
      std::string k = line.substr(0, colon), v = std::string(base::TrimSpace(line.substr(colon + 1)));
      r.headers.emplace(k, v);
      if (base::EqualFold(k, "Content-Length")) contentLength = std::stoul(v);
      at = lineEnd + 2;
    }
    // The reads above may already have taken in the start of the body, so the rest is appended to
    // what came after the blank line.
    r.body = in.substr(headEnd + 4);
    // Content-Length alone decides where the body ends. A connection that breaks off earlier
    // leaves no record and takes no queued reply.
    while (r.body.size() < contentLength) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return;
      r.body.append(buf, static_cast<std::size_t>(n));
    }
    // The verdict is stored instead of asserted here, so that the test can check it on its own
    // thread.
    r.problem = parseForm(r.Header("Content-Type"), r.body, r.parts);
    Reply reply;
    {
      std::lock_guard lock(mu_);
      if (!replies_.empty()) {
        reply = replies_.front();
        replies_.pop_front();
      }
      // The request is recorded before the answer is written, so a caller that has its answer is
      // sure to find the request in Requests().
      received_.push_back(std::move(r));
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Answer\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
                      reply.body;
    base::writeAll(c, out);
  }

  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;  // guards received_ and replies_
  std::vector<Received> received_;
  std::deque<Reply> replies_;
};

// Sends requests for the named remote origins to the fake instead, so that
// an endpoint can look remote (key sent, no conversion) and still be local.
class RoutingClient : public platform::HttpClient {
 public:
  RoutingClient(std::string target, std::vector<std::string> origins)
      : real_(platform::NewHttpClient()), target_(std::move(target)), origins_(std::move(origins)) {}
  Result<platform::HttpResponse> Do(const Context& ctx, const platform::HttpRequest& req) override {
    {
      std::lock_guard lock(mu_);
      // Notes the address the adapter asked for, before the rerouting below, so tests can check
      // the real endpoint.
      urls_.push_back(req.url);
    }
    platform::HttpRequest routed = req;
    for (const auto& o : origins_) {
      if (req.url.rfind(o, 0) == 0) routed.url = target_ + req.url.substr(o.size());
    }
    return real_->Do(ctx, routed);
  }
  std::vector<std::string> URLs() {
    std::lock_guard lock(mu_);
    return urls_;
  }

 private:
  std::shared_ptr<platform::HttpClient> real_;
  std::string target_;
  std::vector<std::string> origins_;
  std::mutex mu_;
  std::vector<std::string> urls_;
};

// A decoder that hands out fixed windows and remembers what it was asked.
class ScriptedDecoder : public AudioDecoder {
 public:
  explicit ScriptedDecoder(std::vector<std::vector<std::int16_t>> windows) : windows_(std::move(windows)) {}
  // Ignores the file and gives the scripted windows joined into one recording.
  Result<std::vector<std::int16_t>> DecodeTo16kMono(const Context&, const std::filesystem::path&) override {
    std::vector<std::int16_t> all;
    for (auto& w : windows_) all.insert(all.end(), w.begin(), w.end());
    return all;
  }
  Result<> DecodeWindows(const Context&, const std::filesystem::path& path, std::chrono::milliseconds window,
                         const std::function<Result<>(std::span<const std::int16_t>)>& fn) override {
    askedPath = path;
    askedWindow = window;
    // The file is measured during the call because the service removes it once the transcription
    // is over. An unreadable file counts as 0 bytes.
    auto bytes = base::readWholeFile(path);
    spilledBytes = bytes ? bytes->size() : 0;
    // TRY returns the first error of fn, so a window that fails keeps the later ones from being
    // handed out.
    for (auto& w : windows_) TRY(fn(w));
    return {};
  }
  std::filesystem::path askedPath;
  std::chrono::milliseconds askedWindow{0};
  std::size_t spilledBytes = 0;

 private:
  std::vector<std::vector<std::int16_t>> windows_;
};

// Takes the samples after the 44-byte header that WriteWAV16kMono puts in front. The input must
// hold at least that header, and the plain copy relies on a little-endian machine, since WAV
// samples are little-endian.
std::vector<std::int16_t> wavSamples(const std::string& wav) {
  std::vector<std::int16_t> s((wav.size() - 44) / 2);
  std::memcpy(s.data(), wav.data() + 44, s.size() * 2);
  return s;
}

// Counts up from start and wraps at 30000 to stay within 16 bits. Different starts make the
// windows distinguishable, so a tail taken from the wrong place shows up in a comparison.
std::vector<std::int16_t> ramp(std::size_t n, int start) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>((start + int(i)) % 30000);
  return v;
}

// ASSERT_EQ leaves only this function when a command fails; the calling test goes on until its own
// check that the file could be read.
void run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

const Context& bg() {
  static Context c = Context::Background();
  return c;
}

// The member order matters: the client needs the fake's address, the adapter needs the client, and
// the service needs the adapter. Destruction runs the other way, so the server outlives those who
// send to it.
struct Fixture {
  FakeSpeechServer fake;
  std::shared_ptr<RoutingClient> client = std::make_shared<RoutingClient>(
      fake.URL(), std::vector<std::string>{"https://api.openai.com", "https://speech.example"});
  // The adapter's callback reads this through the captured this pointer, so a test can change the
  // gateway between calls.
  std::string gateway;
  std::shared_ptr<openAICompatAdapter> adapter =
      std::make_shared<openAICompatAdapter>(std::string(kOpenAIBaseURL), client, [this] { return gateway; });
  Service service{adapter, platform::NewAudioDecoder()};
};

}  // namespace

// Each call breaks one rule: the first has audio but neither key nor URL, the second has a key,
// which is enough to choose an endpoint, but no audio. Neither reaches the server.
TEST(Transcription, RefusesWithoutAnEndpointOrAudio) {
  Fixture f;
  auto none = f.service.Transcribe(bg(), {}, "abc", "a.mp3", "audio/mpeg", "");
  EXPECT_EQ(none.error().Message(),
            "transcription: no provider configured (set a transcription API key, or a custom transcription URL for "
            "a local server)");
  auto empty = f.service.Transcribe(bg(), {"", "", "sk-1"}, "", "a.mp3", "audio/mpeg", "");
  EXPECT_EQ(empty.error().Message(), "transcription: no audio data provided");
  EXPECT_TRUE(f.fake.Requests().empty());
}

TEST(Transcription, AKeyWithNoBaseGoesToTheDefaultBaseAsOneExactForm) {
  Fixture f;
  // Covers three things at once: a null error counts as success, the line holding only a marker is
  // emptied, and the blanks around the text are trimmed.
  f.fake.Queue({{200, R"({"text":"  hello there \n[BLANK_AUDIO]","error":null})"}});
  std::string audio = "ID3";
  for (int i = 0; i < 2000; ++i) audio += static_cast<char>(i % 256);  // any bytes, CR LF and "--" included
  auto text = f.service.Transcribe(bg(), {"", "", "sk-test"}, audio, "memo.mp3", "audio/mpeg", "");
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(*text, "hello there");
  ASSERT_EQ(f.client->URLs(), std::vector<std::string>{"https://api.openai.com/v1/audio/transcriptions"});
  auto reqs = f.fake.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.Header("Authorization"), "Bearer sk-test");
  ASSERT_EQ(r.problem, "");
  std::string ct = r.Header("Content-Type");
  // The client picks the boundary, so it is read from the header and built into the expected body,
  // which must then match byte for byte.
  std::string b = ct.substr(ct.find("boundary=") + 9);
  // The file comes first, then the model with its default name; an empty prompt adds no part.
  std::string want = "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"memo.mp3\"\r\n" +
                     "Content-Type: audio/mpeg\r\n\r\n" + audio + "\r\n--" + b +
                     "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n--" + b + "--\r\n";
  EXPECT_EQ(r.body, want);
}

TEST(Transcription, FormFieldsNamesAndContentTypes) {
  Fixture f;
  // In the second row the quote and the backslash each gain a backslash, the line feed becomes %0A
  // and the percent sign %25. "webm", "audio/" and "/webm" are not complete sound types and fall
  // back to the octet stream, while the codecs parameter in the first row passes through.
  struct Case {
    std::string model, prompt, name, type;
    std::string wantModel, wantFilenameHeader, wantType;
  } cases[] = {
      {"gpt-4o-transcribe", "Names: Zoë", "a.webm", "audio/webm;codecs=opus", "gpt-4o-transcribe", "a.webm",
       "audio/webm;codecs=opus"},
      {"", "", "q\"b\\s\nl%.m4a", "webm", "whisper-1", R"(q\"b\\s%0Al%25.m4a)", "application/octet-stream"},
      {"", "", "x.ogg", "audio/", "whisper-1", "x.ogg", "application/octet-stream"},
      {"", "", "x.ogg", "/webm", "whisper-1", "x.ogg", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    // The host is not on loopback, so "RIFFdata" is sent untouched although it is no playable
    // audio.
    auto t = f.service.Transcribe(bg(), {"https://speech.example/v1", c.model, "sk-2"}, "RIFFdata", c.name, c.type,
                                  c.prompt);
    ASSERT_TRUE(t) << t.error().Message();
  }
  auto reqs = f.fake.Requests();
  ASSERT_EQ(reqs.size(), std::size(cases));
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    const auto& r = reqs[i];
    const auto& c = cases[i];
    ASSERT_EQ(r.problem, "") << i;
    ASSERT_EQ(r.parts.size(), c.prompt.empty() ? 2u : 3u) << i;
    EXPECT_EQ(r.parts[0].name, "file");
    // Looks at the raw header because param() has already undone the escapes in filename. The
    // closing quote and line break in the search show that the name ends there.
    EXPECT_NE(r.parts[0].headers.find("filename=\"" + c.wantFilenameHeader + "\"\r\n"), std::string::npos)
        << r.parts[0].headers;
    EXPECT_EQ(r.parts[0].contentType, c.wantType);
    EXPECT_EQ(r.parts[0].content, "RIFFdata");
    EXPECT_EQ(r.parts[1].name, "model");
    EXPECT_EQ(r.parts[1].content, c.wantModel);
    if (!c.prompt.empty()) {
      EXPECT_EQ(r.parts[2].name, "prompt");
      EXPECT_EQ(r.parts[2].content, c.prompt);
    }
  }
}

TEST(Transcription, WhoReceivesTheKey) {
  Fixture f;
  f.gateway = "https://speech.example";
  // A key starting with "zrv_" is sent when the base has the gateway's origin, here with the path
  // /v1 added. With another gateway, or none, the request still goes out but without the key. An
  // ordinary key needs no gateway.
  struct Case {
    std::string base, key, gateway, wantAuth;
  } cases[] = {
      {"https://speech.example/v1", "sk-own", "", "Bearer sk-own"},
      {"https://speech.example/v1", "zrv_hosted", "https://speech.example", "Bearer zrv_hosted"},
      {"https://speech.example/v1", "zrv_hosted", "https://gateway.example", ""},
      {"https://speech.example/v1", "zrv_hosted", "", ""},
      {"", "zrv_hosted", "https://speech.example", ""},  // the default base is not the gateway
  };
  for (const auto& c : cases) {
    f.gateway = c.gateway;
    ASSERT_TRUE(f.service.Transcribe(bg(), {c.base, "", c.key}, "x", "a.wav", "audio/wav", ""));
  }
  auto reqs = f.fake.Requests();
  ASSERT_EQ(reqs.size(), std::size(cases));
  for (std::size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].Header("Authorization"), cases[i].wantAuth) << i;
}

TEST(Transcription, RepliesAndHTTPErrors) {
  Fixture f;
  std::string big(5000, 'e');
  // A missing, null or empty error is success, while a non-empty one fails even with status 200.
  // An error object gives its message, or its JSON exactly as sent when the message is missing or
  // empty. A 429 with quota_exceeded has a fixed text; other HTTP errors quote the body.
  struct Case {
    Reply reply;
    std::string want;  // the text, or the error after "transcription: "
    bool ok;
  } cases[] = {
      {{200, R"({"text":"hi","error":null})"}, "hi", true},
      {{200, R"({"text":"hi"})"}, "hi", true},
      {{200, R"({"text":"hi","error":""})"}, "hi", true},
      {{200, R"({"text":"","error":"x"})"}, "transcription server rejected the audio: x", false},
      {{200, R"({"error":{"message":"x","code":"bad"}})"}, "transcription server rejected the audio: x", false},
      {{200, R"({"error": {"code" : "only_code"} })"},
       R"(transcription server rejected the audio: {"code" : "only_code"})",
       false},
      {{200, R"({"text":"a","error":{"message":""}})"},
       R"(transcription server rejected the audio: {"message":""})",
       false},
      {{200, "not json"}, "failed to decode response: ", false},
      {{200, R"(["text"])"}, "failed to decode response: the reply is a JSON array, not an object", false},
      {{429, R"({"error":{"code":"quota_exceeded","message":"no"}})"},
       "you've used your Zedizedu AI allowance for this billing period -- upgrade your plan or wait until it resets",
       false},
      {{400, R"({"error":{"code":"bad_audio"}})"},
       R"(transcription API returned HTTP 400: {"error":{"code":"bad_audio"}})",
       false},
      {{500, big},
       "transcription API returned HTTP 500: " + big.substr(0, 4096) + "... (response truncated at 4096 bytes)",
       false},
      {{500, big.substr(0, 4096)}, "transcription API returned HTTP 500: " + big.substr(0, 4096), false},
  };
  for (const auto& c : cases) {
    // Queues one reply just before its call, so the replies and the cases stay in step.
    f.fake.Queue({c.reply});
    auto t = f.service.Transcribe(bg(), {"https://speech.example/v1", "", "sk"}, "x", "a.wav", "audio/wav", "");
    if (c.ok) {
      ASSERT_TRUE(t) << t.error().Message();
      EXPECT_EQ(*t, c.want);
    } else {
      ASSERT_FALSE(t) << c.reply.body;
      // Compares only the beginning, which leaves the JSON parser's own wording after "failed to
      // decode response: " open.
      EXPECT_TRUE(base::HasPrefix(t.error().Message(), "transcription: " + c.want)) << t.error().Message();
    }
  }
  // Nothing listening: a transport failure (without a decoder the loopback
  // audio goes as it is).
  std::string url;
  {
    // Lives just long enough to obtain a port; once it is destroyed, nothing listens at that
    // address.
    FakeSpeechServer gone;
    url = gone.URL();
  }
  Service plain(f.adapter, nullptr);
  auto t = plain.Transcribe(bg(), {url + "/v1", "", ""}, "x", "a.wav", "audio/wav", "");
  ASSERT_FALSE(t);
  EXPECT_TRUE(base::HasPrefix(t.error().Message(), "transcription: transcription request failed: Post \"" + url))
      << t.error().Message();
}

TEST(Transcription, TheSizeLimitDecidesBetweenOneRequestAndWindows) {
  Fixture f;
  auto decoder = std::make_shared<ScriptedDecoder>(std::vector<std::vector<std::int16_t>>{ramp(100, 0)});
  Service svc(f.adapter, decoder);
  // Exactly 26214400 bytes still fit in one request; the one byte added further down brings in the
  // decoder and the windows.
  std::string exact(kMaxSingleRequestBytes, 'a');
  Config remote{"https://speech.example/v1", "", "sk"};
  ASSERT_TRUE(svc.Transcribe(bg(), remote, exact, "big.m4a", "audio/mp4", "p"));
  auto reqs = f.fake.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].parts[0].content.size(), kMaxSingleRequestBytes);
  EXPECT_EQ(reqs[0].parts[0].contentType, "audio/mp4");
  // The path is set in DecodeWindows, so an empty one shows that the decoder was not asked for
  // windows.
  EXPECT_TRUE(decoder->askedPath.empty());

  std::string over = exact + "b";
  ASSERT_TRUE(svc.Transcribe(bg(), remote, over, "big.m4a", "audio/mp4", "p"));
  EXPECT_EQ(decoder->askedWindow, std::chrono::milliseconds(600000));
  // The temporary file keeps the extension of the original name, and the size check below shows
  // that it was complete when the decoder read it.
  EXPECT_EQ(decoder->askedPath.extension(), ".m4a");
  EXPECT_TRUE(base::HasPrefix(decoder->askedPath.filename().string(), "zariva-transcribe-"));
  EXPECT_EQ(decoder->spilledBytes, over.size());
  EXPECT_FALSE(std::filesystem::exists(decoder->askedPath));  // removed when the call ended
  reqs = f.fake.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // What is sent now is a WAV made from the decoded samples, so the name and the type no longer
  // follow the caller's "big.m4a" and "audio/mp4".
  EXPECT_EQ(reqs[1].parts[0].filename, "big.wav");
  EXPECT_EQ(reqs[1].parts[0].contentType, "audio/wav");

  Service noDecoder(f.adapter, nullptr);
  auto refused = noDecoder.Transcribe(bg(), remote, over, "big.m4a", "audio/mp4", "");
  EXPECT_EQ(refused.error().Message(), "transcription: audio is 26214401 bytes, exceeds the 26214400 byte limit");
}

TEST(Transcription, WindowsCarryTheTailThePromptAndJoinWithoutRepeats) {
  Fixture f;
  // The second request holds the last 32000 samples of a and all 20000 of b, 52000 together; the
  // third holds b and c, 30000 together. The tail comes from the previous decoded window, not from
  // the longer audio sent for it.
  auto a = ramp(40000, 0), b = ramp(20000, 7), c = ramp(10000, 11);
  auto decoder = std::make_shared<ScriptedDecoder>(std::vector<std::vector<std::int16_t>>{a, b, c});
  Service svc(f.adapter, decoder);
  // The blank at the end stays in the transcript and the join adds another, hence the two blanks
  // before "then" in the expected text. The leading blanks go in the final trim.
  std::string first = "  " + std::string(900, 'x') + " we meet Friday at noon ";
  // The later replies use the delimiter j because the )" after Music would end a plain raw string.
  f.fake.Queue({{200, zz::DumpJson(Json{{"text", first}})},
                {200, R"j({"text":"friday at NOON then we go\n[BLANK_AUDIO]"})j"},
                {200, R"j({"text":"(Music)"})j"}});
  std::string over(kMaxSingleRequestBytes + 1, 'z');
  auto t = svc.Transcribe(bg(), {"https://speech.example/v1", "", "sk"}, over, "long.webm", "audio/webm", "Agenda");
  ASSERT_TRUE(t) << t.error().Message();
  // Each later window adds its new words joined by single blanks, so a
  // marker that a window returned on a line of its own ends up inside the
  // joined line and stays.
  EXPECT_EQ(*t, std::string(900, 'x') + " we meet Friday at noon  then we go [BLANK_AUDIO] (Music)");

  auto reqs = f.fake.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  std::vector<std::int16_t> want2(a.end() - 32000, a.end());
  want2.insert(want2.end(), b.begin(), b.end());
  std::vector<std::int16_t> want3 = b;  // shorter than the overlap: all of it
  want3.insert(want3.end(), c.begin(), c.end());
  EXPECT_EQ(wavSamples(reqs[0].parts[0].content), a);
  EXPECT_EQ(wavSamples(reqs[1].parts[0].content), want2);
  EXPECT_EQ(wavSamples(reqs[2].parts[0].content), want3);
  EXPECT_EQ(reqs[0].Field("prompt")->content, "Agenda");
  // Trimmed, the first text has 923 characters: 900 times x and 23 more. Its last 800 therefore
  // keep 777 of the x and the whole sentence.
  EXPECT_EQ(reqs[1].Field("prompt")->content, carryOverPrompt(first));
  EXPECT_EQ(base::RuneCount(reqs[1].Field("prompt")->content), 800u);
  // The prompt is the previous window's own reply, with the repeated words and the marker still in
  // it, not the text that was added to the transcript.
  EXPECT_EQ(reqs[2].Field("prompt")->content, "friday at NOON then we go\n[BLANK_AUDIO]");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.parts[0].filename, "long.wav");
    EXPECT_EQ(r.Header("Authorization"), "Bearer sk");
  }

  // A failing window ends the call; earlier text is dropped.
  f.fake.Queue({{200, R"({"text":"one"})"}, {500, "boom"}});
  auto failed = svc.Transcribe(bg(), {"https://speech.example/v1", "", "sk"}, over, "long.webm", "audio/webm", "");
  EXPECT_EQ(failed.error().Message(), "transcription: transcription API returned HTTP 500: boom");
  // Three requests from the first call and two from this one: the third window is not sent after
  // the failure.
  EXPECT_EQ(f.fake.Requests().size(), 5u);
}

TEST(Transcription, LoopbackServersGetA16kWAVAndNoKey) {
  base::testing::TempDir dir;
  run("espeak-ng -w " + (dir / "speech.wav").string() + " 'Friday at noon'");
  // Stereo AAC at 44100 Hz differs from the wanted WAV in format, channels and rate, so the
  // conversion has to change all three.
  run("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + (dir / "speech.wav").string() +
      " -ac 2 -ar 44100 -c:a aac " + (dir / "speech.m4a").string());
  auto m4a = base::readWholeFile(dir / "speech.m4a");
  ASSERT_TRUE(m4a);
  Fixture f;
  for (std::string host : {"127.0.0.1", "localhost"}) {
    std::string base = f.fake.URL();
    base.replace(base.find("127.0.0.1"), 9, host);
    auto t = f.service.Transcribe(bg(), {base + "/v1", "", "sk-never-sent"}, *m4a, "speech.m4a", "audio/mp4", "");
    ASSERT_TRUE(t) << t.error().Message();
  }
  auto reqs = f.fake.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    ASSERT_EQ(r.problem, "");
    EXPECT_EQ(r.Header("Authorization"), "");
    EXPECT_EQ(r.parts[0].filename, "speech.wav");
    EXPECT_EQ(r.parts[0].contentType, "audio/wav");
    const std::string& wav = r.parts[0].content;
    ASSERT_GT(wav.size(), 44u);
    std::size_t n = (wav.size() - 44) / 2;
    // The header depends on the number of samples and not on their values, so silence of the same
    // length gives the expected 44 bytes.
    EXPECT_EQ(wav.substr(0, 44), WriteWAV16kMono(std::vector<std::int16_t>(n)).substr(0, 44));
    // About a second of speech at 16,000 samples a second.
    EXPECT_GT(n, 8000u);
    EXPECT_LT(n, 48000u);
  }

  // A file the decoder cannot read fails before anything is sent.
  auto bad = f.service.Transcribe(bg(), {f.fake.URL() + "/v1", "", ""}, "not audio", "clip.m4a", "audio/mp4", "");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(
      base::HasPrefix(bad.error().Message(), "transcription: failed to decode audio: audio decoder: cannot open \""))
      << bad.error().Message();
  // The temporary file's path stands in the middle of the message and differs between runs, so
  // only the beginning and the end are compared.
  EXPECT_TRUE(base::HasSuffix(bad.error().Message(), ".m4a\": Invalid data found when processing input"));
  EXPECT_EQ(f.fake.Requests().size(), 2u);
}

TEST(Transcription, ARealRecordingOver25MiBGoesInOverlappingWindows) {
  base::testing::TempDir dir;
  auto wav = dir / "long.wav";
  // 820 s at 16000 samples of 2 bytes make 26240000 bytes, just 25600 over the limit before the
  // header is counted. The tone rises from 300 to 900 Hz, so shifted audio would not match.
  run("sox -n -r 16000 -c 1 -b 16 " + wav.string() + " synth 820 sine 300-900");
  auto bytes = base::readWholeFile(wav);
  ASSERT_TRUE(bytes);
  ASSERT_GT(bytes->size(), kMaxSingleRequestBytes);
  Fixture f;
  // Both replies share "ends here", which the join must keep once.
  f.fake.Queue({{200, R"({"text":"first part ends here"})"}, {200, R"({"text":"ends here and goes on"})"}});
  auto t = f.service.Transcribe(bg(), {"https://speech.example/v1", "", "sk"}, *bytes, "long.wav", "audio/wav", "");
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_EQ(*t, "first part ends here and goes on");
  auto whole = platform::NewAudioDecoder()->DecodeTo16kMono(bg(), wav);
  ASSERT_TRUE(whole);
  auto reqs = f.fake.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  auto one = wavSamples(reqs[0].parts[0].content);
  auto two = wavSamples(reqs[1].parts[0].content);
  EXPECT_EQ(one.size(), 9600000u);
  // The first window takes 600 s × 16000 = 9600000 samples. The second holds what is left, about
  // 220 s, plus the 32000 carried over.
  EXPECT_EQ(two.size(), 32000 + whole->size() - 9600000);
  EXPECT_TRUE(std::equal(two.begin(), two.end(), whole->begin() + (9600000 - 32000)));
  // A full window is 19200044 bytes as a WAV, so it fits the limit that made the splitting
  // necessary.
  EXPECT_LT(reqs[0].parts[0].content.size(), kMaxSingleRequestBytes);
}
