// The user's own operations on the task hub, beside the sync run.
#include <date/tz.h>

#include <algorithm>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.h"
#include "internal/tasksync/engine.h"
#include "internal/tasksync/markdown.h"
#include "internal/tasksync/nlp.h"

namespace zz::tasksync {

namespace {

// Loads the state under its lock, lets fn change it and saves it with the
// engine's save function when fn returns true.
Result<> updateState(const Context& ctx, const EngineOptions& opts, const std::function<Result<bool>(State&)>& fn) {
  // Held until the function returns, so no other holder of the lock can save between this load and
  // the save below. When fn fails, TRY returns its error before the save and the file keeps its
  // old content.
  auto lock = TRY(StateLock::Acquire(ctx, opts.StatePath));
  auto st = TRY(LoadState(opts.StatePath));
  bool save = TRY(fn(st));
  if (!save) return {};
  return opts.SaveStateFunc(opts.StatePath, st);
}

const date::time_zone* zoneOf(const EngineOptions& opts) {
  if (opts.Zone) return opts.Zone;
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return nullptr;  // no zone database: days in UTC
  }
}

// The first 8 hex digits of the hash of what the line says.
std::string lineCheck(const CanonicalTask& lineTask) {
  // Id, place and collection are cleared so that the digits depend only on what the line says, and
  // a listed line can be recognised when it is parsed again.
  CanonicalTask t = lineTask;
  t.ID.clear();
  t.NoteRef.clear();
  t.NoteLine = 0;
  t.CollectionID.clear();
  return ContentHash(t, NoteCapabilities()).substr(0, 8);
}

void decorateTaskBadges(CanonicalTask& t, const TrackedTask& tracked,
                        const std::unordered_map<std::string, ProviderID>& providerOf) {
  // The set folds several connections of one provider into one badge and orders the badges. Links
  // whose connection has no record are left out.
  std::set<ProviderID> ids;
  for (const auto& [connID, link] : tracked.Links) {
    auto it = providerOf.find(connID);
    if (it != providerOf.end()) ids.insert(it->second);
  }
  t.SyncedProviders.assign(ids.begin(), ids.end());
}

void untrackedTasksFromNote(const VaultNote& note, const State& st, std::string_view filter,
                            std::vector<CanonicalTask>& out) {
  for (const auto& line : ExtractNoteTasks(note.RelPath, note.Content)) {
    // A marker that names a hub task means that task already stands for the line. A marker with an
    // id the state does not hold passes, and the line keeps that id below.
    if (!line.SyncID.empty() && st.Tasks.count(line.SyncID)) continue;
    if (!line.ShouldSync(filter)) continue;
    CanonicalTask t = line.Task;
    // Without a marker the id is built from path, line number and check digits, so ToggleTask can
    // find the line without any entry in the state.
    t.ID = line.SyncID.empty() ? transientNoteTaskID(note.RelPath, line.LineNumber, line.Task) : line.SyncID;
    t.CollectionID = kPrimaryCollection;
    t.NoteRef = note.RelPath;
    t.NoteLine = line.LineNumber;
    out.push_back(std::move(t));
  }
}

Result<std::vector<CanonicalTask>> scanUntrackedNoteTasks(const Context& ctx, const EngineOptions& opts,
                                                          const State& st) {
  std::vector<CanonicalTask> out;
  auto notes = TRY(opts.Scanner->ListUnencryptedNotes(ctx));
  for (const auto& note : notes) untrackedTasksFromNote(note, st, opts.NoteChecklistFilter, out);
  return out;
}

const ConnectionRecord* findConnection(const State& st, const std::string& id) {
  for (const auto& c : st.Connections) {
    if (c.ID == id) return &c;
  }
  return nullptr;
}

std::shared_ptr<Provider> providerOf(const EngineOptions& opts, const ProviderID& id) {
  auto it = opts.Providers.find(id);
  return it == opts.Providers.end() ? nullptr : it->second;
}

// The parts of a transient id.
struct NoteTaskRef {
  std::string path;
  int line = 0;
  std::optional<std::string> check;  // the check digits, when the id has them
};

Result<NoteTaskRef> parseTransientID(const std::string& id) {
  std::string_view rest = std::string_view(id).substr(5);  // after "note:"
  // The last colon separates the line number, so a path may hold colons itself: "note:a:b.md:3"
  // gives a:b.md and 3. A colon at 0 means an empty path.
  auto colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return Errorf("invalid note task id {}", Quote(id));
  NoteTaskRef ref{std::string(rest.substr(0, colon)), 0, std::nullopt};
  std::string_view tail = rest.substr(colon + 1);
  // At most nine digits are read, so the number stays below 1,000,000,000 and fits an int.
  std::size_t n = 0;
  while (n < tail.size() && n < 9 && tail[n] >= '0' && tail[n] <= '9') ref.line = ref.line * 10 + (tail[n++] - '0');
  if (n == 0) return Errorf("invalid note task line {}", Quote(id));
  if (n < tail.size() && tail[n] == '~') ref.check = std::string(tail.substr(n + 1));
  return ref;
}

// The counts of a preview: local candidates matched by key against the
// open remote tasks.
void computeDryRunCounts(const std::vector<CanonicalTask>& local, const ChangeBatch& remote, DryRunPlan& plan) {
  // Counts how many local tasks share each key, so that duplicates pair up one to one. Two local
  // tasks against one remote task with the same key give one linked, and the one left over is
  // counted as a push.
  std::unordered_map<std::string, int> open;
  for (const auto& t : local) ++open[dedupKey(t)];
  for (const auto& item : remote.Items) {
    if (item.Deleted || item.Task.Completed) continue;
    auto it = open.find(dedupKey(item.Task));
    if (it != open.end() && it->second > 0) {
      --it->second;
      ++plan.LinkedCount;
    } else {
      ++plan.ImportCount;
    }
  }
  for (const auto& [key, n] : open) plan.PushCount += n;
}

}  // namespace

