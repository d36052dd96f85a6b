/*
 * Checks and normalises the configuration of a server, and converts it and the MCP data types to
 * and from JSON. ValidateServerConfig leaves its input alone and returns a cleaned copy, deriving
 * a slug through NormalizeSlug and leaving the endpoint check to ValidateServerEndpoint. Reading
 * JSON does not validate, so a configuration that was just parsed still has to pass through
 * ValidateServerConfig before use.
 */
#include "internal/mcpclient/config.h"

#include <re2/re2.h>

#include "base/text.h"
#include "internal/mcpclient/errors.h"
#include "internal/mcpclient/guard.h"

namespace zz::mcpclient {

namespace {

// Counted in bytes, so a letter that takes two bytes in UTF-8 counts twice.
constexpr std::size_t kMaxNameBytes = 120;
// Must agree with the 40 in slugPattern: NormalizeSlug cuts at this length, so what it returns
// matches the pattern unless it is empty.
constexpr std::size_t kMaxSlugBytes = 40;

const RE2& serverIDPattern() {
  // Compiled once, on first use; initialising a local static is thread-safe.
  static const RE2 re("^[A-Za-z0-9_-]{1,80}$");
  return re;
}
const RE2& slugPattern() {
  static const RE2 re("^[a-z0-9_]{1,40}$");
  return re;
}

// Keeps ErrInvalidServerConfig as the cause, so callers can test for it whatever the text says.
Error invalid(std::string_view what) { return Error::Because(ErrInvalidServerConfig, what); }

// A missing or null key leaves out untouched, so the default set before the call stands.
template <class T>
void readIf(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) it->get_to(out);
}

}  // namespace

bool ValidServerID(std::string_view id) { return RE2::FullMatch(id, serverIDPattern()); }

bool ValidSlug(std::string_view slug) { return RE2::FullMatch(slug, slugPattern()); }

Result<ServerConfig> ValidateServerConfig(const ServerConfig& in) {
  std::string transport = base::AsciiLower(base::TrimSpace(in.Transport));
  // Comes first, and a command or an argument alone is enough to refuse, even when the transport
  // says "streamable_http".
  if (transport == "stdio" || !base::TrimSpace(in.Command).empty() || !in.Args.empty()) {
    return Error(ErrStdioTransportForbidden);
  }
  if (transport.empty()) transport = "streamable_http";
  if (transport != "streamable_http") return invalid(fmt::format("unsupported transport {}", Quote(in.Transport)));
  ServerConfig out = in;
  out.Transport = transport;
  out.ID = std::string(base::TrimSpace(in.ID));
  if (!ValidServerID(out.ID)) return invalid("id must be 1-80 ASCII letters, digits, '-' or '_'");
  out.Name = std::string(base::TrimSpace(in.Name));
  if (out.Name.empty() || out.Name.size() > kMaxNameBytes) return invalid("name must be 1-120 characters");
  out.Slug = NormalizeSlug(in.Slug);
  // An ID can be valid and still give no slug: "---" passes the ID check but normalises to "",
  // which the next line refuses.
  if (out.Slug.empty()) out.Slug = NormalizeSlug(out.ID);
  if (!ValidSlug(out.Slug)) return invalid("invalid server slug");
  out.Endpoint = std::string(base::TrimSpace(in.Endpoint));
  // Runs last because it is given the copy, whose endpoint and other fields are trimmed by now.
  TRY(ValidateServerEndpoint(out));
  return out;
}

