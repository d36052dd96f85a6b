#include "internal/macreminders/checklist_sync.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "base/json.h"
#include "internal/jsonio/jsonio.h"
#include "internal/macreminders/snapshot.h"
#include "internal/synchub/checklists/checklists.h"

namespace zz::macreminders {

namespace {

namespace checklists = synchub::checklists;

// A snapshot entry; its texts are views (into the parsed snapshot, the
// listed reminders, or the ids of reminders the pass made).
struct SnapItem {
  std::string_view reminderId;
  std::string_view title;
  bool completed = false;
  bool operator==(const SnapItem&) const = default;
};

using SnapEntry = std::pair<std::string_view, SnapItem>;

// The snapshot as read: keys in the order first met, so the file keeps a
// stable order (a later entry of a key written twice wins, in the first
// one's place).
struct SnapTable {
  bool onDisk = false;  // read from a file that exists
  jsonio::Parser parser;  // holds the document the views point into
  checklists::KeyedTable<SnapItem> items;
  const std::vector<SnapEntry>& order() const { return items.Entries(); }
  const SnapItem* find(std::string_view key) const { return items.Find(key); }
};

Error unreadable(std::string_view why) {
  return Error::Tagged(ErrSnapshotUnreadable, fmt::format("{}: {}", ErrSnapshotUnreadable.text, why));
}

Result<> loadChecklistSnapshot(const std::filesystem::path& path, SnapTable& t) {
  auto bytes = base::readWholeFile(path);
  if (!bytes) {
    if (base::isNotExist(bytes.error())) return {};
    return bytes.error();
  }
  t.onDisk = true;
  // The text as read has room past its end for the parser (no copy).
  auto root = t.parser.Parse(*bytes);
  if (!root) return unreadable(root.error().Message());
  std::optional<Error> refused;
  auto read = jsonio::Decode([&] {
    jsonio::Reader snapshot(*root, "snapshot");
    auto items = snapshot.Member("items");
    if (!items) return;
    auto entries = items->AsObject();
    if (!entries) {
      refused = unreadable("items: expected an object");
      return;
    }
    t.items.Reserve(entries->size());
    for (auto [key, value] : *entries) {
      SnapItem s;
      jsonio::Reader item(value, "item");
      item.Str("reminderId", s.reminderId);
      item.Str("title", s.title);
      item.Bool("completed", s.completed);
      t.items.Set(key, s);
    }
  });
  if (!read) return unreadable(read.error().Message());
  if (refused) return *refused;
  return {};
}

// {"items": {...}} in two-space layout, written as it goes: the table may
// hold thousands of keys.
std::string snapshotBytes(const std::vector<SnapEntry>& entries) {
  jsonio::Writer w(jsonio::Writer::Style::kFile, 64 + 96 * entries.size());
  w.BeginObject();
  w.Key("items");
  w.BeginObject();
  for (const auto& [key, s] : entries) {
    w.Key(key);
    w.BeginObject();
    w.Member("reminderId", s.reminderId);
    w.Member("title", s.title);
    w.Key("completed");
    w.Bool(s.completed);
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
  return w.Take();
}

}  // namespace

Result<SyncResult> SyncChecklistNoteOnce(const Context& ctx, RemindersClient& client, const std::string& listName,
                                         const std::filesystem::path& snapshotPath, const NoteReader& readNote,
                                         const NoteWriter& writeNote) {
  SnapTable old;
  TRY(loadChecklistSnapshot(snapshotPath, old));
  TRY(client.EnsureList(ctx, listName));
  const std::vector<Reminder> reminders = TRY(client.ListReminders(ctx, listName));
  const std::string text = TRY(readNote());
  const checklists::Checklist checklist(text);
  const auto& lines = checklist.Lines();

  checklists::KeyStore keys;
  // Of reminders or lines sharing a key the later one counts (FindLast for
  // lines); keys in the order first met.
  checklists::KeyedTable<std::size_t> byReminder;
  byReminder.Reserve(reminders.size());
  for (std::size_t i = 0; i < reminders.size(); ++i) {
    if (auto k = keys.Add(reminders[i].Name); !k.empty()) byReminder.Set(k, i);
  }

  // An empty or missing note says nothing about which lines went.
  const bool noteGone = lines.empty() && base::TrimSpace(text).empty();
  // Each reminder's line and old entry, looked up once.
  const auto& reminderKeys = byReminder.Entries();
  const std::size_t nr = reminderKeys.size();
  std::vector<const checklists::Checklist::Line*> lineOf(nr);
  std::vector<const SnapItem*> wasOf(nr);
  int deletes = 0;
  for (std::size_t i = 0; i < nr; ++i) {
    lineOf[i] = checklist.FindLast(reminderKeys[i].first);
    wasOf[i] = old.find(reminderKeys[i].first);
    if (!noteGone && !lineOf[i] && wasOf[i]) ++deletes;
  }
  const int tracked = static_cast<int>(old.order().size());
  const bool holdDeletes = massDeleteBlocked(deletes, tracked);

  SyncResult res;
  // The new snapshot's entries: each key once, reminders' keys first.
  std::vector<SnapEntry> next;
  next.reserve(nr + lines.size());
  std::deque<std::string> madeIds;  // the views of new entries point here
  std::vector<checklists::Checklist::Want> desired;
  desired.reserve(next.capacity());
  // A refused permission ends the pass; any other failure is noted.
  auto failed = [&](const Error& e) -> std::optional<Error> {
    if (client.IsPermissionError(e)) return e.WithDetail(res);
    res.Errors.push_back(e);
    return std::nullopt;
  };

  for (std::size_t i = 0; i < nr; ++i) {
    const auto [k, at] = reminderKeys[i];
    const Reminder& r = reminders[at];
    const checklists::Checklist::Line* line = lineOf[i];
    const SnapItem* was = wasOf[i];
    if (!line && was && !noteGone) {
      if (holdDeletes) {
        next.emplace_back(k, *was);
        ++res.Skipped;
        continue;
      }
      if (auto del = client.DeleteReminder(ctx, r.ID); !del) {
        if (auto stop = failed(del.error())) return *stop;
        next.emplace_back(k, *was);
        continue;
      }
      ++res.Deleted;
      continue;
    }
    bool c = r.Completed;
    bool push = false;
    if (line && was) {
      const bool n = line->completed;
      if (n != was->completed && r.Completed == was->completed) {
        c = n;
        push = true;
      }
    } else if (line) {
      c = r.Completed || line->completed;
      push = c != r.Completed;
    }
    if (push) {
      Reminder update = r;
      update.Completed = c;
      auto wrote = client.UpdateReminder(ctx, r.ID, update);
      if (wrote || wrote.error().Is(ErrDueDateClearUnsupported)) {
        ++res.Updated;
      } else if (auto stop = failed(wrote.error())) {
        return *stop;
      }
    }
    desired.push_back({r.Name, c});
    next.emplace_back(k, SnapItem{r.ID, r.Name, c});
  }

  for (const auto& first : lines) {
    // Each key once, in note order, with its last line.
    const std::string_view k = first.key;
    if (checklist.Find(k) != &first || byReminder.Find(k)) continue;
    const checklists::Checklist::Line& n = *checklist.FindLast(k);
    if (old.find(k)) {
      ++res.Skipped;
      continue;
    }
    Reminder made;
    made.Name = std::string(n.title);
    made.Completed = n.completed;
    auto id = client.CreateReminder(ctx, listName, made);
    if (!id) {
      if (auto stop = failed(id.error())) return *stop;
      continue;
    }
    ++res.Created;
    desired.push_back({n.title, n.completed});
    next.emplace_back(k, SnapItem{madeIds.emplace_back(std::move(*id)), n.title, n.completed});
  }

  const checklists::Applied merged = checklist.Apply(desired, listName);
  res.Created += merged.added;
  res.Updated += merged.updated;
  if (holdDeletes) {
    res.Errors.push_back(Error::Tagged(
        ErrDeletesHeldBack, fmt::format("{} ({} of {} synced items)", ErrDeletesHeldBack.text, deletes, tracked)));
  }
  if (merged.content != text) {
    if (auto wrote = writeNote(merged.content); !wrote) return wrote.error().WithDetail(res);
  }
  // A steady pass leaves the snapshot as it was: no write and no flush. The
  // same keys in the same order with the same entries would give the same
  // bytes.
  if (old.onDisk && old.order() == next) return res;
  if (auto saved = checklists::WriteBytesAtomic(snapshotPath, ".macreminders-*.json", snapshotBytes(next)); !saved) {
    return saved.error().WithDetail(res);
  }
  return res;
}

}  // namespace zz::macreminders
