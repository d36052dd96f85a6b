/*
 * Reconciles a primary and a secondary folder store in one pass. Sync loads the baseline, lists
 * both stores and lets buildSyncUnits join the three into units keyed by secondary path. The units
 * are applied on several threads: syncOneUnit turns away pointer files and held units, then
 * compares hashes one-way, without a baseline or against it, and ends in a push, a pull, a kept
 * copy or nothing. Workers read the loaded snapshot without changing it and write to an outcome
 * slot of their own unit. Sync merges the slots in unit order once the workers are done, and saves
 * the baseline last.
 */
#include "internal/synchub/twodrive/engine.h"

#include <date/date.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "base/fs.h"
#include "base/parallel.h"
#include "base/text.h"
#include "internal/interchange/ooxml/package.h"
#include "internal/interchange/proton/proton.h"
#include "internal/synchub/pdfexport/pdfexport.h"

namespace zz::synchub::twodrive {

namespace {

// Bounds the search in freeConflictCopyPath. With 100 copies of a name already there for one day,
// the next conflict is an error that ends the pass, not a hold.
constexpr int kMaxCopiesPerDay = 100;
// Units are applied on at most this many threads, and one more only for
// every this many units.
constexpr int kApplyWorkers = 8;
constexpr std::size_t kUnitsPerWorker = 16;
// Compared without regard to case in buildSyncUnits; either this type or the store's own flag
// makes a listed primary item a native document.
constexpr const char* kNativeMime = "application/vnd.google-apps.document";

Json listOrNull(const std::vector<std::string>& v) { return v.empty() ? Json(nullptr) : Json(v); }

// An empty hash means unknown, so two empty files do not count as equal and go on to the conflict
// path. A native document is not compared with its export, since the two hashes are taken of
// different bytes.
bool sameContent(const syncUnit& u) {
  return !u.isNativeDoc && !u.pMeta.Hash.empty() && u.pMeta.Hash == u.sMeta.Hash;
}

// The item a copy's source had when it was read: the listing's, with the
// hash and size of the bytes actually read.
ItemMeta asRead(const ItemMeta& listed, std::string_view bytes) {
  ItemMeta m = listed;
  m.Size = static_cast<std::int64_t>(bytes.size());
  // Leaves the hash empty for the sizes a local listing leaves it empty for: zero bytes and
  // anything over the cap. Any other value here would make an empty file look edited on the next
  // pass.
  m.Hash = bytes.empty() || m.Size > kMaxFileBytes ? "" : ContentHash(bytes);
  return m;
}

// Conditions that hold a unit back for the next pass instead of ending
// this one: the target changed after it was listed, a source vanished
// meanwhile, a file is too large to copy, or a store cannot take it now.
bool holdsUnit(const Error& e) {
  return e.Is(ErrTargetChanged) || e.Is(ErrNotNow) || e.Is(interchange::ooxml::ErrTooLarge) || base::isNotExist(e);
}

// Moves the strings rather than copying them, so what `from` held must not be read afterwards.
void append(std::vector<std::string>& to, std::vector<std::string>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Adds the lists of `from` (left empty) after those of `to`.
void appendReport(SyncReport& to, SyncReport& from) {
  // Checked is not merged here, as Sync counts it from the outcomes. A list added to SyncReport
  // needs a line here too, or what the units put in it is lost.
  append(to.PushedToSecondary, from.PushedToSecondary);
  append(to.PulledToPrimary, from.PulledToPrimary);
  append(to.HeldPaths, from.HeldPaths);
  append(to.PushOnlyPaths, from.PushOnlyPaths);
  append(to.ConflictCopies, from.ConflictCopies);
  append(to.RefusedProtonPaths, from.RefusedProtonPaths);
  append(to.SkippedOneWay, from.SkippedOneWay);
}

}  // namespace

// Filled by the one thread that applies the unit, read once all are done.
struct Engine::unitOutcome {
  // Stays false for a unit that was not started after another failed or the context ended; the
  // merge passes over such a slot.
  bool ran = false;
  SyncReport rep;  // its lists only
  std::vector<BaselineEntry> recorded;  // in the order recorded
  std::optional<Error> err;  // what ended the unit, and with it the pass
};

void to_json(Json& j, const Progress& p) { j = Json{{"stage", p.Stage}, {"total", p.Total}, {"done", p.Done}}; }

void to_json(Json& j, const SyncReport& r) {
  j = Json::object();
  j["pushedToSecondary"] = listOrNull(r.PushedToSecondary);
  j["pulledToPrimary"] = listOrNull(r.PulledToPrimary);
  j["heldPaths"] = listOrNull(r.HeldPaths);
  j["pushOnlyPaths"] = listOrNull(r.PushOnlyPaths);
  j["conflictCopies"] = listOrNull(r.ConflictCopies);
  j["refusedProtonPaths"] = listOrNull(r.RefusedProtonPaths);
  j["skippedOneWay"] = listOrNull(r.SkippedOneWay);
  j["checked"] = r.Checked;
}

// In docx mode "Plans/Budget.gdoc" loses its five-character suffix and becomes
// "Plans/Budget.docx". A path that already ends in the wanted extension, in any case, is returned
// as it is.
std::string exportedSecondaryPath(std::string_view primaryPath, const ExportMode& mode) {
  std::string p(primaryPath);
  if (base::HasSuffix(p, ".gdoc")) p.resize(p.size() - 5);
  const std::string want = "." + mode;
  const std::size_t slash = p.rfind('/');
  const std::size_t dot = p.rfind('.');
  // The dot must come after the last slash to start an extension: in "v1.2/Plan" the dot is at 2
  // and the slash at 4, so the extension is appended.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
      base::EqualFold(std::string_view(p).substr(dot), want)) {
    return p;
  }
  return p + want;
}

// For "d/Plan.md", label "secondary", 5 March 2026 and n = 2 the parts are "d/", "Plan" and ".md",
// giving "d/Plan (conflict secondary 2026-03-05 2).md".
std::string conflictCopyPathN(std::string_view rel, std::string_view label, SysTime t, int n) {
  std::string path(rel);
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The last dot splits the name, so "a.tar.gz" keeps ".gz" at the end and "a.tar" goes before the
  // bracket.
  const std::size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  // A name such as ".env" is all extension; its copy is called "file (conflict ...).env".
  if (stem.empty()) stem = "file";
  std::string lab(base::TrimSpace(label));
  if (lab.empty()) lab = "remote";
  const date::year_month_day ymd{date::floor<date::days>(t)};
  std::string day = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                static_cast<unsigned>(ymd.day()));
  // The first copy of a day carries no number, so numbering becomes visible at 2.
  if (n >= 2) day += fmt::format(" {}", n);
  return fmt::format("{}{} (conflict {} {}){}", folder, stem, lab, day, ext);
}

