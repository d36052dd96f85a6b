#include "internal/tasksync/codec.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>

#include "base/parallel.h"
#include "internal/jsonio/fields.h"

// The records' field lists: names, order and what is left out when empty.
// Members a record does not list, kept as read, go last.
namespace zz::jsonio {

using tasksync::CanonicalTask;
using tasksync::CapabilityNotice;
using tasksync::ConflictEntry;
using tasksync::ConnectionRecord;
using tasksync::LocationTrigger;
using tasksync::PendingDelete;
using tasksync::RemoteLink;
using tasksync::Tombstone;
using tasksync::TrackedTask;

template <>
struct Fields<LocationTrigger> {
  static constexpr const char* name = "location";
  static constexpr auto list = std::make_tuple(
      Field("label", &LocationTrigger::Label), FieldOmitEmpty("lat", &LocationTrigger::Lat),
      FieldOmitEmpty("lon", &LocationTrigger::Lon), FieldOmitEmpty("radiusMeters", &LocationTrigger::RadiusMeters),
      FieldOmitEmpty("triggerOn", &LocationTrigger::TriggerOn));
};

template <>
struct Fields<CanonicalTask> {
  static constexpr const char* name = "task";
  static constexpr auto list = std::make_tuple(
      Field("id", &CanonicalTask::ID), Field("collectionId", &CanonicalTask::CollectionID),
      Field("title", &CanonicalTask::Title), FieldOmitEmpty("notes", &CanonicalTask::Notes),
      Field("completed", &CanonicalTask::Completed), FieldOmitEmpty("completedAt", &CanonicalTask::CompletedAt),
      FieldOmitEmpty("dueDate", &CanonicalTask::DueDate), FieldOmitEmpty("dueTime", &CanonicalTask::DueTime),
      FieldOmitEmpty("timeZone", &CanonicalTask::TimeZone), FieldOmitEmpty("recurrence", &CanonicalTask::Recurrence),
      FieldOmitEmpty("remind", &CanonicalTask::Remind), FieldOmitEmpty("flagged", &CanonicalTask::Flagged),
      FieldOmitEmpty("priority", &CanonicalTask::Priority), FieldOmitEmpty("assignee", &CanonicalTask::Assignee),
      FieldOmitEmpty("tags", &CanonicalTask::Tags), FieldOmitEmpty("parentId", &CanonicalTask::ParentID),
      FieldOmitEmpty("noteRef", &CanonicalTask::NoteRef), FieldOmitEmpty("noteLine", &CanonicalTask::NoteLine),
      FieldOmitEmpty("location", &CanonicalTask::Location), FieldOmitEmpty("updatedAt", &CanonicalTask::UpdatedAt),
      FieldOmitEmpty("syncedProviders", &CanonicalTask::SyncedProviders),
      FieldOmitEmpty("locationPreservedIn", &CanonicalTask::LocationPreservedIn), FieldExtra(&CanonicalTask::Extra));
};

template <>
struct Fields<RemoteLink> {
  static constexpr const char* name = "link";
  static constexpr auto list = std::make_tuple(
      Field("connectionId", &RemoteLink::ConnectionID), Field("listId", &RemoteLink::ListID),
      Field("remoteId", &RemoteLink::RemoteID), FieldOmitEmpty("etag", &RemoteLink::ETag),
      Field("baseHash", &RemoteLink::BaseHash), FieldOmitEmpty("rawOpaque", &RemoteLink::RawOpaque),
      FieldOmitEmpty("agreed", &RemoteLink::Agreed), FieldExtra(&RemoteLink::Extra));
};

template <>
struct Fields<TrackedTask> {
  static constexpr const char* name = "tracked task";
  static constexpr auto list = std::make_tuple(
      Field("task", &TrackedTask::Task), FieldOmitEmpty("noteBaseHash", &TrackedTask::NoteBaseHash),
      FieldOmitEmpty("links", &TrackedTask::Links), FieldOmitEmpty("pendingCreates", &TrackedTask::PendingCreates),
      FieldExtra(&TrackedTask::Extra));
};

template <>
struct Fields<ConnectionRecord> {
  static constexpr const char* name = "connection";
  static constexpr auto list = std::make_tuple(
      Field("id", &ConnectionRecord::ID), Field("provider", &ConnectionRecord::Provider),
      FieldOmitEmpty("preset", &ConnectionRecord::Preset), Field("collectionId", &ConnectionRecord::CollectionID),
      FieldOmitEmpty("accountLabel", &ConnectionRecord::AccountLabel),
      FieldOmitEmpty("endpointUrl", &ConnectionRecord::EndpointURL),
      Field("remoteListId", &ConnectionRecord::RemoteListID),
      Field("remoteListTitle", &ConnectionRecord::RemoteListTitle), FieldOmitEmpty("cursor", &ConnectionRecord::Cursor),
      FieldOmitEmpty("lastSyncAt", &ConnectionRecord::LastSyncAt),
      FieldOmitEmpty("authError", &ConnectionRecord::AuthError), FieldExtra(&ConnectionRecord::Extra));
};

template <>
struct Fields<ConflictEntry> {
  static constexpr const char* name = "conflict";
  static constexpr auto list = std::make_tuple(
      Field("taskId", &ConflictEntry::TaskID), Field("provider", &ConflictEntry::Provider),
      Field("field", &ConflictEntry::Field), Field("keptValue", &ConflictEntry::KeptValue),
      Field("supersededText", &ConflictEntry::SupersededText), Field("recordedAt", &ConflictEntry::RecordedAt),
      FieldExtra(&ConflictEntry::Extra));
};

template <>
struct Fields<CapabilityNotice> {
  static constexpr const char* name = "notice";
  static constexpr auto list =
      std::make_tuple(Field("provider", &CapabilityNotice::Provider), Field("code", &CapabilityNotice::Code),
                      Field("message", &CapabilityNotice::Message), FieldExtra(&CapabilityNotice::Extra));
};

template <>
struct Fields<PendingDelete> {
  static constexpr const char* name = "pending delete";
  static constexpr auto list =
      std::make_tuple(Field("listId", &PendingDelete::ListID), Field("remoteId", &PendingDelete::RemoteID));
};

template <>
struct Fields<Tombstone> {
  static constexpr const char* name = "tombstone";
  static constexpr auto list =
      std::make_tuple(Field("taskId", &Tombstone::TaskID), Field("deletedAt", &Tombstone::DeletedAt),
                      FieldOmitEmpty("pendingDeletes", &Tombstone::Pending), FieldExtra(&Tombstone::Extra));
};

}  // namespace zz::jsonio

