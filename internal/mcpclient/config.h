#pragma once
// What the application knows of one MCP server: its configuration record
// and validation, and the records a server answers with.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::mcpclient {

// One configured server, as stored in the server settings file and shown to
// the web UI.
struct ServerConfig {
  std::string ID;
  std::string Name;
  std::string Slug;       // derived from the ID when empty
  std::string Transport;  // "streamable_http" after validation
  std::string Endpoint;
  // Exist only to be refused: a local subprocess is never started.
  std::string Command;
  std::vector<std::string> Args;
  bool HomeHubLAN = false;         // a hub on the user's own network
  bool AllowInsecureHTTP = false;  // with HomeHubLAN, plain http
  bool AllowUnpromptedReadOnly = false;
  bool Enabled = false;
};
void to_json(Json& j, const ServerConfig& c);
void from_json(const Json& j, ServerConfig& c);

struct ToolAnnotations {
  bool ReadOnlyHint = false;
  std::optional<bool> DestructiveHint;  // carried, decides nothing
  std::optional<bool> OpenWorldHint;    // carried, decides nothing
};

struct ToolDescriptor {
  std::string Name;
  std::string Description;
  std::string InputSchema;  // raw JSON text, kept unparsed; empty when absent
  ToolAnnotations Annotations;
  bool ReadOnlyHint = false;  // top-level hint; ListTools sets it from either
  bool EffectiveReadOnlyHint() const { return ReadOnlyHint || Annotations.ReadOnlyHint; }
};
void to_json(Json& j, const ToolDescriptor& t);
void from_json(const Json& j, ToolDescriptor& t);

struct ResourceDescriptor {
  std::string URI;
  std::string Name;
  std::string Description;
  std::string MimeType;
};
void to_json(Json& j, const ResourceDescriptor& r);

struct ServerInfo {
  std::string Name;
  std::string Version;
};

struct InitializeResult {
  std::string ProtocolVersion;
  ServerInfo Info;
  std::string SessionID;
};
void to_json(Json& j, const InitializeResult& r);

struct ContentBlock {
  std::string Type;
  std::string Text;
  std::string MimeType;
};

struct CallToolResult {
  std::vector<ContentBlock> Content;
  bool IsError = false;
};
void to_json(Json& j, const CallToolResult& r);

// Checks and normalises a configuration: the transport (stdio and any
// command or argument refused), the id, the name (1 to 120 bytes), the slug
// and the endpoint (ValidateServerEndpoint). Errors wrap
// ErrInvalidServerConfig, except the stdio refusal and the endpoint's own.
Result<ServerConfig> ValidateServerConfig(const ServerConfig& cfg);

// A short lowercase name for tool names: letters a-z, digits and single
// underscores, at most 40 bytes, no underscore at either end; may be empty.
std::string NormalizeSlug(std::string_view text);

// The server id rule, shared with the credential-store accounts.
bool ValidServerID(std::string_view id);
// 1 to 40 of a-z, 0-9 and "_", as NormalizeSlug gives them.
bool ValidSlug(std::string_view slug);

}  // namespace zz::mcpclient