// Baseline entries come first, so the native flag and primary path of an earlier pass are in place
// before the listings fill in the metadata. The map's key order becomes the unit order that Sync
// merges by.
std::vector<syncUnit> buildSyncUnits(const Snapshot& snap, const std::vector<ItemMeta>& primary,
                                     const std::vector<ItemMeta>& secondary, const ExportMode& mode) {
  std::map<std::string, syncUnit> units;
  auto unitFor = [&](const std::string& p, const std::string& k, bool native) -> syncUnit& {
    auto it = units.find(k);
    if (it != units.end()) {
      // A native sighting brings the document's real path, which cannot be derived from the key. A
      // later non-native lookup, such as the secondary listing's "Budget.docx", leaves the flag
      // and the primary path "Budget.gdoc" alone.
      if (native) {
        it->second.isNativeDoc = true;
        it->second.primaryPath = p;
      }
      return it->second;
    }
    syncUnit u;
    u.key = k;
    u.primaryPath = p;
    u.secondaryPath = k;
    // Both sides start as missing until a listing says otherwise, so a file known from the
    // baseline alone ends up missing on both.
    u.pMeta = ItemMeta::MissingAt(p);
    u.sMeta = ItemMeta::MissingAt(k);
    u.isNativeDoc = native;
    return units.emplace(k, std::move(u)).first->second;
  };
  for (const auto& [_, e] : snap.Entries) unitFor(e.PrimaryPath, e.SecondaryPath, e.IsNativeDoc);
  // Catches items that stand for something else before their metadata can be taken for a real
  // file's. A placeholder marks the unit of the file it stands for: ".Report.pdf.icloud" holds
  // "Report.pdf", also when the real file lies on the other side.
  auto special = [&](const ItemMeta& m) {
    if (interchange::proton::IsProtonNativePath(m.RelPath)) {
      unitFor(m.RelPath, m.RelPath, false).protonPointer = true;
      return true;
    }
    if (isPlaceholderPath(m.RelPath)) {
      const std::string target = PlaceholderTargetPath(m.RelPath).first;
      unitFor(target, target, false).heldPlaceholder = true;
      return true;
    }
    return false;
  };
  for (const ItemMeta& m : primary) {
    if (special(m)) continue;
    const bool native = m.IsNativeDoc || base::EqualFold(m.MimeType, kNativeMime);
    // A native document is filed under its export's path, so that the document and the exported
    // file meet in one unit.
    const std::string key = native ? exportedSecondaryPath(m.RelPath, mode) : m.RelPath;
    unitFor(m.RelPath, key, native).pMeta = m;
  }
  for (const ItemMeta& m : secondary) {
    if (special(m)) continue;
    unitFor(m.RelPath, m.RelPath, false).sMeta = m;
  }
  std::vector<syncUnit> out;
  out.reserve(units.size());
  for (auto& [_, u] : units) out.push_back(std::move(u));
  return out;
}

