/*
 * Lets the bridge and the assistant's tools read, write and sync office files that are registered
 * in the open vault. A bound operation first tests the integration switch, for a known document
 * through loadDoc, then either works on the hub file itself or hands over to a sync engine built
 * for that call, and in most cases answers with a snapshot loaded afresh from the registry. Small
 * adapters stand between the engine and the vault, the registry and Google Drive. Hub writes hold
 * the document's lock and go through only if the file is still the one the model was read from.
 */
#include "internal/app/interchange/feature.h"

#include "base/digest.h"
#include "base/json.h"
#include "base/parallel.h"
#include "base/text.h"
#include "internal/aitools/safe_text.h"
#include "internal/aitools/tool.h"
#include "internal/bridge/bridge.h"
#include "internal/embeddings/indexing.h"
#include "internal/googledrive/service.h"
#include "internal/interchange/google/adapter.h"
#include "internal/interchange/ooxml/docx.h"
#include "internal/interchange/ooxml/pptx.h"
#include "internal/interchange/ooxml/xlsx.h"
#include "internal/interchange/tools.h"
#include "internal/interchange/vaultfs.h"
#include "internal/vault/note_errors.h"

namespace zz::app {

namespace ix = interchange;
namespace model = interchange::model;
namespace ooxml = interchange::ooxml;

namespace {

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// A missing file service and a blank vault path give the same ErrNoVaultOpen, so the ports built
// on this have one error for "no vault".
Result<std::string> openVaultFolder(vault::FileService* files) {
  const std::string path = files ? trimmed(files->VaultPath().string()) : std::string();
  if (path.empty()) return vault::ErrNoVaultOpen;
  return path;
}

// The open vault's hub files, looked up anew at every call.
class AppVaultFS final : public ix::VaultFS {
 public:
  explicit AppVaultFS(vault::FileService* files) : files_(files) {}
  Result<std::string> ReadFile(const Context& ctx, const std::string& rel) override {
    return TRY(open()).ReadFile(ctx, rel);
  }
  Result<ix::Fingerprint> Stat(const Context& ctx, const std::string& rel) override {
    return TRY(open()).Stat(ctx, rel);
  }
  Result<> WriteFileAtomic(const Context& ctx, const std::string& rel, std::string_view bytes) override {
    return TRY(open()).WriteFileAtomic(ctx, rel, bytes);
  }
  Result<> CreateFile(const Context& ctx, const std::string& rel, std::string_view bytes) override {
    return TRY(open()).CreateFile(ctx, rel, bytes);
  }

 private:
  // Resolves the folder on each call, so a port held by a long-lived engine follows the user to
  // another vault, and fails with ErrNoVaultOpen once none is open.
  Result<ix::DirVaultFS> open() { return ix::DirVaultFS::New(TRY(openVaultFolder(files_)), 0); }
  vault::FileService* files_;
};

// The open vault's registry file.
class AppRegistryStore final : public ix::RegistryStore {
 public:
  explicit AppRegistryStore(vault::FileService* files) : files_(files) {}
  Result<ix::Registry> Load(const Context& ctx) override { return TRY(open()).Load(ctx); }
  Result<> Save(const Context& ctx, const ix::Registry& reg) override { return TRY(open()).Save(ctx, reg); }
  // Every store over one vault shares its locks, however many are built.
  std::string LockKey() const override {
    // The interface makes LockKey const while open() is not; the cast is sound because open()
    // changes no member. When no store can be opened, the fixed key "no vault" stands in, as this
    // method has no way to return an error.
    auto s = const_cast<AppRegistryStore*>(this)->open();
    return s ? s->LockKey() : std::string("no vault");
  }

