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
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "internal/tasksync/ports.h"
#include "internal/tasksync/state.h"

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
  std::function<Result<>(const fs::path&, const State&)> SaveStateFunc = [](const fs::path& p, const State& s) {
    return SaveState(p, s);
  };
  // The permission to change tasks of cloud services; while off a run
  // pulls but creates, updates and deletes nothing remotely.
  bool TasksWriteAllowed = true;
  // Saves between the final ones (after remote creations and imports) come
  // at most this often; zero saves after every one.
  std::chrono::milliseconds SaveInterval{200};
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
};

void to_json(Json& j, const RunResult& r);

class Engine {
 public:
  explicit Engine(EngineOptions options);

  // The run's result. Fails only when the state cannot be loaded (nothing
  // else happens then) or when the final save fails; that error carries
  // the result as its RunResult detail. A cancelled context ends the run
  // between two steps; what was done is saved and the cancellation is one
  // of the result's errors.
  Result<RunResult> RunOnce(const Context& ctx);

  const EngineOptions& Options() const { return opts_; }

 private:
  EngineOptions opts_;
};

Engine NewEngine(EngineOptions options);

// The key under which an unlinked remote task matches a hub task: the
// title trimmed and lower-cased, "|", the due date trimmed.
std::string dedupKey(const CanonicalTask& t);

// The clock's time as RFC 3339 in the local zone.
std::string nowRFC3339(const EngineOptions& opts);

// The hash of what the task's note line would read as once the hub's
// values were written into it (note capabilities).
std::string noteLineHash(const CanonicalTask& t);

}  // namespace zz::tasksync
