/*
 * Turns the keep-drive record to and from JSON, picks the sentence a failed check leaves in it,
 * and adapts the Drive client to the interface a check uses. Reading is tolerant: a value of the
 * wrong type falls back to its default instead of failing the whole record. Changes go through
 * updateKeepDriveState, which holds one process-wide lock over read, change and write, while a
 * plain read or write takes no lock.
 */
#include "internal/app/folderbridges/keep_drive.h"

#include <mutex>

#include "base/fs.h"
#include "base/text.h"
#include "internal/app/synchub/atomic_json.h"
#include "internal/applog/applog.h"
#include "internal/googlehttp/googlehttp.h"
#include "internal/synchub/keeptakeout/keeptakeout.h"
#include "internal/vault/integrations.h"

namespace zz::app {

namespace {

// The keep-drive state lock: every read-change-write of keep-drive.json in
// the process. Leaf lock, never held across a network request.
std::mutex& stateMu() {
  // One mutex for the process, not one per object, so two KeepDriveStateFile objects over the same
  // file still exclude each other.
  static std::mutex mu;
  return mu;
}

// A missing key and a value that is not a string both give the empty string; get is reached only
// once the type is known, so it cannot throw.
std::string textOf(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON integer counts: 3 reads as 3, but 3.0 or "3" reads as 0.
int intOf(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int>() : 0;
}

bool flagOf(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

class DriveSource final : public KeepDriveSource {
 public:
  explicit DriveSource(std::shared_ptr<googledrive::Service> d) : d_(std::move(d)) {}
  Result<std::vector<googledrive::File>> ListTakeoutArchives(const Context& ctx) override {
    return d_->ListTakeoutArchives(ctx);
  }
  Result<> DownloadTo(const Context& ctx, const std::string& fileId, const googledrive::Service::Writer& write,
                      std::uint64_t cap, std::uint64_t& written) override {
    return d_->DownloadTo(ctx, fileId, write, cap, written);
  }

 private:
  // Shared ownership keeps the Drive client alive while a check still holds this source.
  std::shared_ptr<googledrive::Service> d_;
};

}  // namespace

void to_json(Json& j, const KeepDriveState& s) {
  j = Json::object();
  if (s.enabled) j["enabled"] = true;
  if (!s.seen.empty()) j["seen"] = s.seen;
  base::SetIfNotEmpty(j, "lastCheck", s.lastCheck);
  base::SetIfNotEmpty(j, "lastImport", s.lastImport);
  base::SetIfNotEmpty(j, "lastArchive", s.lastArchive);
  if (s.lastNotes != 0) j["lastNotes"] = s.lastNotes;
  base::SetIfNotEmpty(j, "lastError", s.lastError);
}

void from_json(const Json& j, KeepDriveState& s) {
  // Reset first, because a key left out of the file means its default and must not leave the
  // caller's old value standing.
  s = {};
  if (!j.is_object()) return;
  s.enabled = flagOf(j, "enabled");
  if (auto it = j.find("seen"); it != j.end() && it->is_array()) {
    for (const auto& id : *it) {
      // An entry that is not a string is dropped alone; the others keep their order, which the
      // trim in checkKeepDrive relies on to drop the oldest first.
      if (id.is_string()) s.seen.push_back(id.get<std::string>());
    }
  }
  s.lastCheck = textOf(j, "lastCheck");
  s.lastImport = textOf(j, "lastImport");
  s.lastArchive = textOf(j, "lastArchive");
  s.lastNotes = intOf(j, "lastNotes");
  s.lastError = textOf(j, "lastError");
}

void to_json(Json& j, const KeepDriveStatus& s) {
  j = Json{{"enabled", s.enabled},         {"googleConnected", s.googleConnected}, {"lastCheck", s.lastCheck},
           {"lastImport", s.lastImport},   {"lastArchive", s.lastArchive},         {"lastNotes", s.lastNotes},
           {"lastError", s.lastError}};
}

void from_json(const Json& j, KeepDriveStatus& s) {
  s.enabled = flagOf(j, "enabled");
  s.googleConnected = flagOf(j, "googleConnected");
  s.lastCheck = textOf(j, "lastCheck");
  s.lastImport = textOf(j, "lastImport");
  s.lastArchive = textOf(j, "lastArchive");
  s.lastNotes = intOf(j, "lastNotes");
  s.lastError = textOf(j, "lastError");
}

// The first match wins, so the order of the tests matters: an error that matches both
// ErrSignInRejected and ErrKeepDriveList tells the user to sign in again, which is the part they
// can act on.
std::string keepDriveErrorText(const Error& err) {
  std::string text;
  if (err.Is(ErrKeepDriveTooLarge)) {
    text = "The newest Takeout copy is over 1 GB. In Google Takeout, export only Keep.";
  } else if (err.Is(ErrKeepDriveDownload)) {
    text = "Could not download the newest Takeout copy from Drive. It tries again on the next check.";
  } else if (err.Is(googlehttp::ErrSignInRejected)) {
    text = "Your Google sign-in has expired. Sign in again and it tries on the next check.";
  } else if (err.Is(ErrKeepDriveList)) {
    text = "Could not look in your Drive for a Takeout copy. It tries again on the next check.";
  } else if (err.Is(synchub::keeptakeout::ErrTotalTooLarge)) {
    text = "The newest Takeout copy is too large to read. In Google Takeout, export only Keep.";
  } else {
    text = err.Message();
  }
  // The cap does not count the dots: 300 bytes are returned whole, while 301 are cut to at most
  // 300 and then get "...", so the result can reach 303.
  if (text.size() <= kKeepDriveErrorTextCap) return text;
  return std::string(base::TruncateBytes(text, kKeepDriveErrorTextCap)) + "...";
}

std::shared_ptr<KeepDriveSource> keepDriveSourceOf(std::shared_ptr<googledrive::Service> drive) {
  // Null stays null, since googleReady tests the source against nullptr; an adapter around no
  // client would pass that test.
  if (!drive) return nullptr;
  return std::make_shared<DriveSource>(std::move(drive));
}

Result<std::filesystem::path> KeepDriveStateFile::keepDriveStatePath() const {
  if (!integrations_) return Error(std::string("the settings folder is unknown"));
  auto file = TRY(integrations_->integrationsPath());
  return file.parent_path() / kKeepDriveStateFile;
}

KeepDriveState KeepDriveStateFile::readKeepDriveState() const {
  auto path = keepDriveStatePath();
  // No path, no readable file and broken JSON all end as the empty record, whose enabled is false,
  // so the background pass then does nothing.
  if (!path) return {};
  auto text = base::readWholeFile(*path, 1 << 20);
  if (!text) return {};
  auto j = ParseJson(*text);
  if (!j) return {};
  KeepDriveState s;
  from_json(*j, s);
  return s;
}

void KeepDriveStateFile::writeKeepDriveState(const KeepDriveState& s) const {
  auto path = keepDriveStatePath();
  if (!path) return;
  if (auto ok = base::mkdirAll(path->parent_path(), 0700); !ok) {
    log_().Info("keep drive: state dir", "err", ok.error());
    return;
  }
  // The caller gets no sign of a failed write: updateKeepDriveState still returns the changed
  // record.
  if (auto ok = writeSyncHubAtomicJSON(*path, Json(s)); !ok) log_().Info("keep drive: state write", "err", ok.error());
}

KeepDriveState KeepDriveStateFile::updateKeepDriveState(const std::function<void(KeepDriveState&)>& change) const {
  // The lock is held while change runs and is not recursive, so a callback must not call
  // updateKeepDriveState itself.
  std::lock_guard lk(stateMu());
  // Read again under the lock, so that fields the callback leaves alone keep their latest values,
  // such as an enabled flag switched off during a long download.
  KeepDriveState s = readKeepDriveState();
  change(s);
  writeKeepDriveState(s);
  return s;
}

}  // namespace zz::app