namespace zz::tasksync::codec {

using jsonio::Reader;
using jsonio::Writer;

namespace {

using jsonio::fields_detail::entryFor;

// From this many tasks on, a state's tasks are read on a few threads.
constexpr std::size_t kParallelTasks = 2000;

// A large state's tasks are read in this many runs of members, which a
// few threads take in turn, each run into a map of its own: a thread held
// up by the machine then delays little.
constexpr std::size_t kReadRuns = 16;

// Moves the nodes of `part`, whose members followed those already in `out`
// in the file, into `out`. They follow in key order when this build wrote
// the file, so they mostly go to the end; a name seen again takes the
// later record.
void appendRun(std::map<std::string, TrackedTask>& out, std::map<std::string, TrackedTask>& part) {
  if (out.empty()) {
    out = std::move(part);
    return;
  }
  while (!part.empty()) {
    auto node = part.extract(part.begin());
    if (std::prev(out.end())->first < node.key()) {
      out.insert(out.end(), std::move(node));
    } else if (auto at = out.find(node.key()); at != out.end()) {
      at->second = std::move(node.mapped());
    } else {
      out.insert(std::move(node));
    }
  }
}

// The members of the "tasks" object. A large state is read in runs on a few
// threads (a run can start once the walk over the members has reached it),
// and this thread moves each run's nodes into one map as soon as the runs
// before it are in; the first failing member in the file's order gives the
// error, and of members with one name the later still wins.
void readTasks(jsonio::Object o, std::map<std::string, TrackedTask>& out) {
  const std::size_t n = o.size();
  const int threads = n < kParallelTasks ? 1 : base::Workers(n, 4);
  if (threads == 1) {
    for (auto [key, value] : o) jsonio::Read(value, entryFor(out, key));
    return;
  }
  const std::size_t runs = kReadRuns;
  auto first = [&](std::size_t k) { return n * k / runs; };
  std::vector<jsonio::Object::iterator> starts(runs);
  std::atomic<std::size_t> walked{0};  // starts[0, walked) are set
  std::atomic<std::size_t> next{0};
  std::vector<std::map<std::string, TrackedTask>> parts(runs);
  std::vector<std::exception_ptr> errors(runs);
  std::vector<std::atomic<bool>> done(runs);
  auto read = [&](std::size_t k) {
    while (walked.load(std::memory_order_acquire) <= k) std::this_thread::yield();
    try {
      auto it = starts[k];
      for (std::size_t i = first(k); i < first(k + 1); ++i, ++it) {
        jsonio::Read(it.value(), entryFor(parts[k], it.key()));
      }
    } catch (...) {
      errors[k] = std::current_exception();
    }
    done[k].store(true, std::memory_order_release);
    done[k].notify_one();
  };
  auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < runs;) read(k);
  };
  std::exception_ptr error;
  {
    base::WorkerTeam team(work);
    auto it = o.begin();
    starts[0] = it;
    walked.store(1, std::memory_order_release);
    team.Grow(threads - 1);
    for (std::size_t k = 1; k < runs; ++k) {
      for (std::size_t i = first(k - 1); i < first(k); ++i) ++it;
      starts[k] = it;
      walked.store(k + 1, std::memory_order_release);
    }
    // Runs are read here too while any are left; between them, and after,
    // the runs done are taken in in order.
    std::size_t merged = 0;
    auto mergeDone = [&] {
      for (; merged < runs && !error && done[merged].load(std::memory_order_acquire); ++merged) {
        if (errors[merged]) {
          error = errors[merged];
        } else {
          appendRun(out, parts[merged]);
        }
      }
    };
    for (std::size_t k; (k = next.fetch_add(1)) < runs;) {
      read(k);
      mergeDone();
    }
    while (merged < runs && !error) {
      done[merged].wait(false, std::memory_order_acquire);
      mergeDone();
    }
  }
  if (error) std::rethrow_exception(error);
}

