/*
 * Brings outside text into the vault in two steps: writeImportedNoteOnce decides whether an item
 * needs a note and under what name, then queues it, and flush writes the queue and records it in
 * the bindings file. loaded_ is the writer's view of those bindings with queued items applied, and
 * reserved_ holds the paths that queued notes have claimed but that are not on disk yet. Notes are
 * written before their records, so a crash between the two leaves a note without a record, which
 * chooseTarget recognises by its text on the next pass. The folder scan feeds one writer with
 * files in sorted order and flushes it on every way out.
 */
#include "internal/app/folderbridges/imports.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/parallel.h"
#include "base/fs.h"
#include "base/text.h"
#include "internal/synchub/pdfexport/pdfexport.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_errors.h"

namespace zz::app {

namespace {

// Names tried for one slug before the writer gives up.
constexpr int kMaxNameTries = 10000;
// Notes of a batch written at once.
constexpr int kImportWriters = 8;

// The extension from the last "." of the name, none when a separator comes
// after it.
std::string_view extensionOf(std::string_view name) {
  // Searching for the separators together with the dot makes the last of them decide: "Plan.MD"
  // gives ".MD", while "a.b/c" stops at the slash and gives none.
  const std::size_t at = name.find_last_of("./\\");
  if (at == std::string_view::npos || name[at] != '.') return {};
  return name.substr(at);
}

// The first try carries no number, so the names run "plan.md", "plan-2.md", "plan-3.md".
// isSlugName must accept exactly this set, or a key would stop finding its own note.
std::string candidateName(const std::string& slug, int n) {
  return n == 1 ? slug + ".md" : fmt::format("{}-{}.md", slug, n);
}

// Whether rel is destRel's "slug.md" or "slug-N.md" (N from 2, as the
// writer names them).
bool isSlugName(const std::string& rel, const std::string& destRel, const std::string& slug) {
  // The slash keeps "Inbox2/plan.md" from passing for a note of "Inbox". A record from another
  // folder fails here too, so the item gets a new note in the new folder.
  if (!base::HasPrefix(rel, destRel + "/")) return false;
  const std::string_view name = std::string_view(rel).substr(destRel.size() + 1);
  if (name == slug + ".md") return true;
  if (!base::HasPrefix(name, slug + "-") || !base::HasSuffix(name, ".md")) return false;
  // The 4 covers the hyphen and ".md": "plan-12.md" has 10 characters, less 4 for the slug and 4
  // more leaves "12". The subtraction cannot wrap, since the matched prefix ends in a hyphen and
  // so cannot overlap ".md".
  const std::string_view n = name.substr(slug.size() + 1, name.size() - slug.size() - 4);
  // Five digits are enough for kMaxNameTries. "plan-1.md" and "plan-02.md" are names candidateName
  // never makes, so such a file is not taken for the key's note.
  return !n.empty() && n.size() <= 5 && n.front() != '0' &&
         std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }) && n != "1";
}

}  // namespace

std::string buildImportedMarkdownDoc(std::string_view title, std::string_view body,
                                     const std::vector<std::string>& tags) {
  std::string out;
  if (!tags.empty()) {
    out += "---\ntags:\n";
    for (const auto& t : tags) {
      out += "  - ";
      out += base::TrimSpace(t);
      out += '\n';
    }
    out += "---\n\n";
  }
  const std::string_view t = base::TrimSpace(title);
  const std::string_view b = base::TrimSpace(body);
  // The space matters: a body starting with "#hashtag" or "## Part" still gets the title heading,
  // and only a first-level heading replaces it.
  if (!t.empty() && !base::HasPrefix(b, "# ")) {
    out += "# ";
    out += t;
    out += "\n\n";
  }
  out += b;
  out += '\n';
  return out;
}

std::string importContentHash(std::string_view bytes) { return "sha256:" + base::Sha256Hex(bytes); }

ImportedNoteWriter::ImportedNoteWriter(vault::FileService& files, std::mutex& hubLock,
                                       ImportedNoteWriterOptions options)
    : files_(files), hubLock_(hubLock), options_(std::move(options)) {
  if (options_.batch == 0) options_.batch = 1;
}

