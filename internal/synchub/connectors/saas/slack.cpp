// Slack's Web API: the user's saved messages and files as work items, and
// posting one message when the user allowed it. Slack answers its own
// refusals with status 200 and "ok" false.

#include <re2/re2.h>

#include "base/text.h"
#include "base/url_escape.h"
#include "internal/synchub/connectors/saas/request.h"

namespace zz::synchub::connectors::saas {
namespace {
// A saved item's title is cut to this many bytes.
constexpr std::size_t kSlackTitleBytes = 120;
// The longest message posted.
constexpr std::size_t kSlackMessageBytes = 4000;

struct slackAuthTest {
  bool ok = false;
  std::string user, team, user_id;
};
struct slackSavedMessage {
  std::string ts, text, permalink;
};
struct slackSavedFile {
  std::string id, title, permalink;
};
struct slackSavedEntry {
  std::string type, channel;
  slackSavedMessage message;
  slackSavedFile file;
};
struct slackResponseMetadata {
  std::string next_cursor;
};
struct slackStarsList {
  bool ok = false;
  std::vector<slackSavedEntry> items;
  slackResponseMetadata response_metadata;
};
struct slackPosted {
  bool ok = false;
  std::string error, ts;
};
}  // namespace
}  // namespace zz::synchub::connectors::saas

namespace zz::jsonio {
ZZ_SAAS_RECORD(slackAuthTest, Field("ok", &R::ok), Field("user", &R::user), Field("team", &R::team),
                Field("user_id", &R::user_id))
ZZ_SAAS_RECORD(slackSavedMessage, Field("ts", &R::ts), Field("text", &R::text), Field("permalink", &R::permalink))
ZZ_SAAS_RECORD(slackSavedFile, Field("id", &R::id), Field("title", &R::title), Field("permalink", &R::permalink))
ZZ_SAAS_RECORD(slackSavedEntry, Field("type", &R::type), Field("channel", &R::channel), Field("message", &R::message),
                Field("file", &R::file))
ZZ_SAAS_RECORD(slackResponseMetadata, Field("next_cursor", &R::next_cursor))
ZZ_SAAS_RECORD(slackStarsList, Field("ok", &R::ok), Field("items", &R::items),
                Field("response_metadata", &R::response_metadata))
ZZ_SAAS_RECORD(slackPosted, Field("ok", &R::ok), Field("error", &R::error), Field("ts", &R::ts))
}  // namespace zz::jsonio

namespace zz::synchub::connectors::saas {

Result<Account> verifySlack(const Context& ctx, const Peer& peer, const std::string& token) {
  slackAuthTest a;
  TRY(doPostJSON(ctx, peer, token, peer.base + "/auth.test", Json::object(), {}, into(a)));
  if (!a.ok) return Error("slack auth.test rejected credentials");
  const std::string user(base::TrimSpace(a.user)), team(base::TrimSpace(a.team));
  return Account{a.user_id, !user.empty() && !team.empty() ? user + " @ " + team : user};
}

namespace {

// The text's first line, trimmed, at most kSlackTitleBytes long.
std::string firstLineTitle(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  if (auto nl = t.find('\n'); nl != std::string_view::npos) t = base::TrimSpace(t.substr(0, nl));
  // Never splits a character: a note must stay valid UTF-8.
  return std::string(base::TruncateBytes(t, kSlackTitleBytes));
}

std::optional<WorkItem> mapSlackSavedItem(const slackSavedEntry& e) {
  WorkItem w;
  w.provider = "slack";
  w.status = "saved";
  if (e.type == "file" && !e.file.id.empty()) {
    w.id = e.file.id;
    w.title = base::TrimSpace(e.file.title);
    w.url = e.file.permalink;
    return w;
  }
  const std::string_view text = base::TrimSpace(e.message.text);
  if (e.message.ts.empty() && text.empty()) return std::nullopt;
  w.id = e.channel + ":" + e.message.ts;
  w.title = firstLineTitle(e.message.text);
  w.body = text;
  w.url = e.message.permalink;
  return w;
}

bool validSlackChannel(std::string_view channel) {
  static const RE2 slackChannelPattern("^[CGD][A-Z0-9]{6,24}$");
  return RE2::FullMatch(channel, slackChannelPattern);
}

}  // namespace

Result<FetchResult> fetchSlackSavedItems(const Context& ctx, const Peer& peer, const std::string& token,
                                         const FetchOptions& opts) {
  base::FormValues q = {{"limit", {"50"}}};
  if (auto cursor = base::TrimSpace(opts.cursor); !cursor.empty()) q["cursor"] = {std::string(cursor)};
  slackStarsList page;
  TRY(doGetJSON(ctx, peer, token, peer.base + "/stars.list?" + base::EncodeForm(q), {}, into(page)));
  if (!page.ok) return Error("slack stars.list failed");
  FetchResult r;
  for (const auto& e : page.items) {
    if (auto w = mapSlackSavedItem(e)) r.items.push_back(std::move(*w));
  }
  r.nextCursor = base::TrimSpace(page.response_metadata.next_cursor);
  return r;
}

Result<std::string> postSlackMessage(const Context& ctx, const Peer& peer, const Credentials& c,
                                     std::string_view channelID, std::string_view text) {
  if (!c.allowPost) return Error(ErrSlackPostingDisabled);
  const std::string channel(base::TrimSpace(channelID));
  if (!validSlackChannel(channel)) return Errorf(ErrInvalidInput, "invalid Slack channel ID");
  const std::string message(base::TrimSpace(text));
  if (message.empty() || message.size() > kSlackMessageBytes) {
    return Errorf(ErrInvalidInput, "Slack message text must be 1-{} bytes", kSlackMessageBytes);
  }
  slackPosted posted;
  TRY(doPostJSON(ctx, peer, c.accessToken, peer.base + "/chat.postMessage",
                 Json{{"channel", channel}, {"text", message}}, {}, into(posted)));
  if (!posted.ok) return Error("slack chat.postMessage rejected by upstream API");
  return posted.ts;
}

}  // namespace zz::synchub::connectors::saas
