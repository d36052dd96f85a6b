#pragma once
// The three-way comparison of a Reminders list, a Google Tasks list and the
// snapshot of the last pass: every item comes out as one kind of change.

#include <optional>
#include <vector>

#include "base/timefmt.h"
#include "internal/googletasks/googletasks.h"
#include "internal/macreminders/client.h"
#include "internal/macreminders/snapshot.h"

namespace zz::macreminders {

enum ChangeKind : int {
  ChangeUnchanged = 0,       // both sides there, neither changed since the snapshot
  ChangeNewOnApple = 1,      // a reminder no snapshot entry names
  ChangeNewOnGoogle = 2,     // a Google task no snapshot entry names
  ChangeAppleModified = 3,   // only the reminder changed
  ChangeGoogleModified = 4,  // only the Google task changed
  ChangeConflict = 5,        // both changed
  ChangeAppleDeleted = 6,    // the reminder is gone, the task is still there
  ChangeGoogleDeleted = 7,   // the task is gone, the reminder is still there
  ChangeBothDeleted = 8,     // both are gone
};

struct Change {
  // Provided, so that a change made in place is not first zero-filled.
  Change() {}

  ChangeKind Kind = ChangeUnchanged;
  SyncItem Item;  // the snapshot entry; empty for new items
  // The current reminder: kinds 0, 1, 3, 4, 5 and 7.
  std::optional<Reminder> Apple;
  // The current Google task: kinds 0, 2, 3, 4, 5 and 6.
  std::optional<googletasks::Task> Google;
};

// One change per snapshot entry, in snapshot order, then one per reminder
// that no entry named, then one per such task, each in its list's order. An
// id found by one entry is not found again by a later one; of reminders (or
// tasks) sharing an id the last one counts. Items are never matched by
// title. The changes own what they carry: the lists and the snapshot are
// taken by value, so that a caller done with them moves them in and
// nothing is copied.
std::vector<Change> Diff(std::vector<Reminder> reminders, std::vector<googletasks::Task> tasks,
                         std::vector<SyncItem> snapshot);

// Both absent, or both on the same calendar date, each read in its own
// offset; the clock time never counts.
bool sameDay(const std::optional<ZonedTime>& a, const std::optional<ZonedTime>& b);
// Whether the side changed since it was recorded: title, notes, completed
// flag or due day. The recorded Modified is never compared.
bool appleStateChanged(const ItemState& recorded, const Reminder& current);
bool googleStateChanged(const ItemState& recorded, const googletasks::Task& current);

}  // namespace zz::macreminders
