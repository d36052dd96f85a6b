#include "internal/macreminders/checklist_sync.h"

#include <unordered_map>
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

struct SnapItem {
  std::string reminderId;
  std::string title;
  bool completed = false;
};

// Keys in the order first met, so the snapshot keeps a stable order. The
// order holds the map's own entries, which stay put as the map grows.
struct SnapTable {
  bool onDisk = false;  // read from a file that exists
  std::unordered_map<std::string, SnapItem> items;
  std::vector<const std::pair<const std::string, SnapItem>*> order;
  void set(std::string key, SnapItem item) {
    auto [it, added] = items.insert_or_assign(std::move(key), std::move(item));
    if (added) order.push_back(&*it);
  }
  const SnapItem* find(const std::string& key) const {
    auto it = items.find(key);
    return it == items.end() ? nullptr : &it->second;
  }
};

Error unreadable(std::string_view why) {
  return Error::Tagged(ErrSnapshotUnreadable, fmt::format("{}: {}", ErrSnapshotUnreadable.text, why));
}

Result<SnapTable> loadChecklistSnapshot(const std::filesystem::path& path) {
  SnapTable t;
  auto bytes = base::readWholeFile(path);
  if (!bytes) {
    if (base::isNotExist(bytes.error())) return t;
    return bytes.error();
  }
  t.onDisk = true;
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(*bytes);
  simdjson::dom::element root;
  if (auto err = parser.parse(padded).get(root); err != simdjson::SUCCESS) return unreadable(simdjson::error_message(err));
  try {
    jsonio::Reader snapshot(root, "snapshot");
    auto items = snapshot.Member("items");
    if (!items) return t;
    simdjson::dom::object entries;
    if (items->get_object().get(entries) != simdjson::SUCCESS) return unreadable("items: expected an object");
    t.items.reserve(entries.size());
    t.order.reserve(entries.size());
    for (auto [key, value] : entries) {
      SnapItem s;
      jsonio::Reader item(value, "item");
      item.Str("reminderId", s.reminderId);
      item.Str("title", s.title);
      item.Bool("completed", s.completed);
      t.set(std::string(key), std::move(s));
    }
  } catch (const jsonio::DecodeError& e) {
    return unreadable(e.what());
  }
  return t;
}

// The same keys in the same order with the same entries: the file written
// from either would hold the same bytes.
bool sameTable(const SnapTable& a, const SnapTable& b) {
  if (a.order.size() != b.order.size()) return false;
  for (std::size_t i = 0; i < a.order.size(); ++i) {
    const auto& [ka, x] = *a.order[i];
    const auto& [kb, y] = *b.order[i];
    if (ka != kb || x.reminderId != y.reminderId || x.title != y.title || x.completed != y.completed) return false;
  }
  return true;
}

