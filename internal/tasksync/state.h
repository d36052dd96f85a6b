#pragma once
// The task hub's state file, <vault>/.zedizedu/tasksync/state.json: the
// connections, every tracked task with its remote links, the notices and the
// time of the last run. Loaded and saved whole; members this build does not
// know are kept and written back at every level.
//
// One lock per state file (StateLock) orders every load-modify-save and a
// sync run for its whole length, within the process and across processes.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/tasksync/model.h"

namespace zz::tasksync {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrStateUnreadable{"task sync state file is unreadable"};

// Field values of a task as last agreed between the hub and one remote
// task, by field name ("title", "notes", "completed", "dueDate", ...), in
// the normalised text the content hash sees.
using FieldValues = std::map<std::string, std::string>;

struct RemoteLink {
  std::string ConnectionID;
  std::string ListID;
  std::string RemoteID;
  std::string ETag;
  std::string BaseHash;
  std::string RawOpaque;
  std::optional<FieldValues> Agreed;
  Json Extra;
};

struct TrackedTask {
  CanonicalTask Task;
  std::string NoteBaseHash;
  std::map<std::string, RemoteLink> Links;  // by connection id
  // By connection id: the title and due date ("title", "dueDate") a remote
  // create was sent with, kept from before it was sent until its answer is
  // linked, so that a pass cut short in between links the task it finds
  // instead of creating a second one.
  std::map<std::string, FieldValues> PendingCreates;
  Json Extra;
};

struct ConnectionRecord {
  std::string ID;
  ProviderID Provider;
  PresetID Preset;
  std::string CollectionID;
  std::string AccountLabel;
  std::string EndpointURL;
  std::string RemoteListID;
  std::string RemoteListTitle;
  std::string Cursor;
  std::string LastSyncAt;
  std::string AuthError;
  Json Extra;
};

struct ConflictEntry {
  std::string TaskID;
  std::string Provider;
  std::string Field;
  std::string KeptValue;
  std::string SupersededText;
  std::string RecordedAt;
  Json Extra;
};

struct CapabilityNotice {
  ProviderID Provider;
  std::string Code;
  std::string Message;
  Json Extra;
};

// A remote copy still to be deleted because its hub task left through a
// deletion on another connection.
struct PendingDelete {
  std::string ListID;
  std::string RemoteID;
};

// A hub task removed by an allowed remote deletion: its marked note line is
// not taken in again, and its copies on other connections are deleted.
struct Tombstone {
  std::string TaskID;
  std::string DeletedAt;
  std::map<std::string, PendingDelete> Pending;  // by connection id
  Json Extra;
};

struct State {
  long long Version = 0;
  std::vector<ConnectionRecord> Connections;
  std::map<std::string, TrackedTask> Tasks;
  std::vector<ConflictEntry> Conflicts;
  std::vector<CapabilityNotice> Notices;
  std::string LastSyncAt;
  std::vector<Tombstone> Tombstones;
  Json Extra;

  State() = default;
  State(const State&) = default;
  State(State&&) = default;
  State& operator=(const State&) = default;
  State& operator=(State&&) = default;
  // A large state's tasks (some 17 blocks of memory each) are freed on the
  // worker pool, so that the holder does not wait for it.
  ~State();

  // Version 1 when unset (a state is saved with at least version 1).
  void EnsureInitialized();
  ConnectionRecord* FindConnection(const std::string& id);
};

// The state at path; a missing file gives a fresh state (version 1). Every
// other failure is ErrStateUnreadable with the cause.
Result<State> LoadState(const fs::path& path);

// Writes the state durably (temporary file, flush, rename, folder flush).
// The folder is made with mode 0700; an existing file keeps its mode, a new
// one gets 0600.
Result<> SaveState(const fs::path& path, const State& state);

// The file's bytes: two-space indentation, "<", ">" and "&" escaped.
std::string EncodeState(const State& state);
Result<State> DecodeState(std::string_view bytes);

// The exclusive right to change one state file: a lock shared by every
// holder in this process, keyed by the file's canonical folder, and an
// advisory lock on "state.lock" beside the file for other processes.
class StateLock {
 public:
  // Waits for the lock; ends with the context's error when it ends first.
  static Result<StateLock> Acquire(const Context& ctx, const fs::path& statePath);

  StateLock(StateLock&& other) noexcept;
  StateLock& operator=(StateLock&& other) noexcept;
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  ~StateLock();

  struct Slot;

 private:
  StateLock() = default;
  void release();
  std::shared_ptr<Slot> slot_;
  int fd_ = -1;
};

// Loads the state under its lock, lets fn change it and saves it when fn
// returns true. An error of fn is returned and nothing is saved.
Result<> UpdateState(const Context& ctx, const fs::path& statePath, const std::function<Result<bool>(State&)>& fn);

void to_json(Json& j, const CapabilityNotice& n);
void to_json(Json& j, const ConflictEntry& c);
// A connection as the state file holds it (it carries no secret).
void to_json(Json& j, const ConnectionRecord& c);
void from_json(const Json& j, CapabilityNotice& n);

}  // namespace zz::tasksync
