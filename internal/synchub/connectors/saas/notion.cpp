// Notion's API: the databases shared with the integration, and either the
// rows of one database or the to-do blocks of one page as work items. Every
// request names the API version it speaks.

#include <map>
#include <optional>

#include "base/text.h"
#include "base/url_escape.h"
#include "internal/synchub/connectors/saas/request.h"

namespace zz::synchub::connectors::saas {
namespace {
struct notionUser {
  std::string id, name;
};
struct notionPlainText {
  std::string plain_text;
};
struct notionDatabase {
  std::string id;
  std::vector<notionPlainText> title;
};
struct notionSearch {
  std::vector<notionDatabase> results;
};
struct notionStatus {
  std::string name;
};
struct notionPropertyVal {
  std::string type;
  std::vector<notionPlainText> title;
  bool checkbox = false;
  std::optional<notionStatus> status;
};
struct notionDatabasePage {
  std::string id, url, last_edited_time;
  std::map<std::string, notionPropertyVal> properties;
};
struct notionQuery {
  std::vector<notionDatabasePage> results;
  std::string next_cursor;
  bool has_more = false;
};
struct notionToDo {
  std::vector<notionPlainText> rich_text;
  bool checked = false;
};
struct notionBlock {
  std::string id, type, last_edited_time;
  std::optional<notionToDo> to_do;
};
struct notionChildren {
  std::vector<notionBlock> results;
  std::string next_cursor;
  bool has_more = false;
};

platform::Headers notionHeaders() { return {{"Notion-Version", "2022-06-28"}}; }
}  // namespace
}  // namespace zz::synchub::connectors::saas

namespace zz::jsonio {
ZZ_SAAS_RECORD(notionUser, Field("id", &R::id), Field("name", &R::name))
ZZ_SAAS_RECORD(notionPlainText, Field("plain_text", &R::plain_text))
ZZ_SAAS_RECORD(notionDatabase, Field("id", &R::id), Field("title", &R::title))
ZZ_SAAS_RECORD(notionSearch, Field("results", &R::results))
ZZ_SAAS_RECORD(notionStatus, Field("name", &R::name))
ZZ_SAAS_RECORD(notionPropertyVal, Field("type", &R::type), Field("title", &R::title), Field("checkbox", &R::checkbox),
                 Field("status", &R::status))
ZZ_SAAS_RECORD(notionDatabasePage, Field("id", &R::id), Field("url", &R::url),
                 Field("last_edited_time", &R::last_edited_time), Field("properties", &R::properties))
ZZ_SAAS_RECORD(notionQuery, Field("results", &R::results), Field("next_cursor", &R::next_cursor),
                 Field("has_more", &R::has_more))
ZZ_SAAS_RECORD(notionToDo, Field("rich_text", &R::rich_text), Field("checked", &R::checked))
ZZ_SAAS_RECORD(notionBlock, Field("id", &R::id), Field("type", &R::type),
                 Field("last_edited_time", &R::last_edited_time), Field("to_do", &R::to_do))
ZZ_SAAS_RECORD(notionChildren, Field("results", &R::results), Field("next_cursor", &R::next_cursor),
                 Field("has_more", &R::has_more))
}  // namespace zz::jsonio