// Fills the defaults once, so that the other methods can count on a non-empty export mode, a
// callable clock and a normalized direction.
Engine::Engine(FolderStore& primary, FolderStore& secondary, Config cfg)
    : primary_(primary), secondary_(secondary), cfg_(std::move(cfg)) {
  if (cfg_.ExportMode.empty()) cfg_.ExportMode = "docx";
  if (!cfg_.Now) cfg_.Now = [] { return std::chrono::system_clock::now(); };
  cfg_.Direction = NormalizeDirection(cfg_.Direction);
}

// Returned as a temporary built in place: Engine holds a mutex and cannot be copied or moved, so a
// named local could not be returned.
Engine NewEngine(FolderStore& primary, FolderStore& secondary, Config cfg) {
  return Engine(primary, secondary, std::move(cfg));
}

void Engine::progress(const char* stage, int total, int done) const {
  if (cfg_.OnProgress) cfg_.OnProgress(Progress{stage, total, done});
}

// A configured number wins. Otherwise 15 units ask for 15 / 16 + 1 = 1 worker and 120 units for
// 120 / 16 + 1 = 8, with kApplyWorkers as the limit.
int Engine::applyWorkers(std::size_t units) const {
  if (cfg_.ApplyWorkers > 0) return base::Workers(units, cfg_.ApplyWorkers);
  return base::Workers(units / kUnitsPerWorker + 1, kApplyWorkers);
}

