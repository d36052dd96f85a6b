/*
 * Stores a file's tags in its Drive appProperties and reads them back. A write first reads the
 * current properties, then sends one PATCH that nulls the old per-tag keys, sets the new ones and
 * updates the joined text and the marker with them. Reading uses only the joined text, split by
 * SplitTags, and does not look at the per-tag keys. The listing finds files by the marker, so text
 * and marker have to be set and removed together.
 */
#include "internal/googledrive/file_tags.h"

#include <algorithm>
#include <set>

#include "base/text.h"
#include "base/url_escape.h"
#include "internal/googledrive/service.h"

namespace zz::googledrive {

namespace {

constexpr std::size_t kMaxTagKeyBytes = 60;
constexpr const char* kTaggedFields =
    "files(id,name,mimeType,parents,webViewLink,iconLink,starred,modifiedTime,shortcutDetails,appProperties)";

// A tag as shown: commas removed, then trimmed.
std::string displayText(std::string_view tag) {
  // The joined text uses the comma as its separator, so a tag that kept one would come back as
  // two; "a,b" becomes "ab".
  std::string s(tag);
  std::erase(s, ',');
  return std::string(base::TrimSpace(s));
}

std::string tagsOf(const std::map<std::string, std::string>& props) {
  auto it = props.find(kTagsKey);
  return it == props.end() ? std::string() : it->second;
}

}  // namespace

void to_json(Json& j, const TaggedFile& v) {
  j = Json::object();
  j["file"] = v.File;
  j["tags"] = v.Tags ? Json(*v.Tags) : Json(nullptr);
}

std::string normalizeTagKey(std::string_view tag) {
  // Trimming has to come before blanks turn into dashes, or " Deep Work " would yield
  // "-deep-work-".
  std::string s = base::ToLower(base::TrimSpace(tag));
  std::replace(s.begin(), s.end(), ' ', '-');
  std::erase(s, ',');
  if (s.size() > kMaxTagKeyBytes) s.resize(kMaxTagKeyBytes);
  return kFileTagPrefix + base::ToValidUTF8(s);
}

std::optional<std::vector<std::string>> SplitTags(std::string_view joined) {
  // Blank text means no tags at all, whereas ",," is not blank and yields an empty list.
  if (base::TrimSpace(joined).empty()) return std::nullopt;
  std::vector<std::string> out;
  std::size_t start = 0;
  // Equality is let through so that a trailing comma ends in one last empty piece, which is
  // dropped. For "a,b" start goes 0, 2, 4, and 4 is past the size of 3.
  while (start <= joined.size()) {
    std::size_t comma = joined.find(',', start);
    if (comma == std::string_view::npos) comma = joined.size();
    std::string_view piece = base::TrimSpace(joined.substr(start, comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

Result<> Service::SetFileTags(const Context& ctx, const std::string& fileId, const std::vector<std::string>& tags) {
  if (fileId.empty()) return Error("fileID is required");
  std::vector<std::string> shown, keys;
  std::set<std::string> seen;
  for (const auto& tag : tags) {
    std::string text = displayText(tag);
    if (text.empty()) continue;
    std::string key = normalizeTagKey(text);
    // Tags count as equal when their keys match, so "Work" and "work" are one tag, and the first
    // spelling is the one kept.
    if (!seen.insert(key).second) continue;
    shown.push_back(std::move(text));
    keys.push_back(std::move(key));
  }
  auto current = TRY(ReadAppProperties(ctx, fileId));
  Json change = Json::object();
  // In a Drive PATCH a null removes the property. The nulls go in before the new keys, so a tag
  // that stays gets its null overwritten with "1".
  for (const auto& [key, value] : current) {
    if (base::HasPrefix(key, kFileTagPrefix)) change[key] = nullptr;
  }
  for (const auto& key : keys) change[key] = "1";
  if (shown.empty()) {
    change[kTagsKey] = nullptr;
    change[kHasTagsKey] = nullptr;
  } else {
    std::string joined;
    for (const auto& t : shown) joined += (joined.empty() ? "" : ",") + t;
    change[kTagsKey] = joined;
    change[kHasTagsKey] = "true";
  }
  return request(ctx, "PATCH", "/files/" + base::PathEscape(fileId) + "?fields=id&supportsAllDrives=true",
                 Json{{"appProperties", change}}, nullptr);
}

Result<NullableList<std::string>> Service::GetFileTags(const Context& ctx, const std::string& fileId) {
  if (fileId.empty()) return Error("fileID is required");
  return SplitTags(tagsOf(TRY(ReadAppProperties(ctx, fileId))));
}

Result<NullableList<TaggedFile>> Service::ListTaggedFiles(const Context& ctx) {
  // The doubled braces are fmt escapes and come out as single ones in the query.
  const std::string q =
      fmt::format("appProperties has {{ key='{}' and value='true' }} and trashed = false", kHasTagsKey);
  base::FormValues query = {{"q", {q}},
                            {"fields", {kTaggedFields}},
                            {"pageSize", {"1000"}},
                            {"supportsAllDrives", {"true"}},
                            {"includeItemsFromAllDrives", {"true"}}};
  Json reply;
  TRY(request(ctx, "GET", "/files?" + base::EncodeForm(query), std::nullopt, &reply));
  auto it = reply.find("files");
  if (it == reply.end() || it->is_null()) return NullableList<TaggedFile>{};
  auto files = base::JsonTo<std::vector<File>>(*it);
  if (!files) return files.error().Wrap("failed to decode response");
  std::vector<std::pair<std::string, TaggedFile>> keyed;
  for (auto& f : *files) {
    TaggedFile entry{std::move(f), std::nullopt};
    entry.Tags = SplitTags(tagsOf(entry.File.AppProperties));
    // The tags have been taken out by now, so the raw properties need not travel with the listing.
    entry.File.AppProperties.clear();
    std::string key = base::ToLower(entry.File.Name);
    keyed.emplace_back(std::move(key), std::move(entry));
  }
  // Names are compared by lower-cased key; files with equal names keep the order of the reply.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  NullableList<TaggedFile> out;
  if (keyed.empty()) return out;
  out.emplace();
  for (auto& [key, entry] : keyed) out->push_back(std::move(entry));
  return out;
}

}  // namespace zz::googledrive
