#pragma once
// The restock ledger: which appliance alerts become new checklist lines.
// Appliances report the same low supply on every poll; the ledger keeps, per
// provider, device and item, an episode (is the need current, when was it
// last written) in a JSON file of the vault's metadata folder, drops alerts
// whose item is already an open line, and lets an item come back only once
// its cooldown has passed.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "internal/synchub/appliances/appliances.h"

namespace zz::synchub::appliances {

inline constexpr Sentinel ErrCorruptLedger{"corrupt shopping deduplication ledger"};
inline constexpr Sentinel ErrAlertCategory{"consumable alert category must be 'shopping' or 'maintenance'"};

// The ledger's file name in the vault's metadata folder, and the pattern of
// its temporary file.
inline constexpr const char* kLedgerFileName = "appliance-shopping-dedup.json";
inline constexpr const char* kLedgerTempPattern = ".shopping-dedup-*.json";

struct episodeEntry {
  std::string ItemKey;  // the normalised item title
  bool Active = false;  // reported low, or its line is open
  // When the item last became a new line; the zero time (SysTime{}): never.
  base::SysTime LastEmittedAt{};
  base::SysTime UpdatedAt{};
  bool operator==(const episodeEntry&) const = default;
};

class ShoppingDedupLedger {
 public:
  // Trims the path (empty: a ledger in memory only) and reads the file at
  // once: a missing file is an empty ledger; another read error, or text
  // that is not a ledger (ErrCorruptLedger), makes no ledger.
  static Result<std::unique_ptr<ShoppingDedupLedger>> New(std::string_view path);

  // Decides each alert in order and returns the ones to write, tidied
  // (category normalised, title trimmed, a zero observation time set to
  // now), in input order; then saves the file. An alert whose title is
  // already among openTitles (or was chosen earlier in this call) is not
  // chosen; an active episode emitted less than cooldown ago is not either.
  // A zero now is the current time. A bad category (ErrAlertCategory) ends
  // the call with nothing saved.
  Result<std::vector<ConsumableAlert>> EvaluateRestockAlerts(const std::vector<ConsumableAlert>& alerts,
                                                             const std::vector<std::string>& openTitles,
                                                             std::chrono::nanoseconds cooldown, base::SysTime now);

  const std::string& Path() const { return path_; }
  // A copy of the episodes, by key ("provider|device|item").
  std::map<std::string, episodeEntry> Episodes() const;

 private:
  explicit ShoppingDedupLedger(std::string path) : path_(std::move(path)) {}
  Result<> load();
  Result<> save() const;

  const std::string path_;
  // Held for a whole evaluation; guards loaded_ and episodes_. A leaf lock.
  mutable std::mutex mu_;
  bool loaded_ = false;
  std::map<std::string, episodeEntry> episodes_;
};

// Forwards to ShoppingDedupLedger::New.
Result<std::unique_ptr<ShoppingDedupLedger>> NewShoppingDedupLedger(std::string_view path);

// The category as the ledger writes it: trimmed and lower case, empty meaning
// "shopping"; anything but shopping or maintenance is ErrAlertCategory with
// the category as passed.
Result<std::string> normalizeAlertCategory(std::string_view category);

}  // namespace zz::synchub::appliances
