#pragma once
// Keep from Drive's own records: the user's keep-drive.json beside
// integrations.json (one record whichever vault is open), the status the
// UI shows, the texts a failed check leaves there, and the two Drive
// operations a check uses.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/googledrive/records.h"
#include "internal/googledrive/service.h"

namespace zz::applog {
class Logger;
}
namespace zz::vault {
class IntegrationsService;
}

namespace zz::app {

inline constexpr Sentinel ErrKeepDriveList{"could not look in Drive for a Takeout archive"};
inline constexpr Sentinel ErrKeepDriveDownload{"could not download the Takeout archive from Drive"};
inline constexpr Sentinel ErrKeepDriveTooLarge{"the Takeout archive is too large"};
inline constexpr Sentinel ErrKeepNeedsGoogle{"connect your Google account first, so the app can look in Drive"};
inline constexpr Sentinel ErrAppleNotesUnavailable{"apple notes service is unavailable"};

inline constexpr const char* kKeepDriveStateFile = "keep-drive.json";
inline constexpr const char* kKeepStagingDir = "keep-staging";
inline constexpr std::size_t kKeepDriveSeenCap = 100;
inline constexpr std::size_t kKeepDriveErrorTextCap = 300;

// keep-drive.json; every key left out when empty, false or 0.
struct KeepDriveState {
  bool enabled = false;
  std::vector<std::string> seen{};  // Drive ids already dealt with, oldest first
  std::string lastCheck{}, lastImport{};  // local RFC 3339 to the second
  std::string lastArchive{};              // the Drive file name
  int lastNotes = 0;
  std::string lastError{};  // a status text (keepDriveErrorText)
};
void to_json(Json& j, const KeepDriveState& s);
void from_json(const Json& j, KeepDriveState& s);

// As the UI receives it: every key always present.
struct KeepDriveStatus {
  bool enabled = false;
  bool googleConnected = false;
  std::string lastCheck, lastImport, lastArchive;
  int lastNotes = 0;
  std::string lastError;
};
void to_json(Json& j, const KeepDriveStatus& s);
void from_json(const Json& j, KeepDriveStatus& s);

// What a failed check shows: a sentence per known cause, else the error's
// own text, at most 300 bytes (cut at a character) and "...".
std::string keepDriveErrorText(const Error& err);

// The Drive operations a check uses; the Drive client answers them.
class KeepDriveSource {
 public:
  virtual ~KeepDriveSource() = default;
  virtual Result<std::vector<googledrive::File>> ListTakeoutArchives(const Context& ctx) = 0;
  virtual Result<> DownloadTo(const Context& ctx, const std::string& fileId, const googledrive::Service::Writer& write,
                              std::uint64_t cap, std::uint64_t& written) = 0;
};
std::shared_ptr<KeepDriveSource> keepDriveSourceOf(std::shared_ptr<googledrive::Service> drive);

// The state file in the settings folder. Reads never fail (a missing or
// invalid file is the empty record); writes log their failures.
class KeepDriveStateFile {
 public:
  KeepDriveStateFile(vault::IntegrationsService* integrations, std::function<applog::Logger&()> log)
      : integrations_(integrations), log_(std::move(log)) {}

  Result<std::filesystem::path> keepDriveStatePath() const;
  KeepDriveState readKeepDriveState() const;
  void writeKeepDriveState(const KeepDriveState& s) const;
  // Read, change, write under the process-wide keep-drive state lock; the
  // record as written.
  KeepDriveState updateKeepDriveState(const std::function<void(KeepDriveState&)>& change) const;

 private:
  vault::IntegrationsService* integrations_;
  std::function<applog::Logger&()> log_;
};

}  // namespace zz::app
