#pragma once
// Delivery of fetched work items, one way and additive: into a checklist
// note of the vault (merged, written only while the note still holds what
// was read) or into a Google Tasks list. Nothing at the destination is ever
// deleted or retitled, and nothing flows back to the source.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/app/synchub/note_merge.h"
#include "internal/app/synchub/rules.h"
#include "internal/googletasks/googletasks.h"
#include "internal/synchub/checklists/checklists.h"
#include "internal/vault/file_service.h"

namespace zz::app {

struct DeliveryCounts {
  int created = 0;
  int updated = 0;
};

// What a sync answers the UI: the items the source returned and what the
// delivery counted.
struct ConnectorSyncResult {
  int fetched = 0, created = 0, updated = 0;
};
void to_json(Json& j, const ConnectorSyncResult& r);

// How a delivery reaches its destinations.
struct DeliveryTargets {
  vault::FileService* files = nullptr;
  // The Google Tasks client, null while Google is not connected.
  std::function<std::shared_ptr<googletasks::Service>()> googleTasks;
  // A test seam: called between a note's read and its conditional write.
  std::function<void(const fs::path& note)> beforeNoteWrite;
};

// Targets over the file service and Google Tasks, the latter only while
// googleConnected (when given) says Google is connected.
DeliveryTargets deliveryTargets(vault::FileService* files,
                                std::function<std::shared_ptr<googletasks::Service>()> googleTasks,
                                std::function<bool()> googleConnected,
                                std::function<void(const fs::path& note)> beforeNoteWrite);

// By the rule's target: the note merge (created = lines appended, updated =
// lines ticked or unticked) or syncItemsToGoogleTasks.
Result<DeliveryCounts> applyConnectorItems(const Context& ctx, const DeliveryTargets& targets, std::string_view heading,
                                           const std::vector<synchub::checklists::Item>& items,
                                           const ConnectorSyncRule& rule);

// The counts reached, and the error of the first failing request.
struct GoogleTasksOutcome {
  DeliveryCounts counts;
  std::optional<Error> error;
};
GoogleTasksOutcome syncItemsToGoogleTasks(const Context& ctx, googletasks::Service* tasks, std::string_view listTitle,
                                          const std::vector<synchub::checklists::Item>& items);

// The first list whose trimmed title equals the trimmed title ignoring case,
// else a new list of that title.
Result<std::string> ensureGoogleTaskListID(const Context& ctx, googletasks::Service& tasks, std::string_view title);

}  // namespace zz::app
