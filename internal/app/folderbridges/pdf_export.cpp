#include "internal/app/folderbridges/pdf_export.h"

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "base/text.h"
#include "internal/app/folderbridges/folderbridges.h"
#include "internal/synchub/pdfexport/pdfexport.h"
#include "internal/synchub/twodrive/local_store.h"
#include "internal/vault/integrations.h"
#include "internal/vault/note_errors.h"
#include "internal/vault/note_walker.h"

namespace zz::app {

namespace {

namespace fs = std::filesystem;
namespace pdfexport = synchub::pdfexport;

// Notes read and rendered at a time, by up to kReaders workers: few, as
// each may be a note of 4 MiB and its PDF half as large again.
constexpr std::size_t kBatch = 16;
constexpr int kReaders = 4;
// PDFs are written kWriters at a time (each write waits for its flushes)
// once this many, or this many bytes, are waiting.
constexpr int kWriters = 8;
constexpr std::size_t kPendingFiles = 64;
constexpr std::size_t kPendingBytes = std::size_t{32} << 20;

struct renderedNote {
  std::string fileName;
  std::string pdf;
};

// The PDF of one walked note, or none when the note is skipped.
std::optional<renderedNote> exportNoteIfTagged(const vault::WalkedNote& note, const Result<vault::NoteText>& read,
                                               std::string_view tag, std::string_view date) {
  // Unreadable, not a regular file, or over the writer's cap.
  if (!read) return std::nullopt;
  const std::string& text = read->text;
  // Read as stored, so an encrypted note is armored here however the vault
  // is locked, and skipped with every other note holding OpenPGP text.
  if (pdfexport::ContainsPGPCiphertext(text) || !noteContainsTag(text, tag)) return std::nullopt;
  std::string_view title = note.name;
  title = title.substr(0, title.rfind('.'));
  auto pdf = pdfexport::RenderNotePDF(title, text);
  if (!pdf) return std::nullopt;
  return renderedNote{pdfexport::ExportFileName(date, title, "pdf"), std::move(*pdf)};
}

}  // namespace

bool noteContainsTag(std::string_view content, std::string_view tag) {
  const std::string lower = base::ToLower(content);
  return lower.find("#" + std::string(tag)) != std::string::npos ||
         lower.find("- " + std::string(tag)) != std::string::npos;
}

Result<int> renderTaggedNotesToDir(const Context& ctx, const fs::path& vault, const std::string& tag,
                                   const std::string& dest, base::SysTime today) {
  synchub::twodrive::LocalFolderStore store = TRY(synchub::twodrive::NewLocalFolderStore(dest));
  const std::string date = FormatRFC3339(today).substr(0, 10);
  vault::NoteWalker walk = TRY(vault::NoteWalker::Open(vault));
  int written = 0;
  std::vector<renderedNote> pending;  // in walk order
  std::size_t pendingBytes = 0;
  auto flush = [&]() -> Result<> {
    // Of notes with one file name only the one walked last is written: it
    // would replace the others' PDFs at once.
    std::unordered_map<std::string_view, std::size_t> last;
    for (std::size_t i = 0; i < pending.size(); ++i) last[pending[i].fileName] = i;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (last[pending[i].fileName] == i) order.push_back(i);
    }
    TRY(base::ParallelFor(ctx, order.size(), base::Workers(order.size(), kWriters), [&](std::size_t k) -> Result<> {
      const renderedNote& r = pending[order[k]];
      TRY(store.Write(ctx, r.fileName, r.pdf));
      return {};
    }));
    written += static_cast<int>(pending.size());
    pending.clear();
    pendingBytes = 0;
    return {};
  };
  std::vector<vault::WalkedNote> batch;
  for (bool more = true; more;) {
    batch.clear();
    more = TRY(walk.Next(ctx, kBatch, batch));
    std::vector<std::optional<renderedNote>> rendered(batch.size());
    TRY(vault::readWalkedNotes(ctx, batch, vault, pdfexport::kMaxMarkdownBytes, kReaders,
                               [&](std::size_t i, Result<vault::NoteText> text) {
                                 rendered[i] = exportNoteIfTagged(batch[i], text, tag, date);
                               }));
    for (std::optional<renderedNote>& r : rendered) {
      if (!r) continue;
      pendingBytes += r->pdf.size();
      pending.push_back(std::move(*r));
    }
    if (pending.size() >= kPendingFiles || pendingBytes >= kPendingBytes || !more) TRY(flush());
  }
  return written;
}

TaggedNotesPDFExport::TaggedNotesPDFExport(FolderBridgesConnector& bridges, std::function<base::SysTime()> now)
    : bridges_(bridges), now_(std::move(now)) {}

Result<int> TaggedNotesPDFExport::SyncHubExportTaggedNotesPDF(const Context& ctx, std::string tag, std::string pairId) {
  if (!bridges_.integrationEnabled("filesAutomation")) return Error(vault::ErrIntegrationOff);
  const fs::path vault = bridges_.vaultPath();
  if (vault.empty()) return Error(vault::ErrNoVaultOpen);
  std::string want = base::ToLower(base::TrimSpace(tag));
  if (base::HasPrefix(want, "#")) want.erase(0, 1);
  if (want.empty()) return Error(ErrExportTagRequired);
  const std::string dest = TRY(resolveOutboundExportDir(pairId));
  if (dest.empty()) return 0;
  return renderTaggedNotesToDir(ctx, vault, want, dest, now_ ? now_() : std::chrono::system_clock::now());
}

Result<std::string> TaggedNotesPDFExport::resolveOutboundExportDir(const std::string& pairId) {
  const std::string_view id = base::TrimSpace(pairId);
  if (!id.empty()) {
    const LocalBindingsManifest m = TRY(bridges_.loadLocalSyncBindings());
    for (const DrivePairRecord& p : m.drivePairs) {
      if (p.ID != id) continue;
      // The bindings file lives in the vault and may have been edited: the
      // stored folder must still pass the outside-folder rules and be the
      // folder they resolve to, as for a run of the pair.
      const fs::path outside = TRY(bridges_.validateApprovedExternalFolder(p.SecondaryRoot));
      if (outside.string() != p.SecondaryRoot) return Error(ErrExternalFolderRefused);
      return p.SecondaryRoot;
    }
    return Errorf("drive pair {} not found", Quote(pairId));
  }
  const std::string picked = TRY(bridges_.pickExternalDir(kExportPickerTitle));
  if (picked.empty()) return std::string();
  return TRY(bridges_.validateApprovedExternalFolder(picked)).string();
}

}  // namespace zz::app
