#pragma once
// The configured MCP servers: mcp-servers.json in the settings folder,
// {"servers":[{"config":…,"tools":[…],"lastCheckedAt":…}]}, each entry a
// server's configuration, its tools as last discovered and when. The file
// is read (and rewritten) whole under one process-wide lock, so a reader
// never meets a half-made change of another task, and two changes never
// lose each other. It never holds a token: those live in the TokenStore.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/mcpclient/config.h"
#include "internal/mcpclient/token_store.h"

namespace zz::mcpclient {

namespace fs = std::filesystem;

inline constexpr const char* kServersFileName = "mcp-servers.json";

struct ServerEntry {
  ServerConfig config;
  std::vector<ToolDescriptor> tools;  // as last discovered; empty when never
  std::string lastCheckedAt;          // RFC 3339; empty when never
};
// "tools" and "lastCheckedAt" are left out when empty.
void to_json(Json& j, const ServerEntry& e);
void from_json(const Json& j, ServerEntry& e);

// One server as the settings show it: whether a token is stored, and the
// cached tools as a list even when there are none.
struct MCPServerView {
  ServerConfig config;
  bool hasAuthToken = false;
  std::vector<ToolDescriptor> tools;
  std::string lastCheckedAt;  // left out when empty
};
void to_json(Json& j, const MCPServerView& v);

class ServersFile {
 public:
  explicit ServersFile(fs::path path) : path_(std::move(path)) {}
  const fs::path& path() const { return path_; }

  // The entries in file order; none when the file is missing; "invalid
  // mcp-servers.json: …" when it does not decode.
  Result<std::vector<ServerEntry>> Load();

  // Writes the whole manifest to a path (the sync hub's atomic writer).
  using Writer = std::function<Result<>(const fs::path&, const Json&)>;
  // One read-change-write under the lock: loads the entries (a failure is
  // returned and nothing is written), applies `change` and writes the whole
  // manifest with `write`, also when nothing changed (the first change
  // creates the file). Returns the write's error.
  Result<> mutateMCPManifest(const std::function<void(std::vector<ServerEntry>&)>& change, const Writer& write);

 private:
  // The caller holds manifestLock().
  Result<std::vector<ServerEntry>> loadLocked();
  // Held across each whole read (and each read-change-write), whichever
  // object does it. Leaf lock.
  static std::mutex& manifestLock();

  const fs::path path_;
};

// Whether two configurations name the same server as far as its cached
// tools go: the same endpoint, transport, home-hub mode and plain-http
// setting. Tools found under one are never kept for the other, since their
// read-only marks decide what runs without asking.
bool sameToolSource(const ServerConfig& a, const ServerConfig& b);

// Stores a validated configuration: the entry with exactly its id gets the
// new config (keeping its cached tools and check time while sameToolSource
// holds, dropping them otherwise), or a new entry without tools is
// appended. Returns the entry as stored.
ServerEntry upsertMCPEntry(std::vector<ServerEntry>& entries, const ServerConfig& cfg);

// The entry whose id is the trimmed `id`, none when there is none, or the
// load's error.
Result<std::optional<ServerEntry>> findMCPServerEntry(ServersFile& file, std::string_view id);

// The entry as the settings show it; hasAuthToken when `tokens` loads a
// token for its id (any failure counts as none).
MCPServerView toMCPServerView(const ServerEntry& e, TokenStore* tokens);

}  // namespace zz::mcpclient
