#include "internal/tasksync/engine.h"

#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/text.h"
#include "internal/tasksync/markdown.h"

namespace zz::tasksync {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr auto kTombstoneLife = std::chrono::hours(24 * 90);
// How often a task-line write is tried against a note that another program
// keeps changing before the pass leaves the note for the next one.
constexpr int kNoteWriteAttempts = 3;

// One field of a task as the hashes see it, for merging field by field.
struct FieldSpec {
  const char* name;
  bool (*masked)(const Capabilities&);
  std::string (*value)(const CanonicalTask&);
  void (*take)(TaskPatch&, const CanonicalTask& from);
};

std::string locationText(const CanonicalTask& t) {
  if (!t.Location) return "";
  const auto& l = *t.Location;
  return fmt::format("{}:{:.5f}:{:.5f}:{}", l.Label, l.Lat, l.Lon, l.TriggerOn);
}

const FieldSpec kFields[] = {
    {"title", [](const Capabilities&) { return true; },
     [](const CanonicalTask& t) { return std::string(base::TrimSpace(t.Title)); },
     [](TaskPatch& p, const CanonicalTask& f) { p.Title = f.Title; }},
    {"notes", [](const Capabilities&) { return true; },
     [](const CanonicalTask& t) { return std::string(base::TrimSpace(t.Notes)); },
     [](TaskPatch& p, const CanonicalTask& f) { p.Notes = f.Notes; }},
    {"completed", [](const Capabilities&) { return true; },
     [](const CanonicalTask& t) { return std::string(t.Completed ? "true" : "false"); },
     [](TaskPatch& p, const CanonicalTask& f) { p.Completed = f.Completed; }},
    {"dueDate", [](const Capabilities&) { return true; }, [](const CanonicalTask& t) { return t.DueDate; },
     [](TaskPatch& p, const CanonicalTask& f) { p.DueDate = f.DueDate; }},
    {"dueTime", [](const Capabilities& c) { return c.DueTime; }, [](const CanonicalTask& t) { return t.DueTime; },
     [](TaskPatch& p, const CanonicalTask& f) { p.DueTime = f.DueTime; }},
    {"recurrence", [](const Capabilities& c) { return c.Recurrence; },
     [](const CanonicalTask& t) { return t.Recurrence; },
     [](TaskPatch& p, const CanonicalTask& f) { p.Recurrence = f.Recurrence; }},
    {"priority", [](const Capabilities& c) { return c.Priority; },
     [](const CanonicalTask& t) { return t.EffectivePriority(); },
     [](TaskPatch& p, const CanonicalTask& f) { p.Priority = f.EffectivePriority(); }},
    {"location", [](const Capabilities& c) { return c.LocationTriggers; }, locationText,
     [](TaskPatch& p, const CanonicalTask& f) {
       if (f.Location) p.Location = *f.Location;
     }},
};

FieldValues fieldsOf(const CanonicalTask& t, const Capabilities& caps) {
  FieldValues out;
  for (const auto& f : kFields) {
    if (f.masked(caps)) out[f.name] = f.value(t);
  }
  return out;
}

// A field value that counts as "not set" when linking by match.
bool emptyValue(const FieldSpec& f, const std::string& v) {
  return v.empty() || (std::string_view(f.name) == "priority" && v == "none");
}

TaskPatch fullTaskPatch(const CanonicalTask& t) {
  TaskPatch p;
  p.Title = t.Title;
  p.Notes = t.Notes;
  p.Completed = t.Completed;
  p.DueDate = t.DueDate;
  p.DueTime = t.DueTime;
  p.Recurrence = t.Recurrence;
  p.Priority = t.EffectivePriority();
  p.Flagged = t.Flagged;
  if (t.Location) p.Location = *t.Location;
  return p;
}

bool needsNoSecret(const ProviderID& id) { return id == "google_tasks" || id == "apple_eventkit"; }

// The members of a task that its note line carries.
void copyNoteLineFields(CanonicalTask& to, const CanonicalTask& from) {
  to.Title = from.Title;
  to.Completed = from.Completed;
  to.DueDate = from.DueDate;
  to.DueTime = from.DueTime;
  to.Recurrence = from.Recurrence;
  to.Flagged = from.Flagged;
  to.Priority = from.Priority;
}

}  // namespace

