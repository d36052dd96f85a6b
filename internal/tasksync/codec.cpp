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

namespace zz::tasksync::codec {

namespace dom = simdjson::dom;
using jsonio::Reader;
using jsonio::Writer;

namespace {

void writeLocation(Writer& w, const LocationTrigger& l) {
  w.BeginObject();
  w.Member("label", l.Label);
  if (l.Lat != 0) {
    w.Key("lat");
    w.Double(l.Lat);
  }
  if (l.Lon != 0) {
    w.Key("lon");
    w.Double(l.Lon);
  }
  if (l.RadiusMeters != 0) {
    w.Key("radiusMeters");
    w.Int(l.RadiusMeters);
  }
  w.MemberIfNotEmpty("triggerOn", l.TriggerOn);
  w.EndObject();
}

LocationTrigger readLocation(dom::element e) {
  Reader r(e, "location");
  LocationTrigger l;
  r.Str("label", l.Label);
  r.Num("lat", l.Lat);
  r.Num("lon", l.Lon);
  r.Int("radiusMeters", l.RadiusMeters);
  r.Str("triggerOn", l.TriggerOn);
  return l;
}

void writeStrings(Writer& w, const char* key, const std::vector<std::string>& v) {
  if (v.empty()) return;
  w.Key(key);
  w.BeginArray();
  for (const auto& s : v) w.String(s);
  w.EndArray();
}

void writeFields(Writer& w, const FieldValues& f) {
  w.BeginObject();
  for (const auto& [k, v] : f) w.Member(k, v);
  w.EndObject();
}

// The entry of key in a map read from a JSON object: members come in key
// order when this build wrote the file, so the end is tried first; a
// repeated key is read anew (the later member wins).
template <class Map>
typename Map::mapped_type& entryFor(Map& m, std::string_view key) {
  if (!m.empty()) {
    auto last = std::prev(m.end());
    if (std::string_view(last->first) < key) {
      return m.emplace_hint(m.end(), std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple())
          ->second;
    }
  }
  auto [it, fresh] = m.try_emplace(std::string(key));
  if (!fresh) it->second = typename Map::mapped_type{};
  return it->second;
}

void readFields(dom::element e, FieldValues& out) {
  dom::object o;
  if (e.get_object().get(o) != simdjson::SUCCESS) throw jsonio::DecodeError("link.agreed: expected an object");
  for (auto f : o) {
    std::string_view v;
    if (f.value.get_string().get(v) != simdjson::SUCCESS) throw jsonio::DecodeError("link.agreed: expected strings");
    entryFor(out, f.key).assign(v);
  }
}

void writeLink(Writer& w, const RemoteLink& l) {
  w.BeginObject();
  w.Member("connectionId", l.ConnectionID);
  w.Member("listId", l.ListID);
  w.Member("remoteId", l.RemoteID);
  w.MemberIfNotEmpty("etag", l.ETag);
  w.Member("baseHash", l.BaseHash);
  w.MemberIfNotEmpty("rawOpaque", l.RawOpaque);
  if (l.Agreed) {
    w.Key("agreed");
    writeFields(w, *l.Agreed);
  }
  w.Extra(l.Extra);
  w.EndObject();
}

void readLink(dom::element e, RemoteLink& l) {
  Reader r(e, "link");
  r.Str("connectionId", l.ConnectionID);
  r.Str("listId", l.ListID);
  r.Str("remoteId", l.RemoteID);
  r.Str("etag", l.ETag);
  r.Str("baseHash", l.BaseHash);
  r.Str("rawOpaque", l.RawOpaque);
  if (auto a = r.Member("agreed")) readFields(*a, l.Agreed.emplace());
  l.Extra = r.Rest();
}

void writeTracked(Writer& w, const TrackedTask& t) {
  w.BeginObject();
  w.Key("task");
  WriteTask(w, t.Task);
  w.MemberIfNotEmpty("noteBaseHash", t.NoteBaseHash);
  if (!t.Links.empty()) {
    w.Key("links");
    w.BeginObject();
    for (const auto& [id, link] : t.Links) {
      w.Key(id);
      writeLink(w, link);
    }
    w.EndObject();
  }
  if (!t.PendingCreates.empty()) {
    w.Key("pendingCreates");
    w.BeginObject();
    for (const auto& [id, fields] : t.PendingCreates) {
      w.Key(id);
      writeFields(w, fields);
    }
    w.EndObject();
  }
  w.Extra(t.Extra);
  w.EndObject();
}

void readTaskInto(dom::element e, CanonicalTask& t);

void readTracked(dom::element e, TrackedTask& t) {
  Reader r(e, "tracked task");
  if (auto task = r.Member("task")) readTaskInto(*task, t.Task);
  r.Str("noteBaseHash", t.NoteBaseHash);
  if (auto links = r.Member("links")) {
    dom::object o;
    if (links->get_object().get(o) != simdjson::SUCCESS) throw jsonio::DecodeError("links: expected an object");
    for (auto f : o) readLink(f.value, entryFor(t.Links, f.key));
  }
  if (auto pending = r.Member("pendingCreates")) {
    dom::object o;
    if (pending->get_object().get(o) != simdjson::SUCCESS) {
      throw jsonio::DecodeError("pendingCreates: expected an object");
    }
    for (auto f : o) readFields(f.value, entryFor(t.PendingCreates, f.key));
  }
  t.Extra = r.Rest();
}

void writeConnection(Writer& w, const ConnectionRecord& c) {
  w.BeginObject();
  w.Member("id", c.ID);
  w.Member("provider", c.Provider);
  w.MemberIfNotEmpty("preset", c.Preset);
  w.Member("collectionId", c.CollectionID);
  w.MemberIfNotEmpty("accountLabel", c.AccountLabel);
  w.MemberIfNotEmpty("endpointUrl", c.EndpointURL);
  w.Member("remoteListId", c.RemoteListID);
  w.Member("remoteListTitle", c.RemoteListTitle);
  w.MemberIfNotEmpty("cursor", c.Cursor);
  w.MemberIfNotEmpty("lastSyncAt", c.LastSyncAt);
  w.MemberIfNotEmpty("authError", c.AuthError);
  w.Extra(c.Extra);
  w.EndObject();
}

ConnectionRecord readConnection(dom::element e) {
  Reader r(e, "connection");
  ConnectionRecord c;
  r.Str("id", c.ID);
  r.Str("provider", c.Provider);
  r.Str("preset", c.Preset);
  r.Str("collectionId", c.CollectionID);
  r.Str("accountLabel", c.AccountLabel);
  r.Str("endpointUrl", c.EndpointURL);
  r.Str("remoteListId", c.RemoteListID);
  r.Str("remoteListTitle", c.RemoteListTitle);
  r.Str("cursor", c.Cursor);
  r.Str("lastSyncAt", c.LastSyncAt);
  r.Str("authError", c.AuthError);
  c.Extra = r.Rest();
  return c;
}

void writeConflict(Writer& w, const ConflictEntry& c) {
  w.BeginObject();
  w.Member("taskId", c.TaskID);
  w.Member("provider", c.Provider);
  w.Member("field", c.Field);
  w.Member("keptValue", c.KeptValue);
  w.Member("supersededText", c.SupersededText);
  w.Member("recordedAt", c.RecordedAt);
  w.Extra(c.Extra);
  w.EndObject();
}

ConflictEntry readConflict(dom::element e) {
  Reader r(e, "conflict");
  ConflictEntry c;
  r.Str("taskId", c.TaskID);
  r.Str("provider", c.Provider);
  r.Str("field", c.Field);
  r.Str("keptValue", c.KeptValue);
  r.Str("supersededText", c.SupersededText);
  r.Str("recordedAt", c.RecordedAt);
  c.Extra = r.Rest();
  return c;
}

void writeNotice(Writer& w, const CapabilityNotice& n) {
  w.BeginObject();
  w.Member("provider", n.Provider);
  w.Member("code", n.Code);
  w.Member("message", n.Message);
  w.Extra(n.Extra);
  w.EndObject();
}

CapabilityNotice readNotice(dom::element e) {
  Reader r(e, "notice");
  CapabilityNotice n;
  r.Str("provider", n.Provider);
  r.Str("code", n.Code);
  r.Str("message", n.Message);
  n.Extra = r.Rest();
  return n;
}

void writeTombstone(Writer& w, const Tombstone& t) {
  w.BeginObject();
  w.Member("taskId", t.TaskID);
  w.Member("deletedAt", t.DeletedAt);
  if (!t.Pending.empty()) {
    w.Key("pendingDeletes");
    w.BeginObject();
    for (const auto& [conn, p] : t.Pending) {
      w.Key(conn);
      w.BeginObject();
      w.Member("listId", p.ListID);
      w.Member("remoteId", p.RemoteID);
      w.EndObject();
    }
    w.EndObject();
  }
  w.Extra(t.Extra);
  w.EndObject();
}

Tombstone readTombstone(dom::element e) {
  Reader r(e, "tombstone");
  Tombstone t;
  r.Str("taskId", t.TaskID);
  r.Str("deletedAt", t.DeletedAt);
  if (auto p = r.Member("pendingDeletes")) {
    dom::object o;
    if (p->get_object().get(o) != simdjson::SUCCESS) throw jsonio::DecodeError("pendingDeletes: expected an object");
    for (auto f : o) {
      Reader pr(f.value, "pending delete");
      PendingDelete d;
      pr.Str("listId", d.ListID);
      pr.Str("remoteId", d.RemoteID);
      t.Pending[std::string(f.key)] = d;
    }
  }
  t.Extra = r.Rest();
  return t;
}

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
void readTasks(dom::object o, std::map<std::string, TrackedTask>& out) {
  const std::size_t n = o.size();
  const int threads = n < kParallelTasks ? 1 : base::Workers(n, 4);
  if (threads == 1) {
    for (auto f : o) readTracked(f.value, entryFor(out, f.key));
    return;
  }
  const std::size_t runs = kReadRuns;
  auto first = [&](std::size_t k) { return n * k / runs; };
  std::vector<dom::object::iterator> starts(runs);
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
        readTracked(it.value(), entryFor(parts[k], it.key()));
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
      writeTracked(w, t);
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
          writeTracked(piece, it->second);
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

template <class T, class F>
std::vector<T> readArray(std::optional<dom::element> e, const char* what, F read) {
  std::vector<T> out;
  if (!e) return out;
  dom::array a;
  if (e->get_array().get(a) != simdjson::SUCCESS) throw jsonio::DecodeError(std::string(what) + ": expected a list");
  for (auto x : a) out.push_back(read(x));
  return out;
}

}  // namespace

void WriteConnection(Writer& w, const ConnectionRecord& c) { writeConnection(w, c); }

void WriteTask(Writer& w, const CanonicalTask& t) {
  w.BeginObject();
  w.Member("id", t.ID);
  w.Member("collectionId", t.CollectionID);
  w.Member("title", t.Title);
  w.MemberIfNotEmpty("notes", t.Notes);
  w.Key("completed");
  w.Bool(t.Completed);
  w.MemberIfNotEmpty("completedAt", t.CompletedAt);
  w.MemberIfNotEmpty("dueDate", t.DueDate);
  w.MemberIfNotEmpty("dueTime", t.DueTime);
  w.MemberIfNotEmpty("timeZone", t.TimeZone);
  w.MemberIfNotEmpty("recurrence", t.Recurrence);
  if (t.Remind) {
    w.Key("remind");
    w.Bool(true);
  }
  if (t.Flagged) {
    w.Key("flagged");
    w.Bool(true);
  }
  w.MemberIfNotEmpty("priority", t.Priority);
  w.MemberIfNotEmpty("assignee", t.Assignee);
  writeStrings(w, "tags", t.Tags);
  w.MemberIfNotEmpty("parentId", t.ParentID);
  w.MemberIfNotEmpty("noteRef", t.NoteRef);
  if (t.NoteLine != 0) {
    w.Key("noteLine");
    w.Int(t.NoteLine);
  }
  if (t.Location) {
    w.Key("location");
    writeLocation(w, *t.Location);
  }
  w.MemberIfNotEmpty("updatedAt", t.UpdatedAt);
  writeStrings(w, "syncedProviders", t.SyncedProviders);
  w.MemberIfNotEmpty("locationPreservedIn", t.LocationPreservedIn);
  w.Extra(t.Extra);
  w.EndObject();
}

namespace {

void readTaskInto(dom::element e, CanonicalTask& t) {
  Reader r(e, "task");
  r.Str("id", t.ID);
  r.Str("collectionId", t.CollectionID);
  r.Str("title", t.Title);
  r.Str("notes", t.Notes);
  r.Bool("completed", t.Completed);
  r.Str("completedAt", t.CompletedAt);
  r.Str("dueDate", t.DueDate);
  r.Str("dueTime", t.DueTime);
  r.Str("timeZone", t.TimeZone);
  r.Str("recurrence", t.Recurrence);
  r.Bool("remind", t.Remind);
  r.Bool("flagged", t.Flagged);
  r.Str("priority", t.Priority);
  r.Str("assignee", t.Assignee);
  r.StrList("tags", t.Tags);
  r.Str("parentId", t.ParentID);
  r.Str("noteRef", t.NoteRef);
  r.Int("noteLine", t.NoteLine);
  if (auto l = r.Member("location")) t.Location = readLocation(*l);
  r.Str("updatedAt", t.UpdatedAt);
  r.StrList("syncedProviders", t.SyncedProviders);
  r.Str("locationPreservedIn", t.LocationPreservedIn);
  t.Extra = r.Rest();
}

}  // namespace

CanonicalTask ReadTask(dom::element e) {
  CanonicalTask t;
  readTaskInto(e, t);
  return t;
}

void WriteState(Writer& w, const State& s, bool parallel) {
  w.BeginObject();
  w.Key("version");
  w.Int(s.Version == 0 ? 1 : s.Version);
  if (!s.Connections.empty()) {
    w.Key("connections");
    w.BeginArray();
    for (const auto& c : s.Connections) writeConnection(w, c);
    w.EndArray();
  }
  if (!s.Tasks.empty()) {
    w.Key("tasks");
    writeTasks(w, s.Tasks, parallel);
  }
  if (!s.Conflicts.empty()) {
    w.Key("conflicts");
    w.BeginArray();
    for (const auto& c : s.Conflicts) writeConflict(w, c);
    w.EndArray();
  }
  if (!s.Notices.empty()) {
    w.Key("notices");
    w.BeginArray();
    for (const auto& n : s.Notices) writeNotice(w, n);
    w.EndArray();
  }
  w.MemberIfNotEmpty("lastSyncAt", s.LastSyncAt);
  if (!s.Tombstones.empty()) {
    w.Key("tombstones");
    w.BeginArray();
    for (const auto& t : s.Tombstones) writeTombstone(w, t);
    w.EndArray();
  }
  w.Extra(s.Extra);
  w.EndObject();
}

State ReadState(dom::element e) {
  Reader r(e, "state");
  State s;
  r.Int64("version", s.Version);
  s.Connections = readArray<ConnectionRecord>(r.Member("connections"), "connections", readConnection);
  if (auto tasks = r.Member("tasks")) {
    dom::object o;
    if (tasks->get_object().get(o) != simdjson::SUCCESS) throw jsonio::DecodeError("tasks: expected an object");
    readTasks(o, s.Tasks);
  }
  s.Conflicts = readArray<ConflictEntry>(r.Member("conflicts"), "conflicts", readConflict);
  s.Notices = readArray<CapabilityNotice>(r.Member("notices"), "notices", readNotice);
  r.Str("lastSyncAt", s.LastSyncAt);
  s.Tombstones = readArray<Tombstone>(r.Member("tombstones"), "tombstones", readTombstone);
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
