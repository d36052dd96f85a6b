#include "internal/mcpclient/wire.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/text.h"
#include "internal/mcpclient/json_read.h"

namespace zz::mcpclient {

struct RPCResponse::Doc {
  jsonio::Parser parser;
  std::optional<std::int64_t> id;
  std::optional<long long> errorCode;
  std::optional<jsonio::Value> result;  // as sent, null included
};

namespace {

constexpr const char* kInvalidResponse = "invalid JSON-RPC response";
constexpr const char* kNoFrame = "no JSON-RPC response frame in SSE stream";
constexpr const char* kWrongID = "JSON-RPC response id does not match the request";
constexpr const char* kMalformedResult = "malformed JSON-RPC result payload";

// An integer member: written as one, of 64 bits.
std::optional<std::int64_t> integerAt(jsonio::Reader& r, const char* key) {
  auto v = r.Member(key);
  if (!v) return std::nullopt;
  auto i = v->Integer();
  if (!i) r.Fail(key, "expected an integer");
  return i;
}

// Parses one envelope into doc; false when the text is not one. `padded`:
// readable bytes follow the text, so the parser need not copy it.
bool parseEnvelope(RPCResponse::Doc& doc, const char* data, std::size_t len, bool padded) {
  doc.id.reset();
  doc.errorCode.reset();
  doc.result.reset();
  auto root = padded ? doc.parser.ParsePadded(data, len) : doc.parser.Parse(std::string_view(data, len));
  if (!root) return false;
  if (root->IsNull()) return true;  // decodes to an empty envelope
  auto read = jsonio::Decode([&] {
    jsonio::Reader env(*root, "");
    std::string jsonrpc;
    env.Str("jsonrpc", jsonrpc);
    doc.id = integerAt(env, "id");
    if (auto err = env.Obj("error")) {
      long long code = integerAt(*err, "code").value_or(0);
      std::string message;  // never used: a server's words stay out of errors
      err->Str("message", message);
      doc.errorCode = code;
    }
    if (auto v = root->AsObject()->Find("result")) doc.result = *v;
  });
  return read.has_value();
}

void readResource(jsonio::Value e, const std::string& where, ResourceDescriptor& r) {
  jsonio::Reader o(e, where, true);
  o.Str("uri", r.URI);
  o.Str("name", r.Name);
  o.Str("description", r.Description);
  o.Str("mimeType", r.MimeType);
}

// The result as an object read by fn, or nothing for an absent or null
// result; a result not of the expected shape is malformed.
template <class F>
Result<> decodeResult(const RPCResponse::Doc* doc, F&& fn) {
  if (!doc || !doc->result || doc->result->IsNull()) return {};
  auto read = jsonio::Decode([&] {
    jsonio::Reader obj(*doc->result, "result");
    fn(obj);
  });
  if (!read) return Error(kMalformedResult);
  return {};
}

template <class Item, class Read>
Result<> decodePage(const RPCResponse::Doc* doc, const char* listKey, std::vector<Item>& items, std::string& cursor,
                    Read read) {
  return decodeResult(doc, [&](jsonio::Reader& obj) {
    obj.Each(listKey, [&](jsonio::Value e, const std::string& at) { read(e, at, items.emplace_back()); });
    obj.Str("nextCursor", cursor);
  });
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
  static_assert(kPadding >= jsonio::kPadding);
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
    } else if (doc.id || doc.result) {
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
bool RPCResponse::HasResult() const { return doc_ && doc_->result.has_value(); }

Result<> RPCResponse::Decode(InitializeResult& out) const {
  return decodeResult(doc_.get(), [&](jsonio::Reader& obj) {
    obj.Str("protocolVersion", out.ProtocolVersion);
    if (auto info = obj.Obj("serverInfo")) {
      info->Str("name", out.Info.Name);
      info->Str("version", out.Info.Version);
    }
    obj.Str("sessionId", out.SessionID);
  });
}

Result<> RPCResponse::Decode(ToolsPage& out) const {
  return decodePage(doc_.get(), "tools", out.Tools, out.NextCursor, readTool);
}

Result<> RPCResponse::Decode(ResourcesPage& out) const {
  return decodePage(doc_.get(), "resources", out.Resources, out.NextCursor, readResource);
}

Result<> RPCResponse::Decode(CallToolResult& out) const {
  return decodeResult(doc_.get(), [&](jsonio::Reader& obj) {
    obj.Each("content", [&](jsonio::Value e, const std::string& at) {
      jsonio::Reader b(e, at, true);
      ContentBlock& block = out.Content.emplace_back();
      b.Str("type", block.Type);
      b.Str("text", block.Text);
      b.Str("mimeType", block.MimeType);
    });
    obj.Bool("isError", out.IsError);
  });
}

}  // namespace zz::mcpclient
