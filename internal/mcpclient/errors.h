#pragma once
// The errors of the MCP client: sentinels that callers test, and McpError,
// the one error of every failed exchange with a server. An exchange fails
// with a fixed, curated reason; nothing a server wrote reaches its text.

#include <optional>
#include <string>

#include "base/error.h"

namespace zz::mcpclient {

inline constexpr Sentinel ErrInvalidServerConfig{"invalid MCP server configuration"};
inline constexpr Sentinel ErrStdioTransportForbidden{
    "stdio MCP transport and local subprocess execution are forbidden (ADR 014)"};
inline constexpr Sentinel ErrDisallowedEndpoint{"disallowed MCP endpoint"};
inline constexpr Sentinel ErrCrossOriginRedirect{"refusing cross-origin MCP HTTP redirect"};
inline constexpr Sentinel ErrResponseTooLarge{"MCP response exceeded 4 MiB limit"};
inline constexpr Sentinel ErrNotAuthenticated{"MCP server is not authenticated"};
inline constexpr Sentinel ErrSensitiveDataEgress{"encrypted or health-sensitive data cannot be sent to MCP servers"};

// The detail of a failed exchange, found with Error::As<McpError>(). The
// error's cause, when it has one, is a sentinel or the context's error.
struct McpError {
  std::string ServerID;
  std::string Operation;  // the JSON-RPC method
  int StatusCode = 0;     // HTTP status of a non-success answer
  long long RPCCode = 0;  // code of a JSON-RPC error object
  std::string Reason;     // one of the curated reasons
};

// "mcp [id] op: reason (HTTP n)", "(JSON-RPC n)" or neither.
std::string McpErrorText(const McpError& e);

// The Error of a failed exchange: McpErrorText as its message, the record as
// its detail and `cause` below it.
Error NewMcpError(McpError e, std::optional<Error> cause = std::nullopt);

}  // namespace zz::mcpclient
