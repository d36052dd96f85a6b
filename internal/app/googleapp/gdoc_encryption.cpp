/*
 * Swaps a Google Doc for an encrypted Drive file and back. Both directions get their services
 * through writers(), hold the lock of the file id, create the replacement first and trash the
 * source last, so that a failure on the way does not cost the content. The vault's key holder
 * supplies the keys. The remaining operations only read from Drive or hand an address to the
 * workspace apps, and they do not pass the write gate.
 */
#include "internal/app/googleapp/gdoc_encryption.h"

#include "base/text.h"
#include "base/url_escape.h"
#include "internal/bridge/bridge.h"

namespace zz::app {

// The permission is checked first, so its error wins over a missing service. Encryption and
// decryption each need both services, so one alone is not enough.
Result<GoogleDocEncryptionApi::Services> GoogleDocEncryptionApi::writers() const {
  TRY(google_.requireGoogleWrite());
  auto docs = google_.googleDocs();
  auto drive = google_.googleDrive();
  if (!docs || !drive) return ErrGoogleDocsUnavailable;
  return Services{*docs, *drive};
}

Result<googledrive::File> GoogleDocEncryptionApi::EncryptGoogleDoc(const Context& ctx, std::string fileId) {
  const Services s = TRY(writers());
  // Checked before the lock and the first request, so a locked vault is reported without
  // contacting Google.
  if (files_.activePassphrase().empty()) return vault::ErrUnlockBeforeEncrypting;
  auto unlock = fileMu_.Lock(fileId);
  const googledocs::Doc doc = TRY(s.docs->GetDoc(ctx, fileId));
  const std::string text = TRY_WRAP("failed to read the doc's content", s.drive->ExportFileAsPlainText(ctx, fileId));
  const std::string armored = TRY(vaultcrypto::encryptWithVaultKey(keys_, text));
  // The note goes beside the Doc; when the Doc's folder cannot be read, into
  // the Drive root.
  std::string parent;
  if (auto file = s.drive->GetFile(ctx, fileId)) {
    // An encryption that waited for another of the same Doc finds it in the
    // trash: a second note would only duplicate the first.
    if (file->Trashed) return Errorf("doc {} is in the trash and was not encrypted again", base::Quote(doc.Title));
    if (!file->Parents.empty()) parent = file->Parents.front();
  }
  const googledrive::File made =
      TRY_WRAP("failed to create the encrypted file", s.drive->CreateOpaqueFile(ctx, doc.Title, parent, armored));
  // The Doc goes to the trash only once the note holds exactly the message:
  // a damaged upload would otherwise leave the only readable copy there.
  auto stored = s.drive->GetFileContent(ctx, made.ID);
  // The stored text is compared only if the read succeeded. Either failure leads to trashing the
  // new copy and keeping the Doc.
  if (!stored || *stored != armored) {
    const std::string why = stored ? "it did not read back as written" : "it could not be read back";
    auto trashed = s.drive->TrashFile(ctx, made.ID);
    std::string msg = fmt::format("the encrypted copy of {} failed to verify ({})", base::Quote(doc.Title), why);
    msg += trashed ? "; it was moved to the trash and the doc was left as it was"
                   : fmt::format("; moving it (id {}) to the trash failed too ({}); the doc was left as it was",
                                 made.ID, trashed.error().Message());
    // A failed read stays underneath as the cause, so callers can still test for it; a mismatch
    // has no earlier error to wrap.
    return stored ? Error(msg) : stored.error().Wrap(msg);
  }
  // Both copies exist at this point, so the error names the new file and its id for the user to
  // sort out.
  if (auto trashed = s.docs->TrashDoc(ctx, fileId); !trashed) {
    return trashed.error().Wrap(fmt::format(
        "encrypted copy {} (id {}) was created but the original doc failed to trash -- find and clean it up manually",
        base::Quote(made.Name), made.ID));
  }
  return made;
}

Result<googledocs::Doc> GoogleDocEncryptionApi::DecryptGoogleDoc(const Context& ctx, std::string fileId) {
  const Services s = TRY(writers());
  auto unlock = fileMu_.Lock(fileId);
  // Read under the lock, so a call that waited sees the trashed state left by the one before.
  // Unlike in encryption, a failure here ends the operation, because the new Doc needs the file's
  // name and folder.
  const googledrive::File file = TRY(s.drive->GetFile(ctx, fileId));
  if (file.Trashed) return Errorf("{} is in the trash and was not decrypted again", base::Quote(file.Name));
  const std::string content = TRY_WRAP("failed to read the encrypted file", s.drive->GetFileContent(ctx, fileId));
  const std::string plain = TRY(vaultcrypto::decryptWithVaultKey(keys_, content));
  const std::string parent = file.Parents.empty() ? std::string() : file.Parents.front();
  const googledocs::Doc doc =
      TRY_WRAP("failed to create the decrypted doc", s.docs->CreateDoc(ctx, file.Name, plain, parent));
  if (auto trashed = s.drive->TrashFile(ctx, fileId); !trashed) {
    return trashed.error().Wrap(fmt::format(
        "decrypted doc {} (id {}) was created but the encrypted file failed to trash -- find and clean it up manually",
        base::Quote(doc.Title), doc.ID));
  }
  return doc;
}

Result<bool> GoogleDocEncryptionApi::IsGoogleFileEncrypted(const Context& ctx, std::string fileId) {
  auto drive = TRY(google_.googleDrive());
  const googledrive::File file = TRY(drive->GetFile(ctx, fileId));
  // Only the MIME type decides: whatever is not a Google Doc answers true, a PDF included.
  return file.MimeType != googledocs::kDocMimeType;
}

Result<> GoogleDocEncryptionApi::OpenGoogleDoc(std::string fileId) {
  // An empty id would leave nothing between /d/ and /edit in the address.
  if (fileId.empty()) return Error("fileID is required");
  if (!host_.runtimeReady()) return ErrWindowNotReady;
  return apps_.OpenGoogleWorkspaceApp("https://docs.google.com/document/d/" + base::PathEscape(fileId) + "/edit");
}

Result<googledrive::NullableList<googledrive::TaggedFile>> GoogleDocEncryptionApi::GoogleDriveListTaggedFiles(
    const Context& ctx) {
  return TRY(google_.googleDrive())->ListTaggedFiles(ctx);
}

void GoogleDocEncryptionApi::bind(bridge::Registry& app) {
  app.with(*this)
      .bind("EncryptGoogleDoc", &GoogleDocEncryptionApi::EncryptGoogleDoc)
      .bind("DecryptGoogleDoc", &GoogleDocEncryptionApi::DecryptGoogleDoc)
      .bind("IsGoogleFileEncrypted", &GoogleDocEncryptionApi::IsGoogleFileEncrypted)
      .bind("OpenGoogleDoc", &GoogleDocEncryptionApi::OpenGoogleDoc)
      .bind("GoogleDriveListTaggedFiles", &GoogleDocEncryptionApi::GoogleDriveListTaggedFiles);
}

}  // namespace zz::app
