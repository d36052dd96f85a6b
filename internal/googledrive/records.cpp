/*
 * Converts Drive's files, drives, changes and comments between JSON and the client's records.
 * Reading is lenient about absence, since a missing or null key leaves the member as it was, but
 * most values of the wrong type throw. Writing leaves out most empty texts and false flags, while
 * a few keys are written whatever they hold. Comments take an extra step: from_json fills a
 * rawComment, toComment flattens its author and drops deleted replies, and to_json writes the
 * resulting Comment.
 */
#include "internal/googledrive/records.h"

#include <charconv>

namespace zz::googledrive {

namespace {

// Reads key into out when present and not null; a wrong type throws, which
// base::JsonTo turns into an error.
template <class T>
void read(const Json& j, const char* key, T& out) {
  // In nlohmann::json, find on a value that is not an object returns end, so such a value reads as
  // if every key were missing.
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) it->get_to(out);
}

void putText(Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}
void putTrue(Json& j, const char* key, bool v) {
  if (v) j[key] = true;
}

}  // namespace

bool File::IsEncryptedNote() const {
  auto it = AppProperties.find(kEncryptedKey);
  // Only the exact text "true" counts. A JSON boolean would not, because from_json below keeps
  // string properties only.
  return it != AppProperties.end() && it->second == "true";
}

void to_json(Json& j, const ShortcutDetails& v) {
  // Starting from an object makes a record with no values come out as {} and not as null.
  j = Json::object();
  putText(j, "targetId", v.TargetID);
  putText(j, "targetMimeType", v.TargetMimeType);
}
void from_json(const Json& j, ShortcutDetails& v) {
  read(j, "targetId", v.TargetID);
  read(j, "targetMimeType", v.TargetMimeType);
}

void to_json(Json& j, const File& v) {
  j = Json::object();
  putText(j, "id", v.ID);
  // The name is written even when empty, unlike the texts around it.
  j["name"] = v.Name;
  putText(j, "mimeType", v.MimeType);
  if (!v.Parents.empty()) j["parents"] = v.Parents;
  putText(j, "webViewLink", v.WebViewLink);
  putText(j, "iconLink", v.IconLink);
  putTrue(j, "starred", v.Starred);
  putText(j, "headRevisionId", v.HeadRevisionID);
  putText(j, "modifiedTime", v.ModifiedTime);
  if (v.ShortcutDetails) j["shortcutDetails"] = *v.ShortcutDetails;
  // Written as a decimal string, the form Drive uses for 64-bit numbers. Zero is left out, so an
  // empty file and an unknown size look the same to the reader.
  if (v.Size != 0) j["size"] = std::to_string(v.Size);
  putTrue(j, "trashed", v.Trashed);
  if (!v.AppProperties.empty()) j["appProperties"] = v.AppProperties;
}

void from_json(const Json& j, File& v) {
  read(j, "id", v.ID);
  read(j, "name", v.Name);
  read(j, "mimeType", v.MimeType);
  read(j, "parents", v.Parents);
  read(j, "webViewLink", v.WebViewLink);
  read(j, "iconLink", v.IconLink);
  read(j, "starred", v.Starred);
  read(j, "headRevisionId", v.HeadRevisionID);
  read(j, "modifiedTime", v.ModifiedTime);
  read(j, "shortcutDetails", v.ShortcutDetails);
  if (auto it = j.find("size"); it != j.end() && !it->is_null()) {
    // Drive sends the size as text, such as "1024", but a plain number is accepted as well.
    if (it->is_string()) {
      const std::string& s = it->get_ref<const std::string&>();
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v.Size);
      // from_chars stops at the first character it cannot use, so "12x" parses as 12 with the end
      // short of the text. Comparing the end rejects that; the error code covers empty and
      // overflowing text.
      if (ec != std::errc() || end != s.data() + s.size()) {
        // Throws the JSON library's own exception type, so a bad size takes the same path as a
        // wrong type met in read().
        throw nlohmann::json::type_error::create(302, "size is not a decimal integer", nullptr);
      }
    } else {
      it->get_to(v.Size);
    }
  }
  read(j, "trashed", v.Trashed);
  // Not done through read(), which would throw: a property whose value is not a string is skipped
  // and the rest of the file is kept.
  if (auto it = j.find("appProperties"); it != j.end() && it->is_object()) {
    for (auto p = it->begin(); p != it->end(); ++p) {
      if (p->is_string()) v.AppProperties[p.key()] = p->get<std::string>();
    }
  }
}

void to_json(Json& j, const WordFile& v) {
  // The cast selects the File overload. Without it the call would resolve to this same function
  // and recurse without end.
  to_json(j, static_cast<const File&>(v));
  j["canEdit"] = v.CanEdit;
}

void to_json(Json& j, const Drive& v) { j = {{"id", v.ID}, {"name", v.Name}}; }
void from_json(const Json& j, Drive& v) {
  read(j, "id", v.ID);
  read(j, "name", v.Name);
}

