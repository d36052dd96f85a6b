#pragma once
// Clip ingestion: one clip from a browser extension (already sanitized and
// rendered to Markdown) becomes a vault note with front matter and
// content-named attachments, once per page and destination folder. A later
// clip of the same page into the same folder updates that note's `clipped`
// time and tags instead; the ingest ledger remembers which note each page
// became. Clips into an encrypted folder are written as armored OpenPGP
// messages; their attachments are stored unencrypted (with tight modes).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/ingest/attachments.h"
#include "internal/ingest/clipper_config.h"
#include "internal/ingest/encrypted_folder.h"
#include "internal/ingest/errors.h"
#include "internal/ingest/format.h"
#include "internal/ingest/ledger.h"

namespace zz::ingest {

struct ClipItem {
  std::string Source;        // the producer; last fallback of the note's `source`
  std::string Title;         // names the note file
  std::string CanonicalURL;  // preferred page address
  std::string URL;           // page address as sent
  std::string SiteName;
  std::string Author;
  std::string PublishedAt;
  std::string Kind;
  std::string ClippedAt;  // RFC 3339; anything else is replaced by now
  // A ready ledger key (64 hex digits), or a first part to hash into one;
  // empty: the Markdown is the first part.
  std::string DedupKey;
  // The body; "cid:" references to the attachments' content ids are
  // replaced with their paths.
  std::string Markdown;
  std::string DestFolder;  // vault-relative, "/"; empty: the default folder; ".": the vault root
  std::vector<std::string> Tags;
  std::string Remark;
  std::vector<Attachment> Attachments;
  bool Encrypted = false;  // the caller knows the destination is encrypted
};

struct IngestResult {
  std::string ID;     // the ledger key
  fs::path NotePath;  // absolute
  std::string NoteRelPath;
  bool Updated = false;  // an existing clip note was updated
  bool Encrypted = false;
  std::map<std::string, std::string> AttachmentMap;  // content id to path relative to the note's folder
};

// Writes or updates the clip note. Clips of the whole process are ingested
// one at a time. Errors carry ErrAttachmentTooLarge, ErrPathOutsideVault or
// ErrEncryptedFolderNeedsKey where those conditions hold.
Result<IngestResult> Ingest(std::string_view vaultPath, const IngestHooks* hooks, const ClipItem& clip);

// The ledger entry of a clip id (any case) whose note still exists.
std::optional<LedgerEntry> LookupClip(std::string_view vaultPath, std::string_view id);

// The clip's ledger key as Ingest derives it.
std::string itemLedgerKey(const ClipItem& clip);
// The body with attachment references rewritten and the remark block on
// top (once).
std::string prepareClipBody(std::string_view markdown, std::string_view remark,
                            const std::map<std::string, std::string>& attachments);
// The `clipped` time: the clip's own when it is RFC 3339, else now in UTC.
std::string normalizeClippedAt(std::string_view clippedAt);

}  // namespace zz::ingest