Result<Conn> buildConn(const EngineOptions& opts, const ConnectionRecord& rec) {
  Conn c{rec.ID, rec.Preset, "", rec.EndpointURL, rec.LastSyncAt};
  if (needsNoSecret(rec.Provider)) return c;
  if (!opts.Tokens) return Errorf("token store is not configured for {}", rec.Provider);
  auto secret = opts.Tokens->LoadSecret(rec.ID);
  if (!secret || base::TrimSpace(*secret).empty()) {
    return Errorf("{} credentials missing or revoked; reconnect in Settings", rec.Provider);
  }
  c.Secret = *secret;
  return c;
}

LineRewrite rewriteLinkedNoteLine(std::string_view content, const TrackedTask& t) {
  std::optional<std::string> expected;
  if (!t.NoteBaseHash.empty()) expected = t.NoteBaseHash;
  const CanonicalTask& hub = t.Task;
  return RewriteNoteTaskLine(content, hub.NoteLine, hub.ID, expected, [&](ParsedNoteTask p) {
    p.SyncID = hub.ID;
    p.Task.ID = hub.ID;
    copyNoteLineFields(p.Task, hub);
    return p;
  });
}

namespace {

// The state of one run: the in-memory state, the result, and the grouped
// intermediate saves.
class Run {
 public:
  Run(const EngineOptions& opts, const Context& ctx, State& st) : opts_(opts), ctx_(ctx), st_(st) {
    lastSave_ = SteadyClock::now();
  }

  void Execute() {
    if (opts_.SyncNoteChecklists && opts_.Scanner) reconcileNoteTasksIn();
    const auto previousNotices = st_.Notices;
    st_.Notices.clear();

    std::vector<std::optional<Conn>> pulled(st_.Connections.size());
    for (std::size_t i = 0; i < st_.Connections.size() && !stopped(); ++i) {
      pulled[i] = pullFromConnection(st_.Connections[i]);
      if (at("pulled")) return;
    }
    bool anyPulled = std::any_of(pulled.begin(), pulled.end(), [](const auto& c) { return c.has_value(); });
    if (anyPulled && !opts_.TasksWriteAllowed) res_.Errors.push_back(kTasksWriteOff);
    if (opts_.TasksWriteAllowed) {
      for (std::size_t i = 0; i < st_.Connections.size() && !stopped(); ++i) {
        if (!pulled[i]) continue;
        auto& rec = st_.Connections[i];
        auto provider = opts_.Providers.at(rec.Provider);
        if (pushHubToConnection(rec, *provider, *pulled[i])) rec.LastSyncAt = now();
      }
    }
    if (opts_.SyncNoteChecklists && opts_.Scanner && !stopped()) pushHubToNotes();

    if (!stoppedAt_.empty()) return;
    if (stopped()) {
      st_.Notices = previousNotices;
      res_.Errors.push_back(ctx_.Err()->Message());
      return;
    }
    st_.LastSyncAt = now();
    st_.Notices = res_.Notices;
  }

  RunResult& result() { return res_; }
  // The step StopAt stopped the pass at, or empty.
  const std::string& stoppedAt() const { return stoppedAt_; }

 private:
  bool stopped() const { return ctx_.Done() || !stoppedAt_.empty(); }
  std::string now() const { return nowRFC3339(opts_); }

  // Offers the step to StopAt; true once the pass is to stop there.
  bool at(std::string_view step) {
    if (stoppedAt_.empty() && opts_.StopAt && opts_.StopAt(step)) stoppedAt_ = std::string(step);
    return !stoppedAt_.empty();
  }

  // An intermediate save, when the last one is long enough ago.
  void saveSoon() {
    if (!stoppedAt_.empty()) return;
    auto t = SteadyClock::now();
    if (opts_.SaveInterval.count() > 0 && t - lastSave_ < opts_.SaveInterval) return;
    (void)opts_.SaveStateFunc(opts_.StatePath, st_);  // the final save follows
    lastSave_ = SteadyClock::now();
  }

  // ---- Phase 1: note lines into the hub.