// A large state's tasks are encoded in this many slices, each by one of a
// few threads into a buffer of its own, and the slices are handed to the
// writer in order as they are done (the first while the others are still
// being encoded).
constexpr std::size_t kWriteSlices = 32;

void writeTasks(Writer& w, const std::map<std::string, TrackedTask>& tasks, bool parallel) {
  w.BeginObject();
  const int threads = !parallel || tasks.size() < kParallelTasks ? 1 : base::Workers(tasks.size(), 4);
  if (threads == 1) {
    for (const auto& [id, t] : tasks) {
      w.Key(id);
      jsonio::Write(w, t);
    }
    w.EndObject();
    return;
  }
  using It = std::map<std::string, TrackedTask>::const_iterator;
  const std::size_t slices = kWriteSlices;
  auto first = [&](std::size_t k) { return tasks.size() * k / slices; };
  std::vector<It> bounds{tasks.begin()};
  for (std::size_t k = 0; k < slices; ++k) bounds.push_back(std::next(bounds.back(), first(k + 1) - first(k)));

  struct Slice {
    std::string bytes;
    std::exception_ptr error;
    bool done = false;
  };
  std::vector<Slice> out(slices);
  std::mutex mu;  // guards Slice::done; leaf lock
  std::condition_variable cv;
  std::atomic<std::size_t> next{0};
  const std::vector<Writer::Level> nesting = w.Nesting();
  auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < slices;) {
      Slice& slice = out[k];
      try {
        Writer piece(4096 + 1280 * (first(k + 1) - first(k)));
        auto at = nesting;
        at.back().count = first(k);
        piece.Continue(std::move(at));
        for (It it = bounds[k]; it != bounds[k + 1]; ++it) {
          piece.Key(it->first);
          jsonio::Write(piece, it->second);
        }
        slice.bytes = piece.Take();
      } catch (...) {
        slice.error = std::current_exception();
      }
      std::lock_guard lk(mu);
      slice.done = true;
      cv.notify_all();
    }
  };
  base::WorkerTeam team(work);
  if (team.Grow(threads) == 0) work();
  std::exception_ptr error;
  for (std::size_t k = 0; k < slices; ++k) {
    {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return out[k].done; });
    }
    if (!error) error = out[k].error;
    if (!error) w.Piece(out[k].bytes, first(k + 1) - first(k));
    std::string().swap(out[k].bytes);
  }
  if (error) std::rethrow_exception(error);
  w.EndObject();
}

// Member `key` of the open object, left out when empty.
template <class T>
void writeUnlessEmpty(Writer& w, std::string_view key, const T& v) {
  if (v.empty()) return;
  w.Key(key);
  jsonio::WriteValue(w, v);
}

}  // namespace

void WriteConnection(Writer& w, const ConnectionRecord& c) { jsonio::Write(w, c); }

void WriteTask(Writer& w, const CanonicalTask& t) { jsonio::Write(w, t); }

CanonicalTask ReadTask(jsonio::Value e) {
  CanonicalTask t;
  jsonio::Read(e, t);
  return t;
}

void WriteState(Writer& w, const State& s, bool parallel) {
  w.BeginObject();
  w.Key("version");
  w.Int(s.Version == 0 ? 1 : s.Version);
  writeUnlessEmpty(w, "connections", s.Connections);
  if (!s.Tasks.empty()) {
    w.Key("tasks");
    writeTasks(w, s.Tasks, parallel);
  }
  writeUnlessEmpty(w, "conflicts", s.Conflicts);
  writeUnlessEmpty(w, "notices", s.Notices);
  w.MemberIfNotEmpty("lastSyncAt", s.LastSyncAt);
  writeUnlessEmpty(w, "tombstones", s.Tombstones);
  w.Extra(s.Extra);
  w.EndObject();
}

State ReadState(jsonio::Value e) {
  Reader r(e, "state");
  State s;
  r.Int64("version", s.Version);
  jsonio::ReadMember(r, "connections", s.Connections);
  if (auto tasks = r.Member("tasks")) {
    auto o = tasks->AsObject();
    if (!o) jsonio::Fail("tasks", "expected an object");
    readTasks(*o, s.Tasks);
  }
  jsonio::ReadMember(r, "conflicts", s.Conflicts);
  jsonio::ReadMember(r, "notices", s.Notices);
  r.Str("lastSyncAt", s.LastSyncAt);
  jsonio::ReadMember(r, "tombstones", s.Tombstones);
  s.Extra = r.Rest();
  return s;
}

}  // namespace zz::tasksync::codec

namespace zz::tasksync {

void to_json(Json& j, const ConnectionRecord& c) {
  jsonio::Writer w(256);
  codec::WriteConnection(w, c);
  j = Json::parse(w.Take());
}

}  // namespace zz::tasksync
