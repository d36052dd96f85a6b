#include "internal/mcpclient/wire.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base/text.h"
#include "internal/mcpclient/json_read.h"

namespace zz::mcpclient {

struct RPCResponse::Doc {
  dom::parser parser;
  std::optional<std::int64_t> id;
  std::optional<long long> errorCode;
  bool hasResult = false;
  dom::element result;
};

namespace {

constexpr const char* kInvalidResponse = "invalid JSON-RPC response";
constexpr const char* kNoFrame = "no JSON-RPC response frame in SSE stream";
constexpr const char* kWrongID = "JSON-RPC response id does not match the request";
constexpr const char* kMalformedResult = "malformed JSON-RPC result payload";

// Parses one envelope into doc; false when the text is not one. `padded`:
// readable bytes follow the text, so the parser need not copy it.
bool parseEnvelope(RPCResponse::Doc& doc, const char* data, std::size_t len, bool padded) {
  doc.id.reset();
  doc.errorCode.reset();
  doc.hasResult = false;
  dom::element root;
  if (doc.parser.parse(data, len, !padded).get(root) != simdjson::SUCCESS) return false;
  if (root.is_null()) return true;  // decodes to an empty envelope
  dom::object env;
  if (root.get_object().get(env) != simdjson::SUCCESS) return false;
  std::string jsonrpc;
  if (!readString(env, "jsonrpc", jsonrpc)) return false;
  dom::element id;
  if (env.at_key("id").get(id) == simdjson::SUCCESS && !id.is_null()) {
    std::int64_t v = 0;
    if (id.type() != dom::element_type::INT64 || id.get_int64().get(v) != simdjson::SUCCESS) return false;
    doc.id = v;
  }
  std::optional<dom::object> err;
  if (!readContainer(env, "error", err)) return false;
  if (err) {
    long long code = 0;
    dom::element c;
    if (err->at_key("code").get(c) == simdjson::SUCCESS && !c.is_null()) {
      std::int64_t v = 0;
      if (c.type() != dom::element_type::INT64 || c.get_int64().get(v) != simdjson::SUCCESS) return false;
      code = v;
    }
    std::string message;  // never used: a server's words stay out of errors
    if (!readString(*err, "message", message)) return false;
    doc.errorCode = code;
  }
  if (env.at_key("result").get(doc.result) == simdjson::SUCCESS) doc.hasResult = true;
  return true;
}

bool decodeResource(dom::element e, ResourceDescriptor& r) {
  if (e.is_null()) return true;
  dom::object o;
  if (e.get_object().get(o) != simdjson::SUCCESS) return false;
  return readString(o, "uri", r.URI) && readString(o, "name", r.Name) && readString(o, "description", r.Description) &&
         readString(o, "mimeType", r.MimeType);
}

bool decodeBlock(dom::element e, ContentBlock& b) {
  if (e.is_null()) return true;
  dom::object o;
  if (e.get_object().get(o) != simdjson::SUCCESS) return false;
  return readString(o, "type", b.Type) && readString(o, "text", b.Text) && readString(o, "mimeType", b.MimeType);
}

// The result as an object, or none for an absent or null result.
Result<std::optional<dom::object>> resultObject(const RPCResponse::Doc* doc) {
  if (!doc || !doc->hasResult || doc->result.is_null()) return std::optional<dom::object>{};
  dom::object o;
  if (doc->result.get_object().get(o) != simdjson::SUCCESS) return Error(kMalformedResult);
  return std::optional<dom::object>{o};
}

template <class Item, class Decode>
Result<> decodePage(const RPCResponse::Doc* doc, const char* listKey, std::vector<Item>& items, std::string& cursor,
                    Decode decode) {
  auto obj = TRY(resultObject(doc));
  if (!obj) return {};
  std::optional<dom::array> list;
  if (!readContainer(*obj, listKey, list) || !readString(*obj, "nextCursor", cursor)) return Error(kMalformedResult);
  if (list) {
    for (dom::element e : *list) {
      Item item;
      if (!decode(e, item)) return Error(kMalformedResult);
      items.push_back(std::move(item));
    }
  }
  return {};
}

}  // namespace

std::vector<std::string_view> extractSSEDataPayloads(std::string_view body, std::deque<std::string>& joined) {
  std::vector<std::string_view> payloads;
  // The current event's data: a view of its one line, or joined lines.
  std::string_view single;
  std::string* many = nullptr;
  bool hasData = false;
  auto finish = [&] {
    if (hasData) payloads.push_back(many ? std::string_view(*many) : single);
    many = nullptr;
    hasData = false;
  };
  const char* p = body.data();
  const char* end = p + body.size();
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* lineEnd = nl ? nl : end;
    std::string_view line(p, static_cast<std::size_t>(lineEnd - p));
    p = nl ? nl + 1 : end;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      finish();
      continue;
    }
    if (line[0] == ':') continue;  // a comment
    if (line.size() >= 5 && std::memcmp(line.data(), "data:", 5) == 0) {
      line.remove_prefix(5);
      if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
      if (!hasData) {
        single = line;
        hasData = true;
      } else {
        if (!many) many = &joined.emplace_back(single);
        many->push_back('\n');
        many->append(line.data(), line.size());
      }
    }
    // event:, id:, retry: and anything else say nothing about the answer.
  }
  finish();
  return payloads;
}