Result<> Engine::Sync(const Context& ctx, SyncReport& report) {
  // Cleared before anything can fail, so an error in loading or listing leaves an empty report and
  // not that of an earlier pass.
  report = SyncReport{};
  Snapshot snap;
  bool existed = false;
  if (!cfg_.SnapshotPath.empty()) {
    std::error_code ec;
    existed = std::filesystem::exists(cfg_.SnapshotPath, ec);
    // Loaded before either store is listed: an unreadable baseline ends the pass while both
    // folders are still untouched.
    snap = TRY(LoadSnapshot(cfg_.SnapshotPath));
  }
  // A pass that records nothing leaves an existing file as it is, rather
  // than rewriting (and flushing) the same baseline every time.
  dirty_ = !existed || snap.PairID != cfg_.PairID || snap.ExportMode != cfg_.ExportMode;
  // Set after the comparison above; the other way round, a changed pair or mode would go unnoticed
  // and might not be saved.
  snap.PairID = cfg_.PairID;
  snap.ExportMode = cfg_.ExportMode;
  progress("scan", 0, 0);
  // A listing that fails ends the pass here. Going on with a partial list would make the files
  // left out look missing and have them copied over again.
  const std::vector<ItemMeta> p = TRY(primary_.List(ctx));
  const std::vector<ItemMeta> s = TRY(secondary_.List(ctx));
  const std::vector<syncUnit> units = buildSyncUnits(snap, p, s, cfg_.ExportMode);
  const int total = static_cast<int>(units.size());
  progress("apply", total, 0);
  // Most of a pass's time is its copies, each flushed: they overlap on a
  // few threads. Once a unit fails no further unit starts, as a pass in
  // order would end there; the ones already started finish and are
  // reported.
  std::vector<unitOutcome> outcomes(units.size());
  std::mutex doneMu;  // guards done and the progress calls; a leaf lock
  int done = 0;
  const Result<> applied = base::ParallelFor(ctx, units.size(), applyWorkers(units.size()), [&](std::size_t i) {
    unitOutcome& out = outcomes[i];
    // Set before the work, so a unit that fails halfway is still merged with what it had already
    // done.
    out.ran = true;
    Result<> r = syncOneUnit(ctx, units[i], snap, out);
    if (!r) {
      // Kept in the slot as well as returned, because the merge answers the first error in unit
      // order, which need not be the first in time.
      out.err = r.error();
      return r;
    }
    std::lock_guard lk(doneMu);
    progress("apply", total, ++done);
    return r;
  });
  // In unit order, so the report, the baseline and the error answered are
  // those of the units applied one after another.
  std::optional<Error> failed;
  for (unitOutcome& out : outcomes) {
    if (!out.ran) continue;
    appendReport(report, out.rep);
    for (BaselineEntry& e : out.recorded) {
      // Copied out first, since the entry that owns the key is moved in the same call.
      std::string key = e.Key;
      snap.Entries.insert_or_assign(std::move(key), std::move(e));
      dirty_ = true;
    }
    // Held, refused and unchanged units count as checked too; only a unit that ended in an error
    // does not.
    if (!out.err) {
      ++report.Checked;
    } else if (!failed) {
      failed = std::move(out.err);
    }
  }
  // Returns before the save although files may have been written. On the next pass a plain,
  // non-empty file that was already copied has equal hashes on both sides and is simply recorded.
  if (failed) return *failed;
  if (!applied) return applied.error();  // the context ended, or a fault escaped a unit
  if (!cfg_.SnapshotPath.empty() && dirty_) TRY(SaveSnapshot(cfg_.SnapshotPath, snap));
  return {};
}