// Turns each run of other characters into one '_' and strips it at the ends. "My Server!" becomes
// "my_server_" in the loop and "my_server" at the end; "a__b" becomes "a_b".
std::string NormalizeSlug(std::string_view text) {
  std::string lower = base::ToLower(base::TrimSpace(text));
  std::string out;
  bool lastWasJoin = false;
  for (std::size_t i = 0; i < lower.size() && out.size() < kMaxSlugBytes;) {
    std::size_t len = 0;
    std::int32_t r = base::DecodeRune(lower, i, len);
    // Steps over the whole decoded character, so a letter of several bytes counts as one
    // separator: "café 1" gives "caf_1".
    i += len;
    if ((r >= 'a' && r <= 'z') || (r >= '0' && r <= '9')) {
      out.push_back(static_cast<char>(r));
      lastWasJoin = false;
    } else if (!out.empty() && !lastWasJoin) {
      out.push_back('_');
      lastWasJoin = true;
    }
  }
  auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "";
  // A cut at 40 bytes can leave a '_' at the end, so the trimming has to follow the loop.
  auto last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

// Flags are written when true and left out when false, except enabled, which is written either way
// so that a disabled server is explicit.
void to_json(Json& j, const ServerConfig& c) {
  j = Json::object();
  j["id"] = c.ID;
  j["name"] = c.Name;
  base::SetIfNotEmpty(j, "slug", c.Slug);
  base::SetIfNotEmpty(j, "transport", c.Transport);
  j["endpoint"] = c.Endpoint;
  base::SetIfNotEmpty(j, "command", c.Command);
  base::SetIfNotEmpty(j, "args", c.Args);
  if (c.HomeHubLAN) j["homeHubLan"] = true;
  if (c.AllowInsecureHTTP) j["allowInsecureHttp"] = true;
  if (c.AllowUnpromptedReadOnly) j["allowUnpromptedReadOnly"] = true;
  j["enabled"] = c.Enabled;
}

void from_json(const Json& j, ServerConfig& c) {
  // Clears what a reused object held before, since readIf skips keys that are absent.
  c = ServerConfig{};
  readIf(j, "id", c.ID);
  readIf(j, "name", c.Name);
  readIf(j, "slug", c.Slug);
  readIf(j, "transport", c.Transport);
  readIf(j, "endpoint", c.Endpoint);
  readIf(j, "command", c.Command);
  readIf(j, "args", c.Args);
  readIf(j, "homeHubLan", c.HomeHubLAN);
  readIf(j, "allowInsecureHttp", c.AllowInsecureHTTP);
  readIf(j, "allowUnpromptedReadOnly", c.AllowUnpromptedReadOnly);
  readIf(j, "enabled", c.Enabled);
}

void to_json(Json& j, const ToolDescriptor& t) {
  j = Json::object();
  j["name"] = t.Name;
  base::SetIfNotEmpty(j, "description", t.Description);
  if (!t.InputSchema.empty()) {
    // InputSchema is kept as JSON text and parsed here so that it is nested as an object, not as a
    // quoted string. Text that does not parse is left out.
    auto schema = base::ParseJson(t.InputSchema);
    if (schema) j["inputSchema"] = std::move(*schema);
  }
  Json a = Json::object();
  if (t.Annotations.ReadOnlyHint) a["readOnlyHint"] = true;
  // These two hints are optional values: an explicit false is written, and only an unset one is
  // left out. The annotations object appears even when empty.
  if (t.Annotations.DestructiveHint) a["destructiveHint"] = *t.Annotations.DestructiveHint;
  if (t.Annotations.OpenWorldHint) a["openWorldHint"] = *t.Annotations.OpenWorldHint;
  j["annotations"] = std::move(a);
  if (t.ReadOnlyHint) j["readOnlyHint"] = true;
}

void from_json(const Json& j, ToolDescriptor& t) {
  t = ToolDescriptor{};
  readIf(j, "name", t.Name);
  readIf(j, "description", t.Description);
  // Stored as text again, the reverse of to_json, so the schema passes through without being
  // interpreted.
  if (auto it = j.find("inputSchema"); it != j.end() && !it->is_null()) t.InputSchema = base::DumpJson(*it);
  // Annotations that are not an object are ignored and the hints keep their defaults.
  if (auto it = j.find("annotations"); it != j.end() && it->is_object()) {
    readIf(*it, "readOnlyHint", t.Annotations.ReadOnlyHint);
    readIf(*it, "destructiveHint", t.Annotations.DestructiveHint);
    readIf(*it, "openWorldHint", t.Annotations.OpenWorldHint);
  }
  readIf(j, "readOnlyHint", t.ReadOnlyHint);
}

void to_json(Json& j, const ResourceDescriptor& r) {
  j = Json::object();
  j["uri"] = r.URI;
  j["name"] = r.Name;
  base::SetIfNotEmpty(j, "description", r.Description);
  base::SetIfNotEmpty(j, "mimeType", r.MimeType);
}

void to_json(Json& j, const InitializeResult& r) {
  j = Json::object();
  j["protocolVersion"] = r.ProtocolVersion;
  Json info = Json::object();
  info["name"] = r.Info.Name;
  base::SetIfNotEmpty(info, "version", r.Info.Version);
  j["serverInfo"] = std::move(info);
  base::SetIfNotEmpty(j, "sessionId", r.SessionID);
}

void to_json(Json& j, const CallToolResult& r) {
  Json content = Json::array();
  for (const auto& b : r.Content) {
    Json o = Json::object();
    // The type is written even when empty, while text and mimeType appear only when they hold
    // something.
    o["type"] = b.Type;
    base::SetIfNotEmpty(o, "text", b.Text);
    base::SetIfNotEmpty(o, "mimeType", b.MimeType);
    content.push_back(std::move(o));
  }
  j = Json::object();
  j["content"] = std::move(content);
  if (r.IsError) j["isError"] = true;
}

}  // namespace zz::mcpclient
