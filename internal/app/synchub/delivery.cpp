/*
 * Delivers a connector's checklist items to the place its rule names. applyConnectorItems picks
 * the path by TargetKind: a vault note is merged as text, while Google Tasks are matched by title
 * and then created or changed one at a time. Both paths report how many items were created and
 * updated. DeliveryTargets carries what they need: the file service, a getter for the Google
 * service that is asked at each delivery, and a hook handed on to the note merge.
 */
#include "internal/app/synchub/delivery.h"

#include <unordered_map>

#include "base/text.h"
#include "internal/vault/note_target.h"

namespace zz::app {

namespace checklists = synchub::checklists;

namespace {

constexpr const char* kGoogleNotConnected = "connect your Google account first to sync into Google Tasks";

// Validates the note path before anything is merged, so a refused target ends the delivery with no
// write. t.files must be set, as it is dereferenced unchecked.
Result<DeliveryCounts> deliverToNote(const DeliveryTargets& t, std::string_view heading,
                                     const std::vector<checklists::Item>& items, const ConnectorSyncRule& rule) {
  vault::FileService& files = *t.files;
  const fs::path note = TRY(vault::validateUnencryptedVaultNoteTarget(files.VaultPath(), rule.NoteRelPath));
  DeliveryCounts counts;
  TRY(mergeIntoNote(
      files, note, rule.NoteRelPath,
      [&](const std::string& current) {
        checklists::Applied merged = checklists::ApplyDesired(current, items, heading);
        // Assigned and not added up, so should the merge run again on newer text, the counts are
        // those of the last run.
        counts = DeliveryCounts{merged.added, merged.updated};
        return std::move(merged.content);
      },
      t.beforeNoteWrite));
  return counts;
}

}  // namespace

DeliveryTargets deliveryTargets(vault::FileService* files,
                                std::function<std::shared_ptr<googletasks::Service>()> googleTasks,
                                std::function<bool()> googleConnected,
                                std::function<void(const fs::path& note)> beforeNoteWrite) {
  DeliveryTargets t;
  t.files = files;
  t.googleTasks = [tasks = std::move(googleTasks),
                   connected = std::move(googleConnected)]() -> std::shared_ptr<googletasks::Service> {
    // Checked at each call, so an account connected later works with the same targets. Without a
    // connected callback the check is skipped; a null service ends up as the "connect your Google
    // account" error.
    if (connected && !connected()) return nullptr;
    return tasks ? tasks() : nullptr;
  };
  t.beforeNoteWrite = std::move(beforeNoteWrite);
  return t;
}

void to_json(Json& j, const ConnectorSyncResult& r) {
  j = Json{{"fetched", r.fetched}, {"created", r.created}, {"updated", r.updated}};
}

// Finds the list by title, ignoring case and outer spaces, so " groceries" matches "Groceries" and
// the first match wins. Only when none matches is a list created, with the title as given.
Result<std::string> ensureGoogleTaskListID(const Context& ctx, googletasks::Service& tasks, std::string_view title) {
  const std::string_view want = base::TrimSpace(title);
  for (const auto& l : TRY(tasks.ListTaskLists(ctx))) {
    if (base::EqualFold(base::TrimSpace(l.Title), want)) return l.ID;
  }
  return TRY(tasks.CreateTaskList(ctx, std::string(title))).ID;
}

GoogleTasksOutcome syncItemsToGoogleTasks(const Context& ctx, googletasks::Service* tasks, std::string_view listTitle,
                                          const std::vector<checklists::Item>& items) {
  GoogleTasksOutcome out;
  if (!tasks) {
    out.error = Error(kGoogleNotConnected);
    return out;
  }
  auto listID = ensureGoogleTaskListID(ctx, *tasks, listTitle);
  if (!listID) {
    out.error = listID.error();
    return out;
  }
  auto listed = tasks->ListTasks(ctx, *listID);
  if (!listed) {
    out.error = listed.error();
    return out;
  }
  // By the matching key of the title; the later of two wins.
  std::unordered_map<std::string, const googletasks::Task*> byKey;
  // The map points into listed, which must stay alive and unchanged until the items are done.
  for (const auto& task : *listed) {
    std::string key = checklists::NormalizeTitle(task.Title);
    if (!key.empty()) byKey[key] = &task;
  }
  for (const auto& item : items) {
    const std::string key = checklists::NormalizeTitle(item.Title);
    // A title that normalises to nothing cannot be matched, so the item is skipped and not
    // counted.
    if (key.empty()) continue;
    const char* want = item.Completed ? "completed" : "needsAction";
    auto found = byKey.find(key);
    if (found == byKey.end()) {
      googletasks::Task fresh;
      fresh.Title = item.Title;
      fresh.Status = want;
      if (auto r = tasks->CreateTask(ctx, *listID, fresh); !r) {
        out.error = r.error();
        return out;
      }
      // Counted only after the call succeeds, so on a later failure out still holds what was done
      // before it.
      ++out.counts.created;
    } else if (found->second->Status != want) {
      // Sends a copy of the listed task with just the status replaced. If the item is completed
      // and the task says "needsAction", it is updated; if both agree, there is no call and no
      // count.
      googletasks::Task changed = *found->second;
      changed.Status = want;
      if (auto r = tasks->UpdateTask(ctx, *listID, changed); !r) {
        out.error = r.error();
        return out;
      }
      ++out.counts.updated;
    }
  }
  return out;
}

Result<DeliveryCounts> applyConnectorItems(const Context& ctx, const DeliveryTargets& targets, std::string_view heading,
                                           const std::vector<checklists::Item>& items,
                                           const ConnectorSyncRule& rule) {
  if (rule.TargetKind == kTargetVaultNote) return deliverToNote(targets, heading, items, rule);
  if (rule.TargetKind == kTargetGoogleTasks) {
    auto tasks = targets.googleTasks ? targets.googleTasks() : nullptr;
    auto out = syncItemsToGoogleTasks(ctx, tasks.get(), rule.GoogleListTitle, items);
    // The caller gets the error without the partial counts; tasks already written are not rolled
    // back here.
    if (out.error) return *out.error;
    return out.counts;
  }
  return Errorf("unsupported targetKind {}", Quote(rule.TargetKind));
}

}  // namespace zz::app
