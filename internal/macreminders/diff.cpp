#include "internal/macreminders/diff.h"

#include <chrono>
#include <string_view>
#include <unordered_map>

#include <date/date.h>

namespace zz::macreminders {

namespace {

date::sys_days dayOf(const ZonedTime& t) {
  return date::floor<date::days>(t.time + std::chrono::seconds(t.offsetSeconds));
}

// Positions by id; a later duplicate takes the place of an earlier one.
template <class T, class Id>
std::unordered_map<std::string_view, std::size_t> indexBy(const std::vector<T>& items, Id id) {
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) index[id(items[i])] = i;
  return index;
}

// The position of the id, taken out of the index.
std::optional<std::size_t> take(std::unordered_map<std::string_view, std::size_t>& index, const std::string& id) {
  auto it = index.find(id);
  if (it == index.end()) return std::nullopt;
  std::size_t at = it->second;
  index.erase(it);
  return at;
}

// A change of `kind` for each item still in the index, its copy in `side`.
template <class T>
void appendUnnamed(std::vector<Change>& changes, const std::vector<T>& items,
                   const std::unordered_map<std::string_view, std::size_t>& index, std::string T::*id, ChangeKind kind,
                   std::optional<T> Change::*side) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto it = index.find(items[i].*id);
    if (it == index.end() || it->second != i) continue;
    Change& c = changes.emplace_back();
    c.Kind = kind;
    c.*side = items[i];
  }
}

}  // namespace

bool sameDay(const std::optional<ZonedTime>& a, const std::optional<ZonedTime>& b) {
  if (!a || !b) return !a && !b;
  return dayOf(*a) == dayOf(*b);
}

bool appleStateChanged(const ItemState& recorded, const Reminder& current) {
  return recorded.Name != current.Name || recorded.Notes != current.Notes || recorded.Completed != current.Completed ||
         !sameDay(recorded.Due, current.DueDate);
}

bool googleStateChanged(const ItemState& recorded, const googletasks::Task& current) {
  return recorded.Name != current.Title || recorded.Notes != current.Notes ||
         recorded.Completed != (current.Status == "completed") || !sameDay(recorded.Due, taskTime(current.Due));
}

std::vector<Change> Diff(const std::vector<Reminder>& reminders, const std::vector<googletasks::Task>& tasks,
                         const std::vector<SyncItem>& snapshot) {
  auto appleIndex = indexBy(reminders, [](const Reminder& r) { return std::string_view(r.ID); });
  auto googleIndex = indexBy(tasks, [](const googletasks::Task& t) { return std::string_view(t.ID); });
  std::vector<Change> changes;
  changes.reserve(snapshot.size() + reminders.size() + tasks.size());
  for (const SyncItem& entry : snapshot) {
    const auto apple = take(appleIndex, entry.AppleID);
    const auto google = take(googleIndex, entry.GoogleTaskID);
    Change& c = changes.emplace_back();
    c.Item = entry;
    if (apple) c.Apple = reminders[*apple];
    if (google) c.Google = tasks[*google];
    if (!apple && !google) {
      c.Kind = ChangeBothDeleted;
    } else if (!apple) {
      c.Kind = ChangeAppleDeleted;
    } else if (!google) {
      c.Kind = ChangeGoogleDeleted;
    } else {
      const bool appleChanged = appleStateChanged(entry.Apple, *c.Apple);
      const bool googleChanged = googleStateChanged(entry.Google, *c.Google);
      c.Kind = appleChanged && googleChanged ? ChangeConflict
               : appleChanged                ? ChangeAppleModified
               : googleChanged               ? ChangeGoogleModified
                                             : ChangeUnchanged;
    }
  }
  // What no entry named, in list order; of duplicates, the one indexed.
  appendUnnamed(changes, reminders, appleIndex, &Reminder::ID, ChangeNewOnApple, &Change::Apple);
  appendUnnamed(changes, tasks, googleIndex, &googletasks::Task::ID, ChangeNewOnGoogle, &Change::Google);
  return changes;
}

}  // namespace zz::macreminders
