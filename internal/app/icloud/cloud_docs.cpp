/*
 * Carries the UI's document and folder calls to the two CloudKit services. An operation obtains
 * its service first, through the write gate if it changes anything, and TRY hands the first
 * failure straight back to the caller. Content passes through the vault's key pair on the way in
 * or out, depending on whether the stored text begins with the armor marker. Operations that
 * rewrite content hold the document's lock from their read to their write and send the change tag
 * along.
 */
#include "internal/app/icloud/cloud_docs.h"

#include "internal/bridge/bridge.h"
#include "internal/vault/note_errors.h"
#include "internal/vaultcrypto/pgp.h"

namespace zz::app {

namespace {

constexpr Sentinel ErrICloudDocsUnavailable{"iCloud docs is unavailable in this session"};
constexpr Sentinel ErrICloudDriveUnavailable{"iCloud drive is unavailable in this session"};

using icloudclouddocs::Doc;
using icloudclouddrive::Folder;

// The state is not recorded anywhere else: the first bytes of the content decide it, so a single
// space before the marker makes the document plain.
bool encrypted(const Doc& d) { return vaultcrypto::hasEncryptedPrefix(d.Content); }

}  // namespace

void ICloudDocsApi::setServices(std::shared_ptr<icloudclouddocs::Service> docs,
                                std::shared_ptr<icloudclouddrive::Service> drive) {
  std::lock_guard lock(mu_);
  docs_ = std::move(docs);
  drive_ = std::move(drive);
}

void ICloudDocsApi::bind(bridge::Registry& app) {
  app.with(*this)
      .bind("ICloudDocsCreate", &ICloudDocsApi::ICloudDocsCreate)
      .bind("ICloudDocsGet", &ICloudDocsApi::ICloudDocsGet)
      .bind("ICloudDocsList", &ICloudDocsApi::ICloudDocsList)
      .bind("ICloudDocsRename", &ICloudDocsApi::ICloudDocsRename)
      .bind("ICloudDocsMove", &ICloudDocsApi::ICloudDocsMove)
      .bind("ICloudDocsUpdateContent", &ICloudDocsApi::ICloudDocsUpdateContent)
      .bind("ICloudDocsTrash", &ICloudDocsApi::ICloudDocsTrash)
      .bind("EncryptICloudDoc", &ICloudDocsApi::EncryptICloudDoc)
      .bind("DecryptICloudDoc", &ICloudDocsApi::DecryptICloudDoc)
      .bind("IsICloudDocEncrypted", &ICloudDocsApi::IsICloudDocEncrypted)
      .bind("ICloudDriveListChildren", &ICloudDocsApi::ICloudDriveListChildren)
      .bind("ICloudDriveCreateFolder", &ICloudDocsApi::ICloudDriveCreateFolder);
}

Result<std::shared_ptr<icloudclouddocs::Service>> ICloudDocsApi::docs() const {
  std::lock_guard lock(mu_);
  if (!docs_) return ErrICloudDocsUnavailable;
  // The caller gets its own reference, so the service outlives the call and mu_ is not held while
  // a request runs.
  return docs_;
}

Result<std::shared_ptr<icloudclouddrive::Service>> ICloudDocsApi::drive() const {
  std::lock_guard lock(mu_);
  if (!drive_) return ErrICloudDriveUnavailable;
  return drive_;
}

Result<> ICloudDocsApi::writeAllowed() const {
  // The empty function is tested first because calling an empty std::function throws.
  if (!deps_.permissions || !deps_.permissions().icloudWriteAllowed) return vault::ErrICloudWriteOff;
  return {};
}

Result<std::shared_ptr<icloudclouddocs::Service>> ICloudDocsApi::docsForWrite() const {
  // The gate comes before the lookup: with writes off and no service, the caller gets the
  // permission error, not "unavailable".
  TRY(writeAllowed());
  return docs();
}

// Asks only that a vault is open, not that it is unlocked, since encrypting takes the public key
// alone.
Result<std::string> ICloudDocsApi::encrypt(std::string_view plain) const {
  if (!deps_.keys) return vault::ErrNoVaultOpen;
  return vaultcrypto::encryptWithVaultKey(*deps_.keys, plain);
}

Result<std::string> ICloudDocsApi::decrypt(std::string_view armored) const {
  if (!deps_.keys) return vault::ErrNoVaultOpen;
  return vaultcrypto::decryptWithVaultKey(*deps_.keys, armored);
}

Result<Doc> ICloudDocsApi::ICloudDocsCreate(const Context& ctx, std::string title, std::string folderId) {
  return TRY(docsForWrite())->CreateDoc(ctx, title, folderId);
}

Result<Doc> ICloudDocsApi::ICloudDocsGet(const Context& ctx, std::string id) {
  auto svc = TRY(docs());
  Doc d = TRY(svc->GetDoc(ctx, id));
  // A failed decryption fails the whole read; the armored text is not handed out in place of the
  // plain one.
  if (encrypted(d)) d.Content = TRY(decrypt(d.Content));
  return d;
}

Result<std::vector<Doc>> ICloudDocsApi::ICloudDocsList(const Context& ctx, std::string folderId) {
  // Nothing is decrypted here; the documents come back as the service lists them.
  return TRY(docs())->ListDocs(ctx, folderId);
}

Result<Doc> ICloudDocsApi::ICloudDocsRename(const Context& ctx, std::string id, std::string title) {
  return TRY(docsForWrite())->RenameDoc(ctx, id, title);
}

Result<Doc> ICloudDocsApi::ICloudDocsMove(const Context& ctx, std::string id, std::string folderId) {
  return TRY(docsForWrite())->MoveDoc(ctx, id, folderId);
}

Result<std::string> ICloudDocsApi::ICloudDocsUpdateContent(const Context& ctx, std::string id, std::string content,
                                                           std::optional<std::string> editorTag) {
  auto svc = TRY(docsForWrite());
  // Held until return, so the read, the encryption and the write below form one step for this id
  // within the process.
  auto unlock = docMu_.Lock(id);
  const Doc stored =
      TRY_WRAP(fmt::format("failed to check existing content of iCloud doc {}", id), svc->GetDoc(ctx, id));
  // An encrypted document stays encrypted whatever the UI sends.
  if (encrypted(stored)) content = TRY(encrypt(content));
  // With the document at "t1", an editorTag of "t0" is passed on and the write is refused, while a
  // missing or empty one falls back to "t1". Both strings live until the function returns, so the
  // reference stays valid.
  const std::string& expected = editorTag && !editorTag->empty() ? *editorTag : stored.RecordChangeTag;
  return svc->UpdateDocContentIfUnchanged(ctx, id, content, expected);
}

Result<> ICloudDocsApi::ICloudDocsTrash(const Context& ctx, std::string id) {
  return TRY(docsForWrite())->TrashDoc(ctx, id);
}

Result<> ICloudDocsApi::EncryptICloudDoc(const Context& ctx, std::string id) {
  auto svc = TRY(docsForWrite());
  // Stricter than encrypt(): a locked vault could still encrypt but not read the result back.
  // Tested before the first request.
  if (!deps_.files || deps_.files->activePassphrase().empty()) return vault::ErrUnlockBeforeEncrypting;
  auto unlock = docMu_.Lock(id);
  const Doc d = TRY(svc->GetDoc(ctx, id));
  // Without this a second call would wrap the armored text in another message.
  if (encrypted(d)) return {};
  const std::string armored = TRY(encrypt(d.Content));
  TRY(svc->UpdateDocContentIfUnchanged(ctx, id, armored, d.RecordChangeTag));
  return {};
}

Result<> ICloudDocsApi::DecryptICloudDoc(const Context& ctx, std::string id) {
  auto svc = TRY(docsForWrite());
  auto unlock = docMu_.Lock(id);
  const Doc d = TRY(svc->GetDoc(ctx, id));
  if (!encrypted(d)) return {};
  // If this fails, nothing has been written and the encrypted content stays in CloudKit.
  const std::string plain = TRY(decrypt(d.Content));
  TRY(svc->UpdateDocContentIfUnchanged(ctx, id, plain, d.RecordChangeTag));
  return {};
}

bool ICloudDocsApi::IsICloudDocEncrypted(const Context& ctx, std::string id) {
  // The answer is a plain bool, so a missing service or a failed read turns into false where TRY
  // would return an error.
  auto svc = docs();
  if (!svc) return false;
  auto d = (*svc)->GetDoc(ctx, id);
  return d && encrypted(*d);
}

Result<std::vector<Folder>> ICloudDocsApi::ICloudDriveListChildren(const Context& ctx, std::string parentId) {
  return TRY(drive())->ListChildren(ctx, parentId);
}

Result<Folder> ICloudDocsApi::ICloudDriveCreateFolder(const Context& ctx, std::string name, std::string parentId) {
  // Tested before drive(), in the same order as docsForWrite().
  TRY(writeAllowed());
  return TRY(drive())->CreateFolder(ctx, name, parentId);
}

}  // namespace zz::app
