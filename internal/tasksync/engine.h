#pragma once
// One sync run over notes, hub and services: note lines into the hub, a
// pull from every connection (remote deletions held back by a guard when
// there are many), a push of hub changes to every connection that pulled,
// and hub changes back into the note lines. The run holds the state file's
// lock from its load to its final save.
//
// Every comparison goes through content hashes: a hub task remembers the
// hash it last agreed with its note line and, per link, the hash and the
// field values it last agreed with the remote task. A remote change
// overwrites only the fields the remote changed; a field changed on both
// sides takes the remote's value and the hub's is kept as a ConflictEntry.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "internal/tasksync/markdown.h"
#include "internal/tasksync/ports.h"
#include "internal/tasksync/state.h"

namespace date {
class time_zone;
}

namespace zz::tasksync {

inline constexpr const char* kMassDeleteHeldBack = "mass deletion held back by safety circuit breaker";
inline constexpr const char* kTasksWriteOff =
    "cloud tasks write access is turned off (Settings → Permissions & Privacy)";

struct EngineOptions {
  fs::path StatePath;
  std::shared_ptr<VaultScanner> Scanner;  // none: no note is read or written
  std::shared_ptr<TokenStore> Tokens;
  std::map<ProviderID, std::shared_ptr<Provider>> Providers;
  bool SyncNoteChecklists = false;
  std::string NoteChecklistFilter = "due_or_flagged";
  std::function<SysTime()> Now = [] { return std::chrono::system_clock::now(); };
  // The zone whose calendar days quick add reads ("tomorrow"); none: the
  // system's zone.
  const date::time_zone* Zone = nullptr;
  std::function<Result<>(const fs::path&, const State&)> SaveStateFunc = [](const fs::path& p, const State& s) {
    return SaveState(p, s);
  };
  // The permission to change tasks of cloud services; while off a run
  // pulls but creates, updates and deletes nothing remotely.
  bool TasksWriteAllowed = true;
  // Saves between the final ones (after remote creations and imports) come
  // at most this often; zero saves after every one.
  std::chrono::milliseconds SaveInterval{200};
  // For tests: asked at each named step of a pass ("note-marked",
  // "pulled", "creates-recorded", "remote-created", "remote-linked",
  // "remote-updated", "note-written", "saving"); true stops the pass there
  // as a crash would: nothing after it runs and nothing more is saved.
  std::function<bool(std::string_view step)> StopAt;
};

struct RunResult {
  int Created = 0;
  int Updated = 0;
  int Completed = 0;
  int Deleted = 0;
  int Linked = 0;
  int Skipped = 0;
  bool DeletesHeldBack = false;
  std::vector<CapabilityNotice> Notices;
  std::vector<std::string> Errors;
  // The fields this run found changed on both sides, in the order met; each
  // is also added to the state's conflicts.
  std::vector<ConflictEntry> Conflicts;
};

void to_json(Json& j, const RunResult& r);

// What a first sync of a new connection would do.
struct DryRunPlan {
  std::string ConnectionID;
  ProviderID Provider;
  PresetID Preset;
  std::string AccountLabel;
  std::string RemoteListID;
  std::string RemoteListTitle;
  std::vector<RemoteList> AvailableLists;
  int LinkedCount = 0;  // open remote tasks matching an open local one
  int ImportCount = 0;  // open remote tasks without a local match
  int PushCount = 0;    // open local tasks without a remote match
  int DeleteCount = 0;  // always 0 in a preview
};

void to_json(Json& j, const DryRunPlan& p);

inline constexpr const char* kNoteChangedReload = "the note changed; reload the task list";

class Engine {
 public:
  explicit Engine(EngineOptions options);

  // The run's result. Fails only when the state cannot be loaded (nothing
  // else happens then) or when the final save fails; that error carries
  // the result as its RunResult detail. A cancelled context ends the run
  // between two steps; what was done is saved and the cancellation is one
  // of the result's errors. A pass stopped by StopAt fails with
  // "the pass stopped at <step>".
  //
  // A pass cut short at any point creates no remote task twice: before a
  // create is sent its title and due date are saved with the hub task, and
  // a later pass links the remote task it finds with them instead of
  // creating another. A note that another program changes while a pass
  // writes a task line into it is read again and the line written into what
  // it holds then, so no line written meanwhile is lost.
  Result<RunResult> RunOnce(const Context& ctx);

  // ---- The user's operations on the hub. Each one that changes the state
  // holds the state file's lock from its load to its save, so it waits for
  // a running pass instead of losing its change to it.

  // Hub tasks (with the providers they are synced to) and the task lines of
  // notes not in the hub, open before completed, flagged first, then by due
  // date and title. An untracked line's id is transientNoteTaskID's.
  Result<std::vector<CanonicalTask>> ListTasks(const Context& ctx);
  // A new hub task from one line of free text.
  Result<CanonicalTask> QuickAdd(const Context& ctx, std::string_view text);
  // Marks a hub task or an untracked note task done or not done; a hub
  // task's note line follows.
  Result<CanonicalTask> ToggleTask(const Context& ctx, const std::string& id, bool completed);
  // Deletes a hub task and its remote copies; its note line stays and is
  // not taken in again. A remote delete that fails keeps the task; an
  // unknown id is no error and writes nothing.
  Result<> DeleteTask(const Context& ctx, const std::string& id);
  // Counts what a first sync of a connection to the provider would do.
  // Saves nothing.
  Result<DryRunPlan> PreviewConnection(const Context& ctx, const ProviderID& provider, const std::string& accountLabel,
                                       const std::string& wantedListID, const Conn& conn);
  // Saves the connection in place of the one with its id, or at the end.
  Result<> UpsertConnection(const Context& ctx, ConnectionRecord rec);
  // Removes the connection, its links and its secret. An unknown id is no
  // error.
  Result<> Disconnect(const Context& ctx, const std::string& connectionID);

  const EngineOptions& Options() const { return opts_; }

 private:
  EngineOptions opts_;
};

Engine NewEngine(EngineOptions options);

// The key under which an unlinked remote task matches a hub task: the
// title trimmed and lower-cased, "|", the due date trimmed.
std::string dedupKey(const CanonicalTask& t);

// What a provider needs to reach a connection's account: its secret from
// the token store where the provider takes one.
Result<Conn> buildConn(const EngineOptions& opts, const ConnectionRecord& rec);

// The hub task's values written into its note line: the line with its
// sync id, else the line of its number while it still reads as last agreed.
// The line keeps what the hub does not hold (its remind flag, its owner).
LineRewrite rewriteLinkedNoteLine(std::string_view content, const TrackedTask& t);

// "note:<path>:<line>~<8 hex digits of the line's content hash>": the id of
// a note's task line that is not in the hub. The check digits let a toggle
// refuse a line that changed since it was listed.
std::string transientNoteTaskID(const std::string& relPath, int line, const CanonicalTask& lineTask);

// Hub tasks first, sorted in place: open before completed, flagged first,
// then by due date (none last) and, for equal dates, by title.
void sortCanonicalTasks(std::vector<CanonicalTask>& tasks);

// The clock's time as RFC 3339 in the local zone.
std::string nowRFC3339(const EngineOptions& opts);

// The hash of what the task's note line would read as once the hub's
// values were written into it (note capabilities).
std::string noteLineHash(const CanonicalTask& t);

}  // namespace zz::tasksync