 private:
  Result<ix::FileRegistryStore> open() { return ix::FileRegistryStore::New(TRY(openVaultFolder(files_))); }
  vault::FileService* files_;
};

// The Google mirror, while its leg is on and the Drive service runs.
// Pushes also need Google writes to be allowed; observation and pulls go on
// without.
class GoogleLeg final : public ix::MirrorAdapter {
 public:
  explicit GoogleLeg(InterchangeFeature* f) : f_(f) {}
  ix::Side side() const override { return ix::kSideGoogle; }
  Result<ix::Fingerprint> FingerprintOf(const Context& ctx, const ix::Document& doc, const ix::Mirror* m) override {
    return TRY(delegate())->FingerprintOf(ctx, doc, m);
  }
  Result<std::string> Pull(const Context& ctx, const ix::Document& doc, ix::Mirror* m) override {
    return TRY(delegate())->Pull(ctx, doc, m);
  }
  Result<ix::Fingerprint> Push(const Context& ctx, const ix::Document& doc, ix::Mirror* m, std::string_view bytes,
                               const ix::Fingerprint& expected) override {
    auto a = TRY(delegate());
    // The leg and the Drive service are tested first, so their reasons win over this one. An
    // absent permissions service counts as writes not allowed.
    auto* perms = f_->deps().permissions;
    if (!perms || !perms->currentPermissions().googleWriteAllowed) {
      return Error::Tagged(ix::ErrMirrorUnavailable, kGoogleWriteOffReason);
    }
    return a->Push(ctx, doc, m, bytes, expected);
  }

 private:
  // Tests the switch and the service, then builds a new adapter, on each call, so a change in
  // Settings takes effect at the next mirror operation. Both refusals carry the
  // ErrMirrorUnavailable tag, which lets a caller tell an unavailable mirror from a failed
  // transfer.
  Result<std::shared_ptr<ix::google::Adapter>> delegate() {
    if (!f_->crossSuiteLegEnabled(ix::kSideGoogle)) {
      return Error::Tagged(
          ix::ErrMirrorUnavailable,
          std::string(ix::ErrMirrorUnavailable.text) + ": Google mirror leg is turned off in Settings → Integrations");
    }
    // The getter itself may be unset, or may return null while Google is not running; both end in
    // the same refusal.
    auto drive = f_->deps().drive ? f_->deps().drive() : nullptr;
    if (!drive) {
      return Error::Tagged(ix::ErrMirrorUnavailable,
                           std::string(ix::ErrMirrorUnavailable.text) + ": Google Drive is not configured");
    }
    return std::make_shared<ix::google::Adapter>(ix::google::DriveServiceClient(std::move(drive)));
  }
  // Not owned: the feature must outlive this leg, and so also the engines and tools that hold it.
  InterchangeFeature* f_;
};

bool validMirrorSide(const std::string& s) { return ix::IsMirrorSide(s); }

}  // namespace

// What differs between the three model kinds, so that readModel and writeModel can be written
// once. kindLabel goes into the error for a document of the wrong kind, readOnlyNoun into the
// refusals of a write.
template <class Model>
struct InterchangeFeature::HubOps {
  ix::Kind wantKind;
  std::string kindLabel;
  std::string readOnlyNoun;
  std::function<Result<Model>(std::string_view, const ooxml::Caps&)> read;
  std::function<Result<std::string>(const Model&, std::string_view, const ooxml::Caps&)> write;
  // Whether a model holds nothing to write; none when the writer refuses such a model itself.
  std::function<bool(const Model&)> empty{};
};

namespace {

// Built once, at the first call, and shared from then on; initialization of a local static is
// thread-safe. The lambda is there because WriteDocument takes a pointer, while the write slot
// passes a reference.
const InterchangeFeature::HubOps<model::Document>& documentOps() {
  static const InterchangeFeature::HubOps<model::Document> ops{
      ix::kKindDocument,
      "word-processing document",
      "document",
      ooxml::ReadDocument,
      [](const model::Document& d, std::string_view base, const ooxml::Caps& caps) {
        return ooxml::WriteDocument(&d, base, caps);
      },
      [](const model::Document& d) { return d.blocks.empty(); }};
  return ops;
}

// The empty test is left unset, so writeModel skips its own check for workbooks.
const InterchangeFeature::HubOps<model::Workbook>& workbookOps() {
  static const InterchangeFeature::HubOps<model::Workbook> ops{ix::kKindSpreadsheet, "spreadsheet", "spreadsheet",
                                                               ooxml::ReadWorkbook, ooxml::WriteWorkbook};
  return ops;
}

// Emptiness is judged by the number of slides alone: a deck with one blank slide has content and
// is written without allowEmpty.
const InterchangeFeature::HubOps<model::Deck>& deckOps() {
  static const InterchangeFeature::HubOps<model::Deck> ops{
      ix::kKindDeck,
      "presentation deck",
      "presentation",
      ooxml::ReadDeck,
      [](const model::Deck& d, std::string_view base, const ooxml::Caps& caps) {
        return ooxml::WriteDeck(&d, base, caps);
      },
      [](const model::Deck& d) { return d.slides.empty(); }};
  return ops;
}

}  // namespace

// The clock is set here so that engines have one from the start; setClock reaches only engines
// built after it, as each captures the pointer it finds.
InterchangeFeature::InterchangeFeature(Deps deps)
    : deps_(std::move(deps)), clock_(std::make_shared<ix::SystemClock>()) {}

// Everything goes into the application's registry; the second one is not used. The strings are the
// names callers use, so they must stay the same when a method is renamed.
void InterchangeFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this)
      .bind("InterchangeListDocuments", &InterchangeFeature::InterchangeListDocuments)
      .bind("InterchangeGetDocument", &InterchangeFeature::InterchangeGetDocument)
      .bind("InterchangeReadDocumentModel", &InterchangeFeature::InterchangeReadDocumentModel)
      .bind("InterchangeWriteDocumentModel", &InterchangeFeature::InterchangeWriteDocumentModel)
      .bind("InterchangeReadWorkbookModel", &InterchangeFeature::InterchangeReadWorkbookModel)
      .bind("InterchangeWriteWorkbookModel", &InterchangeFeature::InterchangeWriteWorkbookModel)
      .bind("InterchangeReadDeckModel", &InterchangeFeature::InterchangeReadDeckModel)
      .bind("InterchangeWriteDeckModel", &InterchangeFeature::InterchangeWriteDeckModel)
      .bind("InterchangeSyncDocument", &InterchangeFeature::InterchangeSyncDocument)
      .bind("InterchangeResolveConflict", &InterchangeFeature::InterchangeResolveConflict)
      .bind("InterchangeCheckoutMirror", &InterchangeFeature::InterchangeCheckoutMirror)
      .bind("InterchangeReleaseHold", &InterchangeFeature::InterchangeReleaseHold)
      .bind("InterchangeRegisterDocument", &InterchangeFeature::InterchangeRegisterDocument);
}

