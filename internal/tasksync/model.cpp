/*
 * Applies partial updates to a task, hashes its content for comparison, makes prefixed random IDs
 * and converts tasks and capabilities to JSON. ContentHash takes its priority from
 * EffectivePriority, so a flag and an explicit "high" hash alike. The capabilities passed in
 * decide which lines enter the hash, so two hashes compare meaningfully only when made with the
 * same ones.
 */
#include "internal/tasksync/model.h"

#include <fmt/format.h>

#include "base/digest.h"
#include "base/text.h"
#include "internal/jsonio/jsonio.h"
#include "internal/randhex/randhex.h"
#include "internal/tasksync/codec.h"

namespace zz::tasksync {

Priority CanonicalTask::EffectivePriority() const {
  if (!Priority.empty() && Priority != "none") return Priority;
  if (Flagged) return "high";
  return "none";
}

Capabilities NoteCapabilities() {
  Capabilities c;
  c.DueTime = true;
  c.Recurrence = true;
  c.Subtasks = true;
  c.Priority = true;
  c.Tags = true;
  c.NativeBacklink = true;
  c.LocationTriggers = true;
  return c;
}

CanonicalTask TaskPatch::Apply(const CanonicalTask& task) const {
  CanonicalTask t = task;
  if (Title) t.Title = *Title;
  if (Notes) t.Notes = *Notes;
  if (Completed) t.Completed = *Completed;
  if (DueDate) {
    t.DueDate = *DueDate;
    // A time has no meaning without a date. The patch's own DueTime is applied after this, so a
    // patch that clears the date and sets "10:30" ends with "10:30".
    if (DueDate->empty()) t.DueTime.clear();
  }
  if (DueTime) t.DueTime = *DueTime;
  if (Recurrence) t.Recurrence = *Recurrence;
  if (Priority) {
    t.Priority = *Priority;
    // Keeps the flag in step: a flag left on would make EffectivePriority still return "high"
    // after a change to "none".
    t.Flagged = *Priority == "high";
  }
  if (Flagged) {
    t.Flagged = *Flagged;
    // Runs after the Priority step and raises only an unset priority, so "low" with Flagged true
    // stays "low" and flagged.
    if (*Flagged && (t.Priority.empty() || t.Priority == "none")) t.Priority = "high";
  }
  if (Location) t.Location = *Location;
  return t;
}

std::string ContentHash(const CanonicalTask& task, const Capabilities& caps) {
  std::string text;
  text.reserve(128 + task.Title.size() + task.Notes.size());
  text += base::TrimSpace(task.Title);
  text += '\n';
  text += base::TrimSpace(task.Notes);
  text += '\n';
  text += task.Completed ? "done=1\n" : "done=0\n";
  text += "dueDate=";
  text += task.DueDate;
  text += '\n';
  if (caps.DueTime) {
    text += "dueTime=";
    text += task.DueTime;
    text += '\n';
  }
  if (caps.Recurrence) {
    text += "recur=";
    text += task.Recurrence;
    text += '\n';
  }
  if (caps.Priority) {
    text += "prio=";
    text += task.EffectivePriority();
    text += '\n';
  }
  if (caps.LocationTriggers && task.Location) {
    const auto& l = *task.Location;
    // Fixed five decimals hide coordinate differences too small to survive rounding: 52.520008 is
    // hashed as 52.52001.
    text += fmt::format("loc={}:{:.5f}:{:.5f}:{}\n", l.Label, l.Lat, l.Lon, l.TriggerOn);
  }
  return base::Sha256Hex(text);
}

Result<std::string> randomPrefixedID(const std::string& prefix) {
  auto hex = randhex::Generate(16);
  if (!hex) return hex.error().Wrap("tasksync random id");
  return prefix + *hex;
}

Result<std::string> NewTaskID() { return randomPrefixedID("tsk_"); }
Result<std::string> NewConnectionID() { return randomPrefixedID("conn_"); }

void to_json(Json& j, const CanonicalTask& t) {
  // Goes through the codec's writer and parses its text, so the codec alone defines the task's
  // JSON layout.
  jsonio::Writer w;
  codec::WriteTask(w, t);
  j = Json::parse(w.Take());
}

void to_json(Json& j, const Capabilities& c) {
  j = Json{{"incrementalCursor", c.IncrementalCursor},
           {"conditionalWrite", c.ConditionalWrite},
           {"dueTime", c.DueTime},
           {"recurrence", c.Recurrence},
           {"subtasks", c.Subtasks},
           {"priority", c.Priority},
           {"tags", c.Tags},
           {"nativeBacklink", c.NativeBacklink},
           {"locationTriggers", c.LocationTriggers},
           {"naturalLanguageAdd", c.NaturalLanguageAdd}};
}

}  // namespace zz::tasksync
