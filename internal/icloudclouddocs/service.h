#pragma once
// The user's CloudKit documents: records of type CD_Document in the private
// database's default zone, each with a "title", a "content" once written,
// and a "parent" reference to the CD_Folder holding it (none: the root).
// Every request goes through the sign-in's Do; the service keeps no state.

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/ckenvelope/client.h"
#include "internal/ckenvelope/record.h"

namespace zz::icloudclouddocs {

using CloudKitDoer = ckenvelope::CloudKitDoer;
using ckenvelope::ErrReauthRequired;
using ckenvelope::ErrRecordChanged;

inline constexpr Sentinel ErrMoveToRootUnconfirmed{"icloud docs: move to root sent but could not be confirmed"};
inline constexpr Sentinel ErrParentNotCleared{
    "icloud docs: could not clear the document's parent reference; it was not moved to the root"};

struct Doc {
  std::string ID;
  std::string Title;
  std::string Content;          // left out of the JSON when empty
  std::string ModifiedTime;     // RFC 3339 in UTC to the second; left out when empty
  std::string FolderID;         // left out when empty
  std::string RecordChangeTag;  // left out when empty
};
void to_json(Json& j, const Doc& d);

// Takes the record's texts.
Doc recordToDoc(ckenvelope::Record r);

class Service {
 public:
  explicit Service(std::shared_ptr<CloudKitDoer> auth) : records_(std::move(auth), "icloud docs") {}

  // Every document of folderID, or of the whole container when it is empty.
  Result<std::vector<Doc>> ListDocs(const Context& ctx, const std::string& folderID) const;
  Result<Doc> GetDoc(const Context& ctx, const std::string& id) const;
  // An empty title becomes "Untitled document"; the folder is not looked up.
  Result<Doc> CreateDoc(const Context& ctx, const std::string& title, const std::string& folderID) const;
  Result<Doc> RenameDoc(const Context& ctx, const std::string& id, const std::string& newTitle) const;
  // An empty folderID moves the document to the root, confirmed by a fresh
  // lookup (and a replace when an update kept the parent).
  Result<Doc> MoveDoc(const Context& ctx, const std::string& id, const std::string& folderID) const;
  // Writes content only while the record's change tag is expectedTag;
  // answers the record's new change tag.
  Result<std::string> UpdateDocContentIfUnchanged(const Context& ctx, const std::string& id, const std::string& content,
                                                  const std::string& expectedTag) const;
  // Deletes the document from CloudKit for good.
  Result<> TrashDoc(const Context& ctx, const std::string& id) const;

 private:
  Result<Doc> moveToRoot(const Context& ctx, const std::string& id, ckenvelope::Record looked) const;
  ckenvelope::RecordClient records_;
};

}  // namespace zz::icloudclouddocs
