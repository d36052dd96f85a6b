/*
 * Turns the record of a failed exchange into one line of text and an Error carrying both.
 */
#include "internal/mcpclient/errors.h"

#include <fmt/format.h>

namespace zz::mcpclient {

std::string McpErrorText(const McpError& e) {
  std::string prefix = "mcp";
  if (!e.ServerID.empty()) prefix += " [" + e.ServerID + "]";
  if (!e.Operation.empty()) prefix += " " + e.Operation;
  // A status wins over an RPC code when both are set.
  if (e.StatusCode > 0) return fmt::format("{}: {} (HTTP {})", prefix, e.Reason, e.StatusCode);
  if (e.RPCCode != 0) return fmt::format("{}: {} (JSON-RPC {})", prefix, e.Reason, e.RPCCode);
  return fmt::format("{}: {}", prefix, e.Reason);
}

Error NewMcpError(McpError e, std::optional<Error> cause) {
  // Rendered first, since e is moved into the detail below.
  std::string text = McpErrorText(e);
  Error err = cause ? cause->WrapAs(std::move(text)) : Error(std::move(text));
  return err.WithDetail(std::move(e));
}

}  // namespace zz::mcpclient
