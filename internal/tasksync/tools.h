#pragma once
// The assistant's five task-sync tools: list the hub's tasks, read the sync
// status, quick-add a task, tick one, and run a sync pass. They hold no
// state: every call asks for a fresh engine or for the application's run.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/aitools/tool.h"
#include "internal/tasksync/engine.h"

namespace zz::tasksync {

inline constexpr const char* kTaskSyncDisabled = "task sync integration is disabled";
inline constexpr const char* kNoSyncRunner = "sync runner is not configured";

struct ToolDeps {
  // Whether the integration is on; absent: always on.
  std::function<bool()> Enabled;
  // What a call returns while it is off.
  std::optional<Error> DisabledErr;
  // An engine for the open vault.
  std::function<Result<::zz::tasksync::Engine>()> Engine;
  // One sync pass, one at a time, as the application runs them.
  std::function<Result<RunResult>(const Context&)> RunSync;
  // True for a note whose content must not reach the model (an AI-excluded
  // folder or tag, a health note); its tasks are left out of the list.
  // Absent: no note is held back.
  std::function<bool(const std::string& relPath)> NoteHiddenFromAI;
};

// The five tools, in the order the assistant lists them.
std::vector<aitools::Tool> Tools(ToolDeps deps);

}  // namespace zz::tasksync
