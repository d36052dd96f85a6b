#pragma once
// The records of the Drive client: the file record that is read from Drive,
// written in upload metadata and handed to the UI in one JSON form, the
// listing, change-feed and comment records, and the one list of the file
// properties the system writes on Drive files.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace zz::googledrive {

inline constexpr const char* kFolderMimeType = "application/vnd.google-apps.folder";

// File properties ("appProperties") the system writes. A write names only the
// keys it changes; a key sent as null is removed.
inline constexpr const char* kEncryptedKey = "zarivaEncrypted";    // "true": an encrypted note
inline constexpr const char* kSpaceKey = "zarivaSpace";            // "true": a folder shown as a space
inline constexpr const char* kNativeTagPrefix = "tag:";            // + tag name, "true"
inline constexpr const char* kTaskListIdKey = "zarivaTaskListId";  // a Google Tasks list id
inline constexpr const char* kFileTagPrefix = "zz_";               // + normalised tag, "1"
inline constexpr const char* kTagsKey = "zarivaTags";              // the tags joined by ","
inline constexpr const char* kHasTagsKey = "zarivaHasTags";        // "true" while tagged
inline constexpr const char* kWhiteboardSourceIdKey = "zarivaWhiteboardSourceId";
inline constexpr const char* kWhiteboardKindKey = "zarivaWhiteboardKind";
// Every key above; the two prefixes stand for their families of keys.
inline constexpr std::array<std::string_view, 9> kPropertyKeys = {
    kEncryptedKey, kSpaceKey,   kNativeTagPrefix,       kTaskListIdKey,    kFileTagPrefix,
    kTagsKey,      kHasTagsKey, kWhiteboardSourceIdKey, kWhiteboardKindKey};

struct ShortcutDetails {
  std::string TargetID;
  std::string TargetMimeType;
};

// One Drive file or folder. JSON: "name" always, "size" as a decimal string
// and only when not 0, booleans only when true, the rest when not empty.
struct File {
  std::string ID;
  std::string Name;
  std::string MimeType;
  std::vector<std::string> Parents;
  std::string WebViewLink;
  std::string IconLink;
  bool Starred = false;
  std::string HeadRevisionID;
  std::string ModifiedTime;  // RFC 3339 as Drive gives it
  std::optional<googledrive::ShortcutDetails> ShortcutDetails;
  std::int64_t Size = 0;
  bool Trashed = false;
  std::map<std::string, std::string> AppProperties;

  bool IsFolder() const { return MimeType == kFolderMimeType; }
  // The encrypted-note property holds exactly "true".
  bool IsEncryptedNote() const;
};

// A Word file opened for editing: the file record and whether the signed-in
// user may change it. JSON: the file's keys at the top level, plus
// "canEdit" always.
struct WordFile : File {
  bool CanEdit = false;
};

// A shared drive.
struct Drive {
  std::string ID;
  std::string Name;
};

struct ChildrenPage {
  std::vector<File> Files;
  std::string NextPageToken;
};

struct Change {
  std::string FileID;
  bool Removed = false;
  std::optional<googledrive::File> File;
};

// Changes encodes as null when there are none.
struct ChangeFeed {
  std::vector<Change> Changes;
  std::string NewStartToken;
  bool Partial = false;
};

struct CommentReply {
  std::string ID;
  std::string Author;
  std::string AuthorPhoto;
  bool AuthorIsMe = false;
  std::string Content;
  std::string CreatedTime;
  std::string Action;
};

// A comment as the UI receives it.
struct Comment {
  std::string ID;
  std::string Author;
  std::string AuthorPhoto;
  bool AuthorIsMe = false;
  std::string Content;
  std::string QuotedText;
  bool Resolved = false;
  std::string CreatedTime;
  std::vector<CommentReply> Replies;
};

// A comment as Drive returns it.
struct rawCommentAuthor {
  std::string DisplayName, PhotoLink;
  bool Me = false;
};
struct rawReply {
  std::string ID;
  rawCommentAuthor Author;
  std::string Content, CreatedTime, Action;
  bool Deleted = false;
};
struct rawComment {
  std::string ID;
  rawCommentAuthor Author;
  std::string Content;
  std::optional<std::string> QuotedFileContent;  // its "value"
  bool Resolved = false;
  std::string CreatedTime;
  bool Deleted = false;
  std::vector<rawReply> Replies;
};

// One hit of the assistant's search.
struct searchResult {
  std::string ID, Name, MimeType, ModifiedTime, WebViewLink;
};

void to_json(Json& j, const ShortcutDetails& v);
void from_json(const Json& j, ShortcutDetails& v);
void to_json(Json& j, const File& v);
// Unknown keys are ignored; "size" may come as a decimal string or a number.
void from_json(const Json& j, File& v);
void to_json(Json& j, const WordFile& v);
void to_json(Json& j, const Drive& v);
void from_json(const Json& j, Drive& v);
void to_json(Json& j, const ChildrenPage& v);
void to_json(Json& j, const Change& v);
void from_json(const Json& j, Change& v);
void to_json(Json& j, const ChangeFeed& v);
void to_json(Json& j, const CommentReply& v);
void to_json(Json& j, const Comment& v);
void from_json(const Json& j, rawComment& v);
void to_json(Json& j, const searchResult& v);

// The UI's form of a comment: deleted replies dropped.
Comment toComment(const rawComment& c);

}  // namespace zz::googledrive
