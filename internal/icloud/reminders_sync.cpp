#include "internal/icloud/reminders_sync.h"

#include <algorithm>
#include <deque>
#include <cstdint>

#include "base/fs.h"
#include "base/text.h"
#include "internal/jsonio/jsonio.h"
#include "internal/synchub/checklists/checklists.h"

namespace zz::icloud {

namespace fs = std::filesystem;
namespace checklists = synchub::checklists;

namespace {

// A snapshot entry. Its texts are views: into the snapshot's parsed
// document for an entry read, into the pass's reminders for one made.
struct SnapItem {
  std::string_view Path, UID, Title;
  bool Completed = false;
  bool operator==(const SnapItem&) const = default;
};

using SnapEntry = std::pair<std::string_view, SnapItem>;

struct Snapshot {
  jsonio::Parser parser;  // holds the document the views point into
  std::string_view ListPath;
  checklists::KeyedTable<SnapItem> Items;
  const SnapItem* find(std::string_view key) const { return Items.Find(key); }
};

// The file: "listPath" when known, then "items" in key order, each entry
// as path, uid, title and completed.
Json snapshotJSON(std::string_view listPath, std::vector<SnapEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const SnapEntry& a, const SnapEntry& b) { return a.first < b.first; });
  Json j = Json::object();
  if (!listPath.empty()) j["listPath"] = listPath;
  Json items = Json::object();
  // Keys are distinct and sorted: appended without a look-up each.
  auto& members = items.get_ref<Json::object_t&>();
  members.reserve(entries.size());
  for (const auto& [k, it] : entries) {
    members.emplace_back(std::string(k), Json{{"path", it.Path}, {"uid", it.UID}, {"title", it.Title},
                                              {"completed", it.Completed}});
  }
  j["items"] = std::move(items);
  return j;
}

// The snapshot of the last pass into s: a missing file reads as empty; a
// later entry of a key written twice wins.
Result<> loadCalDAVSnapshot(const fs::path& path, Snapshot& s) {
  auto bytes = base::readWholeFile(path);
  if (!bytes) {
    if (base::isNotExist(bytes.error())) return {};
    return bytes.error().Wrap("failed to read caldav reminders snapshot");
  }
  auto unreadable = [](std::string_view why) { return Errorf(errCalDAVRemindersSnapshotUnreadable, "{}", why); };
  // The text as read has room past its end for the parser (no copy).
  auto root = s.parser.Parse(*bytes);
  if (!root) return unreadable(root.error().Message());
  std::optional<Error> refused;
  auto read = jsonio::Decode([&] {
    jsonio::Reader snapshot(*root, "snapshot");
    snapshot.Str("listPath", s.ListPath);
    auto items = snapshot.Member("items");
    if (!items) return;
    auto entries = items->AsObject();
    if (!entries) {
      refused = unreadable("items is not an object");
      return;
    }
    s.Items.Reserve(entries->size());
    for (auto [key, value] : *entries) {
      SnapItem item;
      jsonio::Reader r(value, "item");
      r.Str("path", item.Path);
      r.Str("uid", item.UID);
      r.Str("title", item.Title);
      r.Bool("completed", item.Completed);
      s.Items.Set(key, item);
    }
  });
  if (!read) return unreadable(read.error().Message());
  if (refused) return *refused;
  return {};
}

// Whether writing the new entries would give the snapshot as read (the
// keys of both are distinct).
bool sameSnapshot(const Snapshot& old, std::string_view listPath, const std::vector<SnapEntry>& next) {
  if (old.ListPath != listPath || old.Items.Entries().size() != next.size()) return false;
  for (const auto& [k, item] : next) {
    const SnapItem* was = old.find(k);
    if (!was || !(*was == item)) return false;
  }
  return true;
}

Result<Calendar> resolveReminderList(const Context& ctx, const ReminderListBackend& backend,
                                     std::string_view argument) {
  auto lists = TRY(backend.ListReminderLists(ctx));
  const std::string_view want = base::TrimSpace(argument);
  for (const auto& l : lists) {
    if (l.Path == want || base::EqualFold(base::TrimSpace(l.Name), want)) return l;
  }
  return Errorf(errCalDAVReminderListNotFound, "{}", Quote(argument));
}