void InterchangeFeature::AddTools(aitools::Registry& registry) { registry.RegisterAll(interchangeTools()); }

// Any failure on the way, from bad JSON to an unknown document or a switch that is off, gives an
// empty string: the annotation is then left out and no error is raised. Encrypted documents are
// named too, since loadDoc is told not to refuse them.
std::string InterchangeFeature::confirmDisplayAnnotation(std::string_view tool, std::string_view args) {
  if (tool != "update_spreadsheet_cells" && tool != "sync_cross_suite_document" &&
      tool != "resolve_cross_suite_conflict") {
    return {};
  }
  auto j = base::ParseJson(args);
  if (!j || !j->is_object()) return {};
  // A missing id and one that is not a string, such as 7, are treated alike: no file is named.
  auto id = j->find("document_id");
  if (id == j->end() || !id->is_string()) return {};
  // A local read of the registry: the consent question is asked at once.
  auto doc = loadDoc(Context::Background(), id->get<std::string>(), false);
  if (!doc) return {};
  return "File: " + aitools::printableLine(doc->Path);
}

// A port holds the raw file service pointer and nothing of the vault itself, so building one is
// cheap and cannot fail; a missing vault shows only when the port is used.
std::shared_ptr<ix::VaultFS> InterchangeFeature::vaultPort() { return std::make_shared<AppVaultFS>(deps_.files); }
std::shared_ptr<ix::RegistryStore> InterchangeFeature::registryPort() {
  return std::make_shared<AppRegistryStore>(deps_.files);
}
std::shared_ptr<ix::MirrorAdapter> InterchangeFeature::googleLeg() { return std::make_shared<GoogleLeg>(this); }