// The flush uses files_ and hubLock_, so both must outlive the writer.
ImportedNoteWriter::~ImportedNoteWriter() { (void)flush(); }

Result<fs::path> ImportedNoteWriter::chooseTarget(const fs::path& vault, const fs::path& destDir,
                                                  const std::string& slug, const std::string& recorded,
                                                  const std::string& doc, bool& same) {
  same = false;
  const auto destRel = vault::vaultRelPath(vault, destDir);
  if (!destRel.ok) return Error(vault::ErrPathOutsideVault);
  const std::string rel = destRel.rel.generic_string();
  // The note this key wrote before, under a name of the same slug: replaced.
  if (!recorded.empty() && isSlugName(recorded, rel, slug) && !reserved_.count(vault / recorded)) {
    return vault / recorded;
  }
  for (int n = 1; n <= kMaxNameTries; ++n) {
    const fs::path at = destDir / candidateName(slug, n);
    std::error_code ec;
    // The link itself is examined, so a dangling link counts as a taken name. A missing entry is
    // the free name being looked for, not an error.
    const fs::file_status st = fs::symlink_status(at, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return base::pathError("lstat", at, ec.value());
    if (reserved_.count(at)) continue;
    if (!fs::exists(st)) return at;
    // A note holding exactly this text is this item's earlier write whose
    // record was lost (the bindings could not be written after it).
    if (fs::is_regular_file(st)) {
      // The size of doc is the read limit, as a longer file cannot be equal to it.
      if (auto text = base::readWholeFile(at, doc.size()); text && *text == doc) {
        same = true;
        return at;
      }
    }
  }
  return Errorf("no free note name for {} in {}", Quote(slug), Quote(rel));
}

Result<bool> ImportedNoteWriter::writeImportedNoteOnce(const std::string& key, const std::string& hash,
                                                       const fs::path& destDir, std::string_view title,
                                                       std::string_view body, const std::vector<std::string>& tags) {
  const fs::path vault = files_.VaultPath();
  if (vault.empty()) return Error(vault::ErrNoVaultOpen);
  if (!loaded_) loaded_ = TRY(loadLocalSyncBindings(vault));
  // loaded_ also holds the items queued earlier in this pass, so a repeat of a key with the same
  // hash is dropped before its first note is even on disk.
  if (auto it = loaded_->importedHashes.find(key); it != loaded_->importedHashes.end() && it->second == hash) {
    return false;
  }
  // The folder is checked before anything is made there.
  const fs::path dest = TRY(vault::requireDestructiveTarget(vault, destDir));
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return base::pathError("mkdir", dest, ec.value());

  const std::string doc = buildImportedMarkdownDoc(title, body, tags);
  const std::string slug = synchub::pdfexport::SlugifyTitle(base::TrimSpace(title));
  const auto recordedIt = loaded_->importedPaths.find(key);
  const std::string recorded = recordedIt == loaded_->importedPaths.end() ? std::string() : recordedIt->second;
  bool same = false;
  const fs::path chosen = TRY(chooseTarget(vault, dest, slug, recorded, doc, same));
  const fs::path target = TRY(vault::requireDestructiveTarget(vault, chosen));
  const auto rel = vault::vaultRelPath(vault, target);
  if (!rel.ok) return Error(vault::ErrPathOutsideVault);
  const std::string relText = rel.rel.generic_string();

  // Example: with "Inbox/plan.md" recorded, an edited item keeps that path and replaces it.
  // Retitled to "Renamed", it goes to "Inbox/renamed.md" as a new note, and the old one stays.
  const Write write = same ? Write::kNone : relText == recorded ? Write::kReplace : Write::kCreate;
  loaded_->importedHashes[key] = hash;
  loaded_->importedPaths[key] = relText;
  reserved_.insert(target);
  pending_.push_back({key, hash, relText, target, doc, write});
  // With a batch above one, an error returned here may belong to an item queued by an earlier
  // call.
  if (pending_.size() >= options_.batch) TRY(flush());
  return true;
}

// Runs on several threads at once during a flush, so beforeWrite must cope with concurrent calls.
// It is not asked about a note whose text is already in place.
Result<> ImportedNoteWriter::writeNote(const Pending& p) {
  if (p.write == Write::kNone) return {};
  if (options_.beforeWrite) TRY(options_.beforeWrite(p.target));
  // The key's own note is replaced; a new name is written only while
  // nothing else is there.
  if (p.write == Write::kReplace) return files_.WriteFile(p.target, p.doc);
  return files_.WriteFileIfUnchanged(p.target, p.doc, "");
}

Result<> ImportedNoteWriter::flush() {
  if (pending_.empty()) return {};
  // The queue is emptied before any write, so a failed note is not retried by a later flush of
  // this writer.
  std::vector<Pending> batch = std::move(pending_);
  pending_.clear();
  reserved_.clear();
  // Each note is flushed as it is written; a few at a time, so that their
  // flushes overlap.
  std::vector<std::optional<Error>> failed(batch.size());
  (void)base::ParallelFor(Context::Background(), batch.size(), base::Workers(batch.size(), kImportWriters),
                          [&](std::size_t i) {
                            if (auto ok = writeNote(batch[i]); !ok) failed[i] = ok.error();
                          });
  std::optional<Error> first;
  std::vector<const Pending*> written;
  // Walks in queue order, so the error reported is that of the earliest queued note, not of
  // whichever thread failed first.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!failed[i]) {
      written.push_back(&batch[i]);
      continue;
    }
    if (!first) first = failed[i];
    loaded_->importedHashes.erase(batch[i].key);
    loaded_->importedPaths.erase(batch[i].key);
  }
  Result<> recorded;
  if (!written.empty()) {
    // Only this batch's keys are set, not the whole of loaded_, which was read at the first item
    // and may be older than the file.
    recorded = mutateLocalSyncBindings(files_.VaultPath(), hubLock_, [&](LocalBindingsManifest& m) -> Result<> {
      for (const Pending* p : written) {
        m.importedHashes[p->key] = p->hash;
        m.importedPaths[p->key] = p->rel;
      }
      return {};
    });
  }
  if (first) return *first;
  return recorded;
}

