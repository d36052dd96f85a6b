#include "internal/macreminders/diff.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <date/date.h>

namespace zz::macreminders {

namespace {

date::sys_days dayOf(const ZonedTime& t) {
  return date::floor<date::days>(t.time + std::chrono::seconds(t.offsetSeconds));
}

// A hash of an id, eight bytes at a time.
std::uint64_t idHash(std::string_view s) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  std::uint64_t h = s.size() * kMul;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, s.data() + i, s.size() - i);
  h = (h ^ tail) * kMul;
  return h ^ (h >> 32);
}

// One side's items by id, in an open-addressed table of positions. Of
// items sharing an id only the last can be found, and an item found once
// is not found again. A taken item may be moved out: the table compares
// ids through the items, and whatever a moved-from id holds, a look-up
// that meets it gives nothing, as it would for the taken item.
template <class T>
class Side {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  Side(std::vector<T>& items, std::string T::*id) : items_(items), id_(id), open_(items.size(), false) {
    // At most two thirds full, and small enough to stay in the cache.
    std::size_t size = 16;
    while (size * 2 < items.size() * 3) size *= 2;
    slots_.assign(size, Slot{0, kNone});
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string& key = items[i].*id_;
      const std::uint64_t hash = idHash(key);
      Slot& s = slotOf(key, hash);
      if (s.pos != kNone) open_[s.pos] = false;
      s = {static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(i)};
      open_[i] = true;
    }
  }

  // The position of the item of that id, or kNone.
  std::uint32_t take(const std::string& id) {
    const Slot& s = slotOf(id, idHash(id));
    if (s.pos == kNone || !open_[s.pos]) return kNone;
    open_[s.pos] = false;
    return s.pos;
  }
  T& at(std::uint32_t i) { return items_[i]; }

  // A change of `kind` for every item never taken, in list order, the item
  // moved into `side`.
  void appendLeft(std::vector<Change>& changes, ChangeKind kind, std::optional<T> Change::*side) {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (!open_[i]) continue;
      Change& c = changes.emplace_back();
      c.Kind = kind;
      c.*side = std::move(items_[i]);
    }
  }

 private:
  struct Slot {
    std::uint32_t hash;  // the high half of the id's
    std::uint32_t pos;   // kNone: empty
  };
  // The slot that holds the id, or the empty one where it would go.
  Slot& slotOf(const std::string& key, std::uint64_t hash) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.pos == kNone || (s.hash == static_cast<std::uint32_t>(hash >> 32) && items_[s.pos].*id_ == key)) return s;
    }
  }

  std::vector<T>& items_;
  std::string T::*id_;
  std::vector<Slot> slots_;
  std::vector<char> open_;  // can still be found
};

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
  if (recorded.Name != current.Title || recorded.Notes != current.Notes ||
      recorded.Completed != (current.Status == "completed")) {
    return true;
  }
  if (!recorded.Due && current.Due.empty()) return false;
  return !sameDay(recorded.Due, taskTime(current.Due));
}

std::vector<Change> Diff(std::vector<Reminder> reminders, std::vector<googletasks::Task> tasks,
                         std::vector<SyncItem> snapshot) {
  Side<Reminder> apple(reminders, &Reminder::ID);
  Side<googletasks::Task> google(tasks, &googletasks::Task::ID);
  std::vector<Change> changes;
  changes.reserve(snapshot.size() + reminders.size() + tasks.size());
  for (SyncItem& entry : snapshot) {
    const std::uint32_t r = apple.take(entry.AppleID), t = google.take(entry.GoogleTaskID);
    Change& c = changes.emplace_back();
    if (r == apple.kNone) {
      c.Kind = t == google.kNone ? ChangeBothDeleted : ChangeAppleDeleted;
    } else if (t == google.kNone) {
      c.Kind = ChangeGoogleDeleted;
    } else {
      const bool appleChanged = appleStateChanged(entry.Apple, apple.at(r));
      const bool googleChanged = googleStateChanged(entry.Google, google.at(t));
      c.Kind = appleChanged && googleChanged ? ChangeConflict
               : appleChanged                ? ChangeAppleModified
               : googleChanged               ? ChangeGoogleModified
                                             : ChangeUnchanged;
    }
    if (r != apple.kNone) c.Apple = std::move(apple.at(r));
    if (t != google.kNone) c.Google = std::move(google.at(t));
    c.Item = std::move(entry);
  }
  apple.appendLeft(changes, ChangeNewOnApple, &Change::Apple);
  google.appendLeft(changes, ChangeNewOnGoogle, &Change::Google);
  return changes;
}

}  // namespace zz::macreminders