  void reconcileNoteTasksIn() {
    auto notes = opts_.Scanner->ListUnencryptedNotes(ctx_);
    if (!notes) {
      res_.Errors.push_back(notes.error().Message());
      return;
    }
    const Capabilities noteCaps = NoteCapabilities();
    std::unordered_set<std::string> seen, tombstoned;
    for (const auto& t : st_.Tombstones) tombstoned.insert(t.TaskID);
    for (auto& listed : *notes) {
      VaultNote note = std::move(listed);
      for (int attempt = 1;; ++attempt) {
        if (stopped()) return;
        const Marked m = markNote(note, seen, tombstoned, noteCaps, attempt == kNoteWriteAttempts);
        if (m == Marked::kStop) return;
        if (m == Marked::kDone) break;
        // Another program wrote the note meanwhile: its lines are read
        // again with what it holds now.
        auto fresh = opts_.Scanner->ReadNote(ctx_, note.RelPath);
        if (!fresh || !*fresh) break;
        note = std::move(**fresh);
      }
    }
  }

  enum class Marked { kDone, kChanged, kStop };

  // One note's task lines into the hub and the markers of new ones into the
  // note. kChanged: the note changed on disk since it was read and nothing
  // of this attempt was kept, for the caller to read it again; on the last
  // attempt such a note is left for the next pass. kStop ends the phase.
  Marked markNote(const VaultNote& note, std::unordered_set<std::string>& seen,
                  const std::unordered_set<std::string>& tombstoned, const Capabilities& noteCaps, bool last) {
    std::string content = note.Content;
    bool changed = false;
    std::vector<std::string> drawn;     // ids this note's lines get from this run
    std::vector<std::string> made;      // hub tasks this attempt added
    std::vector<std::string> seenHere;  // ids this attempt added to seen
    auto forget = [&] {
      for (const auto& id : made) st_.Tasks.erase(id);
      for (const auto& id : seenHere) seen.erase(id);
    };
    for (const auto& line : ExtractNoteTasks(note.RelPath, note.Content)) {
      if (!line.ShouldSync(opts_.NoteChecklistFilter)) continue;
      const std::string& id = line.SyncID;
      // A copied line meets an id a second time: it gets an id of its own.
      bool copy = false;
      if (!id.empty()) {
        copy = !seen.insert(id).second;
        if (!copy) seenHere.push_back(id);
      }
      if (!id.empty() && !copy) {
        if (tombstoned.count(id)) continue;
        auto it = st_.Tasks.find(id);
        if (it != st_.Tasks.end()) {
          takeLineIntoTask(it->second, line, note.RelPath, noteCaps);
          continue;
        }
      }
      std::string taskID = id;
      if (id.empty() || copy) {
        auto fresh = NewTaskID();
        if (!fresh) {
          res_.Errors.push_back(fresh.error().Message());
          forget();
          return Marked::kStop;
        }
        taskID = *fresh;
        drawn.push_back(taskID);
        seen.insert(taskID);
        seenHere.push_back(taskID);
      }
      TrackedTask t;
      t.Task = line.Task;
      t.Task.ID = taskID;
      t.Task.CollectionID = kPrimaryCollection;
      t.Task.Priority = line.Task.EffectivePriority();
      t.Task.UpdatedAt = now();
      auto r = RewriteTaskLineAt(content, line.LineNumber, [&](ParsedNoteTask p) {
        p.SyncID = taskID;
        p.Task.ID = taskID;
        return p;
      });
      if (r.Changed) {
        content = std::move(r.Content);
        changed = true;
      }
      t.NoteBaseHash = ContentHash(r.Found ? r.Line.Task : line.Task, noteCaps);
      st_.Tasks[taskID] = std::move(t);
      made.push_back(taskID);
    }
    if (!changed) {
      res_.Created += static_cast<int>(made.size());
      return Marked::kDone;
    }
    auto w = opts_.Scanner->WriteNoteAtomic(ctx_, note.RelPath, note.Content, content);
    if (w) {
      res_.Created += static_cast<int>(made.size());
      return at("note-marked") ? Marked::kStop : Marked::kDone;
    }
    if (w.error().Is(ErrNoteChanged) && !last) {
      forget();
      return Marked::kChanged;
    }
    // The markers did not reach the note: the tasks they would name are
    // taken in again when the line is read next time.
    for (const auto& d : drawn) st_.Tasks.erase(d);
    res_.Created += static_cast<int>(made.size() - drawn.size());
    if (w.error().Is(ErrNoteChanged)) return Marked::kDone;
    res_.Errors.push_back(w.error().Message());
    return Marked::kStop;
  }

