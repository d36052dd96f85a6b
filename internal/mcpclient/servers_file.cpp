/*
 * Turns the manifest text into entries and back, and holds the rules for changing an entry. Load
 * and mutateMCPManifest take the lock and then share loadLocked, which tries the strict loadFast
 * first and falls back to a general JSON tree, the path that produces the decode errors. A change
 * runs on the entries in memory between that load and the write. The free functions at the end
 * work on entries already loaded, except findMCPServerEntry, which calls Load itself.
 */
#include "internal/mcpclient/servers_file.h"

#include "base/fs.h"
#include "base/text.h"
#include "internal/mcpclient/json_read.h"

namespace zz::mcpclient {

void to_json(Json& j, const ServerEntry& e) {
  j = Json::object();
  j["config"] = e.config;
  base::SetIfNotEmpty(j, "tools", e.tools);
  base::SetIfNotEmpty(j, "lastCheckedAt", e.lastCheckedAt);
}

void to_json(Json& j, const MCPServerView& v) {
  j = Json::object();
  j["config"] = v.config;
  j["hasAuthToken"] = v.hasAuthToken;
  j["tools"] = base::ArrayOf(v.tools);
  base::SetIfNotEmpty(j, "lastCheckedAt", v.lastCheckedAt);
}

void from_json(const Json& j, ServerEntry& e) {
  // Starts from defaults, so a reused object keeps nothing old where a key is missing or null. A
  // value of the wrong type throws, and loadLocked turns that into its error.
  e = ServerEntry{};
  if (auto it = j.find("config"); it != j.end() && !it->is_null()) it->get_to(e.config);
  if (auto it = j.find("tools"); it != j.end() && !it->is_null()) it->get_to(e.tools);
  if (auto it = j.find("lastCheckedAt"); it != j.end() && !it->is_null()) it->get_to(e.lastCheckedAt);
}

namespace {

// The file as the strict reader reads it, or none when any part of it does
// not decode so (the general reader then decides, with its messages). The
// cached tool lists can hold thousands of schemas; this reader keeps them
// as compact text without building a tree of each.
std::optional<std::vector<ServerEntry>> loadFast(const std::string& text) {
  jsonio::Parser parser;
  auto doc = parser.Parse(text);
  if (!doc) return std::nullopt;
  auto out = jsonio::Decode([&]() -> Result<std::vector<ServerEntry>> {
    std::vector<ServerEntry> out;
    jsonio::Reader root(*doc, "");
    // Carries a config failure out of the callback, so that the decode as a whole fails instead of
    // returning an entry with a half-read config.
    bool configFailed = false;
    root.Each("servers", [&](jsonio::Value s, const std::string& at) {
      ServerEntry& e = out.emplace_back();
      jsonio::Reader o(s, at, true);
      if (auto cfg = o.Member("config")) {
        // The config goes through the general JSON type, so the same ServerConfig conversion
        // serves this path and the fallback. Its tree is small beside the tool schemas.
        auto j = base::ParseJson(cfg->Compact());
        bool read = j.has_value();
        try {
          if (read) j->get_to(e.config);
        } catch (const nlohmann::json::exception&) {
          read = false;
        }
        if (!read) {
          configFailed = true;
          return false;
        }
      }
      o.Each("tools", [&](jsonio::Value t, const std::string& toolAt) { readTool(t, toolAt, e.tools.emplace_back()); });
      o.Str("lastCheckedAt", e.lastCheckedAt);
      return true;
    });
    if (configFailed) return Error("config");
    return out;
  });
  // The error is dropped here: the caller learns only that the general reader must try.
  if (!out) return std::nullopt;
  return std::move(*out);
}

}  // namespace

std::mutex& ServersFile::manifestLock() {
  static std::mutex mu;
  return mu;
}

Result<std::vector<ServerEntry>> ServersFile::Load() {
  std::lock_guard lk(manifestLock());
  return loadLocked();
}

Result<std::vector<ServerEntry>> ServersFile::loadLocked() {
  auto text = base::readWholeFile(path_);
  if (!text) {
    // A missing file is an empty list, which lets the first change create it. Other read errors
    // are returned, so a change never writes over a file it could not read.
    if (base::isNotExist(text.error())) return std::vector<ServerEntry>{};
    return text.error();
  }
  if (auto fast = loadFast(*text)) return std::move(*fast);
  auto doc = base::ParseJson(*text);
  if (!doc) return doc.error().Wrap("invalid mcp-servers.json");
  try {
    std::vector<ServerEntry> entries;
    if (auto it = doc->find("servers"); it != doc->end() && !it->is_null()) it->get_to(entries);
    return entries;
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what()).Wrap("invalid mcp-servers.json");
  }
}

}  // namespace zz::mcpclient

namespace zz::mcpclient {

Result<> ServersFile::mutateMCPManifest(const std::function<void(std::vector<ServerEntry>&)>& change,
                                        const Writer& write) {
  // Held until the write returns. The mutex is not recursive, so this calls loadLocked, not Load,
  // and neither `change` nor `write` may call Load on any ServersFile: it would wait for itself.
  std::lock_guard lk(manifestLock());
  auto entries = TRY(loadLocked());
  change(entries);
  Json doc = Json::object();
  doc["servers"] = base::ArrayOf(entries);
  return write(path_, doc);
}

bool sameToolSource(const ServerConfig& a, const ServerConfig& b) {
  return a.Endpoint == b.Endpoint && a.Transport == b.Transport && a.HomeHubLAN == b.HomeHubLAN &&
         a.AllowInsecureHTTP == b.AllowInsecureHTTP;
}

ServerEntry upsertMCPEntry(std::vector<ServerEntry>& entries, const ServerConfig& cfg) {
  for (auto& e : entries) {
    if (e.config.ID != cfg.ID) continue;
    // Compared before the config is replaced, while the old source is still known. A new Name
    // alone keeps the tools; a new Endpoint clears them and the check time.
    if (!sameToolSource(e.config, cfg)) {
      e.tools.clear();
      e.lastCheckedAt.clear();
    }
    e.config = cfg;
    return e;
  }
  entries.push_back(ServerEntry{cfg, {}, {}});
  return entries.back();
}

Result<std::optional<ServerEntry>> findMCPServerEntry(ServersFile& file, std::string_view id) {
  const std::string_view want = base::TrimSpace(id);
  auto entries = TRY(file.Load());
  for (auto& e : entries) {
    // The entries are this function's own copy, so the match can be moved out.
    if (e.config.ID == want) return std::optional<ServerEntry>(std::move(e));
  }
  return std::optional<ServerEntry>();
}

MCPServerView toMCPServerView(const ServerEntry& e, TokenStore* tokens) {
  MCPServerView v{e.config, false, e.tools, e.lastCheckedAt};
  // A null `tokens` gives false without a lookup.
  v.hasAuthToken = tokens && tokens->Load(e.config.ID).has_value();
  return v;
}

}  // namespace zz::mcpclient
