#include "internal/ingest/ingest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <span>
#include <utility>

#include "base/context.h"
#include "base/parallel.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "internal/applog/applog.h"
#include "internal/ingest/attachments.h"
#include "internal/ingest/contained.h"
#include "internal/ingest/filename.h"
#include "internal/ingest/frontmatter_merge.h"
#include "internal/vault/atomic.h"
#include "internal/vaultcrypto/pgp.h"

namespace zz::ingest {

namespace {

// Serialises every clip of the process (and the lookups): the ledger's
// read, change and rewrite and the choice of a free note name. Taken alone;
// the application's encrypted-note hooks run while it is held.
std::mutex ingestMu;

bool isHexSHA256(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string firstNonEmpty(std::initializer_list<std::string> values) {
  for (const auto& v : values) {
    if (!v.empty()) return v;
  }
  return {};
}

std::string noteSource(const ClipItem& clip) {
  return firstNonEmpty({sanitizeScalar(clip.CanonicalURL), sanitizeScalar(clip.URL), sanitizeScalar(clip.Source)});
}

struct LedgerTarget {
  std::string key;
  std::optional<LedgerEntry> entry;  // an earlier clip of the page into this folder
  fs::path notePath;                 // its note's real path (it may be gone)
};

LedgerTarget resolveLedgerTarget(const fs::path& root, const ContainedDir& dest, const LedgerFile& ledger,
                                 const ClipItem& clip) {
  // An entry counts when its note lies (or lay) directly in the destination.
  auto inDest = [&](const LedgerEntry& e) -> std::optional<fs::path> {
    if (e.noteRelPath.empty()) return std::nullopt;
    auto p = resolveContainedVaultPath(root, e.noteRelPath);
    if (!p || !base::EqualFold(p->parent_path().string(), dest.path.string())) return std::nullopt;
    return *p;
  };
  const std::string first = itemLedgerKey(clip);
  const std::optional<LedgerEntry> e = ledger.find(first);
  if (!e || e->noteRelPath.empty()) return {first, std::nullopt, {}};
  if (auto p = inDest(*e)) return {first, *e, *p};
  // The page has its note in another folder: this folder keys it apart.
  std::string folderPart = first;
  folderPart += '\0';
  folderPart += dest.rel;
  const std::string second = LedgerKey(folderPart, firstNonEmpty({std::string(base::TrimSpace(clip.CanonicalURL)),
                                                                  std::string(base::TrimSpace(clip.URL))}));
  if (const std::optional<LedgerEntry> e2 = ledger.find(second)) {
    if (auto p = inDest(*e2)) return {second, *e2, *p};
  }
  return {second, std::nullopt, {}};
}

// The ledger with the clip's entry set, written and flushed under a
// temporary name; the writer's Rename puts it in place.
Result<base::AtomicFileWriter> stageLedger(const ContainedVault& vault, const LedgerFile::Rewrite& ledger,
                                           const LedgerEntry& entry) {
  TRY(vault.metaDir());
  const std::string member = ledger.member(entry);
  const auto pieces = ledger.pieces(member);
  return vault.stageFile(vault::metaPath(vault.root(), std::string(kLedgerFile)), pieces, 0600);
}

Result<> writeLedger(const ContainedVault& vault, const LedgerFile::Rewrite& ledger, const LedgerEntry& entry) {
  base::AtomicFileWriter w = TRY(stageLedger(vault, ledger, entry));
  return w.Rename();
}

LedgerEntry newLedgerEntry(std::string noteRelPath, std::string clippedAt, const ClipItem& clip,
                           std::vector<std::string> tags, bool encrypted) {
  LedgerEntry e;
  e.noteRelPath = std::move(noteRelPath);
  e.clippedAt = std::move(clippedAt);
  e.encrypted = encrypted;
  if (!encrypted) {
    e.source = noteSource(clip);
    e.tags = std::move(tags);
  }
  return e;
}

Result<> updateExistingClipNote(const ContainedVault& vault, const fs::path& notePath, const std::string& clippedAt,
                                const std::vector<std::string>& tags, bool encrypted, const IngestHooks* hooks) {
  std::string text;
  if (encrypted) {
    if (hooks != nullptr && hooks->ReadNote) {
      auto read = hooks->ReadNote(notePath);
      if (read && !vaultcrypto::hasEncryptedPrefix(*read)) text = std::move(*read);
    }
    if (text.empty()) {
      return Error::Tagged(ErrEncryptedFolderNeedsKey, fmt::format("{}: cannot read the existing clip to update it",
                                                                   ErrEncryptedFolderNeedsKey.text));
    }
  } else {
    text = TRY(vault.readFile(notePath));
  }
  const std::string updated = TRY(SpliceClipFrontMatter(text, clippedAt, tags));
  if (encrypted) return writeEncryptedNote(vault, notePath, updated, hooks);
  return vault.writeFile(notePath, updated, 0644);
}

Result<std::string> buildClipNoteContent(const ClipItem& clip, const std::string& clippedAt,
                                         const std::vector<std::string>& tags, std::string_view body) {
  const std::string fm = TRY(marshalOrderedFrontMatter({
      {"source", noteSource(clip), {}},
      {"clipped", clippedAt, {}},
      {"site", sanitizeScalar(clip.SiteName), {}},
      {"author", sanitizeScalar(clip.Author), {}},
      {"published", sanitizeScalar(clip.PublishedAt), {}},
      {"clip_kind", sanitizeScalar(clip.Kind), {}},
      {"tags", {}, tags},
  }));
  const std::string unified = crlfToLF(body);
  const std::string_view trimmed = base::TrimSpace(unified);
  std::string out;
  out.reserve(fm.size() + trimmed.size() + 16);
  out += "---\n";
  out += fm;
  out += "---\n";
  if (!trimmed.empty()) {
    out += '\n';
    out += trimmed;
    out += '\n';
  }
  return out;
}

Result<IngestResult> ingestLocked(std::string_view vaultPath, const IngestHooks* hooks, const ClipItem& clip) {
  // The destination.
  const fs::path root = TRY(resolveExistingDir(vaultPath));
  const std::string defaultFolder = TRY(EnsureClipperConfig(root.string()));
  const std::string_view wanted = base::TrimSpace(clip.DestFolder);
  const ContainedDir dest = TRY(resolveContainedZedizeduDir(root, wanted.empty() ? defaultFolder : wanted));
  const ContainedVault vault = TRY(ContainedVault::Open(root));
  auto destDir = vault.folder(dest.path, /*create=*/true);
  if (!destDir) return destDir.error().Wrap("create destination folder");
  // Whether the folder holds an armored note is a system call per note, and
  // the ledger's reading and the note's text below are mostly computation:
  // a helper looks at the folder meanwhile (or this thread does, where the
  // answer is first needed, when no helper can be had). The look changes
  // nothing.
  std::atomic<bool> scanClaimed{clip.Encrypted};
  bool armored = false;
  auto scan = [&] {
    if (!scanClaimed.exchange(true)) armored = FolderIsEncrypted(dest.path);
  };
  base::WorkerTeam scanner(scan);
  if (!clip.Encrypted) scanner.Grow(1);
  auto folderEncrypted = [&] {
    scan();
    (void)scanner.Join();
    return clip.Encrypted || armored;
  };

  TRY(validateAttachmentSizes(clip.Attachments));
  const std::string clippedAt = normalizeClippedAt(clip.ClippedAt);
  const std::vector<std::string> tags = sanitizeTags(clip.Tags);
  base::Dir meta = TRY(vault.metaDir());
  const LedgerFile ledger = TRY(LedgerFile::Read(meta));
  const LedgerTarget target = resolveLedgerTarget(root, dest, ledger, clip);
  const LedgerFile::Rewrite rewrite = TRY(ledger.rewriteWithout(target.key));

  // A page clipped into this folder before: its note gets the new time and
  // tags, and nothing else is stored (its body references no new files).
  std::error_code ec;
  if (target.entry && fs::exists(target.notePath, ec) && !fs::is_directory(target.notePath, ec)) {
    const bool encrypted = folderEncrypted();
    const std::vector<std::string> merged = mergeTags(target.entry->tags, tags);
    const bool noteEncrypted = encrypted || target.entry->encrypted || fileHasPGPHeader(target.notePath);
    TRY(updateExistingClipNote(vault, target.notePath, clippedAt, merged, noteEncrypted, hooks));
    IngestResult r;
    r.ID = target.key;
    r.NotePath = target.notePath;
    r.NoteRelPath = target.entry->noteRelPath;
    r.Updated = true;
    r.Encrypted = noteEncrypted;
    TRY(writeLedger(vault, rewrite, newLedgerEntry(target.entry->noteRelPath, clippedAt, clip, merged, noteEncrypted)));
    return r;
  }

  const std::vector<std::string> attachmentRels = attachmentRelPaths(clip.Attachments);
  std::map<std::string, std::string> attachments = attachmentRefs(clip.Attachments, attachmentRels);
  const std::string body = prepareClipBody(clip.Markdown, clip.Remark, attachments);

  const std::string name = TRY(nextAvailableNoteName(*destDir, sanitizeFilenameTitle(clip.Title)));
  const std::string rel = dest.rel.empty() ? name : dest.rel + "/" + name;
  if (isProtectedOrEscapingRel(rel)) return ErrPathOutsideVault;
  const fs::path notePath = dest.path / name;
  const std::string content = TRY(buildClipNoteContent(clip, clippedAt, tags, body));
  const bool encrypted = folderEncrypted();
  const LedgerEntry entry = newLedgerEntry(rel, clippedAt, clip, tags, encrypted);
  const std::string_view noteBytes = content;

  // The attachments, the note and the ledger are written side by side, and
  // each is flushed; the note and the ledger wait under temporary names.
  // Only then are they put in place, the note after the attachments and the
  // ledger after the note, so that after a crash no note references a
  // missing file and the ledger names no missing note. A failure leaves
  // what writing them one after another would have left: nothing after a
  // failed attachment, the attachments after a failed note, and the note
  // without its entry after a failed ledger.
  Result<> attachmentsWritten;
  std::optional<Result<base::AtomicFileWriter>> noteStaged, ledgerStaged;
  (void)base::ParallelFor(Context::Background(), 3, 3, [&](std::size_t i) {
    if (i == 0) {
      attachmentsWritten = writeAttachments(vault, dest.path, clip.Attachments, attachmentRels, encrypted);
    } else if (i == 1) {
      if (!encrypted) noteStaged.emplace(vault.stageFile(notePath, std::span(&noteBytes, 1), 0644));
    } else {
      ledgerStaged.emplace(stageLedger(vault, rewrite, entry));
    }
  });
  if (!attachmentsWritten) return attachmentsWritten.error();
  if (encrypted && !attachments.empty()) {
    applog::Warn("clip attachments are stored unencrypted", "folder", dest.rel.empty() ? std::string(".") : dest.rel);
  }
  if (encrypted) {
    TRY(writeEncryptedNote(vault, notePath, content, hooks));
    auto marked = markFolderEncrypted(vault, dest.path);
    if (!marked) {
      return marked.error().WrapTagged(ErrEncryptedFolderNeedsKey,
                                       fmt::format("{}: cannot record the zedizedu as encrypted: {}",
                                                   ErrEncryptedFolderNeedsKey.text, marked.error().Message()));
    }
  } else {
    if (!*noteStaged) return noteStaged->error();
    TRY((*noteStaged)->Rename());
  }
  if (!*ledgerStaged) return ledgerStaged->error();
  TRY((*ledgerStaged)->Rename());

  IngestResult r;
  r.ID = target.key;
  r.NotePath = notePath;
  r.NoteRelPath = rel;
  r.Encrypted = encrypted;
  r.AttachmentMap = std::move(attachments);
  return r;
}

}  // namespace

std::string itemLedgerKey(const ClipItem& clip) {
  const std::string address =
      firstNonEmpty({std::string(base::TrimSpace(clip.CanonicalURL)), std::string(base::TrimSpace(clip.URL))});
  const std::string_view key = base::TrimSpace(clip.DedupKey);
  if (isHexSHA256(key)) return base::AsciiLower(key);
  if (!key.empty()) return LedgerKey(clip.DedupKey, address);
  return LedgerKey(clip.Markdown, address);
}

std::string normalizeClippedAt(std::string_view clippedAt) {
  std::string s = sanitizeScalar(clippedAt);
  if (!s.empty() && base::ParseRFC3339(s)) return s;
  return base::FormatRFC3339(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
}

std::string prepareClipBody(std::string_view markdown, std::string_view remark,
                            const std::map<std::string, std::string>& attachments) {
  std::vector<const std::string*> ids;
  for (const auto& [id, path] : attachments) {
    if (!id.empty()) ids.push_back(&id);
  }
  // Longest first, so an id that is a prefix of another (a1, a10) leaves the
  // longer one's references whole.
  std::stable_sort(ids.begin(), ids.end(),
                   [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
  std::string text(markdown);
  for (const std::string* id : ids) {
    const std::string ref = "cid:" + *id;
    const std::string& path = attachments.at(*id);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(ref); at != std::string::npos; at = text.find(ref, from)) {
      out.append(text, from, at - from);
      out += path;
      from = at + ref.size();
    }
    if (from == 0) continue;
    out.append(text, from);
    text = std::move(out);
  }
  const std::string block = FormatRemark(remark);
  if (block.empty()) return text;
  const std::string_view trimmed = base::TrimSpace(text);
  if (base::HasPrefix(trimmed, block)) return text;
  if (trimmed.empty()) return block + "\n";
  return block + "\n\n" + std::string(trimmed) + "\n";
}

Result<IngestResult> Ingest(std::string_view vaultPath, const IngestHooks* hooks, const ClipItem& clip) {
  std::lock_guard lock(ingestMu);
  return ingestLocked(vaultPath, hooks, clip);
}

std::optional<LedgerEntry> LookupClip(std::string_view vaultPath, std::string_view id) {
  std::lock_guard lock(ingestMu);
  auto root = resolveExistingDir(vaultPath);
  if (!root) return std::nullopt;
  auto vaultDir = base::Dir::Open(*root);
  if (!vaultDir) return std::nullopt;
  auto meta = vaultDir->openDir(vault::kMetaDirName);
  if (!meta) return std::nullopt;
  auto ledger = readLedger(*meta);
  if (!ledger) return std::nullopt;
  auto it = ledger->find(base::AsciiLower(base::TrimSpace(id)));
  if (it == ledger->end() || it->second.noteRelPath.empty()) return std::nullopt;
  auto p = resolveContainedVaultPath(*root, it->second.noteRelPath);
  std::error_code ec;
  if (!p || !fs::exists(*p, ec)) return std::nullopt;
  return it->second;
}

}  // namespace zz::ingest