std::string transientNoteTaskID(const std::string& relPath, int line, const CanonicalTask& lineTask) {
  return fmt::format("note:{}:{}~{}", relPath, line, lineCheck(lineTask));
}

void sortCanonicalTasks(std::vector<CanonicalTask>& tasks) {
  // Open before completed, then flagged, then by due date with undated tasks last, then by title.
  // ISO dates sort correctly as plain text. Titles compare byte by byte, so "Zebra" comes before
  // "apple".
  std::stable_sort(tasks.begin(), tasks.end(), [](const CanonicalTask& a, const CanonicalTask& b) {
    if (a.Completed != b.Completed) return !a.Completed;
    if (a.Flagged != b.Flagged) return a.Flagged;
    // Equal dates, both empty included, are settled here, so the two tests below meet at most one
    // empty date. Without them an empty date would sort before the others.
    if (a.DueDate == b.DueDate) return a.Title < b.Title;
    if (a.DueDate.empty()) return false;
    if (b.DueDate.empty()) return true;
    return a.DueDate < b.DueDate;
  });
}

Result<std::vector<CanonicalTask>> Engine::ListTasks(const Context& ctx) {
  auto st = TRY(LoadState(opts_.StatePath));
  std::unordered_map<std::string, ProviderID> providerOfConn;
  for (const auto& c : st.Connections) providerOfConn[c.ID] = c.Provider;
  std::vector<CanonicalTask> out;
  out.reserve(st.Tasks.size());
  for (const auto& [id, tracked] : st.Tasks) {
    out.push_back(tracked.Task);
    decorateTaskBadges(out.back(), tracked, providerOfConn);
  }
  if (opts_.Scanner) {
    auto notes = TRY(scanUntrackedNoteTasks(ctx, opts_, st));
    out.insert(out.end(), std::make_move_iterator(notes.begin()), std::make_move_iterator(notes.end()));
  }
  sortCanonicalTasks(out);
  return out;
}