Result<int> importMarkdownFromExternalDir(const Context& ctx, vault::FileService& files, std::mutex& hubLock,
                                          const fs::path& sourceDir, std::string_view destRel,
                                          ImportedNoteWriterOptions options) {
  const VaultSubfolder dest = TRY(validateSyncHubVaultSubfolder(files.VaultPath(), destRel));
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(sourceDir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return base::pathError("open", sourceDir, ec.value());
  // The order decides who gets the plain name: "Plan.MD" sorts before "plan.txt", so the first
  // becomes "plan.md" and the second "plan-2.md".
  std::sort(names.begin(), names.end());

  ImportedNoteWriter writer(files, hubLock, std::move(options));
  int written = 0;
  for (const auto& name : names) {
    if (auto err = ctx.Err()) {
      (void)writer.flush();
      return *err;
    }
    const fs::path path = sourceDir / name;
    std::error_code sec;
    const fs::file_status st = fs::symlink_status(path, sec);
    if (sec || fs::is_directory(st) || fs::is_symlink(st)) continue;
    const std::string_view ext = extensionOf(name);
    const std::string lower = base::ToLower(ext);
    if (lower != ".md" && lower != ".txt") continue;
    // Only a regular file is read, without blocking and up to the cap.
    auto bytes = base::readWholeFile(path, kImportFileCap);
    if (!bytes) continue;
    const std::string title = name.substr(0, name.size() - ext.size());
    // The key has no folder in it, so files of the same name from two outside folders share one
    // record.
    auto wrote = writer.writeImportedNoteOnce("inbox:" + name, importContentHash(*bytes), dest.abs, title, *bytes, {});
    if (!wrote) {
      (void)writer.flush();
      return wrote.error();
    }
    // Counts queued notes as well; the total is returned only if the last flush succeeds.
    if (*wrote) ++written;
  }
  TRY(writer.flush());
  return written;
}

}  // namespace zz::app
