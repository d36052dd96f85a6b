/*
 * Maps CD_Folder records to Folder values and lists, creates and reads them through records_. A
 * folder's level follows from its parent field, and an empty parentID stands for the top level
 * both in listing and in creating. A missing name or id is refused before a request is sent.
 */
#include "internal/icloudclouddrive/service.h"

namespace zz::icloudclouddrive {

using ckenvelope::Field;
using ckenvelope::Record;

void to_json(Json& j, const Folder& f) {
  j = Json{{"id", f.ID}, {"name", f.Name}};
  if (!f.ParentID.empty()) j["parentId"] = f.ParentID;
}

// A parent field that holds no object reads as an empty ParentID, so an empty ParentID does not
// prove a top-level folder; ListChildren therefore tests for the field itself.
Folder recordToFolder(const Record& r) { return {r.RecordName, r.StringField("name"), r.ReferenceField("parent")}; }

Result<std::vector<Folder>> Service::ListChildren(const Context& ctx, const std::string& parentID) const {
  std::vector<Folder> out;
  TRY(records_.query(ctx, "CD_Folder", parentID, [&](Record&& r) {
    // The whole listing holds folders of every level: the root's are those
    // without any parent field.
    if (parentID.empty() && r.HasField("parent")) return;
    out.push_back(recordToFolder(r));
  }));
  return out;
}

Result<Folder> Service::CreateFolder(const Context& ctx, const std::string& name, const std::string& parentID) const {
  if (name.empty()) return Error("name is required");
  Record r;
  r.RecordType = "CD_Folder";
  r.SetField("name", Field::String(name));
  if (!parentID.empty()) r.SetField("parent", Field::Ref(parentID));
  return recordToFolder(TRY(records_.modifyOne(ctx, "create", r)));
}

Result<Folder> Service::GetFolder(const Context& ctx, const std::string& id) const {
  if (id.empty()) return Error("id is required");
  return recordToFolder(TRY(records_.lookupOne(ctx, id)));
}

}  // namespace zz::icloudclouddrive