Result<CanonicalTask> Engine::QuickAdd(const Context& ctx, std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  // Refused before updateState, so blank text neither takes the lock nor creates a state file.
  if (trimmed.empty()) return Error("task title cannot be empty");
  CanonicalTask added;
  TRY(updateState(ctx, opts_, [&](State& st) -> Result<bool> {
    // The parser fills in the fields the user typed; the id, collection and time stamp are added
    // here. No link is made: the task reaches the services in a later run.
    CanonicalTask t = ParseQuickAdd(trimmed, opts_.Now(), zoneOf(opts_));
    t.ID = TRY(NewTaskID());
    t.CollectionID = kPrimaryCollection;
    t.UpdatedAt = nowRFC3339(opts_);
    TrackedTask tracked;
    tracked.Task = t;
    st.Tasks[t.ID] = std::move(tracked);
    added = std::move(t);
    return true;
  }));
  return added;
}

namespace {

// Writes a toggled hub task's completion into its note line. A line the
// user changed since it last agreed with the hub gets only the new flag;
// the rest of the edit reaches the hub in the next run.
Result<> toggleLinkedNoteLine(const Context& ctx, const EngineOptions& opts, TrackedTask& tracked) {
  auto notes = TRY(opts.Scanner->ListUnencryptedNotes(ctx));
  const VaultNote* note = nullptr;
  for (const auto& n : notes) {
    if (n.RelPath == tracked.Task.NoteRef) note = &n;
  }
  if (!note) return {};  // not readable now: the run brings the line up to date later
  const Capabilities noteCaps = NoteCapabilities();
  const std::string& id = tracked.Task.ID;
  bool userEdited = false;
  for (const auto& line : ExtractNoteTasks(note->RelPath, note->Content)) {
    if (line.SyncID != id) continue;
    // The base hash stands for the line as it last agreed with the hub; a different hash now means
    // the user changed it since. Without a base hash there is nothing to compare and the line
    // counts as unedited.
    userEdited = !tracked.NoteBaseHash.empty() && ContentHash(line.Task, noteCaps) != tracked.NoteBaseHash;
    break;
  }
  LineRewrite r;
  if (userEdited) {
    // The callback starts from the line's own parsed task and sets only the flag, so an edited
    // title or date survives.
    const bool done = tracked.Task.Completed;
    r = RewriteNoteTaskLine(note->Content, tracked.Task.NoteLine, id, std::nullopt, [&](ParsedNoteTask p) {
      p.Task.Completed = done;
      return p;
    });
  } else {
    r = rewriteLinkedNoteLine(note->Content, tracked);
  }
  if (r.Found && r.Changed) TRY(opts.Scanner->WriteNoteAtomic(ctx, note->RelPath, note->Content, r.Content));
  // Remembers where the line was found, which can differ from the stored number when lines were
  // added or removed above it.
  if (r.Found) tracked.Task.NoteLine = r.LineNumber;
  // An edited line keeps its old hash, so the edit still shows as a difference in the next run.
  // For a line that was not found the hash is taken from the hub task.
  if (!userEdited) tracked.NoteBaseHash = r.Found ? ContentHash(r.Line.Task, noteCaps) : noteLineHash(tracked.Task);
  return {};
}

}  // namespace

