#pragma once
// The wire of one JSON-RPC exchange over streamable HTTP: the bounded body
// of an answer and the search for the answer in it, as one JSON body or as
// a server-sent-events stream.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/mcpclient/config.h"

namespace zz::mcpclient {

// The most of an answer's body that is decoded.
inline constexpr std::size_t kMaxBodyBytes = 4 << 20;

// An answer's body as it arrives, kept up to one byte past the limit.
class BoundedBody {
 public:
  // False once more than kMaxBodyBytes arrived; nothing more is kept then.
  bool Append(std::string_view piece) {
    if (buf_.size() > kMaxBodyBytes) return false;
    std::size_t room = kMaxBodyBytes + 1 - buf_.size();
    buf_.append(piece.data(), piece.size() < room ? piece.size() : room);
    return buf_.size() <= kMaxBodyBytes;
  }
  bool TooLarge() const { return buf_.size() > kMaxBodyBytes; }
  std::string& Bytes() { return buf_; }

 private:
  std::string buf_;
};

struct ToolsPage {
  std::vector<ToolDescriptor> Tools;
  std::string NextCursor;
};

struct ResourcesPage {
  std::vector<ResourceDescriptor> Resources;
  std::string NextCursor;
};

// The data payloads of an event stream, one per event that had data lines
// (joined by a line feed), in order.
std::vector<std::string> extractSSEDataPayloads(std::string_view body);

// The answer of one exchange: an error object, a result, or neither.
class RPCResponse {
 public:
  std::optional<std::int64_t> ID() const;
  // The code of the envelope's error object, when it has one.
  std::optional<long long> ErrorCode() const;
  bool HasResult() const;
  // Decode the result into a record; an answer without a result leaves it
  // empty. Fails with "malformed JSON-RPC result payload".
  Result<> Decode(InitializeResult& out) const;
  Result<> Decode(ToolsPage& out) const;
  Result<> Decode(ResourcesPage& out) const;
  Result<> Decode(CallToolResult& out) const;

  struct Doc;  // the parsed document, kept alive with the answer

 private:
  friend Result<RPCResponse> decodeRPCResponse(std::string_view, std::string&, std::int64_t);
  std::shared_ptr<Doc> doc_;
};

// Finds the answer in a body by its content type (an event stream when it
// is text/event-stream in any case, parameters ignored; JSON otherwise).
// In a stream the envelope with the request's id wins, else the last one
// with an id, an error or a result. Fails with the curated reason as the
// text: "invalid JSON-RPC response" or "no JSON-RPC response frame in SSE
// stream".
Result<RPCResponse> decodeRPCResponse(std::string_view contentType, std::string& body, std::int64_t requestID);

}  // namespace zz::mcpclient
