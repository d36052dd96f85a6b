#include "internal/app/clipper/feature.h"

#include <algorithm>

#include "base/text.h"
#include "base/timefmt.h"
#include "internal/applog/applog.h"
#include "internal/bridge/bridge.h"
#include "internal/clipper/gate.h"
#include "internal/ingest/errors.h"
#include "internal/search/search.h"

namespace zz::app {

void to_json(Json& j, const ClipperPairedBrowser& b) {
  j = Json{{"id", b.ID}, {"browser", b.Browser}, {"createdAt", b.CreatedAt}, {"lastUsedAt", b.LastUsedAt}};
}

void to_json(Json& j, const ClipperStatus& s) {
  j = Json{{"port", s.Port},
           {"running", s.Running},
           {"pairingCode", s.PairingCode},
           {"pairingExpiresAt", s.PairingExpiresAt}};
  j["pairedBrowsers"] = Json::array();
  for (const auto& b : s.PairedBrowsers) j["pairedBrowsers"].push_back(b);
}

void to_json(Json& j, const ClipperPairingCode& c) { j = Json{{"code", c.Code}, {"expiresAt", c.ExpiresAt}}; }

ClipperFeature::ClipperFeature(Host& host, const VaultPorts& vault, ClipQueue& queue)
    : ClipperFeature(host, [&] {
        Deps d;
        d.integrations = vault.integrations;
        d.files = vault.files;
        d.openNote = [ops = vault.fileOps](const std::string& path) { return ops->OpenVaultFile(path); };
        d.listTags = [search = vault.search]() -> Result<std::vector<std::string>> {
          auto svc = search();
          if (!svc) return Error(search::kUnavailableMessage);
          auto counts = TRY(svc->ListTags());
          std::vector<std::string> tags;
          tags.reserve(counts.size());
          for (auto& t : counts) tags.push_back(std::move(t.tag));
          return tags;
        };
        d.queue = &queue;
        if (const auto* ports = host.peers().listenPorts(kClipperListener)) {
          d.firstPort = ports->first;
          d.lastPort = ports->last;
        }
        return d;
      }()) {
  vault.observe(this);
}

ClipperFeature::ClipperFeature(Host& host, Deps deps) : host_(host), deps_(std::move(deps)) {}

ClipperFeature::~ClipperFeature() {
  // The server's request tasks call back into this object.
  stopClipperServer();
}

void ClipperFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this)
      .bind("ClipperStatus", &ClipperFeature::ClipperStatus)
      .bind("ClipperGeneratePairingCode", &ClipperFeature::ClipperGeneratePairingCode)
      .bind("ClipperRevokeToken", &ClipperFeature::ClipperRevokeToken)
      .bind("ClipperOpenSafariExtensions", &ClipperFeature::ClipperOpenSafariExtensions);
}

void ClipperFeature::Start(const Context&) { syncClipperStartup(); }

void ClipperFeature::syncClipperStartup() {
  auto settings = loadClipperSettings();
  if (!settings || !settings->enabled) return;
  applyWebClipperState(*settings);
}

void ClipperFeature::Stop(const Context&) { stopClipperServer(); }

std::optional<vault::WebClipperSettings> ClipperFeature::loadClipperSettings() {
  if (!deps_.integrations) return std::nullopt;
  std::lock_guard lock(deps_.integrations->lock());
  auto c = deps_.integrations->loadIntegrationsLocked();
  if (!c) return std::nullopt;
  return c->webClipper;
}

bool ClipperFeature::clipperEnabled() {
  auto s = loadClipperSettings();
  return s && s->enabled;
}

ClipperFeature::Parts ClipperFeature::ensureClipper() {
  std::lock_guard lock(clipperMu_);
  if (!tokens_) tokens_ = std::make_shared<clipper::TokenStore>(deps_.tokensFile);
  if (!server_) server_ = std::make_shared<clipper::Server>(newClipperServerConfig(tokens_));
  return {tokens_, server_};
}

bool ClipperFeature::clipperCreated() {
  std::lock_guard lock(clipperMu_);
  return tokens_ && server_;
}

clipper::ServerConfig ClipperFeature::newClipperServerConfig(std::shared_ptr<clipper::TokenStore> tokens) {
  clipper::ServerConfig c;
  c.TokenStore = std::move(tokens);
  c.PublishedChromeIDsFunc = [this] { return clipperPublishedExtensionIDs(); };
  c.IntegrationEnabled = [this] { return clipperEnabled(); };
  c.DevExtensionID = [this] { return clipperDevExtensionID(); };
  c.AutoSummaryEnabled = [this] { return clipperAutoSummaryEnabled(); };
  c.VaultPath = [this] { return clipperVaultPath(); };
  c.VaultUnlocked = [this] { return deps_.files && !deps_.files->activePassphrase().empty(); };
  c.ListVaultTags = [this](const std::string&) { return listSortedVaultTags(); };
  c.WriteEncryptedNote = [this](const std::filesystem::path& p, std::string_view content) {
    return writeClipperEncryptedNote(p, content);
  };
  c.ReadNote = [this](const std::filesystem::path& p) { return readClipperNote(p); };
  c.OnNoteClipped = [this](const ingest::IngestResult& r, bool autoSummary) { onClipperNoteSaved(r, autoSummary); };
  c.OpenNote = [this](const std::filesystem::path& p) { return openClipperNote(p); };
  return c;
}

