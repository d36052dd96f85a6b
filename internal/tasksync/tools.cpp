/*
 * Builds the tools through which an AI model reads and changes the task hub. One shared, constant
 * set of dependencies is captured by all the handlers and lives as long as any of them. A handler
 * first checks that task sync is enabled, then decodes its arguments if it takes any, calls the
 * engine or the sync runner, and returns the result as JSON text. TRY ends the handler at the
 * first error, so a refused or malformed call changes nothing. The last field of a tool is true
 * for the two that only read and false for the three that change something.
 */
#include "internal/tasksync/tools.h"

#include <unordered_map>

#include "internal/aitools/tool_args.h"

namespace zz::tasksync {

namespace {

using ToolDepsPtr = std::shared_ptr<const ToolDeps>;

constexpr const char* kCreateSchema =
    R"({"type":"object","properties":{"input":{"type":"string","description":"Task title with optional due date/time and !high/!flag priority"}},"required":["input"]})";
// The names here must match those the handler looks up, "taskId" and "completed".
constexpr const char* kCompleteSchema =
    R"({"type":"object","properties":{"taskId":{"type":"string"},"completed":{"type":"boolean"}},"required":["taskId","completed"]})";

// Without an Enabled callback, task sync counts as enabled. The callback is asked on every tool
// call, so a changed setting applies without rebuilding the tools. DisabledErr, when set, replaces
// the standard error.
Result<> checkEnabled(const ToolDeps& deps) {
  if (!deps.Enabled || deps.Enabled()) return {};
  if (deps.DisabledErr) return *deps.DisabledErr;
  return Error(kTaskSyncDisabled);
}

// Asks for an engine on each call instead of keeping one; an unset callback becomes an error, not
// a crash.
Result<Engine> engineOf(const ToolDeps& deps) {
  if (!deps.Engine) return Error("task sync engine is not configured");
  return deps.Engine();
}

// A bool argument: false when absent or null.
Result<bool> boolArgument(const Json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return false;
  // Nothing is converted: the string "true" or the number 1 is refused, and the error names the
  // type it got.
  if (!it->is_boolean()) {
    return Error(std::string("\"") + name + "\" must be a boolean, got " + it->type_name()).Wrap("invalid arguments");
  }
  return it->get<bool>();
}

aitools::Tool listSyncedTasksTool(ToolDepsPtr deps) {
  return {"tasksync_list",
          "List tasks from Zedizedu's unified task hub and due/flagged note checklists. PGP-encrypted notes are "
          "excluded.",
          aitools::kEmptyObjectSchema,
          [deps](const Context& ctx, std::string_view) -> Result<std::string> {
            TRY(checkEnabled(*deps));
            auto engine = TRY(engineOf(*deps));
            auto tasks = TRY(engine.ListTasks(ctx));
            // Tasks from notes hidden from the AI are dropped before the result is written out.
            // Without the callback nothing is filtered.
            if (deps->NoteHiddenFromAI) {
              std::unordered_map<std::string, bool> hidden;
              std::erase_if(tasks, [&](const CanonicalTask& t) {
                // A task that belongs to no note has nothing to hide behind and stays in the list.
                if (t.NoteRef.empty()) return false;
                // Remembers the answer per note for this call: three tasks from one note ask the
                // callback once. The false is a placeholder, overwritten when the entry is new.
                auto [it, fresh] = hidden.try_emplace(t.NoteRef, false);
                if (fresh) it->second = deps->NoteHiddenFromAI(t.NoteRef);
                return it->second;
              });
            }
            return aitools::MarshalResult(Json(tasks));
          },
          true};
}

aitools::Tool statusSyncedTasksTool(ToolDepsPtr deps) {
  return {"tasksync_status",
          "Read connected task sync providers, last sync timestamp, and capability notices without exposing "
          "credentials.",
          aitools::kEmptyObjectSchema,
          [deps](const Context&, std::string_view) -> Result<std::string> {
            TRY(checkEnabled(*deps));
            auto engine = TRY(engineOf(*deps));
            // Reads the saved state directly; the engine serves only to give its path.
            auto st = TRY(LoadState(engine.Options().StatePath));
            Json out = Json::object();
            // No connections gives null, not an empty array, whereas notices are left out
            // altogether when there are none.
            out["connections"] = st.Connections.empty() ? Json(nullptr) : Json(st.Connections);
            out["taskCount"] = st.Tasks.size();
            out["lastSyncAt"] = st.LastSyncAt;
            if (!st.Notices.empty()) out["notices"] = st.Notices;
            return aitools::MarshalResult(out);
          },
          true};
}

aitools::Tool createSyncedTaskTool(ToolDepsPtr deps) {
  return {"tasksync_create",
          "Create a task in Zedizedu's unified task hub (supports natural-language due dates and !high/!medium/!low "
          "priority).",
          kCreateSchema,
          [deps](const Context& ctx, std::string_view raw) -> Result<std::string> {
            TRY(checkEnabled(*deps));
            auto args = TRY(aitools::DecodeArguments(raw));
            auto input = TRY(aitools::TextArgument(args, "input"));
            auto engine = TRY(engineOf(*deps));
            // The text goes on whole; finding the date and priority in it is left to QuickAdd.
            auto task = TRY(engine.QuickAdd(ctx, input));
            return aitools::MarshalResult(task);
          },
          false};
}

aitools::Tool completeSyncedTaskTool(ToolDepsPtr deps) {
  return {"tasksync_complete",
          "Mark a task completed or incomplete in Zedizedu's unified task hub and propagate on sync.", kCompleteSchema,
          [deps](const Context& ctx, std::string_view raw) -> Result<std::string> {
            TRY(checkEnabled(*deps));
            auto args = TRY(aitools::DecodeArguments(raw));
            auto id = TRY(aitools::TextArgument(args, "taskId"));
            // Leaving out "completed" reads as false and so marks the task incomplete.
            bool completed = TRY(boolArgument(args, "completed"));
            auto engine = TRY(engineOf(*deps));
            auto task = TRY(engine.ToggleTask(ctx, id, completed));
            return aitools::MarshalResult(task);
          },
          false};
}

aitools::Tool runTaskSyncTool(ToolDepsPtr deps) {
  return {"tasksync_run", "Run one two-way task reconciliation pass across all connected task providers.",
          aitools::kEmptyObjectSchema,
          [deps](const Context& ctx, std::string_view) -> Result<std::string> {
            TRY(checkEnabled(*deps));
            // Goes through the supplied runner and not engineOf, so this tool works or fails
            // independently of the Engine callback.
            if (!deps->RunSync) return Error(kNoSyncRunner);
            auto result = TRY(deps->RunSync(ctx));
            return aitools::MarshalResult(result);
          },
          false};
}

}  // namespace

std::vector<aitools::Tool> Tools(ToolDeps deps) {
  auto shared = std::make_shared<const ToolDeps>(std::move(deps));
  return {listSyncedTasksTool(shared), statusSyncedTasksTool(shared), createSyncedTaskTool(shared),
          completeSyncedTaskTool(shared), runTaskSyncTool(shared)};
}

}  // namespace zz::tasksync
