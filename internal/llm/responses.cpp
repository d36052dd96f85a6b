/*
 * Builds the request body for one model turn and reads the streamed answer back into a ChatMessage
 * or an Error. responsesTurn sends the body and hands each arriving piece to a ResponsesStream,
 * which cuts it into lines, parses the data lines as events and stores an outcome once a deciding
 * event comes. Text deltas are only gathered, as a fallback for a completed response whose output
 * has no text. The outcome is taken from the stream first, and the transfer's own error counts
 * only when the turn is undecided.
 */
#include "internal/llm/responses.h"

#include <cstring>

#include "base/text.h"
#include "internal/llm/client.h"

namespace zz::llm {

namespace {

// Text members that are absent, null or not text read as empty.
std::string textOf(const Json& o, const char* key) {
  if (!o.is_object()) return "";
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : "";
}

// The pointer leads into o, so it is good only while o lives and is not changed.
const Json* objectOf(const Json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it != o.end() && it->is_object() ? &*it : nullptr;
}

const Json* arrayOf(const Json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it != o.end() && it->is_array() ? &*it : nullptr;
}

bool isChatGPTLimitCode(std::string_view code) {
  return code == "subscription_sharing_usage_limit_exceeded" || code == "subscription_sharing_usage_unavailable";
}

// Stops the transfer once the turn is decided; never leaves the wire.
constexpr Sentinel kTurnDecided{"the reply stream decided the turn"};

}  // namespace

// System messages are lifted out wherever they stand in the history; the rest keep their order. An
// assistant message with text and two calls becomes three items: the text, then one function_call
// per call, each tied to its later output by call_id.
std::pair<std::string, Json> toResponsesInput(const std::vector<ChatMessage>& messages) {
  std::string instructions;
  Json input = Json::array();
  for (const ChatMessage& m : messages) {
    if (m.Role == "system") {
      if (!instructions.empty()) instructions += "\n\n";
      instructions += m.Content;
    } else if (m.Role == "assistant") {
      if (!m.Content.empty()) input.push_back(Json{{"role", "assistant"}, {"content", m.Content}});
      for (const ToolCall& c : m.ToolCalls) {
        input.push_back(Json{{"type", "function_call"},
                             {"call_id", c.ID},
                             {"name", c.Function.Name},
                             {"arguments", c.Function.Arguments.empty() ? "{}" : c.Function.Arguments}});
      }
    } else if (m.Role == "tool") {
      input.push_back(Json{{"type", "function_call_output"}, {"call_id", m.ToolCallID}, {"output", m.Content}});
    } else {
      // Any other role, such as "developer", is sent as a user message rather than dropped.
      input.push_back(Json{{"role", "user"}, {"content", m.Content}});
    }
  }
  return {std::move(instructions), std::move(input)};
}

Json toResponsesTools(const std::vector<ToolDef>& tools) {
  Json out = Json::array();
  for (const ToolDef& d : tools) {
    Json t{{"type", "function"}, {"name", d.Function.Name}};
    base::SetIfNotEmpty(t, "description", d.Function.Description);
    // Json::parse throws when the parameter text is not valid JSON. responsesBody catches that,
    // but a direct caller of this function has to be ready for the exception.
    if (!d.Function.Parameters.empty()) t["parameters"] = Json::parse(d.Function.Parameters);
    out.push_back(std::move(t));
  }
  return out;
}

Result<std::string> responsesBody(std::string_view model, const std::vector<ChatMessage>& messages,
                                  const std::vector<ToolDef>& tools, int maxTokens) {
  // The whole build sits in the try, so a JSON exception from the tool definitions or from
  // encoding comes back as an Error and does not escape to the caller.
  try {
    auto [instructions, input] = toResponsesInput(messages);
    Json j{{"model", model}};
    base::SetIfNotEmpty(j, "instructions", instructions);
    j["input"] = std::move(input);
    if (!tools.empty()) j["tools"] = toResponsesTools(tools);
    j["store"] = false;
    j["stream"] = true;
    if (maxTokens != 0) j["max_output_tokens"] = maxTokens;
    return DumpJson(j);
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what()).Wrap("failed to marshal request");
  }
}

std::optional<responsesEvent> parseResponsesEvent(std::string_view line) {
  if (!base::HasPrefix(line, "data:")) return std::nullopt;
  // The five characters of "data:" are skipped and the rest trimmed, so the space after the colon
  // is optional.
  std::string_view data = base::TrimSpace(line.substr(5));
  if (data.empty() || data == "[DONE]") return std::nullopt;
  auto j = ParseJson(data);
  if (!j || !j->is_object()) return std::nullopt;
  // The event's kind is taken from the type member of the data, which is why "event:" lines can be
  // ignored. Members that are missing stay empty.
  responsesEvent ev{textOf(*j, "type"), textOf(*j, "delta"), textOf(*j, "message"), textOf(*j, "code"), std::nullopt};
  if (const Json* r = objectOf(*j, "response")) ev.response = *r;
  return ev;
}

Error responsesError(std::string_view code, std::string_view message) {
  if (isChatGPTLimitCode(code)) {
    return Error(
        "your ChatGPT plan's usage limit for other apps is used up for now -- try again later, or switch to an API key "
        "in Settings > AI");
  }
  return Errorf("AI provider error: {}", message);
}

