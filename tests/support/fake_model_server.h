#pragma once
// A model server for tests, on a loopback address and a free port. It speaks
// the chat-completions wire (/v1/chat/completions, /v1/embeddings,
// /v1/models), the Responses wire (/v1/responses, server-sent events in
// small writes), the local server's native one (/api/chat, /api/show,
// /api/embeddings, /api/embed, /api/tags) and speech to text (/v1/audio/transcriptions,
// whose transcript tells the form's file name, type, model, prompt, key and
// whether the audio is a 16 kHz mono WAV), answers from a script per path
// (status, body, delay, a sequence of replies, tool calls), and records
// every request.
// Unscripted chat echoes the last user message; unscripted embeddings are a
// deterministic hashed bag of words, so the text that shares words is near.
//
// Control paths (not recorded): GET /__fake/requests (the log as JSON),
// POST /__fake/script (LoadScript of the body), POST /__fake/reset.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace httplib {
class Server;
}

namespace zz::testing {

struct FakeToolCall {
  std::string id;  // empty: none is sent
  std::string name;
  Json arguments = Json::object();  // a string is sent as raw arguments text
};

// One scripted answer. With body set it is sent as is; otherwise the path
// builds its usual reply from content, tool calls, finish reason or
// embedding. On /v1/responses a 200 is an event stream (body: the events as
// they are), written writeBytes at a time.
struct FakeReply {
  int status = 200;
  std::optional<std::string> body;
  std::optional<std::string> content;  // empty optional with nullContent: "content": null
  bool nullContent = false;
  std::vector<FakeToolCall> toolCalls;
  std::string finishReason;
  std::optional<std::vector<float>> embedding;
  std::chrono::milliseconds delay{0};
  std::size_t writeBytes = 7;

  static FakeReply Text(std::string content);
  static FakeReply Status(int status, std::string body);
  static FakeReply Calls(std::vector<FakeToolCall> calls);
};

// Reply keys (on /v1/chat/completions a tool call's string argument
// "{{tool:KEY}}" is replaced by KEY's text in the request's last tool
// result): status, body (a string is sent raw, any other value as JSON),
// content (text or null), toolCalls [{id, name, arguments}], finishReason,
// embedding, delayMs, writeBytes.
Result<FakeReply> FakeReplyFromJson(const Json& j);

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::steady_clock::time_point at;

  // The first header of that name (case ignored), or none.
  std::optional<std::string> Header(std::string_view name) const;
  // The body as JSON (null when it is not JSON).
  Json JSON() const;
};

class FakeModelServer {
 public:
  // host: "127.0.0.1", "127.0.0.2" or "::1".
  explicit FakeModelServer(std::string host = "127.0.0.1", int dimensions = 768);
  ~FakeModelServer();
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" or "http://[::1]:PORT".
  std::string BaseURL() const;

  // Replies for a path, used in order; then the path answers as usual.
  void Script(const std::string& path, std::vector<FakeReply> replies);
  // The path's answer whenever its queue is empty.
  void Always(const std::string& path, FakeReply reply);
  // {"<path>": [reply, …]} queues; {"<path>": {"replies": […], "always": reply}}.
  Result<> LoadScript(const Json& script);
  // Forgets scripts and the log.
  void Reset();

  // Answers method and path (the model paths too) with what handler
  // builds from the request, when no script answers first. The
  // request is recorded as every other; a handler runs on the server's
  // threads and guards its own state.
  using Handler = std::function<FakeReply(const RecordedRequest& request)>;
  void Handle(const std::string& method, const std::string& path, Handler handler);

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(std::string_view path) const;
  // When the answers to the path's requests had their last byte written, in
  // order (for latency measurements on the steady clock).
  std::vector<std::chrono::steady_clock::time_point> RepliedAt(std::string_view path) const;

  // The unscripted embedding of a text.
  static std::vector<float> Embedding(std::string_view text, int dimensions = 768);

 private:
  struct PathScript {
    std::vector<FakeReply> queue;  // front first
    std::optional<FakeReply> always;
  };
  std::optional<FakeReply> next(const std::string& path);
  void routes();

  std::string host_;
  int dimensions_;
  std::unique_ptr<httplib::Server> srv_;
  int port_ = 0;
  std::thread thread_;
  // Guards scripts_, log_, handlers_ and replied_; a leaf lock, never held while a reply waits.
  mutable std::mutex mu_;
  std::map<std::string, PathScript> scripts_;
  std::vector<RecordedRequest> log_;
  std::map<std::pair<std::string, std::string>, Handler> handlers_;  // by method and path
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> replied_;
};

}  // namespace zz::testing