  void takeLineIntoTask(TrackedTask& t, const ParsedNoteTask& line, const std::string& relPath,
                        const Capabilities& noteCaps) {
    t.Task.NoteRef = relPath;
    t.Task.NoteLine = line.LineNumber;
    std::string h = ContentHash(line.Task, noteCaps);
    if (h == t.NoteBaseHash) return;
    t.Task.Title = line.Task.Title;
    t.Task.Completed = line.Task.Completed;
    t.Task.DueDate = line.Task.DueDate;
    t.Task.DueTime = line.Task.DueTime;
    t.Task.Recurrence = line.Task.Recurrence;
    t.Task.Flagged = line.Task.Flagged;
    t.Task.Priority = line.Task.EffectivePriority();
    t.Task.UpdatedAt = now();
    t.NoteBaseHash = h;
    ++res_.Updated;
  }

  // ---- Phase 2: pulls.

  std::optional<Conn> pullFromConnection(ConnectionRecord& rec) {
    auto pit = opts_.Providers.find(rec.Provider);
    if (pit == opts_.Providers.end() || !pit->second) {
      res_.Errors.push_back(fmt::format("unknown provider {}", Quote(rec.Provider)));
      return std::nullopt;
    }
    auto conn = buildConn(opts_, rec);
    if (!conn) {
      rec.AuthError = conn.error().Message();
      res_.Errors.push_back(rec.AuthError);
      return std::nullopt;
    }
    auto batch = pit->second->PullChanges(ctx_, *conn, rec.RemoteListID, rec.Cursor);
    if (!batch) {
      rec.AuthError = batch.error().Message();
      res_.Errors.push_back(rec.AuthError);
      return std::nullopt;
    }
    rec.AuthError.clear();
    res_.Notices.insert(res_.Notices.end(), batch->Notices.begin(), batch->Notices.end());
    applyRemoteBatch(rec, *pit->second, *batch);
    if (!batch->NextCursor.empty()) rec.Cursor = batch->NextCursor;
    return std::move(*conn);
  }

  // Hub tasks not linked to the connection being pulled, by match key.
  using MatchIndex = std::unordered_multimap<std::string, std::string>;

  void applyRemoteBatch(const ConnectionRecord& rec, Provider& provider, const ChangeBatch& batch) {
    const Capabilities caps = provider.Capabilities();
    // The batch by remote id; a later item replaces an earlier one, and
    // each id is worked once, where it first appeared.
    std::unordered_map<std::string, const RemoteTask*> byID;
    std::vector<const RemoteTask*> order;
    for (const auto& item : batch.Items) {
      auto [it, fresh] = byID.try_emplace(item.Ref.RemoteID, &item);
      if (fresh) {
        order.push_back(&item);
      } else {
        it->second = &item;
      }
    }

    // Deletion candidates and the guard.
    std::size_t linked = 0;
    std::vector<std::string> candidates;
    for (const auto& [id, t] : st_.Tasks) {
      auto l = t.Links.find(rec.ID);
      if (l == t.Links.end()) continue;
      ++linked;
      auto item = byID.find(l->second.RemoteID);
      if (item != byID.end()) {
        if (item->second->Deleted) candidates.push_back(id);
      } else if (!batch.IsIncremental && !agedOut(t, l->second)) {
        candidates.push_back(id);
      }
    }
    const std::size_t c = candidates.size();
    if (c > 0) {
      if (c > 20 || (linked >= 4 && 4 * c > linked)) {
        res_.DeletesHeldBack = true;
        res_.Skipped += static_cast<int>(c);
        res_.Errors.push_back(kMassDeleteHeldBack);
      } else {
        for (const auto& id : candidates) removeForRemoteDeletion(id, rec.ID);
      }
    }

    // Remote copies of tasks deleted elsewhere are not taken in.
    std::unordered_set<std::string> pendingHere;
    for (const auto& t : st_.Tombstones) {
      auto p = t.Pending.find(rec.ID);
      if (p != t.Pending.end()) pendingHere.insert(p->second.RemoteID);
    }

    std::unordered_map<std::string, std::string> hubByRemote;
    for (const auto& [id, t] : st_.Tasks) {
      auto l = t.Links.find(rec.ID);
      if (l != t.Links.end()) hubByRemote[l->second.RemoteID] = id;
    }
    std::optional<MatchIndex> unlinked, sent;
    for (const RemoteTask* first : order) {
      const RemoteTask& item = *byID.at(first->Ref.RemoteID);
      if (item.Deleted || pendingHere.count(item.Ref.RemoteID)) continue;
      auto h = hubByRemote.find(item.Ref.RemoteID);
      if (h != hubByRemote.end()) {
        mergeRemoteIntoTracked(rec, caps, st_.Tasks.at(h->second), item);
        continue;
      }
      if (!unlinked) {
        unlinked.emplace();
        sent.emplace();
        for (const auto& [id, t] : st_.Tasks) {
          if (t.Links.count(rec.ID)) continue;
          unlinked->emplace(dedupKey(t.Task), id);
          if (auto p = t.PendingCreates.find(rec.ID); p != t.PendingCreates.end()) {
            sent->emplace(sentKey(p->second), id);
          }
        }
      }
      if (linkSentTask(rec, caps, item, *sent)) continue;
      linkOrImportRemoteTask(rec, caps, item, *unlinked);
    }
  }

