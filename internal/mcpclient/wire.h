#pragma once
// The wire of one JSON-RPC exchange over streamable HTTP: the bounded body
// of an answer and the search for the answer in it, as one JSON body or as
// a server-sent-events stream.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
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

// An answer's body as it arrives, kept up to the limit. Its bytes are
// followed by kPadding readable bytes, so the JSON parser reads them where
// they lie.
class BoundedBody {
 public:
  static constexpr std::size_t kPadding = 64;

  // False once more than kMaxBodyBytes arrived; nothing more is kept then.
  bool Append(std::string_view piece) {
    if (over_ || piece.size() > kMaxBodyBytes - size_) {
      over_ = true;
      return false;
    }
    if (piece.empty()) return true;
    if (piece.size() > cap_ - size_) grow(piece.size());
    if (piece.size() == 1) {
      data_.get()[size_] = piece[0];  // a server that trickles its answer
    } else {
      std::memcpy(data_.get() + size_, piece.data(), piece.size());
    }
    size_ += piece.size();
    return true;
  }
  bool TooLarge() const { return over_; }
  std::string_view View() const { return {data_.get(), size_}; }

 private:
  void grow(std::size_t need);

  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  // malloc'd, so growing a large body remaps its pages instead of copying
  // them.
  std::unique_ptr<char, Free> data_;
  std::size_t size_ = 0, cap_ = 0;  // cap_ leaves out the padding
  bool over_ = false;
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
// (joined by a line feed), in order. A payload of one data line is a view
// into the body; joined ones live in `joined`.
std::vector<std::string_view> extractSSEDataPayloads(std::string_view body, std::deque<std::string>& joined);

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
  friend Result<RPCResponse> decodeRPCResponse(std::string_view, const BoundedBody&, std::int64_t);
  std::shared_ptr<Doc> doc_;
};

// Finds the answer in a body by its content type (an event stream when it
// is text/event-stream in any case, parameters ignored; JSON otherwise).
// The answer is the envelope with the request's id, or an error without an
// id (the server could not read the request's); in a stream the first with
// the id wins, else the last such error. A reply to any other id is
// refused. Fails with the curated reason as the text: "invalid JSON-RPC
// response", "JSON-RPC response id does not match the request" or "no
// JSON-RPC response frame in SSE stream".
Result<RPCResponse> decodeRPCResponse(std::string_view contentType, const BoundedBody& body, std::int64_t requestID);

}  // namespace zz::mcpclient
