/*
 * Imports notes from Apple Notes, an exported folder or a Keep Takeout zip into a vault folder, at
 * the user's request or, for Keep, from a background poller that looks in Drive. Each import reads
 * its source into a list of notes and hands them to one batched writer with a key and a content
 * hash per note. A Drive check lists the archives, stages and reads the first one not yet seen,
 * and records the outcome in the state file. keepDriveMu_ covers a whole check, network included,
 * while the state lock covers just each short update.
 */
#include "internal/app/folderbridges/note_imports.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/fs.h"
#include "base/digest.h"
#include "internal/app/synchub/provision.h"
#include "internal/applog/applog.h"
#include "internal/bridge/bridge.h"
#include "internal/synchub/appaccess/appaccess.h"
#include "internal/vault/integrations.h"

namespace zz::app {

namespace fs = std::filesystem;
namespace keep = synchub::keeptakeout;

namespace {

// Marks a failure the archive itself caused (its size, its damage, the
// reader's limits): only such an archive is marked seen, so that a missing
// vault or a failed write leaves it for the next check.
constexpr Sentinel kArchiveCaused{"the Takeout archive cannot be imported"};

// Removes the staging file on every way out.
struct RemoveFile {
  std::string path;
  ~RemoveFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

void from_json(const Json& j, ImportNotesRequest& r) {
  r.sourceFolder = j.value("sourceFolder", "");
  r.destZedizedu = j.value("destZedizedu", "");
}

// The logger is passed as a callable that captures this, so the connector must stay at one
// address. Members are built in declaration order, and state_ reads d_, so d_ has to be declared
// first.
NoteImportsConnector::NoteImportsConnector(NoteImportsDeps deps)
    : d_(std::move(deps)), state_(d_.integrations, [this]() -> applog::Logger& { return log(); }) {}

// Google is reached through callables, so each check sees the sign-in as it is then; they hold a
// reference, so google must outlive the connector. The empty braces leave the clock unset, and
// nowText then uses the system clock.
NoteImportsConnector::NoteImportsConnector(Host& host, const VaultPorts& vault, GoogleServices& google,
                                           FolderBridgesConnector& bridges)
    : NoteImportsConnector(NoteImportsDeps{
          &host, &bridges, vault.integrations,
          [&google] { return google.connected(); },
          [&google] { return keepDriveSourceOf(google.drive()); }, {}, macnotes::NewService()}) {}

void NoteImportsConnector::bind(bridge::Registry& app, SyncHub&) {
  app.with(*this)
      .bind("SyncHubListAppleNotesFolders", &NoteImportsConnector::SyncHubListAppleNotesFolders)
      .bind("SyncHubImportAppleNotesFolder", &NoteImportsConnector::SyncHubImportAppleNotesFolder)
      .bind("SyncHubImportNotesExportFolder", &NoteImportsConnector::SyncHubImportNotesExportFolder)
      .bind("SyncHubImportKeepTakeoutZip", &NoteImportsConnector::SyncHubImportKeepTakeoutZip)
      .bind("SyncHubKeepDriveStatus", &NoteImportsConnector::SyncHubKeepDriveStatus)
      .bind("SyncHubKeepDriveSetEnabled", &NoteImportsConnector::SyncHubKeepDriveSetEnabled)
      .bind("SyncHubKeepDriveCheck", &NoteImportsConnector::SyncHubKeepDriveCheck);
}

void NoteImportsConnector::start(const Context&) {
  if (!d_.host) return;
  // The poller keeps this connector alive: after a bounded shut-down wait a
  // pass stuck in I/O may still end later.
  d_.host->startPoller(kKeepDrivePollEvery, [self = shared_from_this(), log = d_.host->logHandle()](const Context& c) {
    // An error after the context is done comes with the shut-down and is not worth a warning.
    if (auto ok = self->keepDrivePass(c); !ok && !c.Done()) {
      (log ? *log : applog::Process()).Warn("keep drive: background check failed", "err", ok.error());
    }
  });
}

applog::Logger& NoteImportsConnector::log() const { return d_.host ? d_.host->log() : applog::Process(); }

// A callable that was never set counts as not ready. A connected account is not enough: there must
// also be a Drive client behind it.
bool NoteImportsConnector::googleReady() const {
  return d_.googleConnected && d_.googleConnected() && d_.drive && d_.drive() != nullptr;
}

Result<> NoteImportsConnector::switchOn() const {
  // Missing bridges count as switched off, so code that runs after TRY(switchOn()) may use
  // d_.bridges without a null test.
  if (!d_.bridges || !d_.bridges->integrationEnabled("notesBridges")) return Error(vault::ErrIntegrationOff);
  return {};
}

std::string NoteImportsConnector::nowText() const {
  const SysTime now = d_.now ? d_.now() : std::chrono::system_clock::now();
  // Rounds down to the whole second: 10:15:42.9 is written as 10:15:42.
  return FormatRFC3339(std::chrono::floor<std::chrono::seconds>(now), true);
}

KeepDriveStatus NoteImportsConnector::statusOf(const KeepDriveState& s) const {
  return {s.enabled, googleReady(), s.lastCheck, s.lastImport, s.lastArchive, s.lastNotes, s.lastError};
}

Result<fs::path> NoteImportsConnector::keepStagingDir() const {
  auto file = TRY(state_.keepDriveStatePath());
  return file.parent_path() / kKeepStagingDir;
}

// ---- The imports the user starts.

void NoteImportsConnector::rememberNotesAccess(const std::optional<Error>& err) const {
  const std::string outcome = synchub::appaccess::accessOutcome(err);
  // With an empty outcome nothing is written, so the access remembered earlier stands.
  if (outcome.empty() || !d_.integrations) return;
  auto path = d_.integrations->integrationsPath();
  if (!path) return;
  synchub::appaccess::rememberAppAccess(path->parent_path(), "notes", outcome);
}

Result<std::vector<std::string>> NoteImportsConnector::SyncHubListAppleNotesFolders(const Context& ctx) {
  TRY(switchOn());
  if (!d_.notes) return Error(ErrAppleNotesUnavailable);
  auto folders = d_.notes->ListFolders(ctx);
  // A success is reported too, as no error, so that an earlier refusal need not stay on record
  // once listing works.
  rememberNotesAccess(folders ? std::nullopt : std::optional<Error>(folders.error()));
  return folders;
}

Result<int> NoteImportsConnector::SyncHubImportAppleNotesFolder(const Context& ctx, ImportNotesRequest req) {
  TRY(switchOn());
  if (!d_.notes) return Error(ErrAppleNotesUnavailable);
  // The destination is checked before the notes are read, so a bad folder fails early.
  const VaultSubfolder dest = TRY(d_.bridges->validateSyncHubVaultSubfolder(req.destZedizedu));
  const auto notes = TRY(d_.notes->ReadFolderNotes(ctx, req.sourceFolder));
  return writeReadNotes(notes, "macnotes:", dest);
}

Result<int> NoteImportsConnector::SyncHubImportNotesExportFolder(const Context& ctx, ImportNotesRequest req) {
  TRY(switchOn());
  const VaultSubfolder dest = TRY(d_.bridges->validateSyncHubVaultSubfolder(req.destZedizedu));
  const std::string picked = TRY(d_.bridges->pickExternalDir(kExportFolderPickerTitle));
  // An empty pick means the user chose nothing, which is zero notes and not an error.
  if (picked.empty()) return 0;
  const fs::path folder = TRY(d_.bridges->validateApprovedExternalFolder(picked));
  const auto notes = TRY(macnotes::ImportExportFolder(ctx, folder.string()));
  // An exported note's id already begins with "export:".
  return writeReadNotes(notes, "export:", dest);
}

Result<int> NoteImportsConnector::SyncHubImportKeepTakeoutZip(const Context& ctx, ImportNotesRequest req) {
  TRY(switchOn());
  const VaultSubfolder dest = TRY(d_.bridges->validateSyncHubVaultSubfolder(req.destZedizedu));
  const std::string picked = TRY(d_.bridges->pickExternalFile(kKeepZipPickerTitle, "*.zip"));
  if (picked.empty()) return 0;
  // The picker may have been open for a long time, and ImportZip takes no context, so this is the
  // last point before the read where a cancelled request can stop.
  TRY(ctx.Check());
  const auto notes = TRY(keep::ImportZip(picked));
  return writeKeepNotes(notes, dest);
}

// ---- Keep from Drive.

KeepDriveStatus NoteImportsConnector::SyncHubKeepDriveStatus() { return statusOf(state_.readKeepDriveState()); }

Result<KeepDriveStatus> NoteImportsConnector::SyncHubKeepDriveSetEnabled(const Context& ctx, bool enabled) {
  // Switching off needs neither Google nor the integration, so it works after a sign-out too. The
  // seen ids stay, so switching on again does not take the same archives twice.
  if (!enabled) return statusOf(state_.updateKeepDriveState([](KeepDriveState& s) { s.enabled = false; }));
  if (!googleReady()) return Error(ErrKeepNeedsGoogle);
  if (!d_.integrations) return Error(vault::ErrIntegrationOff);
  SyncHubProvisionSetResult report = newProvisionResult("");
  // Done before enabled is saved, because checkKeepDrive refuses to run while notesBridges is off.
  TRY(ensureIntegrationSwitchOn(*d_.integrations, "notesBridges", report, "Note imports"));
  state_.updateKeepDriveState([](KeepDriveState& s) { s.enabled = true; });
  // The first check runs at once. If it fails, the caller gets the error, but enabled stays true
  // and the poller goes on trying.
  return SyncHubKeepDriveCheck(ctx);
}

Result<KeepDriveStatus> NoteImportsConnector::SyncHubKeepDriveCheck(const Context& ctx) {
  TRY(checkKeepDrive(ctx));
  return SyncHubKeepDriveStatus();
}

Result<> NoteImportsConnector::keepDrivePass(const Context& ctx) {
  const KeepDriveState s = state_.readKeepDriveState();
  // Having nothing to do is a success here, so the poller does not log a warning on every round. A
  // check the user asks for skips this test and reports the missing piece as an error.
  if (!s.enabled || !d_.bridges || d_.bridges->vaultPath().empty() || !googleReady()) return {};
  return checkKeepDrive(ctx);
}

Result<> NoteImportsConnector::checkKeepDrive(const Context& ctx) {
  TRY(switchOn());
  // The client is fetched again after googleReady looked at it and may be gone by now, hence the
  // second null test.
  const std::shared_ptr<KeepDriveSource> source = googleReady() ? d_.drive() : nullptr;
  if (!source) return Error(ErrKeepNeedsGoogle);
  // A second check waits here and reads the seen ids only afterwards, so it finds the first one's
  // archive already marked and does not import it again.
  std::lock_guard lk(keepDriveMu_);
  const std::string at = nowText();

  auto listed = source->ListTakeoutArchives(ctx);
  if (!listed) {
    const Error err = listed.error().Wrap(ErrKeepDriveList);
    state_.updateKeepDriveState([&](KeepDriveState& s) {
      s.lastCheck = at;
      s.lastError = keepDriveErrorText(err);
    });
    return err;
  }
  const KeepDriveState before = state_.readKeepDriveState();
  std::vector<googledrive::File> fresh;
  for (const auto& f : *listed) {
    // Keeps the order of the listing. The front is later taken as the newest, so the source has to
    // list the newest first.
    if (std::find(before.seen.begin(), before.seen.end(), f.ID) == before.seen.end()) fresh.push_back(f);
  }
  // A look that finds nothing new clears the last error but leaves the details of the last import
  // alone.
  if (fresh.empty()) {
    state_.updateKeepDriveState([&](KeepDriveState& s) {
      s.lastCheck = at;
      s.lastError.clear();
    });
    return {};
  }

  auto written = importKeepArchive(ctx, *source, fresh.front().ID);
  if (!written && !written.error().Is(kArchiveCaused) && !written.error().Is(ErrKeepDriveTooLarge)) {
    // Not the archive's doing (the download, no vault, a write): the
    // next check tries the same archive again.
    state_.updateKeepDriveState([&](KeepDriveState& s) {
      s.lastCheck = at;
      s.lastError = keepDriveErrorText(written.error());
    });
    return written.error();
  }
  // The newest is taken; the older ones that came with it are passed over.
  state_.updateKeepDriveState([&](KeepDriveState& s) {
    // If the listing is C, B, A and A was seen, C is imported and both C and B are marked, so B is
    // not fetched on a later check.
    for (const auto& f : fresh) s.seen.push_back(f.ID);
    // Trims from the front, where the oldest ids are: 99 seen and 3 fresh make 102, so the first 2
    // go.
    if (s.seen.size() > kKeepDriveSeenCap) s.seen.erase(s.seen.begin(), s.seen.end() - kKeepDriveSeenCap);
    s.lastCheck = at;
    s.lastArchive = fresh.front().Name;
    // For an archive that cannot be imported, lastImport and lastNotes keep the values of the last
    // good import, while lastArchive names the one that failed.
    if (written) {
      s.lastError.clear();
      s.lastImport = at;
      s.lastNotes = *written;
    } else {
      s.lastError = keepDriveErrorText(written.error());
    }
  });
  // The archive is marked seen, yet the failure still goes back to the caller, who shows or logs
  // it.
  if (!written) return written.error();
  return {};
}

Result<int> NoteImportsConnector::importKeepArchive(const Context& ctx, KeepDriveSource& source,
                                                    const std::string& fileId) {
  // Checked before the download, so that an unusable destination does not cost a large transfer.
  const VaultSubfolder dest = TRY(d_.bridges->validateSyncHubVaultSubfolder(kKeepDriveFolder));
  fs::path dir;
  auto staging = keepStagingDir();
  if (staging) {
    if (auto made = base::EnsurePrivateDir(*staging, 0700); made) {
      dir = *staging;
    } else {
      // Puts the error in place of the path, so an unknown settings folder and one that cannot be
      // made share the fallback below.
      staging = made.error();
    }
  }
  if (!staging) {
    log().Info("keep drive: staging in the system temp folder", "err", staging.error());
    std::error_code ec;
    dir = fs::temp_directory_path(ec);
    if (ec) return base::pathError("staging folder", "", ec.value());
  }
  // Created exclusively with mode 0600.
  std::string name = (dir / "keep-takeout-XXXXXX.zip").string();
  // The 4 is the length of ".zip", the suffix to leave alone while the six X are replaced. The
  // call writes the real path into name, which the later steps use. O_CLOEXEC keeps the descriptor
  // out of programs the process starts.
  const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd < 0) return base::pathError("create", name, errno);
  // Set up as soon as the file exists, so each later return removes it. It is declared before the
  // descriptor and so destroyed after it: the file is closed first, then unlinked.
  RemoveFile remove{name};
  base::UniqueFd file(fd);

