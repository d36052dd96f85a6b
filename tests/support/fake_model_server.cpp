/*
 * Plays a model provider over HTTP: chat completions, a streamed Responses turn, embeddings,
 * transcription and model lists. Most requests go through the serve wrapper in routes, which logs
 * them, then takes a scripted reply, else one from a registered handler, else builds the route's
 * own answer, and sends it after any delay. Scripts, handlers, the log and the reply times share
 * mu_, which is released before a handler runs or a delay is slept. The constructor sets up all
 * routes before its listening thread starts and returns once the server is running.
 */
#include "tests/support/fake_model_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cmath>

#include "base/text.h"

namespace zz::testing {

namespace {

// With a charset, cpp-httplib never compresses the reply: a local model
// server answers plainly, and compressing costs the server more than the
// whole exchange.
constexpr const char* kJSON = "application/json; charset=utf-8";

// The pointer leads into o and lasts only as long as o does. A key holding JSON null still gives a
// pointer; only a missing key or a non-object gives nullptr.
const Json* field(const Json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// Walks from the newest message back. A user message whose content is not a plain string is passed
// over for an earlier one, and an "input" that is not a list gives "".
std::string lastUserText(const Json& request) {
  const Json* msgs = field(request, "messages");
  if (!msgs) msgs = field(request, "input");  // the Responses wire
  if (!msgs || !msgs->is_array()) return "";
  for (auto it = msgs->rbegin(); it != msgs->rend(); ++it) {
    const Json* role = field(*it, "role");
    const Json* content = field(*it, "content");
    if (role && *role == "user" && content && content->is_string()) return content->get<std::string>();
  }
  return "";
}

// cpp-httplib files the connection's addresses among the headers.
bool isPseudoHeader(std::string_view name) {
  // Leaving these out keeps the log to what the client itself sent.
  return name == "LOCAL_ADDR" || name == "LOCAL_PORT" || name == "REMOTE_ADDR" || name == "REMOTE_PORT";
}

// On wires that carry arguments as text, a scripted string goes out untouched, so a test can send
// arguments that are not valid JSON; other values are dumped.
std::string argumentsText(const Json& args) { return args.is_string() ? args.get<std::string>() : DumpJson(args); }

// A scripted argument "{{tool:KEY}}" becomes the text value of "KEY" in the
// last tool result the request carries (a token a first call issued), or
// stays as written when there is none.
Json fillFromLastToolResult(const Json& request, Json args) {
  if (!args.is_object()) return args;
  const Json* msgs = field(request, "messages");
  // Stays empty when the request carries no tool result with text; the searches below then find
  // nothing and the placeholders stay.
  std::string last;
  if (msgs && msgs->is_array()) {
    for (auto it = msgs->rbegin(); it != msgs->rend(); ++it) {
      const Json* role = field(*it, "role");
      const Json* content = field(*it, "content");
      if (role && *role == "tool" && content && content->is_string()) {
        last = content->get<std::string>();
        break;
      }
    }
  }
  for (auto& [key, value] : args.items()) {
    if (!value.is_string()) continue;
    const std::string v = value.get<std::string>();
    if (!v.starts_with("{{tool:") || !v.ends_with("}}")) continue;
    // 7 is the length of "{{tool:" and 9 adds the closing braces: "{{tool:token}}" has 14
    // characters, so 5 are taken from position 7, and the search is for "token":" with its quotes.
    const std::string wanted = "\"" + v.substr(7, v.size() - 9) + "\":\"";
    // The result is searched as text, not parsed: the key may sit at any depth, the first hit
    // counts, and there must be no space around the colon.
    const std::size_t at = last.find(wanted);
    if (at == std::string::npos) continue;
    const std::size_t from = at + wanted.size();
    // The value ends at the next quote, so it must not contain an escaped one.
    const std::size_t to = last.find('"', from);
    if (to != std::string::npos) value = last.substr(from, to - from);
  }
  return args;
}

}  // namespace

FakeReply FakeReply::Text(std::string content) {
  FakeReply r;
  r.content = std::move(content);
  return r;
}

FakeReply FakeReply::Status(int status, std::string body) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

FakeReply FakeReply::Calls(std::vector<FakeToolCall> calls) {
  FakeReply r;
  // Set to empty rather than left unset, as an unset content would make the reply carry the "fake
  // reply: …" echo beside the calls.
  r.content = "";
  r.toolCalls = std::move(calls);
  return r;
}

Result<FakeReply> FakeReplyFromJson(const Json& j) {
  if (!j.is_object()) return Error("a scripted reply must be an object");
  FakeReply r;
  // The conversions below throw on a value of the wrong type; the catch turns that into an Error
  // naming the problem. Keys not read here are ignored.
  try {
    if (const Json* v = field(j, "status")) r.status = v->get<int>();
    // A string is sent exactly as written, so a script can answer with broken JSON; any other
    // value is dumped to text.
    if (const Json* v = field(j, "body")) r.body = v->is_string() ? v->get<std::string>() : DumpJson(*v);
    if (const Json* v = field(j, "content")) {
      // Null is not the same as leaving the key out: null is sent as null, while a missing content
      // leads to the echo of the user's text.
      if (v->is_null()) r.nullContent = true;
      else r.content = v->get<std::string>();
    }
    if (const Json* v = field(j, "toolCalls")) {
      for (const Json& c : *v) {
        FakeToolCall call;
        if (const Json* id = field(c, "id")) call.id = id->get<std::string>();
        // The name is the one required part of a call; at() throws without it and the script is
        // refused.
        call.name = c.at("name").get<std::string>();
        if (const Json* a = field(c, "arguments")) call.arguments = *a;
        r.toolCalls.push_back(std::move(call));
      }
    }
    if (const Json* v = field(j, "finishReason")) r.finishReason = v->get<std::string>();
    if (const Json* v = field(j, "embedding")) r.embedding = v->get<std::vector<float>>();
    if (const Json* v = field(j, "delayMs")) r.delay = std::chrono::milliseconds(v->get<int>());
    // At least 1, because a step of 0 would never move the event stream's offset forward.
    if (const Json* v = field(j, "writeBytes")) r.writeBytes = std::max<std::size_t>(1, v->get<std::size_t>());
  } catch (const nlohmann::json::exception& e) {
    return Error(std::string("bad scripted reply: ") + e.what());
  }
  return r;
}

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  // Names compare without regard to case, and the first match wins when a header is repeated.
  for (const auto& [k, v] : headers) {
    if (base::AsciiLower(k) == base::AsciiLower(name)) return v;
  }
  return std::nullopt;
}

Json RecordedRequest::JSON() const {
  auto j = ParseJson(body);
  // A body that does not parse becomes null, which field() treats as having no keys, so the
  // builders need no check of their own.
  return j ? *j : Json();
}

// Counts words in hashed slots and scales the vector to length 1, so texts sharing words come out
// close and word order does not matter. With "red" and "blue" in different slots, "red red blue"
// counts 2 and 1, is divided by the root of 5 and gives about 0.894 and 0.447. The same text gives
// the same vector on each run. dimensions must be above zero, as it is the divisor of the slot
// number.
std::vector<float> FakeModelServer::Embedding(std::string_view text, int dimensions) {
  std::vector<float> v(static_cast<std::size_t>(dimensions), 0.0f);
  std::string lower = base::ToLower(text);
  std::string word;
  auto add = [&] {
    if (word.empty()) return;
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : word) h = (h ^ c) * 1099511628211ull;
    v[h % static_cast<std::uint64_t>(dimensions)] += 1.0f;
    word.clear();
  };
  for (std::size_t i = 0; i < lower.size();) {
    std::size_t len = 0;
    std::int32_t r = base::DecodeRune(lower, i, len);
    if (r >= 0 && (base::IsLetter(r) || base::IsDigit(r))) word.append(lower, i, len);
    else add();
    i += len;
  }
  // The last word has no separator after it to trigger the count.
  add();
  double norm = 0;
  for (float x : v) norm += double(x) * x;
  // A text without words stays all zeros instead of being divided by zero.
  if (norm > 0) {
    float inv = static_cast<float>(1.0 / std::sqrt(norm));
    for (float& x : v) x *= inv;
  }
  return v;
}

