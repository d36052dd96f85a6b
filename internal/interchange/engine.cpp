/*
 * Decides for one registered document which way content moves between the vault file and its
 * mirrors, and records the outcome in the registry. Pass loads the record, compares the hub with
 * its stored fingerprint, has observeMirrors sort the mirrors, takes in one settled edit through
 * pull or hands competing ones to conflict, and last offers the hub through push to the mirrors
 * that are behind. The document's lock is taken first and the registry's lock inside it, just for
 * the reload and save. The mirror fields Base, LastSeen and Observed carry what one pass learned
 * to the next.
 */
#include "internal/interchange/engine.h"

#include <algorithm>

#include "base/text.h"
#include "internal/interchange/vaultfs.h"
#include "internal/randhex/randhex.h"

namespace zz::interchange {

namespace {

// Two store objects with the same LockKey share their locks. A store without a key falls back to
// its own address, so it excludes just the users of that one object.
std::string storeKey(const RegistryStore& store) {
  std::string key = store.LockKey();
  if (key.empty()) key = fmt::format("store@{}", static_cast<const void*>(&store));
  return key;
}

// `mu` guards the map and is released on return, before the caller locks the mutex it gets.
// Entries are not erased, so the returned reference stays valid for the life of the process.
std::mutex& lockOf(const std::string& key) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> g(mu);
  auto& m = locks[key];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

Json sidesOrNull(const std::vector<Side>& sides) {
  if (sides.empty()) return nullptr;
  return base::ArrayOf(sides);
}

// The entries of `recorded`, in its order, that `now` lacks.
std::vector<std::string> lostItems(const std::vector<std::string>& recorded, const std::vector<std::string>& now) {
  // Recorded {comments, chart} against a present {chart} gives {comments}. Items that `now` has
  // gained are ignored.
  std::vector<std::string> lost;
  for (const auto& r : recorded) {
    if (std::find(now.begin(), now.end(), r) == now.end()) lost.push_back(r);
  }
  return lost;
}

// Leaving out the reason clears the old one, so a message from an earlier state does not outlive
// it.
void setState(Mirror& m, const State& s, std::string reason = {}) {
  m.state = s;
  m.Reason = std::move(reason);
}

bool contains(const std::vector<Side>& v, const Side& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

}  // namespace

void to_json(Json& j, const PassResult& r) {
  j = Json{{"Pulled", r.Pulled},     {"Pushed", sidesOrNull(r.Pushed)},     {"Held", sidesOrNull(r.Held)},
           {"Conflict", r.Conflict}, {"Deferred", sidesOrNull(r.Deferred)}, {"Skipped", r.Skipped}};
}

void to_json(Json& j, const MirrorSnapshot& m) {
  j = Json{{"side", m.side}, {"state", m.state}};
  base::SetIfNotEmpty(j, "reason", m.Reason);
  base::SetIfNotEmpty(j, "fileId", m.FileID);
  base::SetIfNotEmpty(j, "relativePath", m.RelativePath);
  if (m.ViewOnly) j["viewOnly"] = true;
  if (m.PushOnly) j["pushOnly"] = true;
}

void to_json(Json& j, const Conflict& c) { j = Json{{"side", c.side}, {"path", c.Path}, {"at", FormatTime(c.At)}}; }

void to_json(Json& j, const Snapshot& s) {
  j = Json{{"id", s.ID}, {"kind", s.kind}, {"path", s.Path}, {"state", s.state}};
  if (s.Encrypted) j["encrypted"] = true;
  j["mirrors"] = base::ArrayOf(s.Mirrors);
  if (!s.Conflicts.empty()) j["conflicts"] = base::ArrayOf(s.Conflicts);
}

std::vector<Snapshot> Snapshots(const Registry& reg) {
  std::vector<Snapshot> out;
  for (const auto& id : reg.IDs()) {
    const Document& d = reg.Documents.at(id);
    Snapshot s{id, d.kind, d.Path, d.OverallState(), d.Encrypted, {}, d.Conflicts};
    // Mirrors come out in the order of kMirrorSides, not in that of the document's own map, and a
    // side the document lacks is passed over.
    for (const char* side : kMirrorSides) {
      const Mirror* m = d.mirror(side);
      if (!m) continue;
      s.Mirrors.push_back({side, m->state, m->Reason, m->FileID, m->RelativePath, m->ViewOnly, m->PushOnly});
    }
    out.push_back(std::move(s));
  }
  // Stable, so documents with equal paths keep the order in which IDs() gave them.
  std::stable_sort(out.begin(), out.end(), [](const Snapshot& a, const Snapshot& b) { return a.Path < b.Path; });
  return out;
}

std::string joinItems(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += ", ";
    out += i;
  }
  return out;
}

// The "doc" and "registry" prefixes keep the two kinds of lock apart in the one map. The mutex is
// not recursive: code holding it must not call another operation that locks the same document, or
// it waits on itself.
std::unique_lock<std::mutex> LockDocument(const RegistryStore& store, const std::string& id) {
  return std::unique_lock<std::mutex>(lockOf("doc\n" + storeKey(store) + "\n" + id));
}

// Works on a fresh load, because the caller's copy of the registry may predate another document's
// save. Callers hold the document's lock already; taking the two in the other order elsewhere
// could deadlock.
Result<> SaveDocumentRecord(const Context& ctx, RegistryStore& store, const std::string& id, const Document& doc) {
  std::lock_guard<std::mutex> g(lockOf("registry\n" + storeKey(store)));
  Registry reg = TRY(store.Load(ctx));
  reg.Documents[id] = doc;
  return store.Save(ctx, reg);
}

std::string mainPartOf(std::string_view kind) {
  if (kind == kKindDocument) return "word/document.xml";
  if (kind == kKindSpreadsheet) return "xl/workbook.xml";
  if (kind == kKindDeck) return "ppt/presentation.xml";
  return {};
}

Engine::Engine(std::shared_ptr<VaultFS> vault, std::shared_ptr<RegistryStore> store,
               std::vector<std::shared_ptr<MirrorAdapter>> adapters, std::vector<EngineOption> options)
    : vault_(std::move(vault)), store_(std::move(store)), clock_(std::make_shared<SystemClock>()) {
  // With two adapters for one side the later one wins, and null adapters are dropped. std::move is
  // just a cast here, so a->side() still reads a live pointer.
  for (auto& a : adapters) {
    if (a) adapters_[a->side()] = std::move(a);
  }
  // Options run last, so a clock set by one replaces the system clock put in above.
  for (auto& o : options) {
    if (o) o(*this);
  }
}

// Gives null for a side without an adapter. observeMirrors defers such a side, which is why pull
// and push can use the result unchecked.
MirrorAdapter* Engine::adapter(const Side& side) const {
  auto it = adapters_.find(side);
  return it == adapters_.end() ? nullptr : it->second.get();
}

Result<Document> Engine::loadDoc(const Context& ctx, const std::string& id) {
  Registry reg = TRY(store_->Load(ctx));
  auto it = reg.Documents.find(id);
  if (it == reg.Documents.end()) return Error(ErrUnknownDocument);
  return std::move(it->second);
}

Result<> Engine::save(const Context& ctx, const std::string& id, const Document& doc) {
  return SaveDocumentRecord(ctx, *store_, id, doc);
}

// `saved` moves on after a successful write, so after a failed one the record still counts as
// unsaved.
Result<> Engine::saveIfChanged(const Context& ctx, const std::string& id, const Document& doc, Document& saved) {
  if (doc == saved) return {};
  TRY(save(ctx, id, doc));
  saved = doc;
  return {};
}

// The fingerprint is taken before the bytes are read. A write landing between the two leaves the
// older fingerprint in the record, so a later pass can still notice the change.
Result<Engine::HubInspection> Engine::inspectHub(const Context& ctx, const std::string& path) {
  Fingerprint fp = TRY(vault_->Stat(ctx, path));
  if (fp.Missing) return Errorf("{}: file not found", path);
  const std::string bytes = TRY(vault_->ReadFile(ctx, path));
  ooxml::Package pkg = TRY(ooxml::Open(bytes, caps_));
  return HubInspection{std::move(fp), pkg.Inventory()};
}

// Runs skip checks, hub check, mirror observation, pull or conflict, then the push sweep, all
// under the document's lock. Trouble with one mirror is written to that mirror's state and the
// pass still succeeds; an error from the vault or the registry ends the pass.
Result<PassResult> Engine::Pass(const Context& ctx, const std::string& id) {
  auto lock = LockDocument(*store_, id);
  PassResult res;
  Document doc = TRY(loadDoc(ctx, id));
  // A pass that changes nothing writes nothing.
  Document saved = doc;
  if (doc.Encrypted) {
    res.Skipped = "encrypted";
    return res;
  }
  // A conflict without a chosen winner stops here, before the hub or a mirror is looked at. Once
  // Winner is set the pass goes on.
  if (doc.OverallState() == kStateConflict && doc.Winner.empty()) {
    res.Skipped = "conflict awaiting a decision";
    return res;
  }
  // Read once, so the settle and check-out times of all mirrors are measured against the same
  // instant.
  const SysTime now = clock_->Now();
  const Fingerprint hub = TRY(vault_->Stat(ctx, doc.Path));
  // A vanished file is a state to record, not an error: the mirrors are marked and their copies
  // left alone.
  if (hub.Missing) {
    for (auto& [side, m] : doc.Mirrors) setState(m, kStateUnavailable, "the document file is missing from the vault");
    TRY(saveIfChanged(ctx, id, doc, saved));
    return res;
  }
  const bool hubChanged = !hub.Equal(doc.Hub);
  if (hubChanged) {
    auto insp = inspectHub(ctx, doc.Path);
    // On failure doc.Hub keeps the old fingerprint, so the next pass sees the hub as changed again
    // and retries the inspection.
    if (!insp) {
      for (auto& [side, m] : doc.Mirrors) {
        setState(m, kStateUnavailable, "the document file cannot be read: " + insp.error().Message());
      }
      TRY(saveIfChanged(ctx, id, doc, saved));
      return res;
    }
    // The new hub is recorded before a mirror is touched, since push takes Base and Inventory from
    // these fields. A winner chosen against the earlier content is dropped with it.
    doc.Hub = insp->fp;
    doc.Inventory = insp->inventory;
    doc.Winner.clear();
    TRY(saveIfChanged(ctx, id, doc, saved));
  }

  std::vector<Side> changed;
  observeMirrors(ctx, doc, now, changed, res.Deferred);
  // Saved before content moves, so an error in the transfer does not lose the observed
  // fingerprints and change times.
  TRY(saveIfChanged(ctx, id, doc, saved));

  // A pull overwrites the hub, so it needs exactly one edited mirror whose edit began from the
  // present hub. With Base H1 and hub H1 it is pulled; with Base H1 and hub H2 both sides have
  // moved on and the edit goes to conflict.
  if (changed.size() == 1 && !hubChanged && doc.mirror(changed[0])->Base == doc.Hub.Hash) {
    // True means held. False covers both a finished pull and a mirror that failed, and either way
    // the side is set as Pulled, which keeps the sweep below from pushing over it.
    const bool held = TRY(pull(ctx, doc, changed[0]));
    // A held pull ends the pass, so the other mirrors get no push until a later one.
    if (held) {
      res.Held.push_back(changed[0]);
      TRY(saveIfChanged(ctx, id, doc, saved));
      return res;
    }
    res.Pulled = changed[0];
    TRY(saveIfChanged(ctx, id, doc, saved));
  } else if (!changed.empty()) {
    TRY(conflict(ctx, doc, changed, now));
    res.Conflict = true;
    TRY(saveIfChanged(ctx, id, doc, saved));
    return res;
  }

  for (const char* side : kMirrorSides) {
    Mirror* m = doc.mirror(side);
    if (!m || side == res.Pulled || contains(res.Deferred, side)) continue;
    // Both tests are needed: a mirror whose Base matches the hub but whose state is pending, as
    // after it was unavailable, is pushed again.
    if (m->Base == doc.Hub.Hash && m->state == kStateInSync) continue;
    const PushOutcome out = TRY(push(ctx, doc, side));
    if (out == PushOutcome::kHeld) res.Held.push_back(side);
    if (out == PushOutcome::kWritten) res.Pushed.push_back(side);
    // Saved after each mirror, so an error on a later one keeps what this push recorded.
    TRY(saveIfChanged(ctx, id, doc, saved));
  }
  return res;
}

// Each mirror ends up in `changed`, in `deferred`, or in neither. Neither means the sweep may push
// to it: its copy is as last synced, or has yet to be created.
void Engine::observeMirrors(const Context& ctx, Document& doc, SysTime now, std::vector<Side>& changed,
                            std::vector<Side>& deferred) {
  for (const char* side : kMirrorSides) {
    Mirror* m = doc.mirror(side);
    if (!m) continue;
    const std::string display = SideDisplayName(side);
    MirrorAdapter* a = adapter(side);
    if (!a) {
      setState(*m, kStateUnavailable, std::string(side) + " is not available on this platform");
      deferred.push_back(side);
      continue;
    }
    auto fp = a->FingerprintOf(ctx, doc, m);
    if (!fp) {
      setState(*m, kStateUnavailable, fp.error().Message());
      deferred.push_back(side);
      continue;
    }
    // The side answers again. Pending rather than in sync makes the sweep push to it unless
    // something below defers it.
    if (m->state == kStateUnavailable) setState(*m, kStatePending);
    if (fp->Missing) {
      // Without a LastSeen the copy was not synced before, so its absence is expected and push
      // will create it. With one, the copy has been removed and is not quietly recreated.
      if (m->LastSeen.IsZero()) continue;
      setState(*m, kStateUnavailable, "the copy on " + display + " is gone; remove the mirror or add it again");
      deferred.push_back(side);
      continue;
    }
    // Observed is the copy as of the last look, LastSeen the copy as last synced. Each new
    // fingerprint restarts the wait: changes noticed at 0 s and 20 s settle at 50 s with the
    // default of 30 s.
    if (!fp->Equal(m->Observed)) {
      m->Observed = *fp;
      m->LastChange = Time::Local(now);
    }
    // A clock set back must not stall the mirror: a change dated after now
    // counts from now, and a check-out never lasts beyond one period.
    if (!m->LastChange.IsZero() && m->LastChange.instant() > now) m->LastChange = Time::Local(now);
    if (!m->CheckedOutUntil.IsZero() && m->CheckedOutUntil.instant() - now > checkout_) {
      m->CheckedOutUntil = Time::Local(now + std::chrono::duration_cast<SysTime::duration>(checkout_));
    }
    const bool unchanged = fp->Equal(m->LastSeen);
    const bool settled = unchanged || now - m->LastChange.instant() >= settle_;
    const bool checkedOut = !m->CheckedOutUntil.IsZero();
    // An expired check-out still holds back a copy that changed lately. With its end at 10:10:00
    // and a change noticed at 10:09:50, the mirror is busy until 10:10:20.
    const bool busy = checkedOut && (m->CheckedOutUntil.instant() > now || !settled);
    if (unchanged && checkedOut && !(m->CheckedOutUntil.instant() > now)) m->CheckedOutUntil = Time{};
    if (busy) {
      deferred.push_back(side);
      if (!unchanged) setState(*m, kStatePending, "open in " + display + "; waiting for it to finish");
      continue;
    }
    if (unchanged) continue;
    if (settled) {
      // The edit can't be read back, and deferring the side keeps this pass from overwriting it
      // with a push.
      if (m->PushOnly || m->ViewOnly) {
        setState(*m, kStateHeld, "changed in " + display + " but edits there cannot be read back");
        deferred.push_back(side);
      } else {
        changed.push_back(side);
      }
      continue;
    }
    setState(*m, kStatePending, "changed in " + display + "; waiting for it to settle");
    deferred.push_back(side);
  }
}

// Needs a mirror and an adapter for the side, which observeMirrors has made sure of for the sides
// in `changed`.
Result<bool> Engine::pull(const Context& ctx, Document& doc, const Side& side) {
  Mirror& m = *doc.mirror(side);
  const std::string display = SideDisplayName(side);
  setState(m, kStateSyncing);
  auto bytes = adapter(side)->Pull(ctx, doc, &m);
  if (!bytes) {
    setState(m, kStateUnavailable, bytes.error().Message());
    return false;
  }
  // Opened before the vault is written, so a copy that is no valid package leaves the hub as it
  // was.
  auto pkg = ooxml::Open(*bytes, caps_);
  if (!pkg) {
    setState(m, kStateUnavailable, "the copy on " + display + " cannot be read: " + pkg.error().Message());
    return false;
  }
  const std::vector<std::string> inventory = pkg->Inventory();
  // Compares the feature families of the hub with those of the copy; one lost family is enough to
  // hold the pull. The override lets the loss through.
  if (m.force != kForcePullAnyway) {
    const auto lost = lostItems(doc.Inventory, inventory);
    if (!lost.empty()) {
      setState(m, kStateHeld, display + "'s copy would remove " + joinItems(lost) + " from this file");
      return true;
    }
  }
  m.force.clear();
  // An error here or in the Stat leaves Pass without a save, so the stored record keeps its
  // `force` and its earlier state.
  TRY(vault_->WriteFileAtomic(ctx, doc.Path, *bytes));
  const Fingerprint hub = TRY(vault_->Stat(ctx, doc.Path));
  doc.Hub = hub;
  doc.Inventory = inventory;
  doc.Winner.clear();
  m.Base = hub.Hash;
  m.Inventory = inventory;
  // Observed dates from before the download. An edit made meanwhile therefore differs from
  // LastSeen at the next pass and is not missed.
  m.LastSeen = m.Observed;
  setState(m, kStateInSync);
  return false;
}

Result<Engine::PushOutcome> Engine::push(const Context& ctx, Document& doc, const Side& side) {
  Mirror& m = *doc.mirror(side);
  const std::string display = SideDisplayName(side);
  if (m.force != kForcePushAnyway) {
    // The reverse of the check in pull: what the mirror last held against what the hub holds now.
    // A new mirror has an empty inventory and loses nothing.
    const auto lost = lostItems(m.Inventory, doc.Inventory);
    if (!lost.empty()) {
      setState(m, kStateHeld, "pushing would remove " + joinItems(lost) + " on " + display);
      return PushOutcome::kHeld;
    }
  }
  const std::string bytes = TRY(vault_->ReadFile(ctx, doc.Path));
  MirrorAdapter* a = adapter(side);
  setState(m, kStateSyncing);
  // The state the copy should still be in, for the adapter to check before it overwrites. Both are
  // zero on a first push.
  const Fingerprint expected = m.Observed.IsZero() ? m.LastSeen : m.Observed;
  auto fp = a->Push(ctx, doc, &m, bytes, expected);
  if (!fp && fp.error().Is(ErrMirrorChanged)) {
    // The other side won the race. Its new fingerprint and a fresh LastChange make the edit settle
    // from now, as if it had just been noticed.
    if (auto again = a->FingerprintOf(ctx, doc, &m)) m.Observed = *again;
    m.LastChange = Time::Local(clock_->Now());
    setState(m, kStatePending, "changed in " + display + " while syncing; will retry");
    return PushOutcome::kNeither;
  }
  if (!fp) {
    setState(m, kStateUnavailable, fp.error().Message());
    return PushOutcome::kNeither;
  }
  // The override is used up by success alone; after a failed push it stays for the next try.
  m.force.clear();
  // These fields move together: LastSeen and Observed make the copy count as unchanged, while Base
  // and the state let the sweep skip it.
  m.LastSeen = *fp;
  m.Observed = *fp;
  m.Base = doc.Hub.Hash;
  m.Inventory = doc.Inventory;
  setState(m, kStateInSync);
  return PushOutcome::kWritten;
}

Result<> Engine::CheckOut(const Context& ctx, const std::string& id, const Side& side) {
  auto lock = LockDocument(*store_, id);
  Document doc = TRY(loadDoc(ctx, id));
  Mirror* m = doc.mirror(side);
  if (!m) return Errorf("no {} mirror", side);
  const SysTime now = clock_->Now();
  // Counted from now, so a repeated check-out renews the period instead of adding to it.
  m->CheckedOutUntil = Time::Local(now + std::chrono::duration_cast<SysTime::duration>(checkout_));
  return save(ctx, id, doc);
}

Result<> Engine::ReleaseHold(const Context& ctx, const std::string& id, const Side& side, const Force& force) {
  auto lock = LockDocument(*store_, id);
  Document doc = TRY(loadDoc(ctx, id));
  Mirror* m = doc.mirror(side);
  if (!m) return Errorf("no {} mirror", side);
  // Just a held mirror can be released, so an override can't be planted ahead of a hold. The next
  // pass does the transfer.
  if (m->state != kStateHeld) return Errorf("the {} mirror is not held", side);
  m->force = force;
  setState(*m, kStatePending);
  return save(ctx, id, doc);
}

Result<std::string> Engine::Register(const Context& ctx, const std::string& hubPath) {
  if (!validConfinedRel(hubPath) || isProtectedVaultRel(hubPath)) {
    return Errorf("invalid hub path {}", Quote(hubPath));
  }
  const auto dot = hubPath.rfind('.');
  // Lower-cased, so ".XLSX" counts as ".xlsx". The last dot of the whole path is used: "a.b/file"
  // gives ".b/file", which matches no kind.
  const std::string ext = dot == std::string::npos ? "" : base::ToLower(hubPath.substr(dot));
  Kind kind;
  for (const char* k : {kKindDocument, kKindSpreadsheet, kKindDeck}) {
    if (KindExtension(k) == ext) kind = k;
  }
  if (kind.empty()) return Error(ErrUnsupportedKind);
  const Fingerprint fp = TRY(vault_->Stat(ctx, hubPath));
  if (fp.Missing) return Errorf("{}: file not found", hubPath);
  const std::string bytes = TRY(vault_->ReadFile(ctx, hubPath));
  // Tested before the package is opened, so armoured text gets this message and not one about a
  // bad package.
  if (base::TrimSpace(bytes).rfind("-----BEGIN PGP", 0) == 0) {
    return Errorf("{} is encrypted; encrypted files cannot be registered", hubPath);
  }
  ooxml::Package pkg = TRY(ooxml::Open(bytes, caps_));
  // The extension must agree with the content: a workbook renamed to .docx has no
  // word/document.xml and is refused.
  if (!pkg.Has(mainPartOf(kind))) return Errorf("{}: not a {} file", hubPath, ext);

  // A quick answer for a known path, taken without locks. The check repeated under the registry's
  // lock is the one that decides.
  if (auto existing = TRY(store_->Load(ctx)).FindByPath(hubPath)) return *existing;
  const std::string id = "doc_" + TRY(randhex::Generate(16));
  auto lock = LockDocument(*store_, id);
  {
    // The path check and the insertion under the registry's lock, so two
    // registrations of one path give one record.
    std::lock_guard<std::mutex> g(lockOf("registry\n" + storeKey(*store_)));
    Registry reg = TRY(store_->Load(ctx));
    if (auto existing = reg.FindByPath(hubPath)) return *existing;
    Document doc;
    // Hub and Inventory stay at their defaults; the first pass fills them in.
    doc.kind = kind;
    doc.Path = hubPath;
    doc.Mirrors[kSideGoogle].state = kStatePending;
    reg.Documents[id] = std::move(doc);
    TRY(store_->Save(ctx, reg));
  }
  return id;
}

Result<> Engine::SetEncrypted(const Context& ctx, const std::string& id, bool encrypted) {
  auto lock = LockDocument(*store_, id);
  Document doc = TRY(loadDoc(ctx, id));
  doc.Encrypted = encrypted;
  return save(ctx, id, doc);
}

}  // namespace zz::interchange