  std::uint64_t got = 0;
  auto downloaded = source.DownloadTo(
      ctx, fileId,
      [&](std::string_view chunk) -> Result<> {
        if (!base::writeAll(file.get(), chunk)) return base::pathError("write", name, errno);
        return {};
      },
      kKeepDriveDownloadCap, got);
  if (!downloaded) {
    file = base::UniqueFd();
    // The split decides what happens next: an archive over the cap is marked seen, since it would
    // fail again, while any other download failure leaves it for the next check.
    if (downloaded.error().Is(googledrive::ErrDownloadTooLarge)) return Error(ErrKeepDriveTooLarge);
    return Error::Because(ErrKeepDriveDownload, downloaded.error().Message());
  }
  // Closed by hand because a write error can surface only at close, and the zip must be complete
  // before it is read. release() gives up the descriptor, so the destructor does not close it a
  // second time.
  if (::close(file.release()) != 0) return base::pathError("close", name, errno);

  keep::Options opts;
  opts.KeepFolderOnly = true;
  auto notes = keep::ImportZipWithOptions(name, opts);
  // Only the reader's failures get this tag. An error from writeKeepNotes below goes back without
  // it, and checkKeepDrive then tries the archive again.
  if (!notes) return notes.error().WrapTagged(kArchiveCaused, notes.error().Message());
  return writeKeepNotes(*notes, dest);
}

namespace {

// Writes each item through one batched writer: its records are flushed on
// the first failure too, so the notes written before it stay recorded.
template <class Items, class Write>
Result<int> writeAll(ImportedNoteWriter writer, const Items& items, Write write) {
  int written = 0;
  for (const auto& item : items) {
    auto wrote = write(writer, item);
    if (!wrote) {
      (void)writer.flush();
      return wrote.error();
    }
    // False from the writer is not an error; the item is just not counted, so the result can be
    // lower than the number of notes read.
    if (*wrote) ++written;
  }
  // A failed last flush fails the whole import, even when each item went through.
  TRY(writer.flush());
  return written;
}

}  // namespace

Result<int> NoteImportsConnector::writeKeepNotes(const std::vector<keep::ImportedNote>& notes,
                                                 const VaultSubfolder& dest) {
  return writeAll(d_.bridges->importWriter(), notes, [&](ImportedNoteWriter& w, const keep::ImportedNote& n) {
    // The key names the entry in the zip, so the same entry has the same key whether the zip was
    // picked by hand or came from Drive. The hash covers title and text: title "Milk" with text "2
    // pints" hashes "Milk\n2 pints", so a new title changes it, but new tags do not.
    return w.writeImportedNoteOnce("keep:" + n.SourceEntry, importContentHash(n.Title + "\n" + n.Markdown), dest.abs,
                                   n.Title, n.Markdown, n.Tags);
  });
}

Result<int> NoteImportsConnector::writeReadNotes(const std::vector<macnotes::Note>& notes, std::string_view keyPrefix,
                                                 const VaultSubfolder& dest) {
  return writeAll(d_.bridges->importWriter(), notes, [&](ImportedNoteWriter& w, const macnotes::Note& n) {
    // The prefix keeps ids from different sources apart: id "42" under "macnotes:" gives the key
    // "macnotes:42". The hash comes with the note, and no tags are passed.
    return w.writeImportedNoteOnce(std::string(keyPrefix) + n.ID, n.ContentHash, dest.abs, n.Title, n.Markdown, {});
  });
}

}  // namespace zz::app
