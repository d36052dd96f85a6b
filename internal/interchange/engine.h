#pragma once
// The sync engine: keeps one registered hub file and its mirrors in step.
// A pass looks at the hub and every mirror once, then pulls one mirror's
// settled edits into the hub or keeps competing edits as conflict copies,
// and pushes the hub to every mirror that lacks it. No thread, timer or
// queue of its own: the assistant's tools and the bound operations call it.
//
// Locks are process-wide, so every engine, the cell-update tool and the
// bound write-back over the same registry exclude each other per document,
// and registry saves replace only the saving operation's own record.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/interchange/ooxml/package.h"
#include "internal/interchange/ports.h"
#include "internal/interchange/registry.h"

namespace zz::interchange {

inline constexpr Sentinel ErrUnsupportedKind{"not a .docx, .xlsx or .pptx file"};

struct PassResult {
  Side Pulled;
  std::vector<Side> Pushed;
  std::vector<Side> Held;
  bool Conflict = false;
  std::vector<Side> Deferred;
  std::string Skipped;
};
// Field names as keys; empty lists as null.
void to_json(Json& j, const PassResult& r);

struct MirrorSnapshot {
  Side side;
  State state;
  std::string Reason;
  std::string FileID;
  std::string RelativePath;
  bool ViewOnly = false;
  bool PushOnly = false;
};
void to_json(Json& j, const MirrorSnapshot& m);

struct Snapshot {
  std::string ID;
  Kind kind;
  std::string Path;
  State state;
  bool Encrypted = false;
  std::vector<MirrorSnapshot> Mirrors;
  std::vector<Conflict> Conflicts;
};
void to_json(Json& j, const Snapshot& s);
void to_json(Json& j, const Conflict& c);

// One view per document, sorted by path.
std::vector<Snapshot> Snapshots(const Registry& reg);

// The process-wide lock of one document of one registry, held by every
// operation that reads and writes the document's hub or record.
std::unique_lock<std::mutex> LockDocument(const RegistryStore& store, const std::string& id);

// Reloads the registry, puts `doc` in place of the record `id` (leaving
// every other record as the file now has it) and saves, under the
// registry's process-wide lock.
Result<> SaveDocumentRecord(const Context& ctx, RegistryStore& store, const std::string& id, const Document& doc);

class Engine;
using EngineOption = std::function<void(Engine&)>;

class Engine {
 public:
  Engine(std::shared_ptr<VaultFS> vault, std::shared_ptr<RegistryStore> store,
         std::vector<std::shared_ptr<MirrorAdapter>> adapters, std::vector<EngineOption> options = {});

  Result<PassResult> Pass(const Context& ctx, const std::string& id);
  Result<> CheckOut(const Context& ctx, const std::string& id, const Side& side);
  Result<> ReleaseHold(const Context& ctx, const std::string& id, const Side& side, const Force& force);
  Result<> Resolve(const Context& ctx, const std::string& id, const Side& winner);
  // Registers an existing .docx, .xlsx or .pptx hub (vault-relative) with
  // one Google mirror; a path already registered gives its id.
  Result<std::string> Register(const Context& ctx, const std::string& hubPath);
  Result<> SetEncrypted(const Context& ctx, const std::string& id, bool encrypted);

  const ooxml::Caps& caps() const { return caps_; }

  // Settings the options may change.
  void setClock(std::shared_ptr<Clock> c) { clock_ = std::move(c); }
  void setSettle(std::chrono::nanoseconds d) { settle_ = d; }
  void setCheckoutPeriod(std::chrono::nanoseconds d) { checkout_ = d; }

 private:
  struct HubInspection {
    Fingerprint fp;
    std::vector<std::string> inventory;
  };

  Result<Document> loadDoc(const Context& ctx, const std::string& id);
  Result<> save(const Context& ctx, const std::string& id, const Document& doc);
  // Saves only when the record differs from `saved`, which then follows it.
  Result<> saveIfChanged(const Context& ctx, const std::string& id, const Document& doc, Document& saved);
  Result<HubInspection> inspectHub(const Context& ctx, const std::string& path);
  MirrorAdapter* adapter(const Side& side) const;
  void observeMirrors(const Context& ctx, Document& doc, SysTime now, std::vector<Side>& changed,
                      std::vector<Side>& deferred);
  // true: held.
  Result<bool> pull(const Context& ctx, Document& doc, const Side& side);
  enum class PushOutcome { kWritten, kHeld, kNeither };
  Result<PushOutcome> push(const Context& ctx, Document& doc, const Side& side);
  Result<> conflict(const Context& ctx, Document& doc, const std::vector<Side>& sides, SysTime now);
  // Writes the bytes as a new conflict copy of the hub, taking the next
  // free name; the copy's path.
  Result<std::string> writeConflictCopy(const Context& ctx, const std::string& hubPath, const std::string& display,
                                        SysTime at, std::string_view bytes);

  std::shared_ptr<VaultFS> vault_;
  std::shared_ptr<RegistryStore> store_;
  std::map<Side, std::shared_ptr<MirrorAdapter>> adapters_;
  std::shared_ptr<Clock> clock_;
  ooxml::Caps caps_ = ooxml::DefaultCaps;
  std::chrono::nanoseconds settle_ = std::chrono::seconds(30);
  std::chrono::nanoseconds checkout_ = std::chrono::minutes(10);
};

// ---- conflict copies (conflict.cpp)

// "<folder><stem> (conflict, <display>, <stamp>[ n])<ext>", the stamp in
// local time.
std::string conflictCopyPath(const std::string& hubPath, const std::string& display, SysTime at, int attempt);
// The first of the 1,000 names, from try `from` on, whose Stat says
// missing; `attempt` receives its try number.
Result<std::string> freeConflictCopyPath(const Context& ctx, VaultFS& vault, const std::string& hubPath,
                                         const std::string& display, SysTime at, int from = 0, int* attempt = nullptr);
std::string sanitiseStem(std::string_view stem);

// Feature families as messages list them: joined by ", ".
std::string joinItems(const std::vector<std::string>& items);

// The part every package of the kind holds ("word/document.xml", …).
std::string mainPartOf(std::string_view kind);

}  // namespace zz::interchange