  // The match key of a create as it was sent.
  static std::string sentKey(const FieldValues& sent) {
    CanonicalTask t;
    if (auto it = sent.find("title"); it != sent.end()) t.Title = it->second;
    if (auto it = sent.find("dueDate"); it != sent.end()) t.DueDate = it->second;
    return dedupKey(t);
  }

  // Links the remote task to the hub task whose create was sent with its
  // title and due date but whose answer was never recorded (the pass ended
  // in between). The hub's values stand: whatever changed since goes out
  // in the push.
  bool linkSentTask(const ConnectionRecord& rec, const Capabilities& caps, const RemoteTask& item, MatchIndex& sent) {
    auto [b, e] = sent.equal_range(dedupKey(item.Task));
    for (auto it = b; it != e; ++it) {
      auto t = st_.Tasks.find(it->second);
      if (t == st_.Tasks.end() || t->second.Links.count(rec.ID)) continue;
      sent.erase(it);
      t->second.PendingCreates.erase(rec.ID);
      setLink(t->second, rec, item, caps, item.Task);
      ++res_.Linked;
      return true;
    }
    return false;
  }

  // An unlinked hub task of the same key and completion state (which one
  // of several is left open: the first one met).
  TrackedTask* findUnlinkedMatch(MatchIndex& index, const CanonicalTask& remote, const std::string& connID) {
    auto [b, e] = index.equal_range(dedupKey(remote));
    for (auto it = b; it != e; ++it) {
      TrackedTask& t = st_.Tasks.at(it->second);
      // Linked meanwhile to the remote task its sent create made.
      if (t.Task.Completed != remote.Completed || t.Links.count(connID)) continue;
      index.erase(it);
      return &t;
    }
    return nullptr;
  }

  // A completed task that services stop listing after a while.
  static bool agedOut(const TrackedTask& t, const RemoteLink& l) {
    if (!t.Task.Completed || !l.Agreed) return false;
    auto c = l.Agreed->find("completed");
    return c != l.Agreed->end() && c->second == "true";
  }

  void removeForRemoteDeletion(const std::string& id, const std::string& connID) {
    auto it = st_.Tasks.find(id);
    Tombstone stone{id, now(), {}, {}};
    for (const auto& [cid, link] : it->second.Links) {
      if (cid != connID) stone.Pending[cid] = {link.ListID, link.RemoteID};
    }
    std::erase_if(st_.Tombstones, [&](const Tombstone& t) { return t.TaskID == id; });
    st_.Tombstones.push_back(std::move(stone));
    st_.Tasks.erase(it);
    ++res_.Deleted;
  }

  static void setLink(TrackedTask& t, const ConnectionRecord& rec, const RemoteTask& item, const Capabilities& caps,
                      const CanonicalTask& agreed) {
    RemoteLink& l = t.Links[rec.ID];
    std::string opaque = item.Ref.RawOpaque.empty() ? l.RawOpaque : item.Ref.RawOpaque;
    Json extra = l.Extra;
    l = RemoteLink{rec.ID,
                   rec.RemoteListID,
                   item.Ref.RemoteID,
                   item.Ref.ETag,
                   ContentHash(agreed, caps),
                   opaque,
                   fieldsOf(agreed, caps),
                   extra};
  }