void to_json(Json& j, const ChildrenPage& v) {
  j = {{"files", base::ArrayOf(v.Files)}};
  putText(j, "nextPageToken", v.NextPageToken);
}

void to_json(Json& j, const Change& v) {
  j = {{"fileId", v.FileID}};
  putTrue(j, "removed", v.Removed);
  // The file is written only when the change carries one; reading likewise leaves it unset when
  // the key is missing or null.
  if (v.File) j["file"] = *v.File;
}
void from_json(const Json& j, Change& v) {
  read(j, "fileId", v.FileID);
  read(j, "removed", v.Removed);
  read(j, "file", v.File);
}

void to_json(Json& j, const ChangeFeed& v) {
  j = Json::object();
  // An empty feed is written as null and not as [], so whoever reads this JSON has to accept both
  // null and an array.
  j["changes"] = v.Changes.empty() ? Json(nullptr) : base::ArrayOf(v.Changes);
  j["newStartToken"] = v.NewStartToken;
  putTrue(j, "partial", v.Partial);
}

void to_json(Json& j, const CommentReply& v) {
  j = {{"id", v.ID}, {"author", v.Author}};
  putText(j, "authorPhoto", v.AuthorPhoto);
  putTrue(j, "authorIsMe", v.AuthorIsMe);
  j["content"] = v.Content;
  putText(j, "createdTime", v.CreatedTime);
  putText(j, "action", v.Action);
}

void to_json(Json& j, const Comment& v) {
  j = {{"id", v.ID}, {"author", v.Author}};
  putText(j, "authorPhoto", v.AuthorPhoto);
  putTrue(j, "authorIsMe", v.AuthorIsMe);
  // Content is written even when empty, and its place between the optional keys fixes the key
  // order.
  j["content"] = v.Content;
  putText(j, "quotedText", v.QuotedText);
  putTrue(j, "resolved", v.Resolved);
  putText(j, "createdTime", v.CreatedTime);
  if (!v.Replies.empty()) j["replies"] = base::ArrayOf(v.Replies);
}

namespace {
void from_json(const Json& j, rawCommentAuthor& v) {
  read(j, "displayName", v.DisplayName);
  read(j, "photoLink", v.PhotoLink);
  read(j, "me", v.Me);
}
void from_json(const Json& j, rawReply& v) {
  read(j, "id", v.ID);
  // An author that is missing or not an object leaves the default author instead of failing the
  // reply.
  if (auto it = j.find("author"); it != j.end() && it->is_object()) from_json(*it, v.Author);
  read(j, "content", v.Content);
  read(j, "createdTime", v.CreatedTime);
  read(j, "action", v.Action);
  read(j, "deleted", v.Deleted);
}
}  // namespace

void from_json(const Json& j, rawComment& v) {
  read(j, "id", v.ID);
  if (auto it = j.find("author"); it != j.end() && it->is_object()) from_json(*it, v.Author);
  read(j, "content", v.Content);
  if (auto it = j.find("quotedFileContent"); it != j.end() && it->is_object()) {
    std::string value;
    read(*it, "value", value);
    // A quote object without a value is stored as an empty text, while no quote object leaves the
    // member unset. toComment turns both into an empty QuotedText.
    v.QuotedFileContent = value;
  }
  read(j, "resolved", v.Resolved);
  read(j, "createdTime", v.CreatedTime);
  read(j, "deleted", v.Deleted);
  if (auto it = j.find("replies"); it != j.end() && it->is_array()) {
    for (const auto& r : *it) {
      rawReply reply;
      from_json(r, reply);
      // Deleted replies are kept at this stage, with their flag; toComment filters them.
      v.Replies.push_back(std::move(reply));
    }
  }
}

void to_json(Json& j, const searchResult& v) {
  j = {{"id", v.ID}, {"name", v.Name}};
  putText(j, "mimeType", v.MimeType);
  putText(j, "modifiedTime", v.ModifiedTime);
  putText(j, "webViewLink", v.WebViewLink);
}

// Does not look at the comment's own Deleted flag and does not pass it on, so a caller that needs
// it must check the rawComment.
Comment toComment(const rawComment& c) {
  Comment out;
  out.ID = c.ID;
  out.Author = c.Author.DisplayName;
  out.AuthorPhoto = c.Author.PhotoLink;
  out.AuthorIsMe = c.Author.Me;
  out.Content = c.Content;
  out.QuotedText = c.QuotedFileContent.value_or("");
  out.Resolved = c.Resolved;
  out.CreatedTime = c.CreatedTime;
  for (const auto& r : c.Replies) {
    if (r.Deleted) continue;
    // Filled by position, so the order must match the members of CommentReply. Most of them are
    // texts, and swapping two would still compile.
    out.Replies.push_back(
        {r.ID, r.Author.DisplayName, r.Author.PhotoLink, r.Author.Me, r.Content, r.CreatedTime, r.Action});
  }
  return out;
}

}  // namespace zz::googledrive