FakeModelServer::FakeModelServer(std::string host, int dimensions)
    : host_(std::move(host)), dimensions_(dimensions), srv_(std::make_unique<httplib::Server>()) {
  // A delayed reply sleeps on its worker thread, so the pool must be wide enough for other
  // requests to be answered meanwhile.
  srv_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  srv_->set_tcp_nodelay(true);
  // Replaces cpp-httplib's SO_REUSEPORT, so a taken port stays taken.
  srv_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Routes are in place before the listening thread starts, so no request can arrive ahead of
  // them.
  routes();
  // Runs once an answer's last byte is written.
  srv_->set_logger([this](const httplib::Request& req, const httplib::Response&) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    replied_.emplace_back(req.path, now);
  });
  // Binding here and not on the thread makes the chosen port known at once and lets a failure
  // throw to the caller.
  port_ = srv_->bind_to_any_port(host_);
  if (port_ <= 0) throw std::runtime_error("fake model server: cannot listen on " + host_);
  // listen_after_bind blocks until stop(), hence the thread of its own.
  thread_ = std::thread([this] { srv_->listen_after_bind(); });
  while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeModelServer::~FakeModelServer() {
  // stop() makes the listening call return; the join then keeps the members alive until the thread
  // that uses them has ended.
  srv_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeModelServer::BaseURL() const {
  std::string h = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "http://" + h + ":" + std::to_string(port_);
}

void FakeModelServer::Script(const std::string& path, std::vector<FakeReply> replies) {
  std::lock_guard lock(mu_);
  auto& q = scripts_[path].queue;
  // Added behind replies still waiting, so repeated calls extend the sequence.
  q.insert(q.end(), std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
}

void FakeModelServer::Always(const std::string& path, FakeReply reply) {
  std::lock_guard lock(mu_);
  // Used only once the path's queue is empty; a later call replaces it.
  scripts_[path].always = std::move(reply);
}

// An entry is either a list of replies or an object with "replies" and "always". Paths are loaded
// one by one, so an error ends the load but leaves the paths before it scripted.
Result<> FakeModelServer::LoadScript(const Json& script) {
  if (!script.is_object()) return Error("a script must be an object of paths");
  for (const auto& [path, entry] : script.items()) {
    const Json* list = entry.is_array() ? &entry : field(entry, "replies");
    std::vector<FakeReply> replies;
    if (list) {
      // All replies of a path are parsed before the first is queued, so a bad one adds none of
      // them.
      for (const Json& r : *list) replies.push_back(TRY(FakeReplyFromJson(r)));
    }
    Script(path, std::move(replies));
    if (const Json* a = field(entry, "always")) Always(path, TRY(FakeReplyFromJson(*a)));
  }
  return {};
}

void FakeModelServer::Reset() {
  std::lock_guard lock(mu_);
  // Handlers given to Handle are kept, so a gateway mounted on the server goes on working after a
  // reset.
  scripts_.clear();
  log_.clear();
  replied_.clear();
}

std::vector<std::chrono::steady_clock::time_point> FakeModelServer::RepliedAt(std::string_view path) const {
  std::lock_guard lock(mu_);
  std::vector<std::chrono::steady_clock::time_point> out;
  for (const auto& [p, at] : replied_) {
    if (p == path) out.push_back(at);
  }
  return out;
}

std::vector<RecordedRequest> FakeModelServer::Requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<RecordedRequest> FakeModelServer::Requests(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : Requests()) {
    // Moves out of the copy that Requests() returned, so the log itself is untouched. mu_ must not
    // be held here, since that call takes it.
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

// One handler per method and path, the newest replacing the last. It is asked only when no script
// answers the path.
void FakeModelServer::Handle(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  handlers_[{method, path}] = std::move(handler);
}

// With A and B queued and C set as always, four requests get A, B, C, C. With the queue empty and
// no always, the result is empty and the caller falls back to a handler or the built reply.
std::optional<FakeReply> FakeModelServer::next(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = scripts_.find(path);
  if (it == scripts_.end()) return std::nullopt;
  if (!it->second.queue.empty()) {
    FakeReply r = std::move(it->second.queue.front());
    it->second.queue.erase(it->second.queue.begin());
    return r;
  }
  return it->second.always;
}

void FakeModelServer::routes() {
  // Each model path: record, take the scripted reply (if any), wait its
  // delay, then send its body or the path's own reply built from it.
  using Build = std::function<Json(const Json& request, const FakeReply& reply)>;
  // The event stream of a 200 answer on a streaming path.
  using Events = std::function<std::string(const Json& request, const FakeReply& reply)>;
  // An empty path serves whatever path was asked (scripted by that path).
  auto serve = [this](const std::string& path, Build build, int status = 200, Events events = nullptr) {
    // Everything is captured by value, because the returned handler runs long after this call has
    // ended.
    return [this, path, build, status, events](const httplib::Request& req, httplib::Response& res) {
      RecordedRequest rec{req.method, req.path, {}, req.body, std::chrono::steady_clock::now()};
      for (const auto& [k, v] : req.headers) {
        if (!isPseudoHeader(k)) rec.headers.emplace_back(k, v);
      }
      {
        // Logged before the script is taken and the delay slept, so a test can see a request that
        // is still waiting for its answer.
        std::lock_guard lock(mu_);
        log_.push_back(rec);
      }
      FakeReply unscripted;
      unscripted.status = status;
      // Scripts are chosen by path alone, so one for a path served by both GET and POST answers
      // whichever comes first.
      std::optional<FakeReply> scripted = next(path.empty() ? req.path : path);
      if (!scripted) {
        Handler handler;
        {
          // The handler is copied under the lock and called after it, so it may take locks of its
          // own or use this server's locking methods.
          std::lock_guard lock(mu_);
          auto it = handlers_.find({req.method, req.path});
          if (it != handlers_.end()) handler = it->second;
        }
        if (handler) scripted = handler(rec);
      }
      FakeReply reply = scripted.value_or(unscripted);
      if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
      res.status = reply.status;
      // Only a 200 is streamed; a scripted error status goes out as an ordinary body below.
      if (events && reply.status == 200) {
        // Shared with the content provider, which cpp-httplib runs after this handler has returned
        // and its locals are gone.
        auto text = std::make_shared<std::string>(reply.body ? *reply.body : events(rec.JSON(), reply));
        std::size_t step = reply.writeBytes;
        res.set_chunked_content_provider("text/event-stream", [text, step](size_t offset, httplib::DataSink& sink) {
          if (offset >= text->size()) {
            sink.done();
            return true;
          }
          // Ten bytes with a step of 4 leave in writes of 4, 4 and 2; the next call finds the
          // offset at the end and closes the stream.
          return sink.write(text->data() + offset, std::min(step, text->size() - offset));
        });
        return;
      }
      // A scripted body replaces the built reply entirely; content, calls and finish reason then
      // have no effect.
      if (reply.body) {
        res.set_content(*reply.body, kJSON);
        return;
      }
      res.set_content(DumpJson(build(rec.JSON(), reply)), kJSON);
    };
  };
  // A scripted null comes first, then scripted text, then an echo of the last user message, which
  // shows a test what reached the server.
  auto content = [](const Json& request, const FakeReply& reply) -> Json {
    if (reply.nullContent) return nullptr;
    if (reply.content) return *reply.content;
    return "fake reply: " + lastUserText(request);
  };
  auto model = [](const Json& request) -> Json {
    const Json* m = field(request, "model");
    return m ? *m : Json("fake-model");
  };

  srv_->Post(
      "/v1/chat/completions", serve("/v1/chat/completions", [=, this](const Json& rq, const FakeReply& r) {
        Json message{{"role", "assistant"}, {"content", content(rq, r)}};
        if (!r.toolCalls.empty()) {
          Json calls = Json::array();
          for (std::size_t i = 0; i < r.toolCalls.size(); ++i) {
            const FakeToolCall& c = r.toolCalls[i];
            // Calls without an id are numbered by position, "call_0", "call_1", and start again
            // with each reply, so a script that needs distinct ids across turns must set them.
            calls.push_back(
                {{"id", c.id.empty() ? "call_" + std::to_string(i) : c.id},
                 {"type", "function"},
                 {"function",
                  {{"name", c.name}, {"arguments", argumentsText(fillFromLastToolResult(rq, c.arguments))}}}});
          }
          message["tool_calls"] = std::move(calls);
        }
        // A scripted reason wins; otherwise it follows from whether there are calls.
        std::string finish = !r.finishReason.empty() ? r.finishReason : r.toolCalls.empty() ? "stop" : "tool_calls";
        return Json{{"id", "chatcmpl-fake"},
                    {"object", "chat.completion"},
                    {"model", model(rq)},
                    {"choices", Json::array({{{"index", 0}, {"message", message}, {"finish_reason", finish}}})}};
      }));

  // A Responses turn: the text as deltas of a few characters, then the
  // completed response with the text and the calls.
  auto responseEvents = [=](const Json& rq, const FakeReply& r) {
    // The type is written on the event line as well as in the data, and the blank line ends the
    // event.
    auto frame = [](const Json& ev) {
      return "event: " + ev["type"].get<std::string>() + "\ndata: " + DumpJson(ev) + "\n\n";
    };
    std::string out =
        frame(Json{{"type", "response.created"}, {"response", {{"id", "resp_fake"}, {"status", "in_progress"}}}});
    Json text = content(rq, r);
    // Null content counts as no text: neither deltas nor a message item are sent, only the calls.
    std::string said = text.is_string() ? text.get<std::string>() : "";
    // "hello world" goes out as "hello", " worl" and "d".
    for (std::size_t i = 0; i < said.size(); i += 5) {
      out += frame(Json{{"type", "response.output_text.delta"}, {"delta", said.substr(i, 5)}});
    }
    Json output = Json::array();
    if (!said.empty()) {
      output.push_back({{"type", "message"},
                        {"role", "assistant"},
                        {"content", Json::array({{{"type", "output_text"}, {"text", said}}})}});
    }
    // Arguments are sent as scripted here; "{{tool:…}}" placeholders are filled only on the chat
    // completions route.
    for (std::size_t i = 0; i < r.toolCalls.size(); ++i) {
      const FakeToolCall& c = r.toolCalls[i];
      output.push_back({{"type", "function_call"},
                        {"call_id", c.id.empty() ? "call_" + std::to_string(i) : c.id},
                        {"name", c.name},
                        {"arguments", argumentsText(c.arguments)}});
    }
    return out + frame(Json{{"type", "response.completed"},
                            {"response", {{"id", "resp_fake"}, {"status", "completed"}, {"output", output}}}});
  };
  // The empty object is what a scripted status other than 200 without a body answers; a 200 uses
  // the events.
  srv_->Post("/v1/responses",
             serve(
                 "/v1/responses", [](const Json&, const FakeReply&) { return Json::object(); }, 200, responseEvents));

  srv_->Post("/api/chat", serve("/api/chat", [=, this](const Json& rq, const FakeReply& r) {
               Json message{{"role", "assistant"}, {"content", content(rq, r)}};
               if (!r.toolCalls.empty()) {
                 Json calls = Json::array();
                 for (const FakeToolCall& c : r.toolCalls) {
                   Json call = Json::object();
                   // An id is sent only when scripted; none is made up on this wire.
                   if (!c.id.empty()) call["id"] = c.id;
                   // The arguments stay a JSON value here, where the chat completions route turns
                   // them into text.
                   call["function"] = {{"name", c.name}, {"arguments", c.arguments}};
                   calls.push_back(std::move(call));
                 }
                 message["tool_calls"] = std::move(calls);
               }
               return Json{{"model", model(rq)},
                           {"message", message},
                           {"done", true},
                           {"done_reason", r.finishReason.empty() ? "stop" : r.finishReason}};
             }));

  // A scripted embedding is given to every input of the request alike. A missing or non-string
  // input is embedded as "", which is all zeros.
  auto vectorFor = [this](const FakeReply& r, const Json* text) {
    if (r.embedding) return *r.embedding;
    return Embedding(text && text->is_string() ? text->get<std::string>() : "", dimensions_);
  };
  srv_->Post("/v1/embeddings", serve("/v1/embeddings", [=, this](const Json& rq, const FakeReply& r) {
               Json data = Json::array();
               const Json* input = field(rq, "input");
               // A list gets one vector per element, with its position as index; anything else, a
               // missing input included, gets a single vector at index 0.
               if (input && input->is_array()) {
                 for (std::size_t i = 0; i < input->size(); ++i) {
                   data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", vectorFor(r, &(*input)[i])}});
                 }
               } else {
                 data.push_back({{"object", "embedding"}, {"index", 0}, {"embedding", vectorFor(r, input)}});
               }
               return Json{{"object", "list"}, {"data", data}, {"model", model(rq)}};
             }));

  srv_->Post("/api/embeddings", serve("/api/embeddings", [=, this](const Json& rq, const FakeReply& r) {
               return Json{{"embedding", vectorFor(r, field(rq, "prompt"))}};
             }));

  // The local server's newer endpoint: one input or a list of them.
  srv_->Post("/api/embed", serve("/api/embed", [=, this](const Json& rq, const FakeReply& r) {
               // The answer is a list of vectors even for a single input.
               Json list = Json::array();
               const Json* input = field(rq, "input");
               if (input && input->is_array()) {
                 for (const Json& one : *input) list.push_back(vectorFor(r, &one));
               } else {
                 list.push_back(vectorFor(r, input));
               }
               return Json{{"model", model(rq)}, {"embeddings", list}};
             }));

  srv_->Post("/api/show", serve("/api/show", [](const Json&, const FakeReply&) {
               return Json{{"capabilities", Json::array({"completion", "tools"})}};
             }));

  srv_->Get("/v1/models", serve("/v1/models", [](const Json&, const FakeReply&) {
              return Json{{"object", "list"}, {"data", Json::array({{{"id", "fake-model"}, {"object", "model"}}})}};
            }));

  srv_->Get("/api/tags", serve("/api/tags", [](const Json&, const FakeReply&) {
              return Json{{"models", Json::array({{{"name", "llama3:latest"}, {"model", "llama3:latest"}}})}};
            }));

  // A speech-to-text request: the multipart form's file, model and prompt
  // told back as the transcript, so a test sees what arrived.
  srv_->Post("/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
    // This route does its own logging and does not pass through serve. Of a scripted reply it uses
    // the status, the body and, without a body, the content as transcript; handlers from Handle
    // are not asked.
    RecordedRequest rec{req.method, req.path, {}, req.body, std::chrono::steady_clock::now()};
    for (const auto& [k, v] : req.headers) {
      if (!isPseudoHeader(k)) rec.headers.emplace_back(k, v);
    }
    {
      std::lock_guard lock(mu_);
      log_.push_back(rec);
    }
    if (std::optional<FakeReply> scripted = next(req.path)) {
      res.status = scripted->status;
      res.set_content(scripted->body ? *scripted->body : DumpJson(Json{{"text", scripted->content.value_or("")}}),
                      kJSON);
      return;
    }
    // Parts left out of the form read as "none", so the transcript has the same shape for each
    // upload with a file.
    auto field = [&](const char* name) {
      return req.has_file(name) ? req.get_file_value(name).content : std::string("none");
    };
    std::string heard = "no file";
    if (req.has_file("file")) {
      const auto file = req.get_file_value("file");
      const std::string& a = file.content;
      // Reads n bytes, at most 4, with the lowest first: 0x80 0x3E gives 16000. Bytes past the end
      // count as zero.
      auto le = [&](std::size_t at, std::size_t n) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < n && at + i < a.size(); ++i) v |= std::uint32_t(std::uint8_t(a[at + i])) << (8 * i);
        return v;
      };
      // A 16 kHz mono 16-bit PCM WAV, as loopback servers are sent.
      bool wav = a.size() >= 44 && a.compare(0, 4, "RIFF") == 0 && a.compare(8, 4, "WAVE") == 0 && le(20, 2) == 1 &&
                 le(22, 2) == 1 && le(24, 4) == 16000 && le(34, 2) == 16 && le(40, 4) == a.size() - 44;
      std::string auth = "none";
      for (const auto& [k, v] : rec.headers) {
        if (base::AsciiLower(k) == "authorization") auth = v;
      }
      heard = "model=" + field("model") + " file=" + file.filename + " type=" + file.content_type + " auth=" + auth +
              " wav=" + (wav ? "yes" : "no") + " prompt=" + field("prompt");
    }
    res.set_content(DumpJson(Json{{"text", heard}}), kJSON);
  });

  srv_->Get("/__fake/requests", [this](const httplib::Request&, httplib::Response& res) {
    Json out = Json::array();
    // The steady clock's own zero, so atMs tells the time between requests, not the time of day.
    auto start = std::chrono::steady_clock::time_point{};
    for (const RecordedRequest& r : Requests()) {
      Json headers = Json::object();
      // Names are lower-cased for plain lookup; of a repeated header the last value stays.
      for (const auto& [k, v] : r.headers) headers[base::AsciiLower(k)] = v;
      out.push_back({{"method", r.method},
                     {"path", r.path},
                     {"headers", headers},
                     {"body", r.body},
                     {"atMs", std::chrono::duration_cast<std::chrono::milliseconds>(r.at - start).count()}});
    }
    res.set_content(DumpJson(out), kJSON);
  });
  srv_->Post("/__fake/script", [this](const httplib::Request& req, httplib::Response& res) {
    auto script = ParseJson(req.body);
    // Loading adds to the scripts already there; a test that wants a clean start posts to reset
    // first. A parse error and a bad script both answer 400 with the message.
    auto loaded = script ? LoadScript(*script) : Result<>(script.error());
    res.status = loaded ? 200 : 400;
    res.set_content(loaded ? "{}" : DumpJson(Json{{"error", loaded.error().Message()}}), kJSON);
  });
  srv_->Post("/__fake/reset", [this](const httplib::Request&, httplib::Response& res) {
    Reset();
    res.set_content("{}", kJSON);
  });

  // Any other path is recorded and not found, so a test sees where a
  // request went.
  auto notFound = [](const Json&, const FakeReply&) { return Json{{"error", "not found"}}; };
  // cpp-httplib takes the first route that matches, so the catch-alls must be registered last. The
  // lookahead keeps control paths out of the log. Paths mounted with Handle arrive here too: the
  // empty path makes serve look up scripts by the path asked, and 404 is sent only when neither a
  // script nor a handler answers.
  srv_->Post(R"(/(?!__fake/).*)", serve("", notFound, 404));
  srv_->Get(R"(/(?!__fake/).*)", serve("", notFound, 404));
}

}  // namespace zz::testing