Result<CanonicalTask> Engine::ToggleTask(const Context& ctx, const std::string& id, bool completed) {
  // Ids with this prefix name a line in a note, not a task in the state. They are handled in the
  // note alone, without the state lock or a save, unless the line has got a marker since.
  if (id.size() >= 5 && base::HasPrefix(id, "note:")) {
    if (!opts_.Scanner) return Error("vault scanner unavailable");
    auto ref = TRY(parseTransientID(id));
    auto notes = TRY(opts_.Scanner->ListUnencryptedNotes(ctx));
    auto note = std::find_if(notes.begin(), notes.end(), [&](const VaultNote& n) { return n.RelPath == ref.path; });
    if (note == notes.end()) return Errorf("note {} not found", Quote(ref.path));
    std::optional<ParsedNoteTask> current;
    for (auto& line : ExtractNoteTasks(note->RelPath, note->Content)) {
      if (line.LineNumber == ref.line) current = std::move(line);
    }
    // Stops a stale list from ticking the wrong line: if a line was inserted above, the number now
    // points at other text, whose check digits do not match.
    if (ref.check && (!current || lineCheck(current->Task) != *ref.check)) return Error(kNoteChangedReload);
    // A run took the line into the hub since it was listed.
    if (current && !current->SyncID.empty()) return ToggleTask(ctx, current->SyncID, completed);
    auto r = RewriteNoteTaskLine(note->Content, ref.line, "", std::nullopt, [&](ParsedNoteTask p) {
      p.Task.Completed = completed;
      return p;
    });
    // An id without check digits may point at a heading, for example: that is no error, and the
    // caller gets a task with an empty id.
    if (!r.Found) return CanonicalTask{};
    if (r.Changed) TRY(opts_.Scanner->WriteNoteAtomic(ctx, note->RelPath, note->Content, r.Content));
    CanonicalTask t = r.Line.Task;
    // The id names the line as it reads now, so the task can be toggled back.
    t.ID = transientNoteTaskID(ref.path, r.LineNumber, r.Line.Task);
    t.CollectionID = kPrimaryCollection;
    t.NoteRef = ref.path;
    t.NoteLine = r.LineNumber;
    return t;
  }

  CanonicalTask toggled;
  TRY(updateState(ctx, opts_, [&](State& st) -> Result<bool> {
    auto it = st.Tasks.find(id);
    if (it == st.Tasks.end()) return Errorf("task {} not found", Quote(id));
    TrackedTask& tracked = it->second;
    const std::string now = nowRFC3339(opts_);
    // Set before the note is touched, because toggleLinkedNoteLine copies this flag into the line.
    tracked.Task.Completed = completed;
    tracked.Task.CompletedAt = completed ? now : "";
    tracked.Task.UpdatedAt = now;
    // If the note cannot be written, TRY leaves the callback with the error and the state is not
    // saved, so the stored task keeps its old flag.
    if (!tracked.Task.NoteRef.empty() && opts_.Scanner) TRY(toggleLinkedNoteLine(ctx, opts_, tracked));
    toggled = tracked.Task;
    return true;
  }));
  return toggled;
}

Result<> Engine::DeleteTask(const Context& ctx, const std::string& id) {
  // Kept outside the callback, since an error returned from inside would make updateState skip the
  // save; this way the callback can ask for a save and the error is still reported afterwards.
  std::optional<Error> failed;
  TRY(updateState(ctx, opts_, [&](State& st) -> Result<bool> {
    auto it = st.Tasks.find(id);
    // An unknown id counts as deleted already: nothing is saved and the call succeeds.
    if (it == st.Tasks.end()) return false;
    Tombstone stone{id, nowRFC3339(opts_), {}, {}};
    std::vector<std::string> done;
    for (const auto& [connID, link] : it->second.Links) {
      const ConnectionRecord* rec = findConnection(st, connID);
      if (!rec) {
        done.push_back(connID);  // the connection is gone, and its copy with it
        continue;
      }
      auto provider = providerOf(opts_, rec->Provider);
      auto conn = provider ? buildConn(opts_, *rec) : Result<Conn>(Error("no provider"));
      if (!conn) {
        // Not reachable now: the next run that reaches it deletes the copy.
        stone.Pending[connID] = {link.ListID, link.RemoteID};
        done.push_back(connID);
        continue;
      }
      auto r = provider->DeleteTask(ctx, *conn, link.ListID, RemoteRef{link.RemoteID, link.ETag, link.RawOpaque});
      if (!r) {
        failed = r.error().Wrap(fmt::format("could not delete the task in {}", rec->Provider));
        break;
      }
      done.push_back(connID);
    }
    if (failed) {
      // The copies already deleted are no longer linked; the task stays.
      if (done.empty()) return false;
      for (const auto& c : done) it->second.Links.erase(c);
      return true;
    }
    st.Tasks.erase(it);
    // At most one tombstone per task is left, the new one with its current list of pending copies.
    std::erase_if(st.Tombstones, [&](const Tombstone& t) { return t.TaskID == id; });
    st.Tombstones.push_back(std::move(stone));
    return true;
  }));
  if (failed) return *failed;
  return {};
}

