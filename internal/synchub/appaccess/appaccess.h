#pragma once
// The last known outcome of the operating system's automation permission
// per app (Reminders.app, Notes.app), kept in app-access.json of the
// settings folder so that set-up can say whether a permission is missing.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace zz::synchub::appaccess {

struct AppAccessState {
  std::string reminders;  // "granted", "denied", or empty while unknown
  std::string notes;
};

// "granted" without an error, "denied" when it is or wraps the Reminders or
// the Notes automation refusal, else empty: nothing is known from it.
std::string accessOutcome(const std::optional<Error>& err);

// The file's state under the app-access lock: a value other than "granted"
// or "denied" (after trimming) reads as unknown, and so does every failure.
AppAccessState loadAppAccess(const std::filesystem::path& settingsDir);

// Records the outcome for "reminders" or "notes" when it differs from the
// stored one; an empty outcome or another kind does nothing. One lock for
// the process guards every read and write of the file; failures are
// logged at debug level, never returned.
void rememberAppAccess(const std::filesystem::path& settingsDir, const std::string& kind, const std::string& outcome);

}  // namespace zz::synchub::appaccess