Result<> Engine::syncOneUnit(const Context& ctx, const syncUnit& u, const Snapshot& snap, unitOutcome& out) {
  if (u.protonPointer) {
    out.rep.RefusedProtonPaths.push_back(u.secondaryPath);
    return {};
  }
  // Units have keys of their own, and no unit records another's key but a
  // conflict copy's, a name free on both sides: the entry as loaded is the
  // one a pass in unit order would find here.
  auto it = snap.Entries.find(u.key);
  const Entry e = it == snap.Entries.end() ? nullptr : &it->second;
  // Asked before the test for two missing sides: a placeholder's unit may have no real file on
  // either side and must still be reported as held.
  if (shouldHold(u, e)) {
    out.rep.HeldPaths.push_back(u.secondaryPath);
    return {};
  }
  // Known from the baseline alone. Its entry stays in the snapshot, as nothing in a pass erases
  // one.
  if (u.pMeta.Missing && u.sMeta.Missing) return {};
  Result<> r;
  if (cfg_.Direction != kTwoWay) {
    r = reconcileOneWay(ctx, u, e, out);
  } else if (!e) {
    r = reconcileWithoutBaseline(ctx, u, out);
  } else {
    r = reconcileWithBaseline(ctx, u, *e, out);
  }
  // A unit is not held once the context has ended, so that a cancelled pass ends with its error
  // and does not look complete.
  if (!r && holdsUnit(r.error()) && !ctx.Done()) {
    out.rep.HeldPaths.push_back(u.secondaryPath);
    return {};
  }
  return r;
}

bool Engine::shouldHold(const syncUnit& u, Entry e) const {
  if (u.heldPlaceholder) return true;
  auto holds = [&](const ItemMeta& m, std::int64_t recorded) {
    if (m.Missing) return false;
    if (isPlaceholderPath(m.RelPath) || m.IsDataless) return true;
    // A file of 0 bytes is held where the baseline recorded more: 1 byte recorded and 0 listed
    // holds, while a file recorded as empty, or not recorded at all, goes on.
    return m.Size == 0 && e != nullptr && recorded > 0;
  };
  return holds(u.pMeta, e ? e->PrimarySize : 0) || holds(u.sMeta, e ? e->SecondarySize : 0);
}

// With no history a file on one side is new and is copied across. Two differing files give no hint
// which is the later one, so they are a conflict. The caller has ruled out that both are missing.
Result<> Engine::reconcileWithoutBaseline(const Context& ctx, const syncUnit& u, unitOutcome& out) {
  const BaselineEntry none;
  if (!u.pMeta.Missing && u.sMeta.Missing) return pushPrimaryToSecondary(ctx, u, none, out);
  if (u.pMeta.Missing && !u.sMeta.Missing) return pullSecondaryToPrimary(ctx, u, none, out);
  if (sameContent(u)) {
    recordBaseline(u, false, u.pMeta, u.sMeta, out);
    return {};
  }
  return resolveConflict(ctx, u, none, out);
}

// A side that is missing is filled again from the other, whatever the baseline says; a removal is
// not carried over. Otherwise each side is compared with its own recorded hash, and the side that
// changed is the source.
Result<> Engine::reconcileWithBaseline(const Context& ctx, const syncUnit& u, const BaselineEntry& e,
                                       unitOutcome& out) {
  if (!u.pMeta.Missing && u.sMeta.Missing) return pushPrimaryToSecondary(ctx, u, e, out);
  if (u.pMeta.Missing && !u.sMeta.Missing) return pullSecondaryToPrimary(ctx, u, e, out);
  const bool pChanged = u.pMeta.Hash != e.PrimaryHash;
  const bool sChanged = u.sMeta.Hash != e.SecondaryHash;
  // An empty hash equals a recorded empty one, so a file that stays empty counts as unchanged.
  if (!pChanged && !sChanged) return {};
  if (pChanged && !sChanged) return pushPrimaryToSecondary(ctx, u, e, out);
  if (!pChanged && sChanged) return pullSecondaryToPrimary(ctx, u, e, out);
  if (sameContent(u)) {
    recordBaseline(u, e.PushOnly, u.pMeta, u.sMeta, out);
    return {};
  }
  return resolveConflict(ctx, u, e, out);
}

