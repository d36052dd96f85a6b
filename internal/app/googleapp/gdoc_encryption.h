#pragma once
// Google Docs kept encrypted with the vault's own key pair, and two small
// companions. EncryptGoogleDoc turns a Doc into an armored note in Drive
// (marked as an encrypted note) and moves the Doc to the trash once the note
// reads back as written; DecryptGoogleDoc turns such a note back into a new
// Doc. Only the Doc's text survives the round trip. Both work on one file id
// at a time, so a second click waits for the first and then finds the file
// in the trash. IsGoogleFileEncrypted tells whether a Drive file can be
// opened as a Doc, OpenGoogleDoc opens a Doc in Google's own editor, and
// GoogleDriveListTaggedFiles lists the Drive files that carry tags.

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/app/google/services.h"
#include "internal/app/googleapp/workspace_apps.h"
#include "internal/googledrive/file_tags.h"
#include "internal/vault/file_service.h"
#include "internal/vault/keyed_mutex.h"
#include "internal/vaultcrypto/vault_lock.h"

namespace zz::app {

class GoogleDocEncryptionApi {
 public:
  GoogleDocEncryptionApi(GoogleServices& google, vault::FileService& files, vaultcrypto::KeyHolder& keys,
                         WorkspaceAppsApi& apps, Host& host)
      : google_(google), files_(files), keys_(keys), apps_(apps), host_(host) {}

  Result<googledrive::File> EncryptGoogleDoc(const Context& ctx, std::string fileId);
  Result<googledocs::Doc> DecryptGoogleDoc(const Context& ctx, std::string fileId);
  Result<bool> IsGoogleFileEncrypted(const Context& ctx, std::string fileId);
  Result<> OpenGoogleDoc(std::string fileId);
  Result<googledrive::NullableList<googledrive::TaggedFile>> GoogleDriveListTaggedFiles(const Context& ctx);

  void bind(bridge::Registry& app);

 private:
  struct Services {
    std::shared_ptr<googledocs::Service> docs;
    std::shared_ptr<googledrive::Service> drive;
  };
  // The write gate, then both services (a missing one reads as Docs).
  Result<Services> writers() const;

  GoogleServices& google_;
  vault::FileService& files_;
  vaultcrypto::KeyHolder& keys_;
  WorkspaceAppsApi& apps_;
  Host& host_;
  // One encryption or decryption per file id at a time.
  vault::keyedMutex fileMu_;
};

}  // namespace zz::app