  void mergeRemoteIntoTracked(const ConnectionRecord& rec, const Capabilities& caps, TrackedTask& t,
                              const RemoteTask& item) {
    RemoteLink& link = t.Links.at(rec.ID);
    std::string h = ContentHash(item.Task, caps);
    if (h == link.BaseHash) {
      link.ETag = item.Ref.ETag;
      if (!item.Ref.RawOpaque.empty()) link.RawOpaque = item.Ref.RawOpaque;
      if (!link.Agreed) link.Agreed = fieldsOf(item.Task, caps);
      return;
    }
    // The remote changed since it last agreed: take the fields it changed
    // (all differing fields when no agreed values are on record).
    TaskPatch patch;
    for (const auto& f : kFields) {
      if (!f.masked(caps)) continue;
      std::string remote = f.value(item.Task), hub = f.value(t.Task);
      if (std::string_view(f.name) == "location") {
        if (item.Task.Location) f.take(patch, item.Task);
        continue;
      }
      if (remote == hub) continue;
      if (link.Agreed) {
        auto a = link.Agreed->find(f.name);
        if (a != link.Agreed->end()) {
          if (remote == a->second) continue;  // the hub's change stands
          if (hub != a->second) {
            res_.Conflicts.push_back({t.Task.ID, rec.Provider, f.name, remote, hub, now(), {}});
            st_.Conflicts.push_back(res_.Conflicts.back());
          }
        }
      }
      f.take(patch, item.Task);
    }
    t.Task = patch.Apply(t.Task);
    if (caps.LocationTriggers && item.Task.Location) t.Task.LocationPreservedIn = rec.Provider;
    t.Task.UpdatedAt = now();
    // The base is what the remote holds now; what the hub kept of its own
    // differs from it and goes out in the push.
    setLink(t, rec, item, caps, item.Task);
    ++res_.Updated;
  }

  void linkOrImportRemoteTask(const ConnectionRecord& rec, const Capabilities& caps, const RemoteTask& item,
                              MatchIndex& unlinked) {
    if (TrackedTask* match = findUnlinkedMatch(unlinked, item.Task, rec.ID)) {
      // Each side fills what the other lacks: the remote's set values come
      // in now, the hub's values for fields empty remotely go out in the
      // push (the base is the remote as it is).
      TaskPatch patch;
      bool any = false;
      for (const auto& f : kFields) {
        if (!f.masked(caps) || std::string_view(f.name) == "completed") continue;
        std::string remote = f.value(item.Task);
        if (emptyValue(f, remote) || remote == f.value(match->Task)) continue;
        f.take(patch, item.Task);
        any = true;
      }
      if (caps.LocationTriggers && item.Task.Location && !match->Task.Location) {
        match->Task.LocationPreservedIn = rec.Provider;
      }
      if (any) {
        match->Task = patch.Apply(match->Task);
        match->Task.UpdatedAt = now();
      }
      setLink(*match, rec, item, caps, item.Task);
      match->PendingCreates.erase(rec.ID);
      ++res_.Linked;
      return;
    }
    auto id = NewTaskID();
    if (!id) {
      res_.Errors.push_back(id.error().Message());
      return;
    }
    TrackedTask t;
    t.Task = item.Task;
    t.Task.ID = *id;
    t.Task.CollectionID = rec.CollectionID.empty() ? kPrimaryCollection : rec.CollectionID;
    if (caps.LocationTriggers && t.Task.Location) t.Task.LocationPreservedIn = rec.Provider;
    t.Task.UpdatedAt = now();
    setLink(t, rec, item, caps, t.Task);
    st_.Tasks[*id] = std::move(t);
    ++res_.Created;
    saveSoon();
  }

  // ---- Phase 3: pushes. False when the run stopped in the middle.