// The state a pair takes, and whether it is pushed to CalDAV: only the
// note changed since the last pass, or the first meeting of a pair where
// the note says completed.
struct Completion {
  bool completed;
  bool push;
};

Completion resolveCalDAVCompletion(std::optional<bool> note, std::optional<bool> snap, bool remote) {
  if (!note) return {remote, false};
  if (snap) {
    if (*note != *snap && remote == *snap) return {*note, true};
    return {remote, false};
  }
  const bool c = *note || remote;
  return {c, c != remote};
}

class RunningPass {
 public:
  RunningPass(std::mutex& mu, std::set<std::string>& running, std::string key)
      : mu_(mu), running_(running), key_(std::move(key)) {
    std::lock_guard lk(mu_);
    admitted_ = running_.insert(key_).second;
  }
  ~RunningPass() {
    if (!admitted_) return;
    std::lock_guard lk(mu_);
    running_.erase(key_);
  }
  RunningPass(const RunningPass&) = delete;
  RunningPass& operator=(const RunningPass&) = delete;
  bool admitted() const { return admitted_; }

 private:
  std::mutex& mu_;
  std::set<std::string>& running_;
  std::string key_;
  bool admitted_ = false;
};

}  // namespace

void from_json(const Json& j, CalDAVRemindersSyncRequest& r) {
  r = CalDAVRemindersSyncRequest{};
  base::ReadIfPresent(j, "listNameOrPath", r.ListNameOrPath);
  base::ReadIfPresent(j, "noteRelPath", r.NoteRelPath);
}

void to_json(Json& j, const ReminderSyncResult& r) {
  j = Json{{"listPath", r.ListPath}, {"listName", r.ListName}, {"created", r.Created},
           {"updated", r.Updated},   {"deleted", r.Deleted},   {"skipped", r.Skipped}};
}