// x is the sending side and y the receiving one, each with its own recorded hash. Bytes go from x
// to y alone; an edit on y is reported, or kept as a copy before x overwrites it.
Result<> Engine::reconcileOneWay(const Context& ctx, const syncUnit& u, Entry e, unitOutcome& out) {
  const bool toCloud = cfg_.Direction == kVaultToCloud;
  const ItemMeta& x = toCloud ? u.pMeta : u.sMeta;
  const ItemMeta& y = toCloud ? u.sMeta : u.pMeta;
  const BaselineEntry entry = e ? *e : BaselineEntry{};
  const std::string& xRecorded = toCloud ? entry.PrimaryHash : entry.SecondaryHash;
  const std::string& yRecorded = toCloud ? entry.SecondaryHash : entry.PrimaryHash;
  // y exists here, since the caller returned when both were missing. It is reported only if it was
  // recorded once and edited since.
  if (x.Missing) {
    if (e && y.Hash != yRecorded) out.rep.SkippedOneWay.push_back(y.RelPath);
    return {};
  }
  if (y.Missing) return copyOneWay(ctx, u, entry, out);
  // Without a baseline both sides count as changed, so differing files on a first pass take the
  // path that keeps a copy.
  const bool xChanged = !e || x.Hash != xRecorded;
  const bool yChanged = !e || y.Hash != yRecorded;
  if (sameContent(u)) {
    // Recorded only on a change, so that a settled pair leaves the snapshot file untouched.
    if (xChanged || yChanged) recordBaseline(u, entry.PushOnly, u.pMeta, u.sMeta, out);
    return {};
  }
  if (xChanged && yChanged) {
    // Comes before the overwrite: if the copy fails, y still has its bytes.
    TRY(keepReceivingCopy(ctx, u, out));
    return copyOneWay(ctx, u, entry, out);
  }
  if (xChanged) return copyOneWay(ctx, u, entry, out);
  // Nothing is recorded, so the edit is reported on every pass until x changes as well or the two
  // become equal.
  if (yChanged) out.rep.SkippedOneWay.push_back(y.RelPath);
  return {};
}

Result<> Engine::copyOneWay(const Context& ctx, const syncUnit& u, const BaselineEntry& e, unitOutcome& out) {
  if (cfg_.Direction == kVaultToCloud) return pushPrimaryToSecondary(ctx, u, e, out);
  return pullSecondaryToPrimary(ctx, u, e, out);
}

Result<> Engine::pushPrimaryToSecondary(const Context& ctx, const syncUnit& u, const BaselineEntry& e,
                                        unitOutcome& out) {
  if (u.isNativeDoc) return pushNativeDocToSecondary(ctx, u, e, out);
  const std::string bytes = TRY(primary_.Read(ctx, u.primaryPath));
  // The listed item is the state the write expects to find. An edit that came in since makes it
  // fail, and the unit is held for the next pass.
  const ItemMeta written = TRY(secondary_.WriteIfUnchanged(ctx, u.secondaryPath, bytes, u.sMeta));
  // Records the hash of the bytes that were copied, not the listed one: if the source changed
  // between listing and reading, the listed hash would describe a version that was never written.
  recordBaseline(u, false, asRead(u.pMeta, bytes), written, out);
  out.rep.PushedToSecondary.push_back(u.secondaryPath);
  return {};
}

Result<> Engine::pullSecondaryToPrimary(const Context& ctx, const syncUnit& u, const BaselineEntry& e,
                                        unitOutcome& out) {
  // A PDF, or Markdown for a document with inline images, is not written back over a native
  // document. No entry is recorded, so the edit is found and held again next time.
  if (u.isNativeDoc && (cfg_.ExportMode == "pdf" || (cfg_.ExportMode == "md" && u.pMeta.HasInlineImages))) {
    out.rep.HeldPaths.push_back(u.secondaryPath);
    return {};
  }
  const std::string bytes = TRY(secondary_.Read(ctx, u.secondaryPath));
  const ItemMeta written = TRY(primary_.WriteIfUnchanged(ctx, u.primaryPath, bytes, u.pMeta));
  recordBaseline(u, e.PushOnly, written, asRead(u.sMeta, bytes), out);
  out.rep.PulledToPrimary.push_back(u.primaryPath);
  return {};
}

