#pragma once
// The clipper's endpoints behind the bearer check: the folder, tag, search
// and open-note routes and the two clip routes. Each answers a request whose
// body the listener has read already (through the route's cap); refusals are
// bare status codes.

#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/clipper/server.h"

namespace zz::clipper {

// What the endpoints share: the server's callbacks and the ids of the clips
// saved in this run.
struct RouteEnv {
  explicit RouteEnv(ServerConfig c) : cfg(std::move(c)) {}
  ServerConfig cfg;
  std::shared_mutex clipsMu;  // guards savedIDs
  std::set<std::string, std::less<>> savedIDs;

  // The open vault's folder, or empty.
  std::string vaultPath() const;
};

using platform::LoopbackReply;
using platform::LoopbackRequest;

LoopbackReply handleListZedizedus(const RouteEnv& env, const LoopbackRequest& req);
LoopbackReply handleSuggestZedizedus(const RouteEnv& env, const LoopbackRequest& req);
LoopbackReply handleListTags(const RouteEnv& env, const LoopbackRequest& req);
LoopbackReply handleSearchNotes(const RouteEnv& env, const LoopbackRequest& req);
LoopbackReply handleOpenNote(const RouteEnv& env, const LoopbackRequest& req);
LoopbackReply handleCreateClip(RouteEnv& env, const LoopbackRequest& req);
LoopbackReply handleGetClip(RouteEnv& env, const LoopbackRequest& req);

// The bytes of a Base64 payload (optionally a data URL), or
// ErrAttachmentTooLarge when the text's length or the bytes pass cap; text
// far over the cap is refused before any decoding.
Result<std::string> decodeBase64Payload(std::string_view text, std::size_t cap);
// Whether a clip into an encrypted folder can be written now.
bool encryptionAvailable(const RouteEnv& env, std::string_view vault);
// The status of an ingestion failure.
int ingestErrorStatus(const Error& err);

// The handlers above over a shared environment.
RouteHandlers MakeRouteHandlers(const ServerConfig& cfg);

}  // namespace zz::clipper