  bool pushHubToConnection(const ConnectionRecord& rec, Provider& provider, const Conn& conn) {
    const Capabilities caps = provider.Capabilities();
    for (auto& stone : st_.Tombstones) {
      auto p = stone.Pending.find(rec.ID);
      if (p == stone.Pending.end()) continue;
      if (stopped()) return false;
      auto r = provider.DeleteTask(ctx_, conn, p->second.ListID, RemoteRef{p->second.RemoteID, "", ""});
      if (r) {
        stone.Pending.erase(p);
      } else {
        res_.Errors.push_back(r.error().Message());
      }
    }
    auto inCollection = [&](const TrackedTask& t) {
      return t.Task.CollectionID.empty() || rec.CollectionID.empty() || t.Task.CollectionID == rec.CollectionID;
    };
    // Every create is recorded, with what it sends, before the first one
    // goes out: a pass that ends before its answer is linked finds it so.
    bool recorded = false;
    for (auto& [id, t] : st_.Tasks) {
      if (!inCollection(t) || t.Links.count(rec.ID) || t.Task.Completed) continue;
      FieldValues sending{{"title", t.Task.Title}, {"dueDate", t.Task.DueDate}};
      auto [it, fresh] = t.PendingCreates.try_emplace(rec.ID, sending);
      if (!fresh && it->second == sending) continue;
      it->second = std::move(sending);
      recorded = true;
    }
    bool mayCreate = true;
    if (recorded) {
      auto saved = opts_.SaveStateFunc(opts_.StatePath, st_);
      lastSave_ = SteadyClock::now();
      if (!saved) {
        res_.Errors.push_back(saved.error().Message());
        mayCreate = false;
      }
      if (at("creates-recorded")) return false;
    }
    for (auto& [id, t] : st_.Tasks) {
      if (stopped()) return false;
      if (!inCollection(t)) continue;
      auto l = t.Links.find(rec.ID);
      if (l != t.Links.end()) {
        if (ContentHash(t.Task, caps) != l->second.BaseHash) updateOnRemote(rec, provider, conn, caps, t, l->second);
      } else if (mayCreate) {
        createOnRemote(rec, provider, conn, caps, t);
      }
    }
    return !stopped();
  }

  void createOnRemote(const ConnectionRecord& rec, Provider& provider, const Conn& conn, const Capabilities& caps,
                      TrackedTask& t) {
    if (t.Task.Completed) return;
    auto created = provider.CreateTask(ctx_, conn, rec.RemoteListID, t.Task);
    if (!created) {
      // Whether the service made it is not known: the recorded create stays.
      res_.Errors.push_back(created.error().Message());
      return;
    }
    if (at("remote-created")) return;
    RemoteTask item;
    item.Ref = created->Ref;
    setLink(t, rec, item, caps, t.Task);
    t.PendingCreates.erase(rec.ID);
    ++res_.Created;
    saveSoon();
    at("remote-linked");
  }

  void updateOnRemote(const ConnectionRecord&, Provider& provider, const Conn& conn, const Capabilities& caps,
                      TrackedTask& t, RemoteLink& link) {
    CapabilityNotice notice;
    auto r = provider.UpdateTask(ctx_, conn, link.ListID, RemoteRef{link.RemoteID, link.ETag, link.RawOpaque}, t.Task,
                                 fullTaskPatch(t.Task), notice);
    if (!notice.Message.empty()) res_.Notices.push_back(notice);
    if (!r) {
      res_.Errors.push_back(r.error().Message());
      return;
    }
    link.ETag = r->Ref.ETag;
    if (!r->Ref.RawOpaque.empty()) link.RawOpaque = r->Ref.RawOpaque;
    link.BaseHash = ContentHash(t.Task, caps);
    link.Agreed = fieldsOf(t.Task, caps);
    ++res_.Updated;
    at("remote-updated");
  }

  // ---- Phase 4: hub into the notes.

  void pushHubToNotes() {
    // The due tasks by note, in the order the state holds them.
    std::map<std::string, std::vector<TrackedTask*>> due;
    for (auto& [id, t] : st_.Tasks) {
      if (!t.Task.NoteRef.empty() && noteLineHash(t.Task) != t.NoteBaseHash) due[t.Task.NoteRef].push_back(&t);
    }
    if (due.empty()) return;
    auto listed = opts_.Scanner->ListUnencryptedNotes(ctx_);
    if (!listed) {
      res_.Errors.push_back(listed.error().Message());
      return;
    }
    std::unordered_map<std::string, VaultNote*> notes;
    for (auto& n : *listed) notes[n.RelPath] = &n;
    const Capabilities noteCaps = NoteCapabilities();
    for (auto& [ref, tasks] : due) {
      if (stopped()) return;
      auto n = notes.find(ref);
      if (n == notes.end()) continue;  // not readable now: tried again next run
      writeTaskLines(tasks, *n->second, noteCaps);
    }
  }

