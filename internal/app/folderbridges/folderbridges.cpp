/*
 * Ties folders outside the vault to subfolders inside it, either as synced drive pairs or as
 * watched folders whose Markdown is imported. The records live in a bindings manifest: readers
 * load a fresh copy for each call, while writers go through helpers that are handed the shared hub
 * lock. Adding checks the feature switch, then both folders, then overlaps where pairs are
 * concerned, and only then stores. Running a sync or scan starts from the stored record and checks
 * its folders again, because they may have changed since. The bridge calls the public methods by
 * name, and they answer with views that leave out the outside path.
 */
#include "internal/app/folderbridges/folderbridges.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/text.h"
#include "internal/app/folderbridges/vault_store.h"
#include "internal/app/host/pickers.h"
#include "internal/app/synchub/hub.h"
#include "internal/bridge/bridge.h"
#include "internal/randhex/randhex.h"
#include "internal/synchub/twodrive/local_store.h"
#include "internal/vault/atomic.h"
#include "internal/vault/note_errors.h"

namespace zz::app {

namespace twodrive = synchub::twodrive;

namespace {

// Copies the trimmed view into a string of its own, so the result does not depend on the lifetime
// of s.
std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// Gives "Plans" for "Work/Plans" and the whole text when there is no slash. A trailing slash would
// give an empty string, so callers pass cleaned paths.
std::string lastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Returns a pointer into pairs, or null when no ID matches. It dangles once the vector changes or
// goes away. Only the wanted id is trimmed; stored IDs must match exactly.
const DrivePairRecord* findDrivePairByID(const std::vector<DrivePairRecord>& pairs, std::string_view id) {
  const std::string want = trimmed(id);
  for (const auto& p : pairs) {
    if (p.ID == want) return &p;
  }
  return nullptr;
}

// Ids come from the bindings file, which lives in the vault and may have
// been edited by hand; only an id of the form the program makes names a
// snapshot file.
bool wellFormedPairID(std::string_view id) {
  // The length of 17 is the 5 characters of "pair_" plus 12 lowercase hex digits, as in
  // pair_0123456789ab. The prefix test comes first, so begin() + 5 is within the text. No slash or
  // dot can pass, which keeps the snapshot name a single file name.
  if (!base::HasPrefix(id, "pair_") || id.size() != 17) return false;
  return std::all_of(id.begin() + 5, id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The other pairs, less the one that ties this provider's folder to this
// subfolder (asking again for the same pairing is no overlap).
Result<> cloudPairTaken(const std::vector<DrivePairRecord>& pairs, std::string_view provider,
                        std::string_view cloudFolder, std::string_view rel) {
  std::vector<DrivePairRecord> rest;
  for (const auto& p : pairs) {
    // All three fields must match for a pair to be left out. The same cloud folder tied to another
    // subfolder stays in rest and still takes part in the overlap check.
    if (p.Provider == provider && p.FolderLabel == cloudFolder && p.VaultSubfolder == rel) continue;
    rest.push_back(p);
  }
  return vaultSubfolderTaken(rest, rel);
}

// Picks the vault subfolder for one cloud folder. For "Work/Plans", an empty base gives "Plans",
// base "Notes" gives "Notes" when it is the sole folder, and "Notes/Plans" when there are several,
// so that they do not all share the base.
std::string cloudVaultSubfolder(const std::string& base, const std::string& cloudFolder, bool several) {
  const std::string last = lastComponent(cloudFolder);
  if (base.empty()) return last;
  if (several) return base + "/" + last;
  return base;
}

// Strips slashes at both ends and keeps inner ones: "/Notes/Work/" becomes "Notes/Work", and "///"
// becomes empty, which cloudVaultSubfolder treats as no base.
std::string trimSlashes(std::string s) {
  while (!s.empty() && s.front() == '/') s.erase(s.begin());
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// A missing key reads as an empty string. SyncHubAddDrivePair turns a blank provider into "icloud"
// and a blank subfolder into the picked folder's name.
void from_json(const Json& j, AddDrivePairRequest& r) {
  r.provider = j.value("provider", "");
  r.exportMode = j.value("exportMode", "");
  r.vaultSubfolder = j.value("vaultSubfolder", "");
  r.direction = j.value("direction", "");
}

void from_json(const Json& j, AddCloudFolderPairsRequest& r) {
  r.provider = j.value("provider", "");
  r.folders.clear();
  // A missing or null list leaves folders empty instead of failing here;
  // SyncHubAddCloudFolderPairs then refuses it with a readable message.
  if (auto it = j.find("folders"); it != j.end() && !it->is_null()) r.folders = it->get<std::vector<std::string>>();
  r.vaultSubfolder = j.value("vaultSubfolder", "");
  r.exportMode = j.value("exportMode", "");
  r.direction = j.value("direction", "");
}

void to_json(Json& j, const DrivePairView& v) {
  j = Json{{"id", v.id},
           {"provider", v.provider},
           {"exportMode", v.exportMode},
           {"direction", v.direction},
           {"vaultSubfolder", v.vaultSubfolder},
           {"folderLabel", v.folderLabel}};
  // The key is left out for a pair with no recorded sync, so readers must allow for its absence.
  if (!v.lastSyncAt.empty()) j["lastSyncAt"] = v.lastSyncAt;
}

// The fields are filled by position, so this order must follow the order of DrivePairView's
// declaration. The direction is normalized on the way out, and SecondaryRoot is not passed on; the
// caller sees just the folder label.
DrivePairView toDrivePairView(const DrivePairRecord& r) {
  return {r.ID,           r.Provider,    r.ExportMode, twodrive::NormalizeDirection(r.Direction),
          r.VaultSubfolder, r.FolderLabel, r.LastSyncAt};
}

void from_json(const Json& j, AddWatchedFolderRequest& r) { r.destZedizedu = j.value("destZedizedu", ""); }

void to_json(Json& j, const WatchedFolderView& v) {
  j = Json{{"id", v.id}, {"folderLabel", v.folderLabel}, {"destZedizedu", v.destZedizedu}};
}

void to_json(Json& j, const DrivePairProgress& p) {
  j = Json{{"pairId", p.pairId}, {"stage", p.stage}, {"total", p.total}, {"done", p.done}};
}

FolderBridgesConnector::FolderBridgesConnector(FolderBridgesDeps deps) : d_(std::move(deps)) {
  // The methods below dereference hubLock without a check, so a caller that gives none gets a
  // private one. Connectors that must exclude each other need to be given the same mutex.
  if (!d_.hubLock) d_.hubLock = std::make_shared<std::mutex>();
}

// Delegates so that a null hubLock is replaced in the other constructor. The dependencies are set
// by position; the empty ones fall back where they are used, such as the system clock when now is
// not set.
FolderBridgesConnector::FolderBridgesConnector(Host& host, const VaultPorts& vault, std::shared_ptr<std::mutex> hubLock)
    : FolderBridgesConnector(FolderBridgesDeps{&host, vault.files, vault.integrations, std::move(hubLock), {}, {}, {},
                                              kImportRecordBatch, {}}) {}

// The quoted strings are the names callers use, so renaming a C++ method should leave its string
// as it is.
void FolderBridgesConnector::bind(bridge::Registry& app, SyncHub&) {
  app.with(*this)
      .bind("SyncHubListDrivePairs", &FolderBridgesConnector::SyncHubListDrivePairs)
      .bind("SyncHubAddDrivePair", &FolderBridgesConnector::SyncHubAddDrivePair)
      .bind("SyncHubAddCloudFolderPairs", &FolderBridgesConnector::SyncHubAddCloudFolderPairs)
      .bind("SyncHubSetDrivePairDirection", &FolderBridgesConnector::SyncHubSetDrivePairDirection)
      .bind("SyncHubRemoveDrivePair", &FolderBridgesConnector::SyncHubRemoveDrivePair)
      .bind("SyncHubRunDrivePairSync", &FolderBridgesConnector::SyncHubRunDrivePairSync)
      .bind("SyncHubListCloudFolders", &FolderBridgesConnector::SyncHubListCloudFolders);
  app.with(*this)
      .bind("SyncHubListWatchedFolders", &FolderBridgesConnector::SyncHubListWatchedFolders)
      .bind("SyncHubAddWatchedFolder", &FolderBridgesConnector::SyncHubAddWatchedFolder)
      .bind("SyncHubRemoveWatchedFolder", &FolderBridgesConnector::SyncHubRemoveWatchedFolder)
      .bind("SyncHubScanWatchedFolderNow", &FolderBridgesConnector::SyncHubScanWatchedFolderNow);
  app.with(pdfExport_).bind("SyncHubExportTaggedNotesPDF", &TaggedNotesPDFExport::SyncHubExportTaggedNotesPDF);
}

// Empty when there is no files port, which lets callers test for an open vault through the path
// alone.
fs::path FolderBridgesConnector::vaultPath() const { return d_.files ? d_.files->VaultPath() : fs::path(); }

Result<LocalBindingsManifest> FolderBridgesConnector::loadLocalSyncBindings() const {
  // The app:: prefix is needed here and in the wrappers below: the member of the same name hides
  // the free function.
  return app::loadLocalSyncBindings(vaultPath());
}

// Gives the free function the shared hub lock along with the change. Code in this class passes
// that mutex on and does not lock it itself.
Result<> FolderBridgesConnector::mutateLocalSyncBindings(const BindingsChange& change) {
  return app::mutateLocalSyncBindings(vaultPath(), *d_.hubLock, change);
}

Result<VaultSubfolder> FolderBridgesConnector::validateSyncHubVaultSubfolder(std::string_view text) const {
  return app::validateSyncHubVaultSubfolder(vaultPath(), text);
}

Result<fs::path> FolderBridgesConnector::validateApprovedExternalFolder(const fs::path& picked) const {
  return app::validateApprovedExternalFolder(vaultPath(), picked);
}

// Needs a host to show the dialog. An empty string in the result is read by the callers as nothing
// picked, not as an error.
Result<std::string> FolderBridgesConnector::pickExternalDir(std::string_view title) {
  if (!d_.host) return Error(ErrDirPickerUnavailable);
  return app::pickExternalDir(*d_.host, title);
}

Result<std::string> FolderBridgesConnector::pickExternalFile(std::string_view title, std::string_view pattern) {
  if (!d_.host) return Error(ErrFilePickerUnavailable);
  return app::pickExternalFile(*d_.host, title, pattern);
}

// Without an integrations port every feature counts as off.
bool FolderBridgesConnector::integrationEnabled(std::string_view name) const {
  return d_.integrations && d_.integrations->integrationEnabled(name);
}

// Gate for the watched folder calls that list, add or scan; removal does without it.
Result<> FolderBridgesConnector::filesAutomationOn() const {
  if (!integrationEnabled("filesAutomation")) return Error(vault::ErrIntegrationOff);
  return {};
}

// Gate for listing, adding, changing and running drive pairs; removal does without it.
Result<> FolderBridgesConnector::switchOn() const {
  if (!integrationEnabled("twoDriveSync")) return Error(vault::ErrIntegrationOff);
  return {};
}

// Both a switched-off integration and a manifest that fails to load give an empty list, since the
// return type has no room for an error.
std::vector<DrivePairView> FolderBridgesConnector::SyncHubListDrivePairs() {
  if (!switchOn()) return {};
  auto m = loadLocalSyncBindings();
  std::vector<DrivePairView> out;
  if (!m) return out;
  for (const auto& p : m->drivePairs) out.push_back(toDrivePairView(p));
  return out;
}

// Opens a folder dialog and pairs the picked folder with a vault subfolder. Asking again for an
// existing pairing returns the stored pair unchanged, so the export mode and direction of the new
// request are not applied to it.
Result<DrivePairView> FolderBridgesConnector::SyncHubAddDrivePair(AddDrivePairRequest req) {
  TRY(switchOn());
  const std::string sub = trimmed(req.vaultSubfolder);
  // A bad subfolder fails before any dialog opens.
  if (!sub.empty()) TRY(validateSyncHubVaultSubfolder(sub));
  const std::string picked = TRY(pickExternalDir(kDrivePairPickerTitle));
  // Nothing picked is not a failure: the caller gets a view whose id is empty.
  if (picked.empty()) return DrivePairView{};
  const fs::path outside = TRY(validateApprovedExternalFolder(picked));
  const std::string label = outside.filename().string();
  // Runs even if sub passed before the dialog, because the vault may have changed while it was
  // open and the relative path is needed below. With no sub, picking a folder called Recipes pairs
  // it with the subfolder "Recipes".
  const VaultSubfolder vs = TRY(validateSyncHubVaultSubfolder(sub.empty() ? label : sub));

  const LocalBindingsManifest m = TRY(loadLocalSyncBindings());
  for (const auto& p : m.drivePairs) {
    // Must come before the overlap check, which would otherwise be asked about the very subfolder
    // this pair already holds.
    if (p.SecondaryRoot == outside.string() && p.VaultSubfolder == vs.rel) return toDrivePairView(p);
  }
  TRY(vaultSubfolderTaken(m.drivePairs, vs.rel));

  DrivePairRecord rec;
  rec.ID = TRY(newDrivePairID());
  rec.Provider = trimmed(req.provider).empty() ? "icloud" : trimmed(req.provider);
  rec.ExportMode = normalizeExportMode(req.exportMode);
  rec.Direction = twodrive::NormalizeDirection(req.direction);
  rec.VaultSubfolder = vs.rel;
  rec.SecondaryRoot = outside.string();
  rec.FolderLabel = label;
  const StoredDrivePair stored = TRY(storeDrivePair(vaultPath(), *d_.hubLock, rec));
  return toDrivePairView(stored.pair);
}

// Pairs several folders of a detected cloud drive in one request. Names, targets and overlaps are
// checked for the whole batch before the first pair is stored, so a request that fails those
// checks writes nothing.
Result<std::vector<DrivePairView>> FolderBridgesConnector::SyncHubAddCloudFolderPairs(AddCloudFolderPairsRequest req) {
  TRY(switchOn());
  if (req.folders.empty()) return Error("choose at least one folder");
  // The limit counts the names as sent, before duplicates are dropped.
  if (static_cast<int>(req.folders.size()) > kMaxCloudFoldersPerRequest) {
    return Errorf("choose at most {} folders at a time", kMaxCloudFoldersPerRequest);
  }
  // Lowercased because cloudPairTaken compares providers exactly.
  const std::string provider = base::ToLower(base::TrimSpace(req.provider));
  const std::string direction = twodrive::NormalizeDirection(req.direction);
  const std::string base = trimSlashes(trimmed(req.vaultSubfolder));
  const fs::path vault = vaultPath();
  // Called just for its error here: without a base folder for this provider the request stops
  // before the names are looked at.
  TRY(resolveDetectedCloudBaseDir(vault, provider));

  std::vector<std::string> planned;
  for (const auto& f : req.folders) {
    if (base::TrimSpace(f).empty()) return Error("folder name is empty");
    std::string cleaned = TRY(cleanCloudFolder(f));
    // Duplicates are dropped after cleaning, so two spellings of one folder count once. This also
    // decides the target: "Work" sent twice with base "Notes" is a single folder and lands in
    // "Notes", not "Notes/Work".
    if (std::find(planned.begin(), planned.end(), cleaned) == planned.end()) planned.push_back(std::move(cleaned));
  }
  std::vector<std::string> rels;
  for (const auto& folder : planned) {
    const VaultSubfolder vs =
        TRY(validateSyncHubVaultSubfolder(cloudVaultSubfolder(base, folder, planned.size() > 1)));
    for (const auto& earlier : rels) {
      // Compared without case, since some file systems treat such names as one folder. With base
      // "Cloud", the folders "A/Photos" and "B/photos" would give "Cloud/Photos" and
      // "Cloud/photos", and are refused.
      if (base::ToLower(earlier) == base::ToLower(vs.rel)) {
        return Errorf("two folders would both land in {}; pick a Zedizedu folder for each", Quote(vs.rel));
      }
    }
    // rels[i] belongs to planned[i]; the two loops below rely on both lists keeping the same order
    // and length.
    rels.push_back(vs.rel);
  }
  const LocalBindingsManifest m = TRY(loadLocalSyncBindings());
  for (std::size_t i = 0; i < planned.size(); ++i) TRY(cloudPairTaken(m.drivePairs, provider, planned[i], rels[i]));

  std::vector<DrivePairView> out;
  // Each pair is stored by a call of its own. A failure ends the loop with an error, and pairs
  // stored before it stay in place.
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const StoredDrivePair stored =
        TRY(pairDetectedCloudFolder(vault, *d_.hubLock, provider, rels[i], req.exportMode, planned[i], direction));
    out.push_back(toDrivePairView(stored.pair));
  }
  return out;
}

Result<DrivePairView> FolderBridgesConnector::SyncHubSetDrivePairDirection(std::string id, std::string direction) {
  TRY(switchOn());
  const std::string d = trimmed(direction);
  // An unknown direction is refused rather than normalized, so a mistyped value cannot quietly
  // select some other direction for a later sync.
  if (d != twodrive::kTwoWay && d != twodrive::kCloudToVault && d != twodrive::kVaultToCloud) {
    return Errorf("unknown sync direction {}", Quote(direction));
  }
  DrivePairView view;
  // The view is filled inside the change, from the record just edited, and is returned only when
  // the mutation succeeds. An unknown id makes the change itself fail.
  TRY(mutateLocalSyncBindings([&](LocalBindingsManifest& m) -> Result<> {
    const std::string want = trimmed(id);
    for (auto& p : m.drivePairs) {
      if (p.ID == want) {
        p.Direction = d;
        view = toDrivePairView(p);
        return {};
      }
    }
    return Errorf("drive pair {} not found", Quote(id));
  }));
  return view;
}

// Drops the record from the bindings and touches no notes or folders. An id that matches nothing
// is a success, so repeating the call does no harm.
Result<> FolderBridgesConnector::SyncHubRemoveDrivePair(std::string id) {
  const std::string want = trimmed(id);
  return mutateLocalSyncBindings([&](LocalBindingsManifest& m) -> Result<> {
    std::erase_if(m.drivePairs, [&](const DrivePairRecord& p) { return p.ID == want; });
    return {};
  });
}

// Runs one sync pass for a stored pair: look up, mark as running, check both folders again, build
// the two stores and the engine, sync, then record the time. The error returns along the way leave
// LastSyncAt as it was.
Result<twodrive::SyncReport> FolderBridgesConnector::SyncHubRunDrivePairSync(const Context& ctx, std::string id) {
  TRY(switchOn());
  const fs::path vault = vaultPath();
  // The path is also empty when there is no files port, so this return covers the dereference of
  // d_.files further down.
  if (vault.empty()) return Error(vault::ErrNoVaultOpen);
  const LocalBindingsManifest m = TRY(app::loadLocalSyncBindings(vault));
  const DrivePairRecord* found = findDrivePairByID(m.drivePairs, id);
  if (!found) return Errorf("drive pair {} not found", Quote(id));
  // The pass works from this copy. A direction changed while it runs takes effect on the next run.
  const DrivePairRecord pair = *found;
  if (!wellFormedPairID(pair.ID)) return Errorf("drive pair {} has an invalid id", Quote(pair.ID));

  // One pass per pair at a time.
  {
    // The lock covers just the insert, not the pass, so different pairs can sync at the same time.
    // An insert that adds nothing means this pair is already running.
    std::lock_guard lock(runningMu_);
    if (!running_.insert(pair.ID).second) return Error(ErrDrivePairBusy);
  }
  // Clears the running mark however the function is left, including the early returns below. It is
  // created only after a successful insert; otherwise a refused second call would clear the mark
  // of the pass still running.
  struct Done {
    FolderBridgesConnector* self;
    std::string id;
    ~Done() {
      std::lock_guard lock(self->runningMu_);
      self->running_.erase(id);
    }
  } done{this, pair.ID};

  // The outside folder is checked again and must still be the folder that
  // was paired: one swapped for a link (to the vault, to home) since then
  // is not followed.
  const fs::path outside = TRY(app::validateApprovedExternalFolder(vault, pair.SecondaryRoot));
  if (outside.string() != pair.SecondaryRoot) return Error(ErrExternalFolderRefused);
  const VaultSubfolder vs = TRY(app::validateSyncHubVaultSubfolder(vault, pair.VaultSubfolder));
  std::error_code ec;
  // Makes the subfolder again if it was removed since pairing; one that already exists is no
  // error. It runs after validation, so a refused path is not created.
  fs::create_directories(vs.abs, ec);
  if (ec) return base::pathError("mkdir", vs.abs, ec.value());

  VaultFolderStore primary = TRY(VaultFolderStore::New(*d_.files, vs.abs, vs.rel));
  twodrive::LocalFolderStore secondary = TRY(twodrive::NewLocalFolderStore(pair.SecondaryRoot));
  // The store works out its root from the path itself, so the result is compared once more with
  // the folder that was paired.
  if (secondary.Root() != pair.SecondaryRoot) return Error(ErrExternalFolderRefused);
  if (d_.beforePass) d_.beforePass(pair);

  const fs::path meta = TRY(vault::EnsureMetaDir(vault));
  twodrive::Config cfg;
  cfg.PairID = pair.ID;
  cfg.Provider = pair.Provider;
  cfg.ExportMode = pair.ExportMode;
  cfg.Direction = twodrive::NormalizeDirection(pair.Direction);
  // Each pair has its own snapshot, such as twodrive-pair_0123456789ab.json. The ID goes into the
  // name as it stands, which is why wellFormedPairID must have passed.
  cfg.SnapshotPath = (meta / ("twodrive-" + pair.ID + ".json")).string();
  cfg.Now = d_.now ? d_.now : std::function<SysTime()>([] { return std::chrono::system_clock::now(); });
  cfg.RenderNotePDF = d_.renderNotePDF;
  cfg.OnProgress = [this, id = pair.ID](const twodrive::Progress& p) {
    // Thins out events in the apply stage: with a total of 60, just 0, 25, 50 and 60 are sent.
    // Other stages report each step.
    if (p.Stage == "apply" && p.Done != 0 && p.Done != p.Total && p.Done % 25 != 0) return;
    emitDrivePairProgress(id, p.Stage, p.Total, p.Done);
  };
  twodrive::Engine engine = twodrive::NewEngine(primary, secondary, std::move(cfg));
  twodrive::SyncReport report;
  // A failed pass returns here, so the time recorded next belongs to a pass that succeeded.
  TRY(engine.Sync(ctx, report));
  recordDrivePairSyncTime(pair.ID);
  return report;
}

// Stamps the pair with the current time cut to whole seconds. If the pair was removed during the
// pass, no record matches and none is created.
void FolderBridgesConnector::recordDrivePairSyncTime(const std::string& id) {
  const SysTime now = d_.now ? d_.now() : std::chrono::system_clock::now();
  const std::string at = formatOptionalTime(std::chrono::floor<std::chrono::seconds>(now));
  // A failure here leaves the run a success.
  (void)mutateLocalSyncBindings([&](LocalBindingsManifest& m) -> Result<> {
    for (auto& p : m.drivePairs) {
      if (p.ID == id) p.LastSyncAt = at;
    }
    return {};
  });
}

void FolderBridgesConnector::emitDrivePairProgress(const std::string& id, const std::string& stage, int total,
                                                   int done) {
  // Without a host there is nobody to tell, so progress is dropped and the sync goes on.
  if (!d_.host) return;
  d_.host->emit(kDriveProgressEvent, DrivePairProgress{id, stage, total, done});
}

// Lists the folders directly under the provider's base, sorted. A base that cannot be found or
// read gives an empty list.
std::vector<std::string> FolderBridgesConnector::SyncHubListCloudFolders(std::string provider) {
  std::vector<std::string> names;
  auto baseDir = resolveDetectedCloudBaseDir(vaultPath(), provider);
  if (!baseDir) return names;
  std::error_code ec;
  // Uses the error_code forms so that a read error ends the loop instead of throwing.
  for (fs::directory_iterator it(*baseDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::error_code sec;
    // symlink_status looks at the entry itself, so a link to a directory is left out. An entry
    // whose status cannot be read is skipped without ending the listing.
    const fs::file_status st = it->symlink_status(sec);
    if (sec || fs::is_symlink(st) || !fs::is_directory(st)) continue;
    names.push_back(name);
  }
  // A listing that broke off partway is dropped whole, so it cannot pass for a complete one.
  if (ec) return {};
  std::sort(names.begin(), names.end());
  // Sorting comes first because directory order is unspecified; the cut then keeps the same
  // leading names each time.
  if (names.size() > kMaxListedCloudFolders) names.resize(kMaxListedCloudFolders);
  return names;
}

// Filled by position: the batch size, then the hook taken from the dependencies.
ImportedNoteWriterOptions FolderBridgesConnector::importOptions(std::size_t batch) const {
  return {batch, d_.beforeImportWrite};
}

// Requires a files port; it is dereferenced here without a check, unlike in the two methods below,
// which return an error first.
ImportedNoteWriter FolderBridgesConnector::importWriter() {
  return ImportedNoteWriter(*d_.files, *d_.hubLock, importOptions(d_.importBatch));
}

Result<bool> FolderBridgesConnector::writeImportedNoteOnce(const std::string& key, const std::string& hash,
                                                           const fs::path& destDir, std::string_view title,
                                                           std::string_view body,
                                                           const std::vector<std::string>& tags) {
  if (!d_.files) return Error(vault::ErrNoVaultOpen);
  // The batch size is 1 because this writer handles a single note and then goes away.
  ImportedNoteWriter writer(*d_.files, *d_.hubLock, importOptions(1));
  return writer.writeImportedNoteOnce(key, hash, destDir, title, body, tags);
}

Result<int> FolderBridgesConnector::importMarkdownFromExternalDir(const Context& ctx, const fs::path& sourceDir,
                                                                  std::string_view destRel) {
  if (!d_.files) return Error(vault::ErrNoVaultOpen);
  return app::importMarkdownFromExternalDir(ctx, *d_.files, *d_.hubLock, sourceDir, destRel,
                                            importOptions(d_.importBatch));
}

// Checks both ends itself, even though SyncHubAddWatchedFolder has already checked the
// destination, since time passes while its dialog is open. The view is built from the record the
// store returns, not from rec.
Result<WatchedFolderView> FolderBridgesConnector::addWatchedFolder(const fs::path& outside,
                                                                   std::string_view destZedizedu) {
  const VaultSubfolder dest = TRY(validateSyncHubVaultSubfolder(destZedizedu));
  const fs::path folder = TRY(validateApprovedExternalFolder(outside));
  WatchedFolderRecord rec;
  rec.ID = "watch_" + TRY(randhex::Generate(6));
  rec.ExternalRoot = folder.string();
  rec.FolderLabel = folder.filename().string();
  rec.DestZedizedu = dest.rel;
  const WatchedFolderRecord stored = TRY(storeWatchedFolder(vaultPath(), *d_.hubLock, rec));
  return WatchedFolderView{stored.ID, stored.FolderLabel, stored.DestZedizedu};
}

// With the switch off the list is empty and no error is given, but a manifest that fails to load
// is reported, unlike in SyncHubListDrivePairs.
Result<std::vector<WatchedFolderView>> FolderBridgesConnector::SyncHubListWatchedFolders() {
  std::vector<WatchedFolderView> out;
  if (!filesAutomationOn()) return out;
  const LocalBindingsManifest m = TRY(loadLocalSyncBindings());
  for (const auto& w : m.watchedFolders) out.push_back({w.ID, w.FolderLabel, w.DestZedizedu});
  return out;
}

Result<WatchedFolderView> FolderBridgesConnector::SyncHubAddWatchedFolder(AddWatchedFolderRequest req) {
  TRY(filesAutomationOn());
  // A bad subfolder fails before any dialog opens.
  const VaultSubfolder dest = TRY(validateSyncHubVaultSubfolder(req.destZedizedu));
  const std::string picked = TRY(pickExternalDir(kWatchedFolderPickerTitle));
  // As with drive pairs, nothing picked gives a view with an empty id.
  if (picked.empty()) return WatchedFolderView{};
  return addWatchedFolder(picked, dest.rel);
}

// Works with the switch off, and an unknown id is no error. Only the record goes; notes already
// imported are left alone.
Result<> FolderBridgesConnector::SyncHubRemoveWatchedFolder(std::string id) {
  const std::string want = trimmed(id);
  return mutateLocalSyncBindings([&](LocalBindingsManifest& m) -> Result<> {
    std::erase_if(m.watchedFolders, [&](const WatchedFolderRecord& w) { return w.ID == want; });
    return {};
  });
}

// Imports from one watched folder on request and returns the importer's count. The iterator points
// into m, which lives until the function ends.
Result<int> FolderBridgesConnector::SyncHubScanWatchedFolderNow(const Context& ctx, std::string id) {
  TRY(filesAutomationOn());
  const LocalBindingsManifest m = TRY(loadLocalSyncBindings());
  const std::string want = trimmed(id);
  const auto it = std::find_if(m.watchedFolders.begin(), m.watchedFolders.end(),
                               [&](const WatchedFolderRecord& w) { return w.ID == want; });
  if (it == m.watchedFolders.end()) return Errorf("watched folder {} not found", Quote(id));
  // The folder is checked again and must still be the folder that was
  // added: one swapped for a link since then is not followed.
  const fs::path outside = TRY(validateApprovedExternalFolder(it->ExternalRoot));
  // Validation may hand back a different path from the stored one; any difference refuses the scan
  // before a file is read.
  if (outside.string() != it->ExternalRoot) return Error(ErrExternalFolderRefused);
  return importMarkdownFromExternalDir(ctx, outside, it->DestZedizedu);
}

}  // namespace zz::app