Result<int> ClipperFeature::startClipperServer() {
  auto parts = ensureClipper();
  return parts.server->StartOnPortRange(deps_.firstPort, deps_.lastPort);
}

void ClipperFeature::stopClipperServer() {
  std::shared_ptr<clipper::Server> server;
  {
    std::lock_guard lock(clipperMu_);
    server = server_;
  }
  if (server) (void)server->Stop();
}

void ClipperFeature::applyWebClipperState(const vault::WebClipperSettings& settings) {
  auto parts = ensureClipper();
  if (settings.enabled) {
    if (parts.server->Running()) return;
    if (auto started = startClipperServer(); !started) {
      host_.log().Error("failed to start web clipper loopback listener", "err", started.error());
    }
    return;
  }
  stopClipperServer();
  // Every browser pairs again once the clipper is switched back on.
  if (auto wiped = parts.tokens->RevokeAll(); !wiped) {
    host_.log().Error("failed to wipe clipper tokens on integration disable", "err", wiped.error());
  }
}

Result<app::ClipperStatus> ClipperFeature::ClipperStatus() {
  auto parts = ensureClipper();
  // A failed start shows as not running; the next status tries again.
  if (clipperEnabled() && !parts.server->Running()) (void)startClipperServer();
  app::ClipperStatus s;
  s.Port = parts.server->Port();
  s.Running = s.Port != 0;
  if (auto code = parts.tokens->ActivePairingCode()) {
    s.PairingCode = code->code;
    s.PairingExpiresAt = FormatRFC3339(code->expiresAt);
  }
  auto tokens = TRY(parts.tokens->ListTokens());
  for (auto& t : tokens) {
    s.PairedBrowsers.push_back(
        {std::move(t.ID), std::move(t.Browser), std::move(t.CreatedAt), std::move(t.LastUsedAt)});
  }
  return s;
}

Result<ClipperPairingCode> ClipperFeature::ClipperGeneratePairingCode() {
  if (!clipperEnabled()) return vault::ErrIntegrationOff;
  auto parts = ensureClipper();
  if (!parts.server->Running()) TRY(startClipperServer());
  auto code = TRY(parts.tokens->GeneratePairingCode());
  return ClipperPairingCode{std::move(code.code), FormatRFC3339(code.expiresAt)};
}

Result<> ClipperFeature::ClipperRevokeToken(std::string id) {
  // Works whatever the switch says; the server is left as it is.
  auto parts = ensureClipper();
  return parts.tokens->RevokeToken(id);
}

// Safari's extension settings exist only on macOS; here there is nothing to
// open, and no other URL handler is handed the settings' address.
Result<> ClipperFeature::ClipperOpenSafariExtensions() { return {}; }

std::vector<std::string> ClipperFeature::clipperPublishedExtensionIDs() {
  std::vector<std::string> ids = {std::string(clipper::kBuiltinChromeID)};
  if (!deps_.integrations) return ids;
  std::lock_guard lock(deps_.integrations->lock());
  auto c = deps_.integrations->loadIntegrationsLocked();
  if (!c || !c->webClipper.publishedExtensionIds) return ids;
  for (const auto& raw : *c->webClipper.publishedExtensionIds) {
    std::string id(base::TrimSpace(raw));
    if (id.empty() || std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
    ids.push_back(std::move(id));
  }
  return ids;
}

std::string ClipperFeature::clipperDevExtensionID() {
  auto s = loadClipperSettings();
  return s ? std::string(base::TrimSpace(s->devExtensionId)) : std::string();
}

bool ClipperFeature::clipperAutoSummaryEnabled() {
  auto s = loadClipperSettings();
  return s && s->enabled && s->autoSummary;
}

std::string ClipperFeature::clipperVaultPath() {
  return deps_.files ? deps_.files->VaultPath().string() : std::string();
}

Result<std::vector<std::string>> ClipperFeature::listSortedVaultTags() {
  if (!deps_.listTags) return Error(search::kUnavailableMessage);
  auto tags = TRY(deps_.listTags());
  std::sort(tags.begin(), tags.end());
  return tags;
}

Result<> ClipperFeature::writeClipperEncryptedNote(const std::filesystem::path& path, std::string_view content) {
  if (clipperVaultPath().empty()) return ingest::ErrEncryptedFolderNeedsKey;
  return deps_.files->WriteEncryptedFile(path, content);
}

Result<std::string> ClipperFeature::readClipperNote(const std::filesystem::path& path) {
  if (clipperVaultPath().empty()) return ingest::ErrEncryptedFolderNeedsKey;
  return deps_.files->ReadFile(path);
}

void ClipperFeature::onClipperNoteSaved(const ingest::IngestResult& result, bool autoSummary) {
  // A merged clip (Updated) counts as a new note.
  if (result.Encrypted || !autoSummary || !deps_.queue) return;
  deps_.queue->enqueueClip(result.NotePath.string());
}

Result<> ClipperFeature::openClipperNote(const std::filesystem::path& path) {
  if (!deps_.openNote) return Error("no note opener");
  return deps_.openNote(path.string());
}

}  // namespace zz::app
