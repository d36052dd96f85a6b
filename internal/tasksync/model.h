#pragma once
// The provider-neutral task of the task hub, its capability flags, the
// partial update and the content hash that tells whether a side changed.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::tasksync {

// "none", "low", "medium", "high"; empty means not set and counts as "none".
using Priority = std::string;
// "day", "week", "month", "year", "weekday"; empty means no recurrence.
using RepeatInterval = std::string;
// "todoist", "google_tasks", ...
using ProviderID = std::string;
using PresetID = std::string;

inline constexpr const char* kPrimaryCollection = "col_primary";

struct LocationTrigger {
  std::string Label;
  double Lat = 0;
  double Lon = 0;
  int RadiusMeters = 0;
  std::string TriggerOn;

  bool operator==(const LocationTrigger&) const = default;
};

struct CanonicalTask {
  std::string ID;
  std::string CollectionID;
  std::string Title;
  std::string Notes;
  bool Completed = false;
  std::string CompletedAt;
  std::string DueDate;  // YYYY-MM-DD
  std::string DueTime;  // HH:MM, 24-hour
  std::string TimeZone;
  RepeatInterval Recurrence;
  bool Remind = false;
  bool Flagged = false;
  ::zz::tasksync::Priority Priority;
  std::string Assignee;
  std::vector<std::string> Tags;
  std::string ParentID;
  std::string NoteRef;  // vault-relative path of the note holding the line
  int NoteLine = 0;     // 1-based, when last read
  std::optional<LocationTrigger> Location;
  std::string UpdatedAt;
  std::vector<ProviderID> SyncedProviders;
  ProviderID LocationPreservedIn;
  // Members of a stored task that this build does not know, kept as read.
  Json Extra;

  // Priority when set and not "none"; else "high" when flagged; else "none".
  ::zz::tasksync::Priority EffectivePriority() const;
};

struct Capabilities {
  bool IncrementalCursor = false;
  bool ConditionalWrite = false;
  bool DueTime = false;
  bool Recurrence = false;
  bool Subtasks = false;
  bool Priority = false;
  bool Tags = false;
  bool NativeBacklink = false;
  bool LocationTriggers = false;
  bool NaturalLanguageAdd = false;
};

// What a Markdown note can carry as the other side of a sync.
Capabilities NoteCapabilities();

// A partial update: only the members present change a task.
struct TaskPatch {
  std::optional<std::string> Title;
  std::optional<std::string> Notes;
  std::optional<bool> Completed;
  std::optional<std::string> DueDate;
  std::optional<std::string> DueTime;
  std::optional<RepeatInterval> Recurrence;
  std::optional<zz::tasksync::Priority> Priority;
  std::optional<bool> Flagged;
  std::optional<LocationTrigger> Location;

  // A copy of the task with the patch applied.
  CanonicalTask Apply(const CanonicalTask& task) const;
};

// 64 lowercase hex digits over the members the capabilities can hold.
std::string ContentHash(const CanonicalTask& task, const Capabilities& caps);

// The prefix and 32 lowercase hex digits from the OS random source.
Result<std::string> randomPrefixedID(const std::string& prefix);
Result<std::string> NewTaskID();
Result<std::string> NewConnectionID();

// The task's JSON form, as the state file holds it.
void to_json(Json& j, const CanonicalTask& t);
void to_json(Json& j, const Capabilities& c);

}  // namespace zz::tasksync