// A new engine for one operation. Separate engines still exclude each other on a document, because
// their stores give the same lock key for the same vault.
ix::Engine InterchangeFeature::engine() {
  return ix::Engine(vaultPort(), registryPort(), {googleLeg()}, {[c = clock_](ix::Engine& e) { e.setClock(c); }});
}

// Unlike the bound operations, these tools keep one engine for as long as they live, sharing its
// vault and store ports. The callbacks capture this, so the feature must outlive the returned
// tools.
std::vector<aitools::Tool> InterchangeFeature::interchangeTools() {
  ix::ToolsDeps deps;
  deps.vault = vaultPort();
  deps.store = registryPort();
  deps.engine =
      std::make_shared<ix::Engine>(deps.vault, deps.store, std::vector<std::shared_ptr<ix::MirrorAdapter>>{googleLeg()},
                                   std::vector<ix::EngineOption>{[c = clock_](ix::Engine& e) { e.setClock(c); }});
  // Asked when a tool needs it, not when the tools are built, so the switch works without
  // registering them again. No integrations service means off.
  deps.enabled = [this] { return deps_.integrations && deps_.integrations->integrationEnabled("crossSuiteDocs"); };
  // Says whether a hub file must be kept from the assistant. With no vault open it reports
  // nothing, as the vault port then fails with ErrNoVaultOpen on its own.
  deps.withheld = [this](const std::string& hubPath) -> std::optional<Error> {
    auto folder = openVaultFolder(deps_.files);
    if (!folder) return std::nullopt;
    // Without the settings every hub counts as withheld.
    if (!deps_.permissions) return Error(embeddings::ErrNoteExcludedFromAI);
    const auto p = deps_.permissions->currentPermissions();
    const std::filesystem::path root(*folder);
    // The hub path is relative to the vault, so it is joined to the root first: with root /v,
    // Private/plan.docx is tested as /v/Private/plan.docx against the excluded folders.
    if (vault::isPathExcludedByAIFolders(root, (root / hubPath).string(), p.aiExcludedFolders)) {
      return Error(embeddings::ErrNoteExcludedFromAI);
    }
    return std::nullopt;
  };
  return ix::Tools(std::move(deps));
}

Result<> InterchangeFeature::requireCrossSuiteEnabled() {
  if (deps_.integrations && deps_.integrations->integrationEnabled("crossSuiteDocs")) return {};
  return Error(vault::ErrIntegrationOff);
}

// A leg is on only when the whole integration and the flag of that side are both on. Whatever
// cannot be determined, such as the path or the file, counts as off, and so does an unknown side.
bool InterchangeFeature::crossSuiteLegEnabled(const std::string& side) {
  if (!requireCrossSuiteEnabled()) return false;
  // Held until the return, so the settings file is not read while another holder of this lock is
  // changing it.
  std::lock_guard lk(deps_.integrations->lock());
  auto path = deps_.integrations->integrationsPath();
  if (!path) return false;
  auto file = vault::readIntegrationsFile(*path);
  // The first test catches a failed read, the second a read that succeeded but holds no settings.
  if (!file || !*file) return false;
  const auto& c = (*file)->crossSuiteDocs;
  // Tested again although the switch was on above: it may have changed since, and this way the
  // switch and the leg flag come from one read of the file.
  if (!c.enabled) return false;
  if (side == ix::kSideGoogle) return c.google;
  if (side == ix::kSideApple) return c.apple;
  if (side == ix::kSideProton) return c.proton;
  return false;
}

// The switch comes first, so nothing about documents is revealed while the integration is off. A
// blank id is unknown without loading the registry; " d1 " finds the document "d1". The result is
// a copy, and changing it does not change the registry.
Result<ix::Document> InterchangeFeature::loadDoc(const Context& ctx, const std::string& id, bool refuseEncrypted) {
  TRY(requireCrossSuiteEnabled());
  const std::string key = trimmed(id);
  if (key.empty()) return Error(ix::ErrUnknownDocument);
  const ix::Registry reg = TRY(registryPort()->Load(ctx));
  auto it = reg.Documents.find(key);
  if (it == reg.Documents.end()) return Error(ix::ErrUnknownDocument);
  // Callers that touch content or mirrors pass true; looking up, annotating and refreshing a
  // record pass false.
  if (refuseEncrypted && it->second.Encrypted) return Error(ix::ErrEncryptedExcluded);
  return it->second;
}

