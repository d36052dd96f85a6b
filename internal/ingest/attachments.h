#pragma once
// The files of a clip (images, the screenshot, the PDF), stored by content
// in the folder "attachments" beside the clip note.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "internal/ingest/contained.h"

namespace zz::ingest {

namespace fs = std::filesystem;

struct Attachment {
  std::string CID;  // content id; "screenshot" and "pdf" for those
  std::string MIMEType;
  std::string Ext;  // with or without the dot; may be empty
  std::string Bytes;
};

inline constexpr std::size_t kMaxAttachmentBytes = std::size_t{8} << 20;
inline constexpr std::size_t kMaxClipAttachmentBytes = std::size_t{256} << 20;

// ErrAttachmentTooLarge for one attachment over 8 MiB or all of them over
// 256 MiB.
Result<> validateAttachmentSizes(const std::vector<Attachment>& list);

// Where each attachment of the list is stored, in list order: its path
// relative to the note's folder ("attachments/<name>", AttachmentRelPath),
// or nothing for an empty one, which is not stored.
std::vector<std::string> attachmentRelPaths(const std::vector<Attachment>& list);
// Content id to relative path, for the attachments stored that have one:
// what the note's references become.
std::map<std::string, std::string> attachmentRefs(const std::vector<Attachment>& list,
                                                  const std::vector<std::string>& rels);

// Stores the attachments (empty ones skipped) in <dest>/attachments under
// the paths attachmentRelPaths gave, side by side, each flushed with its
// folder before this returns. A file of that name is taken as holding the
// bytes already. In an encrypted folder the folder is 0700 and the files
// 0600 (they are not encrypted). A failure is the first attachment's in
// list order.
Result<> writeAttachments(const ContainedVault& vault, const fs::path& dest, const std::vector<Attachment>& list,
                          const std::vector<std::string>& rels, bool encrypted);

}  // namespace zz::ingest
