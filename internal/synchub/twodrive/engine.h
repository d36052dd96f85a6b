#pragma once
// One pass of a two-folder pair: both sides listed, the units built, and
// each unit reconciled against the pair's baseline snapshot by content
// hash. Nothing is ever deleted; an edit an overwrite would lose is kept
// as a conflict copy first.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/synchub/twodrive/twodrive.h"

namespace zz::synchub::twodrive {

struct Progress {
  std::string Stage;  // "scan" or "apply"
  int Total = 0;
  int Done = 0;
};
void to_json(Json& j, const Progress& p);

struct SyncReport {
  std::vector<std::string> PushedToSecondary;
  std::vector<std::string> PulledToPrimary;
  std::vector<std::string> HeldPaths;
  std::vector<std::string> PushOnlyPaths;
  std::vector<std::string> ConflictCopies;
  std::vector<std::string> RefusedProtonPaths;
  std::vector<std::string> SkippedOneWay;
  int Checked = 0;
};
// Lists that received nothing are written as null.
void to_json(Json& j, const SyncReport& r);

// Renders a note's text as a PDF document titled `title`.
using RenderNotePDFFunc =
    std::function<Result<std::string>(const Context& ctx, const std::string& title, std::string_view text)>;

struct Config {
  std::string PairID;
  std::string Provider;  // carried for the caller
  std::string ExportMode;  // "md", "pdf" or "docx"
  std::string Direction;  // two_way, cloud_to_zedizedu or zedizedu_to_cloud
  // Empty: the baseline lives in memory for this pass only.
  std::string SnapshotPath;
  std::function<SysTime()> Now;
  // Called from the threads that apply units, one call at a time, with Done
  // rising by one each time.
  std::function<void(const Progress&)> OnProgress;
  // The "pdf" export of native documents when the primary store offers no
  // FormatExporter; absent: the note-to-PDF writer.
  RenderNotePDFFunc RenderNotePDF;
  // At most this many units are applied at once; 0: one more worker for
  // every 16 units, up to 8. The outcome is the same for any number.
  int ApplyWorkers = 0;
};

struct syncUnit {
  std::string key;  // the secondary-side path
  std::string primaryPath;
  std::string secondaryPath;
  ItemMeta pMeta;
  ItemMeta sMeta;
  bool isNativeDoc = false;
  bool heldPlaceholder = false;
  bool protonPointer = false;
};

// The units of a pass in key order, from the baseline and both listings.
std::vector<syncUnit> buildSyncUnits(const Snapshot& snap, const std::vector<ItemMeta>& primary,
                                     const std::vector<ItemMeta>& secondary, const ExportMode& mode);
// Where a native document's export lies on the secondary side.
std::string exportedSecondaryPath(std::string_view primaryPath, const ExportMode& mode);
// "<folder><stem> (conflict <label> <date>[ <n>])<ext>", the date in UTC.
std::string conflictCopyPathN(std::string_view rel, std::string_view label, SysTime t, int n);

// Lives for one pass; the stores outlive it. Holds no lock between passes:
// passes of the same pair must not overlap (the caller keeps them apart).
// Within a pass, units are applied on a few threads at once (the stores,
// Now and RenderNotePDF are called from each), and what each did is merged
// in unit order, so the report and the snapshot are those of one thread
// going through the units in order.
class Engine {
 public:
  Engine(FolderStore& primary, FolderStore& secondary, Config cfg);

  // One pass. The report holds what was done, also when it ends early with
  // an error; the snapshot is saved only when every unit was handled.
  Result<> Sync(const Context& ctx, SyncReport& report);

  const Config& config() const { return cfg_; }

 private:
  using Entry = const BaselineEntry*;
  // What handling one unit did (defined in engine.cpp).
  struct unitOutcome;
  // Reads only the unit's own entry of the snapshot loaded for the pass;
  // what the unit records goes to `out`.
  Result<> syncOneUnit(const Context& ctx, const syncUnit& u, const Snapshot& snap, unitOutcome& out);
  bool shouldHold(const syncUnit& u, Entry e) const;
  Result<> reconcileWithoutBaseline(const Context& ctx, const syncUnit& u, unitOutcome& out);
  Result<> reconcileWithBaseline(const Context& ctx, const syncUnit& u, const BaselineEntry& e, unitOutcome& out);
  Result<> reconcileOneWay(const Context& ctx, const syncUnit& u, Entry e, unitOutcome& out);
  Result<> pushPrimaryToSecondary(const Context& ctx, const syncUnit& u, const BaselineEntry& e, unitOutcome& out);
  Result<> pullSecondaryToPrimary(const Context& ctx, const syncUnit& u, const BaselineEntry& e, unitOutcome& out);
  Result<> copyOneWay(const Context& ctx, const syncUnit& u, const BaselineEntry& e, unitOutcome& out);
  Result<> pushNativeDocToSecondary(const Context& ctx, const syncUnit& u, const BaselineEntry& e, unitOutcome& out);
  // The export's bytes; none when the document is too large to export.
  Result<std::optional<std::string>> exportNativeDoc(const Context& ctx, const syncUnit& u);
  void markPushOnly(const syncUnit& u, const BaselineEntry& e, unitOutcome& out);
  Result<> resolveConflict(const Context& ctx, const syncUnit& u, const BaselineEntry& e, unitOutcome& out);
  Result<> keepReceivingCopy(const Context& ctx, const syncUnit& u, unitOutcome& out);
  // The first numbered copy name of the day that none of the stores holds.
  // The caller holds copyMu_ until the copy is made.
  Result<std::string> freeConflictCopyPath(const Context& ctx, const std::string& rel, std::string_view label,
                                           const std::vector<FolderStore*>& stores);
  void recordBaseline(const syncUnit& u, bool pushOnly, const ItemMeta& p, const ItemMeta& s, unitOutcome& out);
  void progress(const char* stage, int total, int done) const;
  int applyWorkers(std::size_t units) const;

  FolderStore& primary_;
  FolderStore& secondary_;
  Config cfg_;
  bool dirty_ = false;  // the snapshot differs from the file it was loaded from
  // Held while a conflict copy's name is chosen and the copy made, so that
  // two units applied at once never pick the same free name. A leaf lock
  // of the engine, taken before the stores' own.
  std::mutex copyMu_;
};

Engine NewEngine(FolderStore& primary, FolderStore& secondary, Config cfg);

}  // namespace zz::synchub::twodrive