// Loads the registry again rather than reusing an earlier copy, so the answer shows what the
// operation has just saved. It does not test the switch; callers have done that before.
Result<ix::Snapshot> InterchangeFeature::reloadSnapshot(const Context& ctx, const std::string& id) {
  const ix::Registry reg = TRY(registryPort()->Load(ctx));
  const std::string key = trimmed(id);
  for (auto& s : ix::Snapshots(reg)) {
    if (s.ID == key) return s;
  }
  return Error(ix::ErrUnknownDocument);
}

Result<std::vector<ix::Snapshot>> InterchangeFeature::InterchangeListDocuments(const Context& ctx) {
  TRY(requireCrossSuiteEnabled());
  const ix::Registry reg = TRY(registryPort()->Load(ctx));
  std::vector<ix::Snapshot> out = ix::Snapshots(reg);
  // Each leg test reads the settings file, so it is done once per side here and not once per
  // mirror of every document.
  std::map<std::string, bool> legs;
  for (const char* side : ix::kMirrorSides) legs[side] = crossSuiteLegEnabled(side);
  for (auto& s : out) {
    // A side that is not in the map gets false from operator[], so its mirror is dropped as well.
    // Only the snapshot is thinned out; the registry keeps its mirrors.
    std::erase_if(s.Mirrors, [&](const ix::MirrorSnapshot& m) { return !legs[m.side]; });
  }
  return out;
}

Result<ix::Snapshot> InterchangeFeature::InterchangeGetDocument(const Context& ctx, std::string id) {
  // Called for its checks alone; the record it returns is dropped.
  TRY(loadDoc(ctx, id, false));
  return reloadSnapshot(ctx, id);
}

// Checks the kind before touching the file, then parses the hub and stamps the model with the hash
// of exactly the bytes it was parsed from. writeModel compares that stamp later, so both must
// build it in the same form.
template <class Model>
Result<Model> InterchangeFeature::readModel(const Context& ctx, const std::string& id, const HubOps<Model>& ops) {
  const ix::Document doc = TRY(loadDoc(ctx, id, true));
  if (doc.kind != ops.wantKind) return Errorf("document {} is a {}, not a {}", Quote(id), doc.kind, ops.kindLabel);
  auto vault = vaultPort();
  // Only a failure matters here: a file that cannot be found is reported before any read is tried.
  TRY(vault->Stat(ctx, doc.Path));
  const std::string bytes = TRY(vault->ReadFile(ctx, doc.Path));
  Model m = TRY(ops.read(bytes, ooxml::DefaultCaps));
  // The model names the file it was read from, so that writing it back
  // over a file changed since is refused.
  m.source = "sha256:" + base::Sha256Hex(bytes);
  return m;
}

