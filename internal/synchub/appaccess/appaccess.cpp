/*
 * Keeps what is known about two app permissions in one small JSON file. An error from a notes or
 * reminders call is first turned into an outcome word, which rememberAppAccess then merges into
 * the stored state; loadAppAccess reads that state back. Both take the same process-wide mutex and
 * share one reader that expects it to be held.
 */
#include "internal/synchub/appaccess/appaccess.h"

#include <mutex>

#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/macnotes/notes.h"
#include "internal/macreminders/client.h"
#include "internal/synchub/checklists/checklists.h"

namespace zz::synchub::appaccess {

namespace {

constexpr const char* kFile = "app-access.json";

// The app-access lock: every read and write of the file, in every thread.
std::mutex& accessLock() {
  // Not recursive: code that holds it must call readAppAccess, since loadAppAccess would lock it a
  // second time.
  static std::mutex mu;
  return mu;
}

// The comparison is case-sensitive: " granted " becomes "granted", but "GRANTED" becomes empty.
std::string normalizeAccess(std::string_view v) {
  const std::string_view t = base::TrimSpace(v);
  return t == "granted" || t == "denied" ? std::string(t) : std::string();
}

// The caller holds the app-access lock.
AppAccessState readAppAccess(const std::filesystem::path& settingsDir) {
  AppAccessState s;
  auto bytes = base::readWholeFile(settingsDir / kFile);
  // A file that can't be read leaves both values unknown without a log line, as before the first
  // outcome is stored.
  if (!bytes) return s;
  auto doc = ParseJson(*bytes);
  if (!doc || !doc->is_object()) {
    applog::Debug("synchub: app access file unreadable", "err",
                  doc ? Error("not a JSON object") : doc.error());
    return s;
  }
  auto text = [&](const char* key) {
    auto it = doc->find(key);
    return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  s.reminders = normalizeAccess(text("reminders"));
  s.notes = normalizeAccess(text("notes"));
  return s;
}

}  // namespace

std::string accessOutcome(const std::optional<Error>& err) {
  if (!err) return "granted";
  if (err->Is(macreminders::ErrNotAuthorized) || err->Is(macnotes::ErrNotesAccessDenied)) return "denied";
  return "";
}

AppAccessState loadAppAccess(const std::filesystem::path& settingsDir) {
  std::lock_guard lk(accessLock());
  return readAppAccess(settingsDir);
}

void rememberAppAccess(const std::filesystem::path& settingsDir, const std::string& kind, const std::string& outcome) {
  if (outcome.empty() || (kind != "reminders" && kind != "notes")) return;
  // Held from the read to the write. Otherwise two threads could read the same old state, and the
  // later write would drop the other app's outcome.
  std::lock_guard lk(accessLock());
  AppAccessState s = readAppAccess(settingsDir);
  std::string& stored = kind == "reminders" ? s.reminders : s.notes;
  if (stored == outcome) return;
  stored = outcome;
  if (auto made = base::mkdirAll(settingsDir, 0700); !made) {
    applog::Debug("synchub: app access dir", "err", made.error());
    return;
  }
  // Built afresh from the two values, so unknown values and other keys of the old file are not
  // carried over.
  Json j = Json::object();
  if (!s.reminders.empty()) j["reminders"] = s.reminders;
  if (!s.notes.empty()) j["notes"] = s.notes;
  if (auto wrote = checklists::WriteJSONAtomic(settingsDir / kFile, ".synchub-*.json", j); !wrote) {
    applog::Debug("synchub: app access write", "err", wrote.error());
  }
}

}  // namespace zz::synchub::appaccess
