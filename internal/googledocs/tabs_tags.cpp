/*
 * Adds, renames and deletes the tabs of a Google Doc and keeps its tags as a line of hashtags in a
 * footer. Arguments are checked before a request is made, and changes go out as batch updates.
 * Writing tags first reads the footer's id, its length and the document's revision, then sends a
 * batch bound to that revision, so that an edit made in between fails the write instead of being
 * overwritten. Reading tags extracts them from the text of headers and footers.
 */
#include "internal/googledocs/tabs_tags.h"

#include <re2/re2.h>

#include <set>

#include "base/text.h"
#include "base/url_escape.h"
#include "internal/googledocs/repair.h"
#include "internal/googledocs/service.h"

namespace zz::googledocs {

namespace {

std::string documentPath(const std::string& id) { return "/documents/" + base::PathEscape(id); }

Error fileIdRequired() { return Error("fileID is required"); }

// Gives the empty string for a missing key, a value of another type, or a j that is no object, so
// callers test only for emptiness.
std::string textOf(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Gives 0 in the same cases; a number stored as floating point, such as 5.0, also counts as no
// integer.
std::int64_t integerOf(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// The first reply's member of this kind, or null.
Json firstReply(const Json& reply, const char* kind) {
  // Looking at the first reply is enough, as the callers send batches of one request. They must
  // test the result with is_object, since any other shape of reply comes back as null.
  auto r = reply.find("replies");
  if (r == reply.end() || !r->is_array() || r->empty() || !(*r)[0].is_object()) return nullptr;
  auto m = (*r)[0].find(kind);
  return m != (*r)[0].end() && m->is_object() ? *m : Json();
}

// Compiled once, on first use. The added parentheses capture the whole match, "#" included, which
// is why the caller drops the first character.
const RE2& hashtagRE() {
  static const RE2 re("(" + std::string(hashtagPattern) + ")");
  return re;
}

}  // namespace

std::vector<std::string> ExtractHashtags(std::string_view text) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  re2::StringPiece in(text.data(), text.size());
  std::string match;
  // Each match moves the start of the input past itself, so the loop ends once the rest holds no
  // tag.
  while (RE2::FindAndConsume(&in, hashtagRE(), &match)) {
    std::string tag = match.substr(1);
    while (!tag.empty() && (tag.back() == '-' || tag.back() == '_')) tag.pop_back();
    // Trimming comes before this test, so "#work-item_" and "#work-item" count as one tag and
    // "#--" as none.
    if (tag.empty() || !seen.insert(tag).second) continue;
    out.push_back(std::move(tag));
  }
  return out;
}

std::string footerTagsText(const std::vector<std::string>& tags) {
  if (tags.empty()) return "";
  std::string out;
  for (const auto& t : tags) {
    if (!out.empty()) out += ' ';
    out += '#';
    out += t;
  }
  out += '\n';
  return out;
}

Result<DocTab> Service::AddDocTab(const Context& ctx, const std::string& fileId, const std::string& title,
                                  const std::string& parentTabId) {
  if (fileId.empty()) return fileIdRequired();
  // Starts as an object because both members may stay unset, and the request then has to carry {}
  // and not null.
  Json props = Json::object();
  if (std::string t(base::TrimSpace(title)); !t.empty()) props["title"] = t;
  if (!parentTabId.empty()) props["parentTabId"] = parentTabId;
  Json reply = TRY(batchUpdateReply(ctx, fileId, Json::array({{{"addDocumentTab", {{"tabProperties", props}}}}}), ""));
  Json added = firstReply(reply, "addDocumentTab");
  const Json tp = added.is_object() ? added.value("tabProperties", Json::object()) : Json::object();
  // The id is the one member a new tab can't do without; the others fall back to an empty text, 0
  // or the default title.
  if (!tp.is_object() || textOf(tp, "tabId").empty()) return Error("addDocumentTab did not return a tabId");
  DocTab tab;
  tab.ID = textOf(tp, "tabId");
  tab.Title = RepairMojibake(textOf(tp, "title"));
  if (tab.Title.empty()) tab.Title = "Untitled tab";
  tab.Index = integerOf(tp, "index");
  tab.ParentTabID = textOf(tp, "parentTabId");
  tab.NestingLevel = integerOf(tp, "nestingLevel");
  tab.IconEmoji = textOf(tp, "iconEmoji");
  return tab;
}

Result<> Service::RenameDocTab(const Context& ctx, const std::string& fileId, const std::string& tabId,
                               const std::string& newTitle) {
  if (fileId.empty()) return fileIdRequired();
  if (tabId.empty()) return Error("tabID is required");
  const std::string title(base::TrimSpace(newTitle));
  if (title.empty()) return Error("newTitle is required");
  // The tabId only selects the tab. The mask "title" keeps its other properties as they are.
  return batchUpdate(ctx, fileId,
                     Json::array({{{"updateDocumentTabProperties",
                                    {{"tabProperties", {{"tabId", tabId}, {"title", title}}}, {"fields", "title"}}}}}),
                     "");
}

Result<> Service::DeleteDocTab(const Context& ctx, const std::string& fileId, const std::string& tabId) {
  if (fileId.empty()) return fileIdRequired();
  if (tabId.empty()) return Error("tabID is required");
  return batchUpdate(ctx, fileId, Json::array({{{"deleteTab", {{"tabId", tabId}}}}}), "");
}

Result<std::vector<std::string>> Service::GetTags(const Context& ctx, const std::string& fileId) {
  if (fileId.empty()) return fileIdRequired();
  // The field mask leaves out the body, so hashtags in the document's own text are not taken for
  // tags.
  std::string reply =
      TRY(requestRaw(ctx, docsBaseURL_, "GET", documentPath(fileId) + "?fields=headers,footers,lists", std::nullopt));
  auto raw = decodeDocument(reply);
  if (!raw) return raw.error().Wrap("failed to decode response");
  return ExtractHashtags(headerFooterText(*raw));
}

Result<Service::footerState> Service::currentFooterState(const Context& ctx, const std::string& fileId) {
  Json reply;
  TRY(request(
      ctx, docsBaseURL_, "GET",
      documentPath(fileId) + "?" + base::EncodeForm({{"fields", {"revisionId,footers,documentStyle.defaultFooterId"}}}),
      std::nullopt, &reply));
  footerState st;
  // Set before the early return below, because creating a footer needs the revision too. An empty
  // footerId tells the caller there is no footer.
  st.revisionId = textOf(reply, "revisionId");
  auto footers = reply.find("footers");
  if (footers == reply.end() || !footers->is_object() || footers->empty()) return st;
  // The default footer, not a first-page or even-page one; else the
  // smallest id, so that the choice does not change between reads.
  std::string id;
  if (auto ds = reply.find("documentStyle"); ds != reply.end() && ds->is_object()) {
    std::string wanted = textOf(*ds, "defaultFooterId");
    // An id that isn't among the footers read is passed over, and the smallest id is used instead.
    if (!wanted.empty() && footers->contains(wanted)) id = wanted;
  }
  if (id.empty()) {
    for (auto it = footers->begin(); it != footers->end(); ++it) {
      if (id.empty() || it.key() < id) id = it.key();
    }
  }
  st.footerId = id;
  const Json& footer = (*footers)[id];
  if (auto c = footer.find("content"); c != footer.end() && c->is_array() && !c->empty()) {
    // A footer counts its indexes from 0, so the end of its last element is its whole length,
    // final line break included.
    st.end = integerOf(c->back(), "endIndex");
  }
  return st;
}

Result<std::string> Service::createFooter(const Context& ctx, const std::string& fileId,
                                          const std::string& revisionId) {
  Json reply = TRY(batchUpdateReply(ctx, fileId, Json::array({{{"createFooter", {{"type", "DEFAULT"}}}}}), revisionId));
  Json created = firstReply(reply, "createFooter");
  std::string id = created.is_object() ? textOf(created, "footerId") : "";
  if (id.empty()) return Error("createFooter did not return a footerId");
  return id;
}

Result<> Service::SetFooterTags(const Context& ctx, const std::string& fileId, const std::vector<std::string>& tags) {
  if (fileId.empty()) return fileIdRequired();
  footerState st = TRY(currentFooterState(ctx, fileId));
  const std::string line = footerTagsText(tags);
  auto insertLine = [&](const std::string& footerId) {
    return Json{{"insertText", {{"location", {{"segmentId", footerId}, {"index", 0}}}, {"text", line}}}};
  };
  if (!st.footerId.empty()) {
    Json requests = Json::array();
    // The final line break of a footer can't be deleted, so the range stops one short: a footer of
    // length 16 loses [0,15). Length 1 is just that break, with nothing to delete.
    if (st.end > 1) {
      Json range = {{"segmentId", st.footerId}, {"startIndex", 0}, {"endIndex", st.end - 1}};
      requests.push_back({{"deleteContentRange", {{"range", range}}}});
    }
    // Goes after the deletion, whose range was computed from the old text and would be wrong once
    // the line stood in front of it.
    if (!line.empty()) requests.push_back(insertLine(st.footerId));
    // An empty footer and no tags need no change, so no batch is sent.
    if (requests.empty()) return {};
    return batchUpdate(ctx, fileId, requests, st.revisionId);
  }
  if (line.empty()) return {};
  // Creating the footer changes the revision, so the one read before can't guard the next batch.
  // The state is read again for the new revision, and the footer id is taken from that read.
  TRY(createFooter(ctx, fileId, st.revisionId));
  footerState created = TRY(currentFooterState(ctx, fileId));
  return batchUpdate(ctx, fileId, Json::array({insertLine(created.footerId)}), created.revisionId);
}

}  // namespace zz::googledocs
