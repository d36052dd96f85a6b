/*
 * Translates the mirror operations of sync into Drive calls and turns Drive's answers into
 * fingerprints, package bytes or tagged errors. Observing, pulling and pushing each check for a
 * client first, then for the descriptor. The caller's Mirror carries state between calls: a
 * creating push writes the file id that later calls use, and an oversized export marks it
 * push-only. The modified time in a returned fingerprint can serve as the precondition of a later
 * update.
 */
#include "internal/interchange/google/adapter.h"

#include "base/text.h"
#include "internal/googledrive/service.h"
#include "internal/googlehttp/googlehttp.h"

namespace zz::interchange::google {

namespace {

// Tagged rather than plain, so callers can test for ErrMirrorUnavailable with Is as they do for
// the other unavailable results.
Error notConfigured() {
  return Error::Tagged(ErrMirrorUnavailable,
                       std::string(ErrMirrorUnavailable.text) + ": Google Drive is not configured");
}

Error unavailable(std::string_view detail) { return Error::Because(ErrMirrorUnavailable, detail); }

bool blank(std::string_view s) { return base::TrimSpace(s).empty(); }

Fingerprint fingerprintOf(const googledrive::File& f) {
  Fingerprint fp;
  // A file without a head revision still needs a value that moves with its content, so the
  // modified time stands in: revision "" and time "t1" give "t1" in both fields.
  fp.HeadRevisionID = f.HeadRevisionID.empty() ? f.ModifiedTime : f.HeadRevisionID;
  fp.ModifiedTime = f.ModifiedTime;
  return fp;
}

class ServiceClient final : public DriveClient {
 public:
  explicit ServiceClient(std::shared_ptr<googledrive::Service> s) : s_(std::move(s)) {}
  Result<googledrive::File> GetInterchangeFile(const Context& ctx, const std::string& fileId) override {
    return s_->GetInterchangeFile(ctx, fileId);
  }
  Result<std::string> ExportOOXML(const Context& ctx, const std::string& fileId,
                                  const std::string& ooxmlMime) override {
    return s_->ExportOOXML(ctx, fileId, ooxmlMime);
  }
  Result<googledrive::File> CreateConverted(const Context& ctx, const std::string& name, const std::string& parentId,
                                            const std::string& googleMime, const std::string& ooxmlMime,
                                            std::string_view data) override {
    return s_->CreateConverted(ctx, name, parentId, googleMime, ooxmlMime, data);
  }
  Result<googledrive::File> UpdateConverted(const Context& ctx, const std::string& fileId,
                                            const std::string& expectedModifiedTime, const std::string& googleMime,
                                            const std::string& ooxmlMime, std::string_view data) override {
    return s_->UpdateConverted(ctx, fileId, expectedModifiedTime, googleMime, ooxmlMime, data);
  }

 private:
  std::shared_ptr<googledrive::Service> s_;
};

}  // namespace

std::shared_ptr<DriveClient> DriveServiceClient(std::shared_ptr<googledrive::Service> service) {
  // A null service must stay a null client, because the adapter tests only the client pointer.
  // Wrapped, it would pass that test and be dereferenced on the first call.
  if (!service) return nullptr;
  return std::make_shared<ServiceClient>(std::move(service));
}

// Takes the last path element, cuts from its last dot, then trims: "x/  spaced .pptx" becomes "
// spaced .pptx", "  spaced " and finally "spaced".
std::string hubTitle(std::string_view hubPath) {
  std::string_view p = hubPath;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // The "." loses everything from its dot below, so an empty path ends as "Untitled".
  if (p.empty()) p = ".";
  const auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name.empty()) name = "/";
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  std::string title(base::TrimSpace(name));
  return title.empty() ? "Untitled" : title;
}

Error wrapDriveErr(const Error& err) { return unavailable(googlehttp::UserFacing(err).Message()); }

