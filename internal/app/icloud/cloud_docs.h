#pragma once
// The CloudKit documents and folders as the UI reaches them: each operation
// finds its service (set once when the cluster starts), the writing ones
// behind the user's iCloud write permission, read afresh on every call and
// tested before anything else. A document's content may be kept encrypted
// with the vault's key pair: it then begins with the armor header, a save
// into it is encrypted again whatever the UI sends, and reading it needs the
// vault unlocked. Concurrent writes to one document are settled by CloudKit's
// change tags; within this process the writes of one document that read
// before they write also wait for each other.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/icloudclouddocs/service.h"
#include "internal/icloudclouddrive/service.h"
#include "internal/vault/file_service.h"
#include "internal/vault/keyed_mutex.h"
#include "internal/vault/permissions.h"
#include "internal/vaultcrypto/vault_lock.h"

namespace zz::bridge {
class Registry;
}

namespace zz::app {

class ICloudDocsApi {
 public:
  struct Deps {
    // The permission settings as they are now; absent: every write refused.
    std::function<vault::PermissionsConfig()> permissions;
    // The vault's file service (its unlocked passphrase) and the same as the
    // key operations see it. Both set, or neither: then nothing encrypted
    // can be read or written.
    vault::FileService* files = nullptr;
    vaultcrypto::KeyHolder* keys = nullptr;
  };

  explicit ICloudDocsApi(Deps deps) : deps_(std::move(deps)) {}

  // The cluster's services once it started; either may be null.
  void setServices(std::shared_ptr<icloudclouddocs::Service> docs, std::shared_ptr<icloudclouddrive::Service> drive);
  void bind(bridge::Registry& app);

  Result<icloudclouddocs::Doc> ICloudDocsCreate(const Context& ctx, std::string title, std::string folderId);
  // The content decrypted when it is encrypted.
  Result<icloudclouddocs::Doc> ICloudDocsGet(const Context& ctx, std::string id);
  Result<std::vector<icloudclouddocs::Doc>> ICloudDocsList(const Context& ctx, std::string folderId);
  Result<icloudclouddocs::Doc> ICloudDocsRename(const Context& ctx, std::string id, std::string title);
  Result<icloudclouddocs::Doc> ICloudDocsMove(const Context& ctx, std::string id, std::string folderId);
  // Writes only while the document still carries editorTag (the change tag
  // the editor loaded or last saved), or, without one, the tag read just
  // before the write. Answers the document's new change tag.
  Result<std::string> ICloudDocsUpdateContent(const Context& ctx, std::string id, std::string content,
                                              std::optional<std::string> editorTag);
  Result<> ICloudDocsTrash(const Context& ctx, std::string id);
  Result<> EncryptICloudDoc(const Context& ctx, std::string id);
  // Replaces the encrypted content in CloudKit with its plain text.
  Result<> DecryptICloudDoc(const Context& ctx, std::string id);
  // False as well when the document cannot be read.
  bool IsICloudDocEncrypted(const Context& ctx, std::string id);

  Result<std::vector<icloudclouddrive::Folder>> ICloudDriveListChildren(const Context& ctx, std::string parentId);
  Result<icloudclouddrive::Folder> ICloudDriveCreateFolder(const Context& ctx, std::string name,
                                                           std::string parentId);

 private:
  Result<std::shared_ptr<icloudclouddocs::Service>> docs() const;
  Result<std::shared_ptr<icloudclouddrive::Service>> drive() const;
  // The write gate, then the documents service.
  Result<std::shared_ptr<icloudclouddocs::Service>> docsForWrite() const;
  Result<> writeAllowed() const;
  Result<std::string> encrypt(std::string_view plain) const;
  Result<std::string> decrypt(std::string_view armored) const;

  Deps deps_;
  // Guards docs_ and drive_, set once at start-up. Leaf lock.
  mutable std::mutex mu_;
  std::shared_ptr<icloudclouddocs::Service> docs_;
  std::shared_ptr<icloudclouddrive::Service> drive_;
  // One read-then-write of a document id at a time: a second encryption
  // then finds the content already encrypted rather than a changed tag.
  vault::keyedMutex docMu_;
};

}  // namespace zz::app
