#include "internal/icloud/reminders_sync.h"

#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

#include "base/text.h"
#include "internal/synchub/checklists/checklists.h"

namespace zz::icloud {

namespace fs = std::filesystem;
namespace checklists = synchub::checklists;

namespace {

struct SnapItem {
  std::string Path, UID, Title;
  bool Completed = false;
  bool operator==(const SnapItem&) const = default;
};

struct Snapshot {
  std::string ListPath;
  std::map<std::string, SnapItem> Items;  // by key
  bool operator==(const Snapshot&) const = default;
};

Json snapshotJSON(const Snapshot& s) {
  Json j = Json::object();
  if (!s.ListPath.empty()) j["listPath"] = s.ListPath;
  Json items = Json::object();
  for (const auto& [k, it] : s.Items) {
    items[k] = Json{{"path", it.Path}, {"uid", it.UID}, {"title", it.Title}, {"completed", it.Completed}};
  }
  j["items"] = std::move(items);
  return j;
}

Result<Snapshot> loadCalDAVSnapshot(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (ec) return Errorf("failed to read caldav reminders snapshot: {}", ec.message());
    return Snapshot{};
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) return Errorf("failed to read caldav reminders snapshot {}", Quote(path.filename().string()));
  std::stringstream buf;
  buf << f.rdbuf();
  auto unreadable = [](std::string_view why) { return Errorf(errCalDAVRemindersSnapshotUnreadable, "{}", why); };
  auto j = ParseJson(buf.str());
  if (!j) return unreadable(j.error().Message());
  if (!j->is_object()) return unreadable("the snapshot is not a JSON object");
  Snapshot s;
  try {
    base::ReadIfPresent(*j, "listPath", s.ListPath);
    if (auto it = j->find("items"); it != j->end() && !it->is_null()) {
      if (!it->is_object()) return unreadable("items is not an object");
      for (const auto& [k, v] : it->items()) {
        if (!v.is_object()) return unreadable(fmt::format("item {} is not an object", Quote(k)));
        SnapItem item;
        base::ReadIfPresent(v, "path", item.Path);
        base::ReadIfPresent(v, "uid", item.UID);
        base::ReadIfPresent(v, "title", item.Title);
        base::ReadIfPresent(v, "completed", item.Completed);
        s.Items.emplace(k, std::move(item));
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return unreadable(e.what());
  }
  return s;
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

  const Snapshot snap = TRY(loadCalDAVSnapshot(snapshotPath));
  const Calendar list = TRY(resolveReminderList(ctx, *backend, listNameOrPath));
  const std::vector<Reminder> reminders = TRY(backend->ListReminders(ctx, list.Path));
  const std::optional<std::string> note = TRY(readNote());
  const std::string noteText = note.value_or("");

  ReminderSyncResult result;
  result.ListPath = list.Path;
  result.ListName = list.Name;

  // The first reminder and the first line of each key take part.
  std::vector<std::string> remoteKeys;
  std::unordered_map<std::string, Reminder> remote;
  for (const auto& r : reminders) {
    std::string k = checklists::NormalizeTitle(r.Title);
    if (k.empty() || remote.contains(k)) continue;
    remote.emplace(k, r);
    remoteKeys.push_back(std::move(k));
  }
  std::vector<std::string> noteKeys;
  std::unordered_map<std::string, checklists::Item> lines;
  for (auto& item : checklists::Parse(noteText)) {
    std::string k = checklists::NormalizeTitle(item.Title);
    if (k.empty() || lines.contains(k)) continue;
    lines.emplace(k, std::move(item));
    noteKeys.push_back(std::move(k));
  }

  // A note that is missing lost no line: it is written afresh and nothing
  // is deleted. Removing most of the synced lines at once holds the
  // deletes back.
  const bool noteMissing = !note.has_value();
  int plannedDeletes = 0;
  if (!noteMissing) {
    for (const auto& k : remoteKeys) {
      if (!lines.contains(k) && snap.Items.contains(k)) ++plannedDeletes;
    }
  }
  const int tracked = static_cast<int>(snap.Items.size());
  const bool holdBack = plannedDeletes >= 10 && tracked < 2 * plannedDeletes;

  Snapshot next;
  next.ListPath = list.Path;
  std::vector<checklists::Item> desired;

  for (const auto& k : remoteKeys) {
    Reminder r = remote.at(k);
    const auto line = lines.find(k);
    const auto old = snap.Items.find(k);
    const bool inNote = line != lines.end();
    const bool inSnap = old != snap.Items.end();
    if (!inNote && inSnap && !noteMissing) {
      if (holdBack) {
        next.Items.emplace(k, old->second);
        ++result.Skipped;
        continue;
      }
      if (auto gone = backend->DeleteReminder(ctx, r.Path); gone) {
        ++result.Deleted;
      } else {
        result.Errors.push_back(gone.error());
        next.Items.emplace(k, old->second);  // tried again next pass
      }
      continue;
    }
    Completion c = resolveCalDAVCompletion(inNote ? std::optional(line->second.Completed) : std::nullopt,
                                           inSnap && inNote ? std::optional(old->second.Completed) : std::nullopt,
                                           r.Completed);
    if (c.push) {
      auto pushed = c.completed ? backend->CompleteReminder(ctx, r) : backend->ReopenReminder(ctx, r);
      if (pushed) {
        ++result.Updated;
        r = std::move(*pushed);
      } else {
        result.Errors.push_back(pushed.error());
        c.completed = r.Completed;  // the line follows the reminder
      }
    }
    desired.push_back(checklists::Item{0, r.Title, c.completed});
    next.Items.insert_or_assign(k, SnapItem{r.Path, r.UID, r.Title, c.completed});
  }
  if (holdBack) {
    result.Errors.push_back(Error::Tagged(errCalDAVDeletesHeldBack,
                                          fmt::format("{} ({} of {} synced items)", errCalDAVDeletesHeldBack.text,
                                                      plannedDeletes, tracked)));
  }

  for (const auto& k : noteKeys) {
    if (remote.contains(k)) continue;
    const checklists::Item& n = lines.at(k);
    if (snap.Items.contains(k)) {
      // Deleted on the CalDAV side: left alone once, made again next pass.
      ++result.Skipped;
      continue;
    }
    Reminder fresh;
    fresh.Title = n.Title;
    fresh.Completed = n.Completed;
    auto made = backend->CreateReminder(ctx, list.Path, fresh);
    if (!made) {
      result.Errors.push_back(made.error());
      continue;
    }
    ++result.Created;
    desired.push_back(checklists::Item{n.LineIndex, n.Title, n.Completed});
    next.Items.insert_or_assign(k, SnapItem{made->Path, made->UID, made->Title, n.Completed});
  }

  const auto merged = checklists::ApplyDesired(noteText, desired, list.Name);
  result.Created += merged.added;
  result.Updated += merged.updated;
  if (noteMissing || merged.content != noteText) TRY(writeNote(merged.content));
  // A pass that changed nothing leaves the snapshot as it is (a missing one
  // reads as empty).
  if (next != snap) TRY(checklists::WriteJSONAtomic(snapshotPath, kCalDAVSnapshotTempPattern, snapshotJSON(next)));
  return result;
}

}  // namespace zz::icloud
