/*
 * Maps CloudKit records to Doc values and reads and writes them through records_. Rename, move and
 * content writes first look the record up, alter the fetched copy and send that back, so its
 * change tag and the fields this code does not know travel along. A returned Doc is built from
 * what the server answered, not from the arguments. Missing arguments are refused before the first
 * request.
 */
#include "internal/icloudclouddocs/service.h"

#include <chrono>

#include "base/timefmt.h"

namespace zz::icloudclouddocs {

using ckenvelope::Field;
using ckenvelope::Record;

namespace {

constexpr const char* kDocument = "CD_Document";

Error idRequired() { return Error("id is required"); }

}  // namespace

void to_json(Json& j, const Doc& d) {
  // These two are written even when empty, so a reader of the JSON can count on both keys.
  j = Json{{"id", d.ID}, {"title", d.Title}};
  if (!d.Content.empty()) j["content"] = d.Content;
  if (!d.ModifiedTime.empty()) j["modifiedTime"] = d.ModifiedTime;
  if (!d.FolderID.empty()) j["folderId"] = d.FolderID;
  if (!d.RecordChangeTag.empty()) j["recordChangeTag"] = d.RecordChangeTag;
}

Doc recordToDoc(Record r) {
  Doc d{std::move(r.RecordName), r.TakeStringField("title"), r.TakeStringField("content"), "",
        r.ReferenceField("parent"), std::move(r.RecordChangeTag)};
  if (r.Modified) {
    // Whole seconds, rounded down (also before 1970).
    auto ms = std::chrono::milliseconds(r.Modified->Timestamp);
    // 1700000000500 ms becomes second 1700000000. For -500 ms the floor is second -1, where a
    // plain cast would give 0.
    d.ModifiedTime = FormatRFC3339(SysTime(std::chrono::floor<std::chrono::seconds>(ms)));
  }
  return d;
}

Result<std::vector<Doc>> Service::ListDocs(const Context& ctx, const std::string& folderID) const {
  std::vector<Doc> out;
  // If a later page fails, TRY returns the error and the documents gathered so far are dropped:
  // the caller gets the full list or none.
  TRY(records_.query(ctx, kDocument, folderID, [&](Record&& r) { out.push_back(recordToDoc(std::move(r))); }));
  return out;
}

Result<Doc> Service::GetDoc(const Context& ctx, const std::string& id) const {
  if (id.empty()) return idRequired();
  return recordToDoc(TRY(records_.lookupOne(ctx, id)));
}

Result<Doc> Service::CreateDoc(const Context& ctx, const std::string& title, const std::string& folderID) const {
  Record r;
  r.RecordType = kDocument;
  r.SetField("title", Field::String(title.empty() ? "Untitled document" : title));
  // For the root the field is left out altogether, not sent as an empty reference.
  if (!folderID.empty()) r.SetField("parent", Field::Ref(folderID));
  return recordToDoc(TRY(records_.modifyOne(ctx, "create", r)));
}

Result<Doc> Service::RenameDoc(const Context& ctx, const std::string& id, const std::string& newTitle) const {
  if (id.empty()) return idRequired();
  if (newTitle.empty()) return Error("newTitle is required");
  Record r = TRY(records_.lookupOne(ctx, id));
  r.SetField("title", Field::String(newTitle));
  return recordToDoc(TRY(records_.modifyOne(ctx, "update", r)));
}

Result<Doc> Service::MoveDoc(const Context& ctx, const std::string& id, const std::string& folderID) const {
  if (id.empty()) return idRequired();
  Record r = TRY(records_.lookupOne(ctx, id));
  // Setting a parent is one update; removing it has to be checked afterwards, so it takes its own
  // path.
  if (folderID.empty()) return moveToRoot(ctx, id, std::move(r));
  r.SetField("parent", Field::Ref(folderID));
  return recordToDoc(TRY(records_.modifyOne(ctx, "update", r)));
}

// Sends an update without the parent and looks again; only if the parent is still there does it
// send a replace and look once more. With MoveDoc's own lookup that makes three requests, or five
// with the replace. A failed write returns its own error, while a failed lookup after a write is
// marked unconfirmed, because the move may have happened.
Result<Doc> Service::moveToRoot(const Context& ctx, const std::string& id, Record looked) const {
  auto unconfirmed = [&](const Error& e) { return e.Wrap(ErrMoveToRootUnconfirmed).Wrap("icloud docs: document " + id); };
  looked.ClearField("parent");
  TRY(records_.modifyOne(ctx, "update", looked));
  auto fresh = records_.lookupOne(ctx, id);
  if (!fresh) return unconfirmed(fresh.error());
  // An update changes only the fields it is given, so a left-out parent may
  // stay; a replace sets every field left out to nothing.
  if (!fresh->HasField("parent")) return recordToDoc(std::move(*fresh));
  // The replace starts from the fresh record, not from looked: it needs the change tag and the
  // fields as they stand after the update.
  fresh->ClearField("parent");
  TRY(records_.modifyOne(ctx, "replace", *fresh));
  auto after = records_.lookupOne(ctx, id);
  if (!after) return unconfirmed(after.error());
  if (!after->HasField("parent")) return recordToDoc(std::move(*after));
  return Error(ErrParentNotCleared).Wrap("icloud docs: document " + id);
}

Result<std::string> Service::UpdateDocContentIfUnchanged(const Context& ctx, const std::string& id,
                                                         const std::string& content,
                                                         const std::string& expectedTag) const {
  if (id.empty()) return idRequired();
  // A missing tag gets the same sentinel as a stale one, so a caller can handle both by fetching
  // the document again.
  if (expectedTag.empty()) {
    return Error(ErrRecordChanged).Wrap("icloud docs: an expected record change tag is required for a conditional write");
  }
  Record r = TRY(records_.lookupOne(ctx, id));
  // A tag already stale ends here: with t1 expected and t2 found, only the lookup has been sent.
  if (r.RecordChangeTag != expectedTag) {
    return Error(ErrRecordChanged).Wrap("icloud docs: record " + id + " changed since it was last fetched");
  }
  // The record still carries the expected tag: CloudKit refuses the update
  // with CONFLICT if it changed in between.
  r.SetField("content", Field::String(content));
  return TRY(records_.modifyOne(ctx, "update", r)).RecordChangeTag;
}

Result<> Service::TrashDoc(const Context& ctx, const std::string& id) const {
  if (id.empty()) return idRequired();
  Record looked = TRY(records_.lookupOne(ctx, id));
  // Only the name and the tag go into the delete, not the title and content. When the lookup
  // fails, control never gets here and no delete is sent.
  Record gone;
  gone.RecordName = looked.RecordName;
  gone.RecordChangeTag = looked.RecordChangeTag;
  TRY(records_.modifyOne(ctx, "forceDelete", gone));
  return {};
}

}  // namespace zz::icloudclouddocs