Result<DryRunPlan> Engine::PreviewConnection(const Context& ctx, const ProviderID& providerID,
                                             const std::string& accountLabel, const std::string& wantedListID,
                                             const Conn& conn) {
  auto st = TRY(LoadState(opts_.StatePath));
  auto provider = providerOf(opts_, providerID);
  if (!provider) return Errorf("provider {} is not registered", Quote(providerID));
  DryRunPlan plan;
  plan.AvailableLists = TRY(provider->ListContainers(ctx, conn));
  std::optional<RemoteList> target;
  if (!wantedListID.empty()) {
    for (const auto& l : plan.AvailableLists) {
      if (l.ID == wantedListID) target = l;
    }
  }
  // Also used when the wanted list is not among those the service offers.
  if (!target) target = TRY(provider->DefaultContainer(ctx, conn));
  auto batch = TRY(provider->PullChanges(ctx, conn, target->ID, ""));
  std::vector<CanonicalTask> local;
  for (const auto& [id, t] : st.Tasks) {
    if (!t.Task.Completed) local.push_back(t.Task);
  }
  // Open note lines join the candidates only with checklist sync on. Completed tasks are left out
  // on both sides, as computeDryRunCounts skips the remote ones too.
  if (opts_.SyncNoteChecklists && opts_.Scanner) {
    for (auto& t : TRY(scanUntrackedNoteTasks(ctx, opts_, st))) {
      if (!t.Completed) local.push_back(std::move(t));
    }
  }
  computeDryRunCounts(local, batch, plan);
  plan.ConnectionID = conn.ConnectionID;
  plan.Provider = providerID;
  plan.Preset = conn.Preset;
  plan.AccountLabel = accountLabel;
  plan.RemoteListID = target->ID;
  plan.RemoteListTitle = target->Title;
  return plan;
}

Result<> Engine::UpsertConnection(const Context& ctx, ConnectionRecord rec) {
  if (rec.CollectionID.empty()) rec.CollectionID = kPrimaryCollection;
  return updateState(ctx, opts_, [&](State& st) -> Result<bool> {
    // Replaces the whole record in its place, so the order of connections stays and no field of
    // the old one survives.
    if (ConnectionRecord* existing = st.FindConnection(rec.ID)) {
      *existing = rec;
    } else {
      st.Connections.push_back(rec);
    }
    return true;
  });
}

Result<> Engine::Disconnect(const Context& ctx, const std::string& connectionID) {
  return updateState(ctx, opts_, [&](State& st) -> Result<bool> {
    std::erase_if(st.Connections, [&](const ConnectionRecord& c) { return c.ID == connectionID; });
    // The tasks stay in the hub; only their links to this connection go, along with the deletions
    // still waiting for it.
    for (auto& [id, t] : st.Tasks) t.Links.erase(connectionID);
    for (auto& t : st.Tombstones) t.Pending.erase(connectionID);
    if (opts_.Tokens) (void)opts_.Tokens->DeleteSecret(connectionID);  // a stale secret is cleared at start-up
    return true;
  });
}

void to_json(Json& j, const DryRunPlan& p) {
  // Starts from a fresh object, so nothing old in j remains. Preset, label and lists are left out
  // when empty, while the counts are written even at 0.
  j = Json::object();
  j["connectionId"] = p.ConnectionID;
  j["provider"] = p.Provider;
  if (!p.Preset.empty()) j["preset"] = p.Preset;
  if (!p.AccountLabel.empty()) j["accountLabel"] = p.AccountLabel;
  j["remoteListId"] = p.RemoteListID;
  j["remoteListTitle"] = p.RemoteListTitle;
  if (!p.AvailableLists.empty()) j["availableLists"] = p.AvailableLists;
  j["linkedCount"] = p.LinkedCount;
  j["importCount"] = p.ImportCount;
  j["pushCount"] = p.PushCount;
  j["deleteCount"] = p.DeleteCount;
}

}  // namespace zz::tasksync
