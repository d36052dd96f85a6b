/*
 * Turns chat records into request JSON and reply bodies back into records, for the
 * chat-completions wire and the local server's own wire. Going out, tool-call arguments stay text
 * on the first wire and become JSON values on the second. Coming back, a body is parsed and
 * checked to be an object or null, then read through a JsonReader inside decoding, so a member of
 * the wrong kind fails the whole reply. parseFinishReason is the lenient exception: it answers
 * with an empty string where the others return an error.
 */
#include "internal/llm/wire.h"

#include <optional>

#include "base/text.h"
#include "internal/jsonio/jsonio.h"

namespace zz::llm {

using jsonio::JsonReader;

namespace {

// Parses a reply body that must be a JSON object (or null).
Result<Json> replyDocument(std::string_view body) {
  auto doc = ParseJson(body);
  if (!doc) return doc.error().Wrap("failed to parse response");
  if (!doc->is_object() && !doc->is_null()) return Error("reply is not a JSON object").Wrap("failed to parse response");
  return doc;
}

// A reply read strictly, as a typed decoder reads it: a member of the wrong
// kind means the reply is not understood at all; null stands for "absent".
template <class F>
auto decoding(F&& f) {
  return jsonio::Decode("failed to parse response", std::forward<F>(f));
}

// The text need not hold an object, just valid JSON: {"a":1} and 5 both pass through as they are,
// while "oops" gives {}.
Json argumentsValue(const std::string& args) {
  if (args.empty()) return Json::object();
  auto v = ParseJson(args);
  return v ? std::move(*v) : Json::object();
}

}  // namespace

void to_json(Json& j, const ToolCall& c) {
  j = Json{
      {"id", c.ID}, {"type", c.Type}, {"function", {{"name", c.Function.Name}, {"arguments", c.Function.Arguments}}}};
}

void to_json(Json& j, const ChatMessage& m) {
  j = Json{{"role", m.Role}, {"content", m.Content}};
  // The vector is converted element by element through the ToolCall overload above, so arguments
  // go out as a JSON string.
  if (!m.ToolCalls.empty()) j["tool_calls"] = m.ToolCalls;
  base::SetIfNotEmpty(j, "tool_call_id", m.ToolCallID);
  base::SetIfNotEmpty(j, "name", m.Name);
}

void to_json(Json& j, const ToolDef& d) {
  // The schema text is parsed first, otherwise it would go out as a quoted string instead of an
  // object.
  Json params = d.Function.Parameters.empty() ? Json(nullptr) : Json::parse(d.Function.Parameters);
  j = Json{{"type", d.Type},
           {"function", {{"name", d.Function.Name}, {"description", d.Function.Description}, {"parameters", params}}}};
}

Json toOllamaMessages(const std::vector<ChatMessage>& messages) {
  Json out = Json::array();
  for (const ChatMessage& m : messages) {
    Json j{{"role", m.Role}, {"content", m.Content}};
    if (!m.ToolCalls.empty()) {
      Json calls = Json::array();
      for (const ToolCall& c : m.ToolCalls) {
        Json call = Json::object();
        // An empty id or type is left out here, while the chat-completions form writes both keys
        // even when empty.
        base::SetIfNotEmpty(call, "id", c.ID);
        base::SetIfNotEmpty(call, "type", c.Type);
        call["function"] = Json{{"name", c.Function.Name}, {"arguments", argumentsValue(c.Function.Arguments)}};
        calls.push_back(std::move(call));
      }
      j["tool_calls"] = std::move(calls);
    }
    base::SetIfNotEmpty(j, "tool_call_id", m.ToolCallID);
    base::SetIfNotEmpty(j, "name", m.Name);
    out.push_back(std::move(j));
  }
  return out;
}

namespace {

// Expects a reader on the object that holds tool_calls. The type is not read, so it keeps the
// default "function".
std::vector<ToolCall> ollamaToolCalls(JsonReader& msg) {
  std::vector<ToolCall> out;
  msg.Each("tool_calls", [&](const Json* c, const std::string& at) {
    JsonReader call(c, at, true);
    ToolCall tc;
    call.Str("id", tc.ID);
    // Each pass adds one call, so the size is the call's index: with an id given on the first call
    // and none on the second, the second becomes "ollama-1".
    if (tc.ID.empty()) tc.ID = "ollama-" + std::to_string(out.size());
    if (auto fn = call.Obj("function")) {
      fn->Str("name", tc.Function.Name);
      // Arguments come as an object; kept as its text, null included.
      if (auto a = c->at("function").find("arguments"); a != c->at("function").end()) {
        tc.Function.Arguments = DumpJson(*a);
      }
    }
    out.push_back(std::move(tc));
  });
  return out;
}

}  // namespace

Result<std::vector<ToolCall>> fromOllamaToolCalls(const Json& calls) {
  // The bare array is put under a tool_calls key so that the same code can read it as it reads a
  // whole message.
  const Json wrapped = Json{{"tool_calls", calls}};
  return decoding([&] {
    JsonReader msg(wrapped);
    return ollamaToolCalls(msg);
  });
}

Result<ChatMessage> parseOpenAIMessage(std::string_view body) {
  Json doc = TRY(replyDocument(body));
  return decoding([&]() -> Result<ChatMessage> {
    JsonReader top(doc, "", true);
    // Looked at before the choices, so a reply with an error object fails even if it carries
    // choices as well.
    if (auto err = top.Obj("error")) {
      std::string message;
      err->Str("message", message);
      return Error("AI provider error: " + message);
    }
    // Tells two cases apart: with no choices it stays empty and the reply is an error, while a
    // first choice without a message still gives an empty assistant message.
    std::optional<ChatMessage> m;
    top.Each("choices", [&](const Json* first, const std::string& at) {
      JsonReader choice(first, at, true);
      m.emplace();
      m->Role = "assistant";
      auto msg = choice.Obj("message");
      if (!msg) return false;
      std::string content;
      msg->Str("content", content);
      m->Content = std::string(base::TrimSpace(content));
      msg->Each("tool_calls", [&](const Json* c, const std::string& callAt) {
        JsonReader call(c, callAt, true);
        ToolCall tc;
        call.Str("id", tc.ID);
        call.Str("type", tc.Type);
        if (auto fn = call.Obj("function")) {
          fn->Str("name", tc.Function.Name);
          fn->Str("arguments", tc.Function.Arguments);
        }
        m->ToolCalls.push_back(std::move(tc));
      });
      return false;  // the first choice is the answer
    });
    if (!m) return Error("AI returned no response");
    return *m;
  });
}

Result<ChatMessage> parseOllamaMessage(std::string_view body) {
  Json doc = TRY(replyDocument(body));
  return decoding([&]() -> Result<ChatMessage> {
    JsonReader top(doc, "", true);
    std::string err;
    // On this wire the error is a plain string, not an object. A reply with neither error nor
    // message gives an empty assistant message.
    top.Str("error", err);
    if (!err.empty()) return Error("AI model error: " + err);
    ChatMessage m;
    m.Role = "assistant";
    if (auto msg = top.Obj("message")) {
      std::string content;
      msg->Str("content", content);
      m.Content = std::string(base::TrimSpace(content));
      m.ToolCalls = ollamaToolCalls(*msg);
    }
    return m;
  });
}

std::string parseFinishReason(bool local, std::string_view body) {
  auto doc = ParseJson(body);
  if (!doc || !doc->is_object()) return {};
  // A member of the wrong kind ends the decoding with an error, which the last line turns into an
  // empty string.
  auto reason = jsonio::Decode([&] {
    JsonReader top(*doc);
    std::string out;
    if (local) {
      top.Str("done_reason", out);
    } else {
      top.Each("choices", [&](const Json* first, const std::string& at) {
        JsonReader(first, at, true).Str("finish_reason", out);
        return false;
      });
    }
    return out;
  });
  return reason ? *reason : std::string();
}

}  // namespace zz::llm
