#pragma once
// Keeps one Reminders list and one Google Tasks list in step, both ways.
// One pass reads both lists and the snapshot of the last pass, classifies
// every item (Diff), applies the changes one at a time and writes the new
// snapshot: new items are copied across, edits pushed, an edit on both
// sides goes to the side modified last, and a deletion deletes the partner
// unless too many deletions would run at once. New pairs are recorded in
// the shared registry, and a deletion first checks there that another
// device has not taken the pair over.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "internal/googletasks/client.h"
#include "internal/macreminders/client.h"
#include "internal/macreminders/diff.h"
#include "internal/macreminders/mapping_client.h"
#include "internal/macreminders/snapshot.h"

namespace zz::macreminders {

inline constexpr Sentinel ErrDeletesHeldBack{
    "mac reminders sync skipped deletes: they would remove most of the synced items"};
inline constexpr Sentinel ErrProgressNotSaved{"mac reminders sync could not save its progress after a create"};

// The outcome of one pass (also of a checklist-note pass).
struct SyncResult {
  int Created = 0;    // items created on the other side
  int Updated = 0;    // items pushed to the other side, resolved conflicts included
  int Deleted = 0;    // partners deleted, and entries gone from both sides
  int Conflicts = 0;  // conflicts resolved
  int Skipped = 0;    // unchanged items and deletions held back
  std::vector<Error> Errors;          // per-item failures and notices, in the order they arose
  std::vector<std::string> Warnings;  // messages meant for the user
};

using SnapshotWriter = std::function<Result<>(const fs::path& path, const std::vector<SyncItem>& items)>;

// One engine serves one pass and takes no lock: two passes over one
// snapshot file must not overlap.
class Engine {
 public:
  Engine(std::shared_ptr<RemindersClient> apple, std::shared_ptr<googletasks::Client> google,
         std::shared_ptr<mappingClient> mappings, fs::path snapshotPath, std::string appleListName,
         std::string googleListTitle);

  // The snapshot writer (Save when none), and the clock that stamps what
  // this pass writes to Reminders (the system clock when none).
  void setSaveSnapshot(SnapshotWriter save) { saveSnapshot_ = std::move(save); }
  void setClock(std::function<SysTime()> now) { now_ = std::move(now); }

  // One pass. Per-item failures never fail it: they land in Errors. It
  // fails when the changes cannot be loaded (nothing was applied), on a
  // refused automation permission (progress saved) and when the final
  // snapshot cannot be saved; the last two carry the result so far as
  // their SyncResult detail.
  Result<SyncResult> RunOnce(const Context& ctx);

 private:
  struct Loaded {
    std::vector<Change> changes;
    std::string googleListID;
    std::vector<std::string> warnings;
  };
  struct Applied {
    std::optional<SyncItem> entry;
    bool acted = false;
  };

  Result<Loaded> loadChanges(const Context& ctx);
  Result<std::string> ensureGoogleTaskList(const Context& ctx, bool& created);
  Result<Applied> applyChange(const Context& ctx, const std::string& listID, const Change& c);
  Result<Applied> createOnGoogle(const Context& ctx, const std::string& listID, const Reminder& r);
  Result<Applied> createOnApple(const Context& ctx, const googletasks::Task& t);
  Result<Applied> pushAppleToGoogle(const Context& ctx, const std::string& listID, const Change& c);
  Result<Applied> pushGoogleToApple(const Context& ctx, const Change& c);
  Result<Applied> resolveConflict(const Context& ctx, const std::string& listID, const Change& c);
  Result<Applied> deleteOnGoogle(const Context& ctx, const std::string& listID, const Change& c);
  Result<Applied> deleteOnApple(const Context& ctx, const Change& c);
  bool coordinateDelete(const Context& ctx, const SyncItem& entry);
  void registerMapping(const Context& ctx, SyncItem& entry);
  // Writes kept followed by the tracked entries of changes[from...]; kept
  // must only have grown since the last call of the pass.
  Result<> saveProgress(const std::vector<SyncItem>& kept, const std::vector<Change>& changes, std::size_t from);
  ZonedTime now() const;

  std::shared_ptr<RemindersClient> apple_;
  std::shared_ptr<googletasks::Client> google_;
  std::shared_ptr<mappingClient> mappings_;  // may be null
  fs::path snapshotPath_;
  std::string appleListName_;
  std::string googleListTitle_;
  SnapshotWriter saveSnapshot_;
  std::function<SysTime()> now_;
  // The default writer's encoding of the pass's kept entries so far.
  std::string keptBytes_;
  std::size_t keptEncoded_ = 0;
};

// The reminder as a Google task, and the task as a reminder to write.
googletasks::Task taskFromReminder(const Reminder& r);
Reminder reminderFromTask(const googletasks::Task& t);

// Whether a pass holds deletions back: at least 10 of them, and fewer than
// twice as many pairs as deletions.
bool massDeleteBlocked(int deletes, int tracked);

}  // namespace zz::macreminders