namespace zz::synchub::connectors::saas {

namespace {

std::string joinNotionText(const std::vector<notionPlainText>& runs) {
  std::string out;
  for (const auto& r : runs) out += r.plain_text;
  return std::string(base::TrimSpace(out));
}

bool isDoneLabel(std::string_view label) {
  return base::EqualFold(label, "done") || base::EqualFold(label, "completed");
}

struct rowSummary {
  std::string title, status;
  bool done = false;
};

// Folds one property into the row's summary. Properties come in name
// order, so of two non-empty titles (or status names) the later name wins;
// the done flag, once set, stays set.
void applyNotionProp(const notionPropertyVal& p, rowSummary& s) {
  if (p.type == "title") {
    if (std::string t = joinNotionText(p.title); !t.empty()) s.title = std::move(t);
  } else if (p.type == "status" && p.status) {
    s.status = base::TrimSpace(p.status->name);
    s.done = s.done || isDoneLabel(p.status->name);
  } else if (p.type == "checkbox") {
    s.done = s.done || p.checkbox;
  }
}

WorkItem mapNotionDatabasePage(const notionDatabasePage& page) {
  rowSummary s;
  for (const auto& [name, prop] : page.properties) applyNotionProp(prop, s);
  if (s.status.empty()) s.status = openOrCompleted(s.done);
  return WorkItem{page.id, "notion", std::move(s.title),   "", std::move(s.status),
                  s.done,  page.url, page.last_edited_time};
}

Result<FetchResult> fetchNotionDatabasePages(const Context& ctx, const Peer& peer, const std::string& token,
                                             const std::string& databaseID, const std::string& cursor) {
  Json body = {{"page_size", 50}};
  if (!cursor.empty()) body["start_cursor"] = cursor;
  notionQuery q;
  TRY(doPostJSON(ctx, peer, token, peer.base + "/databases/" + base::PathEscape(databaseID) + "/query", std::move(body),
                 notionHeaders(), into(q)));
  FetchResult r;
  r.items.reserve(q.results.size());
  for (const auto& page : q.results) r.items.push_back(mapNotionDatabasePage(page));
  if (q.has_more) r.nextCursor = q.next_cursor;
  return r;
}

// The page's direct children only: to-dos nested under other blocks are
// not read.
Result<FetchResult> fetchNotionPageTodos(const Context& ctx, const Peer& peer, const std::string& token,
                                         const std::string& pageID, const std::string& cursor) {
  base::FormValues q = {{"page_size", {"100"}}};
  if (!cursor.empty()) q["start_cursor"] = {cursor};
  notionChildren children;
  TRY(doGetJSON(ctx, peer, token,
                peer.base + "/blocks/" + base::PathEscape(pageID) + "/children?" + base::EncodeForm(q), notionHeaders(),
                into(children)));
  FetchResult r;
  for (const auto& b : children.results) {
    if (b.type != "to_do" || !b.to_do) continue;
    r.items.push_back(WorkItem{b.id, "notion", joinNotionText(b.to_do->rich_text), "",
                               openOrCompleted(b.to_do->checked), b.to_do->checked, "", b.last_edited_time});
  }
  if (children.has_more) r.nextCursor = children.next_cursor;
  return r;
}

}  // namespace

Result<Account> verifyNotion(const Context& ctx, const Peer& peer, const std::string& token) {
  notionUser u;
  TRY(doGetJSON(ctx, peer, token, peer.base + "/users/me", notionHeaders(), into(u)));
  std::string name(base::TrimSpace(u.name));
  return Account{u.id, name.empty() ? "Notion" : name};
}

Result<std::vector<Container>> listNotionDatabases(const Context& ctx, const Peer& peer, const std::string& token) {
  notionSearch found;
  TRY(doPostJSON(ctx, peer, token, peer.base + "/search",
                 Json{{"filter", {{"property", "object"}, {"value", "database"}}}, {"page_size", 50}}, notionHeaders(),
                 into(found)));
  std::vector<Container> out;
  out.reserve(found.results.size());
  for (const auto& d : found.results) out.push_back({d.id, joinNotionText(d.title)});
  return out;
}

Result<FetchResult> fetchNotionItems(const Context& ctx, const Peer& peer, const std::string& token,
                                     const FetchOptions& opts) {
  const std::string_view container = base::TrimSpace(opts.containerId);
  const std::string cursor(base::TrimSpace(opts.cursor));
  if (container.empty()) {
    return Errorf(ErrInvalidInput, "Notion containerId (database ID or page:<id>) is required");
  }
  if (base::HasPrefix(container, "page:")) {
    const std::string page(container.substr(5));
    if (!validID(page)) return Errorf(ErrInvalidInput, "invalid Notion page ID");
    return fetchNotionPageTodos(ctx, peer, token, page, cursor);
  }
  const std::string database(container);
  if (!validID(database)) return Errorf(ErrInvalidInput, "invalid Notion database ID");
  return fetchNotionDatabasePages(ctx, peer, token, database, cursor);
}

}  // namespace zz::synchub::connectors::saas
