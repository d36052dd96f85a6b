/*
 * Runs one sync pass as load, apply, save. RunOnce resets the encoding buffer, has loadChanges
 * turn both lists and the old snapshot into a list of changes, then sends each change through
 * applyChange to one handler. A handler answers with the snapshot entry to keep, if there is one,
 * and whether it acted; RunOnce turns that into counters and the growing kept list. saveProgress
 * writes kept plus the old entries of changes not reached yet, so a pass cut short leaves a
 * snapshot that still covers the rest.
 */
#include "internal/macreminders/engine.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/text.h"
#include "internal/applog/applog.h"

namespace zz::macreminders {

namespace {

// ChangeBothDeleted is left out: it removes no partner, so it must neither count towards the
// deletion guard nor be held back by it.
bool isDelete(ChangeKind k) { return k == ChangeAppleDeleted || k == ChangeGoogleDeleted; }

// The reminder record that writing r gives: what was sent, stamped now.
ItemState sentState(const Reminder& r, const std::optional<ZonedTime>& due, const ZonedTime& now) {
  // due is passed apart from r because the reminder may still hold an older date than the one
  // asked for; see pushGoogleToApple.
  return {r.Name, r.Notes, r.Completed, due, now};
}

}  // namespace

// The ID stays unset, which suits a create; an update has to fill it in afterwards. Only the
// calendar day of the due date is carried over, the time of day is dropped.
googletasks::Task taskFromReminder(const Reminder& r) {
  googletasks::Task t;
  t.Title = r.Name;
  t.Notes = r.Notes;
  t.Status = r.Completed ? "completed" : "needsAction";
  if (r.DueDate) t.Due = googletasks::DueDateOnly(*r.DueDate);
  return t;
}

// Any status other than "completed" reads as open, and a due text that taskTime cannot read leaves
// the reminder without a due date.
Reminder reminderFromTask(const googletasks::Task& t) {
  Reminder r;
  r.Name = t.Title;
  r.Notes = t.Notes;
  r.Completed = t.Status == "completed";
  r.DueDate = taskTime(t.Due);
  return r;
}

// Both conditions must hold. 9 of 10 passes because 9 is below ten, 10 of 19 is blocked since 19 <
// 20, and 10 of 20 passes since 20 < 20 is false.
bool massDeleteBlocked(int deletes, int tracked) { return deletes >= 10 && tracked < 2 * deletes; }

Engine::Engine(std::shared_ptr<RemindersClient> apple, std::shared_ptr<googletasks::Client> google,
               std::shared_ptr<mappingClient> mappings, fs::path snapshotPath, std::string appleListName,
               std::string googleListTitle)
    : apple_(std::move(apple)),
      google_(std::move(google)),
      mappings_(std::move(mappings)),
      snapshotPath_(std::move(snapshotPath)),
      appleListName_(std::move(appleListName)),
      googleListTitle_(std::move(googleListTitle)) {}

ZonedTime Engine::now() const {
  const SysTime t = now_ ? now_() : std::chrono::system_clock::now();
  // The offset is looked up for t itself, so a stamp on either side of a daylight saving change
  // gets the offset valid at that moment.
  return ZonedTime{t, base::LocalOffsetSeconds(t)};
}

Result<> Engine::saveProgress(const std::vector<SyncItem>& kept, const std::vector<Change>& changes,
                              std::size_t from) {
  // A custom writer gets the complete list on every call; the incremental encoding below serves
  // only the default writer and stays untouched here.
  if (saveSnapshot_) {
    std::vector<SyncItem> items = kept;
    for (std::size_t i = from; i < changes.size(); ++i) {
      if (isTracked(changes[i].Item)) items.push_back(changes[i].Item);
    }
    return saveSnapshot_(snapshotPath_, items);
  }
  // kept only grows during a pass, so each entry is encoded once however
  // often the growing list is saved.
  for (; keptEncoded_ < kept.size(); ++keptEncoded_) appendSnapshotEntry(keptBytes_, kept[keptEncoded_]);
  // The old entries not reached yet are encoded afresh on each call and never appended to
  // keptBytes_, because a later change may still replace or drop them.
  std::string pending;
  for (std::size_t i = from; i < changes.size(); ++i) {
    if (isTracked(changes[i].Item)) appendSnapshotEntry(pending, changes[i].Item);
  }
  // The comma belongs only between two non-empty parts; with either part empty it would stand
  // beside nothing and spoil the entry list.
  if (pending.empty()) return saveBytes(snapshotPath_, snapshotOfEntries(keptBytes_), syncDir);
  return saveBytes(snapshotPath_, snapshotOfEntries(keptBytes_.empty() ? pending : keptBytes_ + "," + pending),
                   syncDir);
}

// Tells through created whether the list had to be made, which loadChanges needs to tell an
// emptied list from a missing one.
Result<std::string> Engine::ensureGoogleTaskList(const Context& ctx, bool& created) {
  created = false;
  auto lists = TRY(google_->ListTaskLists(ctx));
  for (const auto& l : lists) {
    // The title is compared exactly, and with several lists of the same title the first one listed
    // is used.
    if (l.Title == googleListTitle_) return l.ID;
  }
  auto made = TRY(google_->CreateTaskList(ctx, googleListTitle_));
  created = true;
  return made.ID;
}

Result<Engine::Loaded> Engine::loadChanges(const Context& ctx) {
  auto snapshot = Load(snapshotPath_);
  // Stops before either service is called. Going on with an empty snapshot instead would make
  // every existing pair look like two new items and copy both.
  if (!snapshot) return snapshot.error().Wrap("mac reminders sync aborted (snapshot unreadable)");
  auto lists = apple_->ListLists(ctx);
  if (!lists) return lists.error().Wrap("list apple reminders lists");
  // Must be asked before EnsureList, which may create the list; afterwards a missing list could no
  // longer be told from one that was there.
  const bool appleExisted = std::find(lists->begin(), lists->end(), appleListName_) != lists->end();
  if (auto r = apple_->EnsureList(ctx, appleListName_); !r) {
    return r.error().Wrap(fmt::format("ensure apple reminders list {}", Quote(appleListName_)));
  }
  bool googleCreated = false;
  auto listID = ensureGoogleTaskList(ctx, googleCreated);
  if (!listID) return listID.error().Wrap(fmt::format("ensure google task list {}", Quote(googleListTitle_)));
  auto reminders = apple_->ListReminders(ctx, appleListName_);
  if (!reminders) return reminders.error().Wrap("list apple reminders");
  auto tasks = google_->ListTasks(ctx, *listID);
  if (!tasks) return tasks.error().Wrap("list google tasks");

  Loaded out;
  out.googleListID = std::move(*listID);
  // With an empty snapshot nothing was synced before, so creating the lists is an ordinary first
  // run and needs no warning.
  if (!snapshot->empty() && (!appleExisted || googleCreated)) {
    out.warnings.push_back(
        fmt::format("A synced list was missing and has been recreated (Reminders: {}, Google Tasks: {}). Its items "
                    "were restored from the other side instead of being deleted.",
                    !appleExisted, googleCreated));
    applog::Warn("mac reminders sync: a synced list was recreated; refilling it from the other side instead of "
                 "mirroring deletes",
                 "appleListRecreated", !appleExisted, "googleListRecreated", googleCreated, "trackedItems",
                 snapshot->size());
    // Without its old entries, Diff sees the items on the surviving side as new and copies them
    // over. With them, every pair would look deleted on the recreated side and be removed from the
    // other.
    snapshot->clear();
  }
  out.changes = Diff(std::move(*reminders), std::move(*tasks), std::move(*snapshot));
  return out;
}

Result<SyncResult> Engine::RunOnce(const Context& ctx) {
  // The buffer and its counter describe one pass's kept list and must be reset together, or the
  // entries of an earlier run would be written again.
  keptBytes_.clear();
  keptEncoded_ = 0;
  Loaded loaded = TRY(loadChanges(ctx));
  SyncResult res;
  res.Warnings = std::move(loaded.warnings);
  const std::vector<Change>& changes = loaded.changes;

  // Both totals are taken over the whole pass before anything is applied, so the guard either
  // holds back all one-sided deletions or none.
  int deletes = 0, tracked = 0;
  for (const auto& c : changes) {
    if (isDelete(c.Kind)) ++deletes;
    if (isTracked(c.Item)) ++tracked;
  }
  const bool holdDeletes = massDeleteBlocked(deletes, tracked);

  int saveFailures = 0;
  std::optional<Error> lastSaveFailure;
  // Folds the failed saves into a single error that carries the last cause. It has to run before
  // res is moved into a returned error or handed back.
  auto progressNotice = [&] {
    if (saveFailures == 0) return;
    res.Errors.push_back(lastSaveFailure->WrapTagged(
        ErrProgressNotSaved,
        fmt::format("{} ({} failed, last: {})", ErrProgressNotSaved.text, saveFailures, lastSaveFailure->Message())));
  };

  std::vector<SyncItem> kept;
  kept.reserve(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Change& c = changes[i];
    // The old entry is kept unchanged, so the next pass finds the same deletion again and can
    // decide anew.
    if (holdDeletes && isDelete(c.Kind)) {
      kept.push_back(c.Item);
      ++res.Skipped;
      continue;
    }
    auto applied = applyChange(ctx, loaded.googleListID, c);
    if (!applied) {
      // A refused permission would meet the other Reminders calls too, so the pass stops here;
      // other errors cost only the one item.
      if (apple_->IsPermissionError(applied.error())) {
        // Starts at i, not i + 1: the change that just failed was not applied, so its old entry
        // must survive along with those after it.
        if (auto saved = saveProgress(kept, changes, i); !saved) {
          applog::Error("mac reminders sync: failed to persist snapshot after aborting on a permission error", "err",
                        saved.error());
        }
        progressNotice();
        return applied.error()
            .Wrap("mac reminders sync aborted (Reminders.app access denied)")
            .WithDetail(std::move(res));
      }
      res.Errors.push_back(applied.error());
      // A failed update or deletion keeps its old entry and is tried again next pass. A failed
      // create has no pair to keep, so the item simply shows up as new again.
      if (isTracked(c.Item)) kept.push_back(c.Item);
      continue;
    }
    switch (c.Kind) {
      case ChangeUnchanged:
        ++res.Skipped;
        break;
      case ChangeNewOnApple:
      case ChangeNewOnGoogle:
        if (applied->acted) ++res.Created;
        break;
      case ChangeAppleModified:
      case ChangeGoogleModified:
        if (applied->acted) ++res.Updated;
        break;
      // A resolved conflict counts as an update as well; a deferred one comes back with acted
      // false and counts nowhere.
      case ChangeConflict:
        if (applied->acted) {
          ++res.Updated;
          ++res.Conflicts;
        }
        break;
      // Covers the three deletion kinds. A deletion skipped because of the registry has acted
      // false and is not counted.
      default:
        if (applied->acted) ++res.Deleted;
        break;
    }
    // No entry means that the pair is forgotten; it will be missing from the next snapshot.
    if (applied->entry) kept.push_back(std::move(*applied->entry));
    // Saved at once after a create: if the pass died before the pair was recorded, the next one
    // would take both halves for new items and duplicate them. Updates and deletions can wait for
    // the final save.
    if (applied->acted && (c.Kind == ChangeNewOnApple || c.Kind == ChangeNewOnGoogle)) {
      if (auto saved = saveProgress(kept, changes, i + 1); !saved) {
        applog::Error("mac reminders sync: failed to persist snapshot progress after a create", "err", saved.error());
        ++saveFailures;
        lastSaveFailure = saved.error();
      }
    }
  }
  progressNotice();
  if (holdDeletes) {
    res.Errors.push_back(Error::Tagged(
        ErrDeletesHeldBack, fmt::format("{} ({} of {} synced items)", ErrDeletesHeldBack.text, deletes, tracked)));
  }
  // Every change has been handled, so from lies past the end and only kept is written.
  if (auto saved = saveProgress(kept, changes, changes.size()); !saved) {
    return saved.error().Wrap("save mac reminders sync snapshot").WithDetail(std::move(res));
  }
  return res;
}

Result<Engine::Applied> Engine::applyChange(const Context& ctx, const std::string& listID, const Change& c) {
  switch (c.Kind) {
    case ChangeUnchanged:
      return Applied{c.Item, false};
    case ChangeNewOnApple:
      return createOnGoogle(ctx, listID, *c.Apple);
    case ChangeNewOnGoogle:
      return createOnApple(ctx, *c.Google);
    case ChangeAppleModified:
      return pushAppleToGoogle(ctx, listID, c);
    case ChangeGoogleModified:
      return pushGoogleToApple(ctx, c);
    case ChangeConflict:
      return resolveConflict(ctx, listID, c);
    case ChangeAppleDeleted:
      return deleteOnGoogle(ctx, listID, c);
    case ChangeGoogleDeleted:
      return deleteOnApple(ctx, c);
    case ChangeBothDeleted:
      // Nothing is left to delete on either side; dropping the entry is the whole action, and it
      // counts as a deletion.
      return Applied{std::nullopt, true};
  }
  // Reached only by a value outside the listed kinds. RunOnce records it as a per-item error and
  // goes on.
  return Errorf("mac reminders sync: unknown change kind {}", static_cast<int>(c.Kind));
}

Result<Engine::Applied> Engine::createOnGoogle(const Context& ctx, const std::string& listID, const Reminder& r) {
  auto created = google_->CreateTask(ctx, listID, taskFromReminder(r));
  if (!created) return created.error().Wrap(fmt::format("create google task for apple reminder {}", Quote(r.Name)));
  SyncItem entry;
  entry.AppleID = r.ID;
  entry.GoogleTaskID = created->ID;
  entry.Apple = StateFromReminder(r);
  // Taken from the service's answer and not from what was sent, so the next comparison starts from
  // the task as Google stored it.
  entry.Google = StateFromTask(*created);
  // Comes after both IDs are set, because the registry call sends them, and before the entry is
  // returned, because it fills in MappingVersion.
  registerMapping(ctx, entry);
  return Applied{std::move(entry), true};
}

Result<Engine::Applied> Engine::createOnApple(const Context& ctx, const googletasks::Task& t) {
  const Reminder r = reminderFromTask(t);
  auto id = apple_->CreateReminder(ctx, appleListName_, r);
  if (!id) return id.error().Wrap(fmt::format("create apple reminder for google task {}", Quote(t.Title)));
  SyncItem entry;
  entry.AppleID = std::move(*id);
  entry.GoogleTaskID = t.ID;
  // CreateReminder returns just an ID, so the Apple state is built from what was sent and stamped
  // with the engine's clock.
  entry.Apple = sentState(r, r.DueDate, now());
  entry.Google = StateFromTask(t);
  registerMapping(ctx, entry);
  return Applied{std::move(entry), true};
}

Result<Engine::Applied> Engine::pushAppleToGoogle(const Context& ctx, const std::string& listID, const Change& c) {
  const Reminder& r = *c.Apple;
  googletasks::Task t = taskFromReminder(r);
  t.ID = c.Item.GoogleTaskID;
  // The clearing call is used only when the reminder has no due date but the last recorded Google
  // state had one; otherwise there is nothing to clear and a plain update will do.
  auto updated = !r.DueDate && c.Item.Google.Due ? google_->UpdateTaskClearingDue(ctx, listID, t)
                                                 : google_->UpdateTask(ctx, listID, t);
  if (!updated) return updated.error().Wrap(fmt::format("update google task {}", Quote(t.ID)));
  SyncItem entry = c.Item;
  entry.Apple = StateFromReminder(r);
  entry.Google = StateFromTask(*updated);
  return Applied{std::move(entry), true};
}

Result<Engine::Applied> Engine::pushGoogleToApple(const Context& ctx, const Change& c) {
  const Reminder r = reminderFromTask(*c.Google);
  std::optional<ZonedTime> due = r.DueDate;
  if (auto written = apple_->UpdateReminder(ctx, c.Item.AppleID, r); !written) {
    if (!written.error().Is(ErrDueDateClearUnsupported)) {
      return written.error().Wrap(fmt::format("update apple reminder {}", Quote(c.Item.AppleID)));
    }
    applog::Warn("mac reminders sync: could not clear the Apple reminder's due date (AppleScript has no way to "
                 "unset it once set); left unchanged",
                 "appleId", c.Item.AppleID, "googleTaskId", c.Item.GoogleTaskID);
    // The reminder still shows its old date, so that date is recorded. Recording none would make
    // the next pass take the leftover date for an edit made in Reminders.
    due = c.Item.Apple.Due;
  }
  SyncItem entry = c.Item;
  entry.Apple = sentState(r, due, now());
  // The listed task state becomes the new baseline even if the date could not be cleared, so the
  // same Google edit is not pushed again.
  entry.Google = StateFromTask(*c.Google);
  return Applied{std::move(entry), true};
}

Result<Engine::Applied> Engine::resolveConflict(const Context& ctx, const std::string& listID, const Change& c) {
  const std::string& raw = c.Google->Updated;
  auto googleModified = ParseRFC3339(raw);
  if (!googleModified) {
    applog::Warn("mac reminders sync: conflicting change on both sides but Google's Updated timestamp couldn't be "
                 "parsed, deferring resolution to a later pass",
                 "appleId", c.Item.AppleID, "googleTaskId", c.Item.GoogleTaskID, "googleUpdatedRaw",
                 applog::sanitizeForLog(raw));
    // Returns the old entry unchanged, so both edits still differ from the record and the conflict
    // comes up again next pass.
    return Applied{c.Item, false};
  }
  const SysTime appleModified = c.Apple->ModifiedDate.time;
  // Strictly later: at equal times Google wins. Apple at 10:00:00 beats Google at 09:59:59 but
  // loses to 10:00:00.
  const bool appleWins = appleModified > *googleModified;
  applog::Warn("mac reminders sync: conflicting change on both sides, resolved via last-modified-wins", "appleId",
               c.Item.AppleID, "googleTaskId", c.Item.GoogleTaskID, "appleModified", appleModified, "googleModified",
               *googleModified, "winner", appleWins ? "apple" : "google", "loser", appleWins ? "google" : "apple");
  return appleWins ? pushAppleToGoogle(ctx, listID, c) : pushGoogleToApple(ctx, c);
}

Result<Engine::Applied> Engine::deleteOnGoogle(const Context& ctx, const std::string& listID, const Change& c) {
  // A refused deletion also drops the entry. The task left in Google is then untracked and counts
  // as new in the next pass.
  if (!coordinateDelete(ctx, c.Item)) return Applied{std::nullopt, false};
  if (auto r = google_->DeleteTask(ctx, listID, c.Item.GoogleTaskID); !r) {
    return r.error().Wrap(fmt::format("delete google task {}", Quote(c.Item.GoogleTaskID)));
  }
  return Applied{std::nullopt, true};
}

Result<Engine::Applied> Engine::deleteOnApple(const Context& ctx, const Change& c) {
  if (!coordinateDelete(ctx, c.Item)) return Applied{std::nullopt, false};
  // A reminder that is already gone is the state wanted, so this counts as done and not as an
  // error.
  if (auto r = apple_->DeleteReminder(ctx, c.Item.AppleID); !r && !r.error().Is(ErrReminderNotFound)) {
    return r.error().Wrap(fmt::format("delete apple reminder {}", Quote(c.Item.AppleID)));
  }
  return Applied{std::nullopt, true};
}

// Decides whether this device may delete the partner of a pair. Only a registry record that
// clearly differs stops it; a missing record or a failed lookup does not.
bool Engine::coordinateDelete(const Context& ctx, const SyncItem& entry) {
  // Version 0 marks a pair that was never registered, so there is no shared record to compare and
  // no request is made.
  if (!mappings_ || entry.MappingVersion == 0) return true;
  auto got = mappings_->BulkGet(ctx, {entry.GoogleTaskID});
  if (!got) {
    applog::Warn("mac reminders sync: gateway mapping check failed before delete, proceeding with the local delete "
                 "anyway",
                 "googleTaskId", entry.GoogleTaskID, "err", got.error());
    return true;
  }
  if (got->empty()) return true;
  const taskMapping& shared = got->front();
  // Both must match: another reminder ID means the task is paired elsewhere, a newer version that
  // the record was written since this device last saw it.
  if (shared.AppleReminderID == entry.AppleID && shared.Version == entry.MappingVersion) return true;
  applog::Warn("mac reminders sync: shared mapping diverged from this device's record, skipping delete to avoid "
               "racing another device",
               "googleTaskId", entry.GoogleTaskID, "localAppleId", entry.AppleID, "sharedAppleId",
               shared.AppleReminderID, "localVersion", entry.MappingVersion, "sharedVersion", shared.Version);
  return false;
}

// Failures are only logged, since the pair already exists on both sides. MappingVersion then stays
// as it was, and for a new pair at 0 a later deletion skips the registry check.
void Engine::registerMapping(const Context& ctx, SyncItem& entry) {
  if (!mappings_) return;
  auto results = mappings_->BulkUpdate(ctx, {mappingUpdate{entry.GoogleTaskID, entry.AppleID, entry.MappingVersion}});
  if (!results) {
    applog::Warn("mac reminders sync: failed to register mapping with the gateway", "googleTaskId", entry.GoogleTaskID,
                 "err", results.error());
    return;
  }
  if (results->empty()) return;
  const mappingResult& r = results->front();
  if (r.Status == "ok") {
    entry.MappingVersion = r.Version;
  } else if (r.Status == "conflict") {
    applog::Warn("mac reminders sync: gateway mapping conflict on create -- another device may already track this "
                 "google task",
                 "googleTaskId", entry.GoogleTaskID, "sharedAppleId", r.AppleReminderID, "sharedVersion", r.Version);
    // The shared version is taken over although the record may name another reminder.
    // coordinateDelete compares the ID as well, so such a pair still counts as diverged when it is
    // deleted.
    entry.MappingVersion = r.Version;
  } else {
    applog::Warn("mac reminders sync: gateway mapping update failed", "googleTaskId", entry.GoogleTaskID, "error",
                 applog::sanitizeForLog(r.Error));
  }
}

}  // namespace zz::macreminders