namespace {

// False only for a payload that cannot hold an id, an error or a result:
// one that names none of them and escapes nothing (an escaped key could
// spell one).
bool mayAnswer(std::string_view payload) {
  const char* p = payload.data();
  const char* end = p + payload.size();
  if (std::memchr(p, '\\', payload.size())) return true;
  while ((p = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p))))) {
    ++p;
    auto is = [&](std::string_view key) {
      return static_cast<std::size_t>(end - p) >= key.size() && std::memcmp(p, key.data(), key.size()) == 0;
    };
    if (is("id\"") || is("result\"") || is("error\"")) return true;
  }
  return false;
}

}  // namespace

void BoundedBody::grow(std::size_t need) {
  static_assert(kPadding >= simdjson::SIMDJSON_PADDING);
  std::size_t cap = std::max<std::size_t>({cap_ * 2, size_ + need, 4096});
  cap = std::min(cap, kMaxBodyBytes);
  char* next = static_cast<char*>(std::realloc(data_.get(), cap + kPadding));
  if (!next) throw std::bad_alloc();
  (void)data_.release();
  data_.reset(next);
  // The parser may read the padding; what lies between the bytes and the
  // padding it never uses.
  std::memset(next + cap, 0, kPadding);
  cap_ = cap;
}

Result<RPCResponse> decodeRPCResponse(std::string_view contentType, const BoundedBody& bounded,
                                      std::int64_t requestID) {
  std::string_view body = bounded.View();
  if (body.data() == nullptr) body = std::string_view("", 0);  // no storage yet
  std::string_view media = contentType.substr(0, contentType.find(';'));
  bool stream = base::AsciiLower(base::TrimSpace(media)) == "text/event-stream";
  RPCResponse out;
  out.doc_ = std::make_shared<RPCResponse::Doc>();
  RPCResponse::Doc& doc = *out.doc_;
  // An empty body has no storage, so nothing to read past.
  const bool padded = !body.empty();
  // The answer to this request carries its id; an error without one is
  // the server saying it could not read the request's.
  auto answers = [&] { return doc.id ? *doc.id == requestID : doc.errorCode.has_value(); };
  if (!stream) {
    if (!parseEnvelope(doc, body.data(), body.size(), padded)) return Error(kInvalidResponse);
    if (!answers()) return Error(kWrongID);
    return out;
  }
  // A payload inside the body is followed by the rest of it and the padding.
  auto inBody = [&](std::string_view p) {
    return padded && p.data() >= body.data() && p.data() <= body.data() + body.size();
  };
  std::deque<std::string> joined;
  auto payloads = extractSSEDataPayloads(body, joined);
  int lastParsed = -1, candidate = -1;
  bool other = false;  // a frame answered another request
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    // Notifications and the like cannot be the answer; most are not parsed.
    const std::string_view p = payloads[i];
    if (!mayAnswer(p) || !parseEnvelope(doc, p.data(), p.size(), inBody(p))) continue;
    lastParsed = static_cast<int>(i);
    if (doc.id && *doc.id == requestID) return out;
    if (answers()) {
      candidate = static_cast<int>(i);
    } else if (doc.id || doc.hasResult) {
      other = true;
    }
  }
  if (candidate < 0) return Error(other ? kWrongID : kNoFrame);
  const std::string_view chosen = payloads[static_cast<std::size_t>(candidate)];
  if (candidate != lastParsed && !parseEnvelope(doc, chosen.data(), chosen.size(), inBody(chosen))) {
    return Error(kNoFrame);
  }
  return out;
}

std::optional<std::int64_t> RPCResponse::ID() const { return doc_ ? doc_->id : std::nullopt; }
std::optional<long long> RPCResponse::ErrorCode() const { return doc_ ? doc_->errorCode : std::nullopt; }
bool RPCResponse::HasResult() const { return doc_ && doc_->hasResult; }

Result<> RPCResponse::Decode(InitializeResult& out) const {
  auto obj = TRY(resultObject(doc_.get()));
  if (!obj) return {};
  std::optional<dom::object> info;
  if (!readString(*obj, "protocolVersion", out.ProtocolVersion) || !readContainer(*obj, "serverInfo", info) ||
      !readString(*obj, "sessionId", out.SessionID)) {
    return Error(kMalformedResult);
  }
  if (info && (!readString(*info, "name", out.Info.Name) || !readString(*info, "version", out.Info.Version))) {
    return Error(kMalformedResult);
  }
  return {};
}

Result<> RPCResponse::Decode(ToolsPage& out) const {
  return decodePage(doc_.get(), "tools", out.Tools, out.NextCursor, decodeTool);
}

Result<> RPCResponse::Decode(ResourcesPage& out) const {
  return decodePage(doc_.get(), "resources", out.Resources, out.NextCursor, decodeResource);
}

Result<> RPCResponse::Decode(CallToolResult& out) const {
  auto obj = TRY(resultObject(doc_.get()));
  if (!obj) return {};
  std::optional<dom::array> content;
  if (!readContainer(*obj, "content", content) || !readBool(*obj, "isError", out.IsError))
    return Error(kMalformedResult);
  if (content) {
    for (dom::element e : *content) {
      ContentBlock b;
      if (!decodeBlock(e, b)) return Error(kMalformedResult);
      out.Content.push_back(std::move(b));
    }
  }
  return {};
}

}  // namespace zz::mcpclient