Result<Fingerprint> Adapter::FingerprintOf(const Context& ctx, const Document& doc, const Mirror* mirror) {
  if (!client_) return notConfigured();
  // A mirror without a file id is reported as missing, not as an error, and no request is sent.
  if (!mirror || blank(mirror->FileID)) return Fingerprint::MissingOne();
  auto f = client_->GetInterchangeFile(ctx, mirror->FileID);
  if (!f) {
    if (f.error().Is(googledrive::ErrFileNotFound)) return Fingerprint::MissingOne();
    return wrapDriveErr(f.error());
  }
  // The lookup can succeed for a file in the trash, which counts as gone here.
  if (f->Trashed) return Fingerprint::MissingOne();
  // KindValid comes first because an unknown kind maps to an empty MIME type, which would mismatch
  // any typed file.
  if (KindValid(doc.kind) && !f->MimeType.empty() && f->MimeType != KindGoogleMimeType(doc.kind)) {
    return unavailable(
        fmt::format("Google file has MIME type {}, want {}", Quote(f->MimeType), Quote(KindGoogleMimeType(doc.kind))));
  }
  return fingerprintOf(*f);
}

Result<std::string> Adapter::Pull(const Context& ctx, const Document& doc, Mirror* mirror) {
  if (!client_) return notConfigured();
  if (!mirror || blank(mirror->FileID)) return unavailable("Google mirror has no fileId");
  if (!KindValid(doc.kind)) return Errorf("unsupported document kind {}", Quote(doc.kind));
  auto data = client_->ExportOOXML(ctx, mirror->FileID, KindOOXMLMimeType(doc.kind));
  if (!data) {
    if (data.error().Is(googledrive::ErrExportTooLarge)) {
      // The flag is set in the caller's descriptor although the pull fails, so it has to be kept
      // on the error path too.
      mirror->PushOnly = true;
      return ooxml::sentinelError(ooxml::ErrTooLarge,
                                  "Google file exceeds the 10 MB export limit; mirror is now push-only");
    }
    if (data.error().Is(googledrive::ErrFileNotFound)) return unavailable("Google mirror file was deleted");
    return wrapDriveErr(data.error());
  }
  // Opened only to check the export against the caps; the raw bytes are what is returned.
  auto pkg = ooxml::Open(*data, caps_);
  if (!pkg) return pkg.error().Wrap("invalid exported OOXML from Google Drive");
  return std::move(*data);
}

Result<Fingerprint> Adapter::Push(const Context& ctx, const Document& doc, Mirror* mirror, std::string_view bytes,
                                  const Fingerprint& expected) {
  if (!client_) return notConfigured();
  if (!mirror) return Error("mirror descriptor is nil");
  if (!KindValid(doc.kind)) return Errorf("unsupported document kind {}", Quote(doc.kind));
  // Returns before any Drive call when the bytes are not an acceptable package, so neither the
  // remote file nor the descriptor changes.
  TRY(ooxml::Open(bytes, caps_));
  const std::string googleMime = KindGoogleMimeType(doc.kind);
  const std::string ooxmlMime = KindOOXMLMimeType(doc.kind);
  if (!blank(mirror->FileID)) {
    auto f = client_->UpdateConverted(ctx, mirror->FileID, expected.ModifiedTime, googleMime, ooxmlMime, bytes);
    if (!f) {
      // A failed precondition is a change on the other side, not an outage, so it gets its own
      // error.
      if (f.error().Is(googledrive::ErrFileModified)) return Error(ErrMirrorChanged);
      if (f.error().Is(googledrive::ErrFileNotFound)) return unavailable("Google mirror file was deleted");
      return wrapDriveErr(f.error());
    }
    return fingerprintOf(*f);
  }
  auto f = client_->CreateConverted(ctx, hubTitle(doc.Path), mirror->ParentID, googleMime, ooxmlMime, bytes);
  if (!f) return wrapDriveErr(f.error());
  // Recording the id turns the next push into an update; without it each push would create another
  // file.
  mirror->FileID = f->ID;
  if (mirror->ParentID.empty() && !f->Parents.empty()) mirror->ParentID = f->Parents.front();
  return fingerprintOf(*f);
}

}  // namespace zz::interchange::google