// Writes a model over its hub file in a fixed order: take the lock, fingerprint and read the file,
// refuse what may not be written, render the new bytes, fingerprint again, replace the file,
// refresh the record. The lock is keyed by the trimmed id, so " d1 " and "d1" share it, and it is
// held until the return, refresh included.
template <class Model>
Result<ix::Snapshot> InterchangeFeature::writeModel(const Context& ctx, const std::string& id, const Model& m,
                                                    const HubOps<Model>& ops, bool allowEmpty) {
  const ix::Document doc = TRY(loadDoc(ctx, id, true));
  if (doc.kind != ops.wantKind) return Errorf("document {} is a {}, not a {}", Quote(id), doc.kind, ops.kindLabel);

  auto vault = vaultPort();
  auto store = registryPort();
  // No pass of any engine runs between the read and the registry refresh.
  auto lock = ix::LockDocument(*store, trimmed(id));
  // Taken before the read on purpose. If the file changes between these two lines, the later
  // fingerprint differs from this one and the write is refused; taken after the read, it would
  // already describe the changed file and hide the change.
  const ix::Fingerprint expected = TRY(vault->Stat(ctx, doc.Path));
  const std::string bytes = TRY(vault->ReadFile(ctx, doc.Path));
  // The present file is parsed only to see whether it uses features the model cannot hold; writing
  // over such a file could lose them.
  const Model current = TRY(ops.read(bytes, ooxml::DefaultCaps));
  if (!current.outside.empty()) {
    return Errorf("{} is read-only in Zedizedu due to out-of-profile features: {}", ops.readOnlyNoun,
                  ix::joinItems(current.outside));
  }
  // A model with no content at all is most often one that lost its content
  // on the way; emptying a file has to be asked for.
  if (ops.empty && ops.empty(m) && !allowEmpty) {
    return Errorf("the {} model has no content -- ask for an empty {} to clear the file", ops.readOnlyNoun,
                  ops.readOnlyNoun);
  }
  // The model was read from the file as it is now, or nothing is written.
  if (m.source.empty()) {
    return Errorf(
        "hub document {}: the model does not say which version of the file it was read from -- read it "
        "again before saving",
        Quote(id));
  }
  // Catches edits made since the model was read, perhaps long ago. A model read from content A
  // carries the hash of A; if the file now holds B, the hashes differ and the caller has to
  // reload.
  if (m.source != "sha256:" + base::Sha256Hex(bytes)) {
    return Errorf("hub document {} changed concurrently on disk; reload before saving", Quote(id));
  }
  // The writer also gets the bytes just read as its base; the check above has shown that the model
  // came from these same bytes.
  const std::string next = TRY(ops.write(m, bytes, ooxml::DefaultCaps));
  if (deps_.afterHubRead) deps_.afterHubRead();
  // Rendering takes time, and another program may save the file meanwhile, so it is fingerprinted
  // once more just before the write. The hash test above covers the time before the read, this one
  // the time after it.
  const ix::Fingerprint now = TRY(vault->Stat(ctx, doc.Path));
  // Without a hash in the first fingerprint the comparison would prove little, so the write is
  // refused.
  if (expected.Hash.empty()) return Errorf("hub document {}: missing expected fingerprint for write", Quote(id));
  if (!now.Equal(expected)) {
    return Errorf("hub document {} changed concurrently on disk; reload before saving", Quote(id));
  }
  TRY(vault->WriteFileAtomic(ctx, doc.Path, next));
  // The file has been replaced by now: an error from the refresh means the record is behind, not
  // that the save was undone.
  return refreshHubSnapshot(ctx, id);
}

Result<ix::Snapshot> InterchangeFeature::refreshHubSnapshot(const Context& ctx, const std::string& id) {
  const std::string key = trimmed(id);
  // Loads the record again instead of taking the caller's copy, which was read before the lock and
  // may lack changes an engine has saved since.
  ix::Document doc = TRY(loadDoc(ctx, key, false));
  auto vault = vaultPort();
  const ix::Fingerprint fp = TRY(vault->Stat(ctx, doc.Path));
  const std::string bytes = TRY(vault->ReadFile(ctx, doc.Path));
  const ooxml::Package pkg = TRY(ooxml::Open(bytes, ooxml::DefaultCaps));
  doc.Hub = fp;
  doc.Inventory = pkg.Inventory();
  doc.Winner.clear();
  auto store = registryPort();
  TRY(ix::SaveDocumentRecord(ctx, *store, key, doc));
  return reloadSnapshot(ctx, key);
}

