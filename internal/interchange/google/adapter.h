#pragma once
// The Google side of cross-suite sync: the mirror of a hub is a native
// Google Docs, Sheets or Slides file. Observation reads the Drive file's
// metadata, a pull exports it as OOXML, and a push uploads the hub's bytes
// for Drive to convert: a new file on the first push, then a content
// update under a modified-time precondition.

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/googledrive/records.h"
#include "internal/interchange/ooxml/package.h"
#include "internal/interchange/ports.h"

namespace zz::googledrive {
class Service;
}

namespace zz::interchange::google {

// What the adapter needs of Drive; the Drive service meets it.
class DriveClient {
 public:
  virtual ~DriveClient() = default;
  virtual Result<googledrive::File> GetInterchangeFile(const Context& ctx, const std::string& fileId) = 0;
  virtual Result<std::string> ExportOOXML(const Context& ctx, const std::string& fileId,
                                          const std::string& ooxmlMime) = 0;
  virtual Result<googledrive::File> CreateConverted(const Context& ctx, const std::string& name,
                                                    const std::string& parentId, const std::string& googleMime,
                                                    const std::string& ooxmlMime, std::string_view data) = 0;
  virtual Result<googledrive::File> UpdateConverted(const Context& ctx, const std::string& fileId,
                                                    const std::string& expectedModifiedTime,
                                                    const std::string& googleMime, const std::string& ooxmlMime,
                                                    std::string_view data) = 0;
};

// The Drive service behind the port.
std::shared_ptr<DriveClient> DriveServiceClient(std::shared_ptr<googledrive::Service> service);

class Adapter final : public MirrorAdapter {
 public:
  explicit Adapter(std::shared_ptr<DriveClient> client, ooxml::Caps caps = ooxml::DefaultCaps)
      : client_(std::move(client)), caps_(caps) {}

  Side side() const override { return kSideGoogle; }
  Result<Fingerprint> FingerprintOf(const Context& ctx, const Document& doc, const Mirror* mirror) override;
  Result<std::string> Pull(const Context& ctx, const Document& doc, Mirror* mirror) override;
  Result<Fingerprint> Push(const Context& ctx, const Document& doc, Mirror* mirror, std::string_view bytes,
                           const Fingerprint& expected) override;

 private:
  std::shared_ptr<DriveClient> client_;
  ooxml::Caps caps_;
};

// The title of a new Drive file: the hub's file name without extension,
// "Untitled" when nothing is left.
std::string hubTitle(std::string_view hubPath);
// "mirror unavailable: <the user-facing text of the Drive error>".
Error wrapDriveErr(const Error& err);

}  // namespace zz::interchange::google
