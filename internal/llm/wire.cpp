#include "internal/llm/wire.h"

#include <stdexcept>

#include "base/text.h"

namespace zz::llm {

namespace {

// A reply member of the wrong type. Decoding is strict, as a typed decoder
// is: such a reply is not understood at all. null stands for "absent".
struct ShapeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const Json* member(const Json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string text(const Json& o, const char* key) {
  const Json* v = member(o, key);
  if (!v) return {};
  if (!v->is_string()) throw ShapeError(std::string("member \"") + key + "\" is not a string");
  return v->get<std::string>();
}

const Json* object(const Json& o, const char* key) {
  const Json* v = member(o, key);
  if (v && !v->is_object()) throw ShapeError(std::string("member \"") + key + "\" is not an object");
  return v;
}

const Json* array(const Json& o, const char* key) {
  const Json* v = member(o, key);
  if (v && !v->is_array()) throw ShapeError(std::string("member \"") + key + "\" is not an array");
  return v;
}

// Parses a reply body that must be a JSON object (or null).
Result<Json> replyDocument(std::string_view body) {
  auto doc = ParseJson(body);
  if (!doc) return doc.error().Wrap("failed to parse response");
  if (!doc->is_object() && !doc->is_null()) return Error("reply is not a JSON object").Wrap("failed to parse response");
  return doc;
}

template <class F>
auto decoding(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const ShapeError& e) {
    return Error(e.what()).Wrap("failed to parse response");
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what()).Wrap("failed to parse response");
  }
}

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
  if (!m.ToolCalls.empty()) j["tool_calls"] = m.ToolCalls;
  base::SetIfNotEmpty(j, "tool_call_id", m.ToolCallID);
  base::SetIfNotEmpty(j, "name", m.Name);
}

void to_json(Json& j, const ToolDef& d) {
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

Result<std::vector<ToolCall>> fromOllamaToolCalls(const Json& calls) {
  return decoding([&]() -> Result<std::vector<ToolCall>> {
    std::vector<ToolCall> out;
    if (calls.is_null()) return out;
    if (!calls.is_array()) throw ShapeError("member \"tool_calls\" is not an array");
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const Json& c = calls[i];
      if (!c.is_object() && !c.is_null()) throw ShapeError("a tool call is not an object");
      ToolCall tc;
      tc.ID = text(c, "id");
      if (tc.ID.empty()) tc.ID = "ollama-" + std::to_string(i);
      if (const Json* fn = object(c, "function")) {
        tc.Function.Name = text(*fn, "name");
        if (auto a = fn->find("arguments"); a != fn->end()) tc.Function.Arguments = DumpJson(*a);
      }
      out.push_back(std::move(tc));
    }
    return out;
  });
}

Result<ChatMessage> parseOpenAIMessage(std::string_view body) {
  Json doc = TRY(replyDocument(body));
  return decoding([&]() -> Result<ChatMessage> {
    if (const Json* err = object(doc, "error")) return Error("AI provider error: " + text(*err, "message"));
    const Json* choices = array(doc, "choices");
    if (!choices || choices->empty()) return Error("AI returned no response");
    const Json& first = (*choices)[0];
    if (!first.is_object() && !first.is_null()) throw ShapeError("a choice is not an object");
    ChatMessage m;
    m.Role = "assistant";
    const Json* msg = object(first, "message");
    if (!msg) return m;
    m.Content = std::string(base::TrimSpace(text(*msg, "content")));
    if (const Json* calls = array(*msg, "tool_calls")) {
      for (const Json& c : *calls) {
        if (!c.is_object() && !c.is_null()) throw ShapeError("a tool call is not an object");
        ToolCall tc;
        tc.ID = text(c, "id");
        tc.Type = text(c, "type");
        if (const Json* fn = object(c, "function")) {
          tc.Function.Name = text(*fn, "name");
          tc.Function.Arguments = text(*fn, "arguments");
        }
        m.ToolCalls.push_back(std::move(tc));
      }
    }
    return m;
  });
}

Result<ChatMessage> parseOllamaMessage(std::string_view body) {
  Json doc = TRY(replyDocument(body));
  return decoding([&]() -> Result<ChatMessage> {
    std::string err = text(doc, "error");
    if (!err.empty()) return Error("AI model error: " + err);
    ChatMessage m;
    m.Role = "assistant";
    if (const Json* msg = object(doc, "message")) {
      m.Content = std::string(base::TrimSpace(text(*msg, "content")));
      if (const Json* calls = array(*msg, "tool_calls")) m.ToolCalls = TRY(fromOllamaToolCalls(*calls));
    }
    return m;
  });
}

std::string parseFinishReason(bool local, std::string_view body) {
  auto doc = ParseJson(body);
  if (!doc || !doc->is_object()) return {};
  try {
    if (local) return text(*doc, "done_reason");
    const Json* choices = array(*doc, "choices");
    if (!choices || choices->empty()) return {};
    return text((*choices)[0], "finish_reason");
  } catch (const ShapeError&) {
    return {};
  }
}

}  // namespace zz::llm
