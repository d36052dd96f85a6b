#pragma once
// The configured MCP servers: mcp-servers.json in the settings folder,
// {"servers":[{"config":…,"tools":[…],"lastCheckedAt":…}]}, each entry a
// server's configuration, its tools as last discovered and when. The file
// is read (and rewritten) whole under one process-wide lock, so a reader
// never meets a half-made change of another task.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/mcpclient/config.h"

namespace zz::mcpclient {

namespace fs = std::filesystem;

inline constexpr const char* kServersFileName = "mcp-servers.json";

struct ServerEntry {
  ServerConfig config;
  std::vector<ToolDescriptor> tools;  // as last discovered; empty when never
  std::string lastCheckedAt;          // RFC 3339; empty when never
};
void to_json(Json& j, const ServerEntry& e);
void from_json(const Json& j, ServerEntry& e);

class ServersFile {
 public:
  explicit ServersFile(fs::path path) : path_(std::move(path)) {}
  const fs::path& path() const { return path_; }

  // The entries in file order; none when the file is missing; "invalid
  // mcp-servers.json: …" when it does not decode.
  Result<std::vector<ServerEntry>> Load();

 private:
  // The caller holds manifestLock().
  Result<std::vector<ServerEntry>> loadLocked();
  // Held across each whole read (and each read-change-write), whichever
  // object does it. Leaf lock.
  static std::mutex& manifestLock();

  const fs::path path_;
};

}  // namespace zz::mcpclient