// Once an entry is push-only the export is not tried again here; the unit is marked anew with the
// document's current hash.
Result<> Engine::pushNativeDocToSecondary(const Context& ctx, const syncUnit& u, const BaselineEntry& e,
                                          unitOutcome& out) {
  if (e.PushOnly || u.pMeta.Size > kMaxNativeBytes) {
    markPushOnly(u, e, out);
    return {};
  }
  const std::optional<std::string> bytes = TRY(exportNativeDoc(ctx, u));
  if (!bytes) {
    markPushOnly(u, e, out);
    return {};
  }
  const ItemMeta written = TRY(secondary_.WriteIfUnchanged(ctx, u.secondaryPath, *bytes, u.sMeta));
  // The listed primary item is recorded without asRead, because the bytes at hand are the export's
  // and their hash is not the document's.
  recordBaseline(u, false, u.pMeta, written, out);
  out.rep.PushedToSecondary.push_back(u.secondaryPath);
  return {};
}

// An empty optional stands for a document too large to export and leads to markPushOnly. An error
// is passed on, and whether it holds the unit or ends the pass is decided in syncOneUnit.
Result<std::optional<std::string>> Engine::exportNativeDoc(const Context& ctx, const syncUnit& u) {
  const std::string& mode = cfg_.ExportMode;
  auto* exporter = dynamic_cast<FormatExporter*>(&primary_);
  if (mode == "md") {
    if (exporter) return TRY(exporter->ExportFormat(ctx, u.primaryPath, mode));
    return TRY(primary_.Read(ctx, u.primaryPath));
  }
  if (mode == "pdf") {
    if (exporter) return TRY(exporter->ExportFormat(ctx, u.primaryPath, mode));
    const std::string text = TRY(primary_.Read(ctx, u.primaryPath));
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which takes the whole path.
    // "Plans/Budget.gdoc" gives the title "Budget".
    std::string title = u.primaryPath.substr(u.primaryPath.rfind('/') + 1);
    if (const std::size_t dot = title.rfind('.'); dot != std::string::npos) title.resize(dot);
    if (!cfg_.RenderNotePDF) return TRY(pdfexport::RenderNotePDF(title, text));
    return TRY(cfg_.RenderNotePDF(ctx, title, text));
  }
  if (mode == "docx") {
    auto docx = primary_.ExportDocx(ctx, u.primaryPath);
    if (!docx) {
      if (docx.error().Is(ErrDocExportTooLarge)) return std::optional<std::string>();
      return docx.error();
    }
    // The limit is applied to the export as well, since a document under it may still grow past it
    // when converted.
    if (static_cast<std::int64_t>(docx->size()) > kMaxNativeBytes) return std::optional<std::string>();
    return std::move(*docx);
  }
  return Errorf("unsupported export mode {}", Quote(mode));
}

// Starts from the old entry so that the secondary's hash and size stay as last recorded; the
// secondary file itself is not touched.
void Engine::markPushOnly(const syncUnit& u, const BaselineEntry& e, unitOutcome& out) {
  BaselineEntry n = e;
  n.Key = u.key;
  n.PrimaryPath = u.primaryPath;
  n.SecondaryPath = u.secondaryPath;
  n.PrimaryHash = u.pMeta.Hash;
  n.PrimarySize = u.pMeta.Size;
  n.PushOnly = true;
  n.IsNativeDoc = true;
  n.UpdatedAt = cfg_.Now();
  out.recorded.push_back(std::move(n));
  out.rep.PushOnlyPaths.push_back(u.primaryPath);
}