  // The hub tasks' values into their lines of one note, written once. A
  // note another program changed since it was read is read again and the
  // lines written into what it holds now; after the last attempt they are
  // tried next run.
  void writeTaskLines(const std::vector<TrackedTask*>& tasks, VaultNote& note, const Capabilities& noteCaps) {
    struct Done {
      TrackedTask* task;
      std::optional<LineRewrite> line;  // none: the line is gone or no longer ours
    };
    for (int attempt = 1;; ++attempt) {
      std::string content = note.Content;
      std::vector<Done> done;
      done.reserve(tasks.size());
      for (TrackedTask* t : tasks) {
        auto r = rewriteLinkedNoteLine(content, *t);
        if (!r.Found) {
          done.push_back({t, std::nullopt});
          continue;
        }
        if (r.Changed) content = std::move(r.Content);
        done.push_back({t, std::move(r)});
      }
      if (content != note.Content) {
        auto w = opts_.Scanner->WriteNoteAtomic(ctx_, note.RelPath, note.Content, content);
        if (!w) {
          if (!w.error().Is(ErrNoteChanged)) {
            res_.Errors.push_back(w.error().Message());
            return;
          }
          if (attempt == kNoteWriteAttempts) return;
          auto fresh = opts_.Scanner->ReadNote(ctx_, note.RelPath);
          if (!fresh || !*fresh) return;
          note.Content = std::move((*fresh)->Content);
          continue;
        }
        note.Content = std::move(content);
        if (at("note-written")) return;
      }
      for (Done& d : done) {
        if (!d.line) {
          // Nothing to write into.
          d.task->NoteBaseHash = noteLineHash(d.task->Task);
          continue;
        }
        d.task->NoteBaseHash = ContentHash(d.line->Line.Task, noteCaps);
        d.task->Task.NoteLine = d.line->LineNumber;
      }
      return;
    }
  }

  const EngineOptions& opts_;
  const Context& ctx_;
  State& st_;
  RunResult res_;
  SteadyClock::time_point lastSave_;
  std::string stoppedAt_;  // the step StopAt stopped the pass at
};

void dropOldTombstones(State& st, SysTime now) {
  std::erase_if(st.Tombstones, [&](const Tombstone& t) {
    auto at = ParseRFC3339(t.DeletedAt);
    return at && now - *at > kTombstoneLife;
  });
}

}  // namespace

std::string dedupKey(const CanonicalTask& t) {
  return base::ToLower(base::TrimSpace(t.Title)) + "|" + std::string(base::TrimSpace(t.DueDate));
}

std::string nowRFC3339(const EngineOptions& opts) { return FormatRFC3339(opts.Now(), true); }

std::string noteLineHash(const CanonicalTask& t) {
  ParsedNoteTask p;
  copyNoteLineFields(p.Task, t);
  auto back = ParseMarkdownTaskLine(SerializeMarkdownTaskLine(p));
  return ContentHash(back ? back->Task : p.Task, NoteCapabilities());
}

Engine::Engine(EngineOptions options) : opts_(std::move(options)) {
  if (opts_.NoteChecklistFilter.empty()) opts_.NoteChecklistFilter = "due_or_flagged";
}

Engine NewEngine(EngineOptions options) { return Engine(std::move(options)); }

Result<RunResult> Engine::RunOnce(const Context& ctx) {
  auto lock = TRY(StateLock::Acquire(ctx, opts_.StatePath));
  auto st = TRY(LoadState(opts_.StatePath));
  dropOldTombstones(st, opts_.Now());
  Run run(opts_, ctx, st);
  run.Execute();
  if (!run.stoppedAt().empty()) return Errorf("the pass stopped at {}", run.stoppedAt());
  if (opts_.StopAt && opts_.StopAt("saving")) return Error("the pass stopped at saving");
  RunResult result = std::move(run.result());
  if (auto saved = opts_.SaveStateFunc(opts_.StatePath, st); !saved) return saved.error().WithDetail(result);
  return result;
}

void to_json(Json& j, const RunResult& r) {
  j = Json{{"created", r.Created},
           {"updated", r.Updated},
           {"completed", r.Completed},
           {"deleted", r.Deleted},
           {"linked", r.Linked},
           {"skipped", r.Skipped},
           {"deletesHeldBack", r.DeletesHeldBack}};
  if (!r.Notices.empty()) j["notices"] = r.Notices;
  if (!r.Errors.empty()) j["errors"] = r.Errors;
  if (!r.Conflicts.empty()) j["conflicts"] = r.Conflicts;
}

}  // namespace zz::tasksync
