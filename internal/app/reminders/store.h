#pragma once
// The durable reminders of one vault, held whole in memory and written whole
// to the vault's .zedizedu/reminders.json on every change.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::app {

namespace fs = std::filesystem;

struct Reminder {
  std::string id;         // 16 lower-case hex digits
  std::string text;       // trimmed, never empty
  std::string fireAt;     // RFC 3339 in the creator's offset, whole seconds
  std::string createdAt;  // RFC 3339 in local time, whole seconds
};
void to_json(Json& j, const Reminder& r);
void from_json(const Json& j, Reminder& r);

class ReminderStore {
 public:
  // Loads the file. A missing file gives an empty store; one that cannot be
  // read or parsed also gives an empty store, and is moved aside to
  // "reminders.json.corrupt-<UTC time>" before the first rewrite, so that
  // no stored reminder is overwritten unseen.
  explicit ReminderStore(fs::path path);

  const fs::path& path() const { return path_; }
  std::vector<Reminder> list() const;
  bool contains(const std::string& id) const;
  // Appends and saves; a failed save leaves the items as they were.
  Result<> add(const Reminder& r);
  // Removes the first item with exactly this id and saves. False (and
  // nothing saved) when there is none; a failed save puts the item back.
  Result<bool> remove(const std::string& id);

 private:
  Result<> saveLocked();

  const fs::path path_;
  // Guards items_ and corrupt_, and every write of the file.
  mutable std::mutex mu_;
  std::vector<Reminder> items_;
  // The file on disk could not be read: it is set aside before the first
  // write.
  bool corrupt_ = false;
};

}  // namespace zz::app