// {"items": {...}} in two-space layout, written as it goes: the table may
// hold thousands of keys.
std::string snapshotBytes(const SnapTable& t) {
  jsonio::Writer w(jsonio::Writer::Style::kFile, 64 + 96 * t.order.size());
  w.BeginObject();
  w.Key("items");
  w.BeginObject();
  for (const auto* entry : t.order) {
    const SnapItem& s = entry->second;
    w.Key(entry->first);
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

// Of items sharing a key the later one counts; the keys in first-met order.
template <class T>
struct ByKey {
  std::unordered_map<std::string, std::size_t> at;  // key → position in items
  std::vector<std::string> keys;
  void add(std::string key, std::size_t pos) {
    if (key.empty()) return;
    auto [it, added] = at.insert_or_assign(key, pos);
    if (added) keys.push_back(std::move(key));
  }
  std::optional<std::size_t> find(const std::string& key) const {
    auto it = at.find(key);
    if (it == at.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace

Result<SyncResult> SyncChecklistNoteOnce(const Context& ctx, RemindersClient& client, const std::string& listName,
                                         const std::filesystem::path& snapshotPath, const NoteReader& readNote,
                                         const NoteWriter& writeNote) {
  const SnapTable old = TRY(loadChecklistSnapshot(snapshotPath));
  TRY(client.EnsureList(ctx, listName));
  const std::vector<Reminder> reminders = TRY(client.ListReminders(ctx, listName));
  const std::string text = TRY(readNote());
  const std::vector<checklists::Item> lines = checklists::Parse(text);

  ByKey<Reminder> byReminder;
  byReminder.at.reserve(reminders.size());
  for (std::size_t i = 0; i < reminders.size(); ++i) byReminder.add(checklists::NormalizeTitle(reminders[i].Name), i);
  ByKey<checklists::Item> byLine;
  byLine.at.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) byLine.add(checklists::NormalizeTitle(lines[i].Title), i);

  // An empty or missing note says nothing about which lines went.
  const bool noteGone = lines.empty() && base::TrimSpace(text).empty();
  // Each reminder's line and old entry, looked up once.
  const std::size_t nr = byReminder.keys.size();
  std::vector<std::optional<std::size_t>> lineOf(nr);
  std::vector<const SnapItem*> wasOf(nr);
  int deletes = 0;
  for (std::size_t i = 0; i < nr; ++i) {
    lineOf[i] = byLine.find(byReminder.keys[i]);
    wasOf[i] = old.find(byReminder.keys[i]);
    if (!noteGone && !lineOf[i] && wasOf[i]) ++deletes;
  }
  const int tracked = static_cast<int>(old.order.size());
  const bool holdDeletes = massDeleteBlocked(deletes, tracked);

  SyncResult res;
  SnapTable next;
  next.items.reserve(byReminder.keys.size() + byLine.keys.size());
  std::vector<checklists::Item> desired;
  desired.reserve(byReminder.keys.size() + byLine.keys.size());
  // A refused permission ends the pass; any other failure is noted.
  auto failed = [&](const Error& e) -> std::optional<Error> {
    if (client.IsPermissionError(e)) return e.WithDetail(res);
    res.Errors.push_back(e);
    return std::nullopt;
  };

  for (std::size_t i = 0; i < nr; ++i) {
    std::string& k = byReminder.keys[i];
    const Reminder& r = reminders[*byReminder.find(k)];
    const auto line = lineOf[i];
    const SnapItem* was = wasOf[i];
    if (!line && was && !noteGone) {
      if (holdDeletes) {
        next.set(k, *was);
        ++res.Skipped;
        continue;
      }
      if (auto del = client.DeleteReminder(ctx, r.ID); !del) {
        if (auto stop = failed(del.error())) return *stop;
        next.set(k, *was);
        continue;
      }
      ++res.Deleted;
      continue;
    }
    bool c = r.Completed;
    bool push = false;
    if (line && was) {
      const bool n = lines[*line].Completed;
      if (n != was->completed && r.Completed == was->completed) {
        c = n;
        push = true;
      }
    } else if (line) {
      c = r.Completed || lines[*line].Completed;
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
    desired.push_back({0, r.Name, c});
    // The key's last use: the lookups below go through the map.
    next.set(std::move(k), {r.ID, r.Name, c});
  }

  for (const auto& k : byLine.keys) {
    if (byReminder.find(k)) continue;
    const checklists::Item& n = lines[*byLine.find(k)];
    if (old.find(k)) {
      ++res.Skipped;
      continue;
    }
    Reminder made;
    made.Name = n.Title;
    made.Completed = n.Completed;
    auto id = client.CreateReminder(ctx, listName, made);
    if (!id) {
      if (auto stop = failed(id.error())) return *stop;
      continue;
    }
    ++res.Created;
    desired.push_back(n);
    next.set(k, {*id, n.Title, n.Completed});
  }

  const checklists::Applied merged = checklists::ApplyDesired(text, desired, listName);
  res.Created += merged.added;
  res.Updated += merged.updated;
  if (holdDeletes) {
    res.Errors.push_back(Error::Tagged(
        ErrDeletesHeldBack, fmt::format("{} ({} of {} synced items)", ErrDeletesHeldBack.text, deletes, tracked)));
  }
  if (merged.content != text) {
    if (auto wrote = writeNote(merged.content); !wrote) return wrote.error().WithDetail(res);
  }
  // A steady pass leaves the snapshot as it was: no write and no flush.
  if (old.onDisk && sameTable(old, next)) return res;
  if (auto saved = checklists::WriteBytesAtomic(snapshotPath, ".macreminders-*.json", snapshotBytes(next)); !saved) {
    return saved.error().WithDetail(res);
  }
  return res;
}

}  // namespace zz::macreminders