Result<std::string> Engine::freeConflictCopyPath(const Context& ctx, const std::string& rel, std::string_view label,
                                                 const std::vector<FolderStore*>& stores) {
  // Read once, so that the date does not change between candidates when midnight passes.
  const SysTime now = cfg_.Now();
  for (int n = 1; n <= kMaxCopiesPerDay; ++n) {
    std::string path = conflictCopyPathN(rel, label, now, n);
    bool free = true;
    for (FolderStore* s : stores) {
      // Asks the store and not the listing, so copies made by other units during this pass are
      // seen too.
      const ItemMeta m = TRY(s->Stat(ctx, path));
      if (!m.Missing) {
        free = false;
        break;
      }
    }
    if (free) return path;
  }
  return Errorf("too many conflict copies of {} today", Quote(rel));
}

// Keeps the secondary's bytes under a new name on both sides, then lets the primary win the
// original path. A failure before the push leaves both originals as they were.
Result<> Engine::resolveConflict(const Context& ctx, const syncUnit& u, const BaselineEntry& e, unitOutcome& out) {
  const std::string bytes = TRY(secondary_.Read(ctx, u.secondaryPath));
  {
    // Covers the search for a name and both writes, and is released before the push, which needs
    // no new name.
    std::lock_guard lk(copyMu_);
    const std::string copy = TRY(freeConflictCopyPath(ctx, u.secondaryPath, "secondary", {&secondary_, &primary_}));
    const ItemMeta none = ItemMeta::MissingAt(copy);
    const ItemMeta s = TRY(secondary_.WriteIfUnchanged(ctx, copy, bytes, none));
    const ItemMeta p = TRY(primary_.WriteIfUnchanged(ctx, copy, bytes, none));
    syncUnit cu;
    cu.key = cu.primaryPath = cu.secondaryPath = copy;
    // The copy gets an entry of its own, so the next pass finds it known and equal on both sides.
    recordBaseline(cu, false, p, s, out);
    out.rep.ConflictCopies.push_back(copy);
  }
  // The primary's version replaces the one just kept, which is therefore
  // what the secondary now holds as far as the push can tell.
  syncUnit pushed = u;
  // The push expects exactly the bytes just kept. An edit made after they were read is in no copy,
  // so the write must fail and the unit be held.
  pushed.sMeta = asRead(u.sMeta, bytes);
  return pushPrimaryToSecondary(ctx, pushed, e, out);
}

// Writes the copy to the receiving store alone and records no entry. Later passes find a file that
// the sending side lacks and the baseline does not know, and leave it alone.
Result<> Engine::keepReceivingCopy(const Context& ctx, const syncUnit& u, unitOutcome& out) {
  const bool intoVault = cfg_.Direction == kCloudToVault;
  FolderStore& store = intoVault ? primary_ : secondary_;
  const std::string& yPath = intoVault ? u.pMeta.RelPath : u.sMeta.RelPath;
  const std::string bytes = TRY(store.Read(ctx, yPath));
  std::lock_guard lk(copyMu_);
  const std::string copy = TRY(freeConflictCopyPath(ctx, yPath, intoVault ? "zedizedu" : "cloud", {&store}));
  TRY(store.WriteIfUnchanged(ctx, copy, bytes, ItemMeta::MissingAt(copy)));
  out.rep.ConflictCopies.push_back(copy);
  return {};
}

// Adds to the unit's outcome and not to the snapshot, which other workers may be reading at the
// same time.
void Engine::recordBaseline(const syncUnit& u, bool pushOnly, const ItemMeta& p, const ItemMeta& s,
                            unitOutcome& out) {
  BaselineEntry e;
  e.Key = u.key;
  e.PrimaryPath = u.primaryPath;
  e.SecondaryPath = u.secondaryPath;
  e.PrimaryHash = p.Hash;
  e.PrimarySize = p.Size;
  e.SecondaryHash = s.Hash;
  e.SecondarySize = s.Size;
  e.PushOnly = pushOnly;
  e.IsNativeDoc = u.isNativeDoc;
  e.UpdatedAt = cfg_.Now();
  out.recorded.push_back(std::move(e));
}

}  // namespace zz::synchub::twodrive