Result<bridge::JsonText<model::Document>> InterchangeFeature::InterchangeReadDocumentModel(const Context& ctx,
                                                                                           std::string id) {
  // Held by a shared pointer so that it can be handed on for freeing; the text must be encoded
  // before that, as the move leaves doc null.
  auto doc = std::make_shared<model::Document>(TRY(readModel(ctx, id, documentOps())));
  bridge::JsonText<model::Document> text{model::EncodeJson(*doc)};
  // A long document takes milliseconds to free: that is done beside the
  // answer rather than before it.
  ReleaseLater(std::move(doc));
  return text;
}
Result<ix::Snapshot> InterchangeFeature::InterchangeWriteDocumentModel(const Context& ctx, std::string id,
                                                                       model::Document doc,
                                                                       std::optional<bool> allowEmpty) {
  // A caller that leaves allowEmpty out gets false, so a document without blocks is refused.
  return writeModel(ctx, id, doc, documentOps(), allowEmpty.value_or(false));
}
Result<model::Workbook> InterchangeFeature::InterchangeReadWorkbookModel(const Context& ctx, std::string id) {
  return readModel(ctx, id, workbookOps());
}
Result<ix::Snapshot> InterchangeFeature::InterchangeWriteWorkbookModel(const Context& ctx, std::string id,
                                                                       model::Workbook wb) {
  // The false has no effect here, because workbookOps sets no empty test.
  return writeModel(ctx, id, wb, workbookOps(), false);
}
Result<model::Deck> InterchangeFeature::InterchangeReadDeckModel(const Context& ctx, std::string id) {
  return readModel(ctx, id, deckOps());
}
Result<ix::Snapshot> InterchangeFeature::InterchangeWriteDeckModel(const Context& ctx, std::string id, model::Deck deck,
                                                                   std::optional<bool> allowEmpty) {
  return writeModel(ctx, id, deck, deckOps(), allowEmpty.value_or(false));
}

Result<ix::PassResult> InterchangeFeature::InterchangeSyncDocument(const Context& ctx, std::string id) {
  TRY(loadDoc(ctx, id, true));
  // The engine gets the trimmed id, the same key loadDoc has just found; the raw one might match
  // no record.
  return engine().Pass(ctx, trimmed(id));
}

Result<ix::Snapshot> InterchangeFeature::InterchangeResolveConflict(const Context& ctx, std::string id,
                                                                    std::string winner) {
  TRY(loadDoc(ctx, id, true));
  const std::string w = trimmed(winner);
  // The hub may win as well as a mirror, so it is allowed here by name. The error quotes the text
  // as given, which shows any stray characters.
  if (w != ix::kSideHub && !validMirrorSide(w)) return Errorf("invalid conflict winner side {}", Quote(winner));
  TRY(engine().Resolve(ctx, trimmed(id), w));
  return reloadSnapshot(ctx, id);
}

Result<ix::Snapshot> InterchangeFeature::InterchangeCheckoutMirror(const Context& ctx, std::string id,
                                                                   std::string side) {
  TRY(loadDoc(ctx, id, true));
  const std::string s = trimmed(side);
  // Only mirror sides pass: the hub is not something to check out.
  if (!validMirrorSide(s)) return Errorf("invalid mirror side {}", Quote(side));
  TRY(engine().CheckOut(ctx, trimmed(id), s));
  return reloadSnapshot(ctx, id);
}

// Both the side and the force word are tested before the engine is asked, so a misspelt one
// changes nothing.
Result<ix::Snapshot> InterchangeFeature::InterchangeReleaseHold(const Context& ctx, std::string id, std::string side,
                                                                std::string force) {
  TRY(loadDoc(ctx, id, true));
  const std::string s = trimmed(side);
  if (!validMirrorSide(s)) return Errorf("invalid mirror side {}", Quote(side));
  const std::string f = trimmed(force);
  if (f != ix::kForcePullAnyway && f != ix::kForcePushAnyway) {
    return Errorf("invalid hold release force {}", Quote(force));
  }
  TRY(engine().ReleaseHold(ctx, trimmed(id), s, f));
  return reloadSnapshot(ctx, id);
}

// There is no id to look up yet, so the switch is tested directly instead of through loadDoc. The
// engine returns the id, and the snapshot is then loaded by it.
Result<ix::Snapshot> InterchangeFeature::InterchangeRegisterDocument(const Context& ctx, std::string path) {
  TRY(requireCrossSuiteEnabled());
  const std::string id = TRY(engine().Register(ctx, trimmed(path)));
  return reloadSnapshot(ctx, id);
}

}  // namespace zz::app