std::string caldavSnapshotSlug(std::string_view listNameOrPath) {
  const std::string lower = base::ToLower(base::TrimSpace(listNameOrPath));
  std::string out;
  bool dash = false;
  for (char ch : lower) {
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
    if (keep) {
      out += ch;
      dash = false;
    } else if (!dash) {
      out += '-';
      dash = true;
    }
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return "default";
  out = out.substr(first, out.find_last_not_of('-') - first + 1);
  return out;
}

std::string caldavSnapshotFileName(std::string_view listNameOrPath) {
  return "icloud-caldav-reminders-" + caldavSnapshotSlug(listNameOrPath) + ".json";
}

Result<ReminderSyncResult> CalDAVReminderSync::SyncCalDAVListWithChecklistNote(
    const Context& ctx, const ReminderListBackend* backend, std::string_view listNameOrPath,
    const fs::path& snapshotPath, const NoteReader& readNote, const NoteWriter& writeNote) {
  if (!backend || !readNote || !writeNote) {
    return Error("caldav reminders sync requires non-nil backend and note callbacks");
  }
  if (base::TrimSpace(listNameOrPath).empty()) return Error("caldav reminder list name or path is required");
  if (base::TrimSpace(snapshotPath.string()).empty()) return Error("caldav reminders snapshot path is required");
  RunningPass pass(mu_, running_, snapshotPath.lexically_normal().string());
  if (!pass.admitted()) return errCalDAVSyncInProgress;

  Snapshot snap;
  TRY(loadCalDAVSnapshot(snapshotPath, snap));
  const Calendar list = TRY(resolveReminderList(ctx, *backend, listNameOrPath));
  const std::vector<Reminder> reminders = TRY(backend->ListReminders(ctx, list.Path));
  const std::optional<std::string> note = TRY(readNote());
  const std::string_view noteText = note ? std::string_view(*note) : std::string_view();

  ReminderSyncResult result;
  result.ListPath = list.Path;
  result.ListName = list.Name;

  // The first reminder and the first line of each key take part. Keys are
  // views into `keys` and into the checklist.
  checklists::KeyStore keys;
  std::vector<std::pair<std::string_view, const Reminder*>> remoteKeys;
  checklists::KeyIndex remote(reminders.size());
  remoteKeys.reserve(reminders.size());
  for (const auto& r : reminders) {
    const std::string_view k = keys.Add(r.Title);
    if (k.empty() || !remote.TryEmplace(k, 0).second) continue;
    remoteKeys.emplace_back(k, &r);
  }
  const checklists::Checklist checklist(noteText);

  // A note that is missing lost no line: it is written afresh and nothing
  // is deleted. Removing most of the synced lines at once holds the
  // deletes back.
  const bool noteMissing = !note.has_value();
  int plannedDeletes = 0;
  if (!noteMissing) {
    for (const auto& [k, r] : remoteKeys) {
      if (!checklist.Find(k) && snap.find(k)) ++plannedDeletes;
    }
  }
  const int tracked = static_cast<int>(snap.Items.Entries().size());
  const bool holdBack = plannedDeletes >= 10 && tracked < 2 * plannedDeletes;

  // The new snapshot's entries (distinct keys), and the reminders the pass
  // made or changed, which its views point into.
  std::vector<SnapEntry> next;
  next.reserve(remoteKeys.size() + checklist.Lines().size());
  std::deque<Reminder> written;
  std::vector<checklists::Checklist::Want> desired;
  desired.reserve(next.capacity());

  for (const auto& [k, listed] : remoteKeys) {
    const Reminder* r = listed;
    const checklists::Checklist::Line* line = checklist.Find(k);
    const SnapItem* old = snap.find(k);
    if (!line && old && !noteMissing) {
      if (holdBack) {
        next.emplace_back(k, *old);
        ++result.Skipped;
        continue;
      }
      if (auto gone = backend->DeleteReminder(ctx, r->Path); gone) {
        ++result.Deleted;
      } else {
        result.Errors.push_back(gone.error());
        next.emplace_back(k, *old);  // tried again next pass
      }
      continue;
    }
    Completion c = resolveCalDAVCompletion(line ? std::optional(line->completed) : std::nullopt,
                                           old && line ? std::optional(old->Completed) : std::nullopt, r->Completed);
    if (c.push) {
      auto pushed = c.completed ? backend->CompleteReminder(ctx, *r) : backend->ReopenReminder(ctx, *r);
      if (pushed) {
        ++result.Updated;
        r = &written.emplace_back(std::move(*pushed));
      } else {
        result.Errors.push_back(pushed.error());
        c.completed = r->Completed;  // the line follows the reminder
      }
    }
    desired.push_back({r->Title, c.completed});
    next.emplace_back(k, SnapItem{r->Path, r->UID, r->Title, c.completed});
  }
  if (holdBack) {
    result.Errors.push_back(Error::Tagged(errCalDAVDeletesHeldBack,
                                          fmt::format("{} ({} of {} synced items)", errCalDAVDeletesHeldBack.text,
                                                      plannedDeletes, tracked)));
  }

  for (const auto& n : checklist.Lines()) {
    // The first line of each key, when no reminder has it.
    if (checklist.Find(n.key) != &n || remote.Find(n.key)) continue;
    if (snap.find(n.key)) {
      // Deleted on the CalDAV side: left alone once, made again next pass.
      ++result.Skipped;
      continue;
    }
    Reminder fresh;
    fresh.Title = std::string(n.title);
    fresh.Completed = n.completed;
    auto made = backend->CreateReminder(ctx, list.Path, fresh);
    if (!made) {
      result.Errors.push_back(made.error());
      continue;
    }
    ++result.Created;
    const Reminder& m = written.emplace_back(std::move(*made));
    desired.push_back({n.title, n.completed});
    next.emplace_back(n.key, SnapItem{m.Path, m.UID, m.Title, n.completed});
  }

  const auto merged = checklist.Apply(desired, list.Name);
  result.Created += merged.added;
  result.Updated += merged.updated;
  if (noteMissing || merged.content != noteText) TRY(writeNote(merged.content));
  // A pass that changed nothing leaves the snapshot as it is (a missing one
  // reads as empty).
  if (!sameSnapshot(snap, list.Path, next)) {
    TRY(checklists::WriteJSONAtomic(snapshotPath, kCalDAVSnapshotTempPattern, snapshotJSON(list.Path, std::move(next))));
  }
  return result;
}

}  // namespace zz::icloud
