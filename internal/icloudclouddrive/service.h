#pragma once
// The user's CloudKit folders: records of type CD_Folder with a "name" and
// a "parent" reference to the folder holding them (none: top level). Every
// request goes through the sign-in's Do; the service keeps no state.

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/ckenvelope/client.h"
#include "internal/ckenvelope/record.h"

namespace zz::icloudclouddrive {

using CloudKitDoer = ckenvelope::CloudKitDoer;
using ckenvelope::ErrReauthRequired;
using ckenvelope::ErrRecordChanged;

struct Folder {
  std::string ID;
  std::string Name;
  std::string ParentID;  // left out of the JSON when empty
};
void to_json(Json& j, const Folder& f);

Folder recordToFolder(const ckenvelope::Record& r);

class Service {
 public:
  explicit Service(std::shared_ptr<CloudKitDoer> auth) : records_(std::move(auth), "icloud drive") {}

  // The folders in parentID; with an empty one, the top-level folders only.
  Result<std::vector<Folder>> ListChildren(const Context& ctx, const std::string& parentID) const;
  Result<Folder> CreateFolder(const Context& ctx, const std::string& name, const std::string& parentID) const;
  Result<Folder> GetFolder(const Context& ctx, const std::string& id) const;

 private:
  ckenvelope::RecordClient records_;
};

}  // namespace zz::icloudclouddrive