Error responsesFailure(const responsesEvent& ev) {
  if (ev.response) {
    if (const Json* e = objectOf(*ev.response, "error"))
      return responsesError(textOf(*e, "code"), textOf(*e, "message"));
  }
  return Error("AI provider error: the request failed");
}

Error responsesIncomplete(const responsesEvent& ev) {
  std::string reason;
  if (ev.response) {
    if (const Json* d = objectOf(*ev.response, "incomplete_details")) reason = textOf(*d, "reason");
  }
  return Errorf("ChatGPT stopped before finishing ({})", reason.empty() ? "unknown reason" : reason);
}

// Text parts are joined with nothing between them and trimmed only at the end: " Hi " and "there "
// give "Hi there". Tool calls are kept whether the text comes from the output or from the deltas.
ChatMessage completedResponseMessage(const responsesEvent& ev, std::string_view gathered) {
  ChatMessage m;
  m.Role = "assistant";
  std::string text;
  const Json* output = ev.response ? arrayOf(*ev.response, "output") : nullptr;
  if (output) {
    for (const Json& item : *output) {
      std::string type = textOf(item, "type");
      if (type == "message") {
        if (const Json* parts = arrayOf(item, "content")) {
          for (const Json& p : *parts) {
            if (textOf(p, "type") == "output_text") text += textOf(p, "text");
          }
        }
      } else if (type == "function_call") {
        ToolCall c;
        c.ID = textOf(item, "call_id");
        c.Function.Name = textOf(item, "name");
        c.Function.Arguments = textOf(item, "arguments");
        m.ToolCalls.push_back(std::move(c));
      }
    }
  }
  m.Content = std::string(base::TrimSpace(text));
  if (m.Content.empty()) m.Content = std::string(base::TrimSpace(gathered));
  return m;
}

ResponsesStream::ResponsesStream() { partial_.reserve(kResponsesFirstBuffer); }

// Only the four closing event types set outcome_; a delta just adds to gathered_, and other types
// change nothing.
void ResponsesStream::line(std::string_view l) {
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  auto ev = parseResponsesEvent(l);
  if (!ev) return;
  if (ev->type == "response.output_text.delta") {
    gathered_ += ev->delta;
  } else if (ev->type == "response.completed") {
    outcome_ = completedResponseMessage(*ev, gathered_);
  } else if (ev->type == "response.incomplete") {
    outcome_ = responsesIncomplete(*ev);
  } else if (ev->type == "response.failed") {
    outcome_ = responsesFailure(*ev);
  } else if (ev->type == "error") {
    outcome_ = responsesError(ev->code, ev->message);
  }
}

Result<bool> ResponsesStream::Feed(std::string_view piece) {
  // The loop ends as soon as a line decides the turn, so whatever follows in the same piece is
  // dropped unread.
  while (!piece.empty() && !outcome_) {
    const void* nl = std::memchr(piece.data(), '\n', piece.size());
    if (!nl) {
      // Checked before the append, so partial_ never grows past kResponsesMaxLine even if a line
      // feed never comes. A line of exactly that length is still accepted.
      if (partial_.size() + piece.size() > kResponsesMaxLine) {
        return Error("ChatGPT sent a reply line longer than 4 MiB");
      }
      partial_.append(piece);
      return false;
    }
    std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - piece.data());
    if (partial_.empty()) {
      if (end > kResponsesMaxLine) return Error("ChatGPT sent a reply line longer than 4 MiB");
      line(piece.substr(0, end));  // a whole line inside this piece: read in place
    } else {
      if (partial_.size() + end > kResponsesMaxLine) return Error("ChatGPT sent a reply line longer than 4 MiB");
      partial_.append(piece.substr(0, end));
      line(partial_);
      partial_.clear();
    }
    // The extra one steps over the line feed itself.
    piece.remove_prefix(end + 1);
  }
  return outcome_.has_value();
}

Result<ChatMessage> ResponsesStream::Finish() {
  if (!outcome_ && !partial_.empty()) {
    line(partial_);
    partial_.clear();
  }
  if (outcome_) return *outcome_;
  return Error("ChatGPT ended the reply early -- try again");
}

Result<ChatMessage> LLMClient::responsesTurn(const Context& ctx, const std::vector<ChatMessage>& messages,
                                             const std::vector<ToolDef>& tools, int maxTokens) const {
  std::string body = TRY(responsesBody(Model, messages, tools, maxTokens));
  ResponsesStream stream;
  StreamedBody streamed;
  streamed.timeout = std::chrono::seconds(600);
  streamed.onData = [&stream](std::string_view piece) -> Result<> {
    // Returning an error is how the callback ends the transfer early. An overlong line ends it
    // too, through TRY, but with its own message and no outcome.
    if (TRY(stream.Feed(piece))) return Error(kTurnDecided);
    return {};
  };
  auto sent =
      doPostWithUpstreamRetry(ctx, chatEndpoint(false), false, "ChatGPT is unreachable.", body, "ChatGPT", &streamed);
  // Must come before the check of sent: after kTurnDecided the post may report a failure although
  // the turn has its outcome. Finish runs only when the transfer ended without an error and still
  // undecided, to read a last line that had no line feed.
  if (stream.Decided()) return stream.Outcome();
  if (!sent) return sent.error();
  return stream.Finish();
}

}  // namespace zz::llm
