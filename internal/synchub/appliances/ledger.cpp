/*
 * Decides which appliance alerts become checklist lines and remembers those decisions in a JSON
 * file. Creating a ledger reads the file into a map of episodes; an evaluation edits a copy of
 * that map, puts it in place and writes the whole file again. Alert titles and open lines go
 * through the same title normalisation, so they match despite case and spacing. The evaluation
 * holds the mutex throughout; load and save take no lock themselves and rely on their caller for
 * it.
 */
#include "internal/synchub/appliances/ledger.h"

#include <fmt/format.h>

#include <set>

#include "base/fs.h"
#include "base/text.h"
#include "internal/jsonio/jsonio.h"
#include "internal/synchub/checklists/checklists.h"

namespace zz::synchub::appliances {

namespace {

// The zero time as the file writes it (the first instant of year 1, which
// system_clock cannot hold).
constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

std::string formatTime(base::SysTime t) {
  // In memory the epoch stands for "never", so it must not reach the file as a 1970 date.
  if (t == base::SysTime{}) return std::string(kZeroTimeText);
  return base::FormatRFC3339(t, false, base::Fraction::kNanosTrimmed);
}

// The time of a member, the zero time when absent; text that is no time
// fails the decoding.
base::SysTime readTime(jsonio::Reader& r, std::string_view key) {
  std::string text;
  r.Str(key, text);
  if (text.empty() || text == kZeroTimeText) return {};
  auto t = base::ParseRFC3339(text);
  if (!t) r.Fail(key, t.error().Message());
  return *t;
}

// The provider is lowered but the device identifier is only trimmed, so identifiers differing in
// case stay apart: " HomeConnect ", "dw-1" and "salt" give "homeconnect|dw-1|salt".
std::string episodeKey(const ConsumableAlert& a, const std::string& itemKey) {
  return base::ToLower(base::TrimSpace(a.Provider)) + "|" + std::string(base::TrimSpace(a.DeviceID)) + "|" + itemKey;
}

bool withinCooldown(const episodeEntry& e, std::chrono::nanoseconds cooldown, base::SysTime now) {
  if (cooldown <= std::chrono::nanoseconds::zero() || e.LastEmittedAt == base::SysTime{}) return false;
  const auto since = now - e.LastEmittedAt;
  // With a cooldown of 24h, 23h59m is within and exactly 24h is not. A negative span, after the
  // clock was set back, counts as over, so a future emission time cannot hold an item back.
  return since >= std::chrono::nanoseconds::zero() && since < cooldown;
}

}  // namespace

Result<std::string> normalizeAlertCategory(std::string_view category) {
  const std::string c = base::ToLower(base::TrimSpace(category));
  if (c.empty() || c == "shopping") return std::string("shopping");
  if (c == "maintenance") return c;
  return Errorf(ErrAlertCategory, "{}", Quote(category));
}

Result<std::unique_ptr<ShoppingDedupLedger>> ShoppingDedupLedger::New(std::string_view path) {
  std::unique_ptr<ShoppingDedupLedger> l(new ShoppingDedupLedger(std::string(base::TrimSpace(path))));
  TRY(l->load());
  return l;
}

Result<std::unique_ptr<ShoppingDedupLedger>> NewShoppingDedupLedger(std::string_view path) {
  return ShoppingDedupLedger::New(path);
}

Result<> ShoppingDedupLedger::load() {
  // The file is read once per object; later changes on disk are not picked up.
  if (loaded_) return {};
  if (path_.empty()) {
    loaded_ = true;
    return {};
  }
  auto text = base::readWholeFile(path_);
  if (!text) {
    if (!base::isNotExist(text.error())) return text.error();
    loaded_ = true;
    return {};
  }
  // Filled apart from episodes_, so a fault halfway through the file leaves no partial state.
  std::map<std::string, episodeEntry> read;
  auto ok = DecodeJSON(*text, "ledger", [&](jsonio::Reader& r) {
    auto episodes = r.Member("episodes");
    if (!episodes) return;
    auto obj = episodes->AsObject();
    if (!obj) r.Fail("episodes", "not an object");
    for (auto field : *obj) {
      jsonio::Reader er(field.value, "episode");
      episodeEntry e;
      er.Str("itemKey", e.ItemKey);
      er.Bool("active", e.Active);
      e.LastEmittedAt = readTime(er, "lastEmittedAt");
      e.UpdatedAt = readTime(er, "updatedAt");
      read[std::string(field.key)] = std::move(e);
    }
  });
  if (!ok) return Errorf(ErrCorruptLedger, "{}", ok.error().Message());
  episodes_ = std::move(read);
  loaded_ = true;
  return {};
}

Result<> ShoppingDedupLedger::save() const {
  if (path_.empty()) return {};
  Json episodes = Json::object();
  for (const auto& [key, e] : episodes_) {
    episodes[key] = Json{{"itemKey", e.ItemKey},
                         {"active", e.Active},
                         {"lastEmittedAt", formatTime(e.LastEmittedAt)},
                         {"updatedAt", formatTime(e.UpdatedAt)}};
  }
  return checklists::WriteJSONAtomic(path_, kLedgerTempPattern, Json{{"schemaVersion", 1}, {"episodes", episodes}});
}

std::map<std::string, episodeEntry> ShoppingDedupLedger::Episodes() const {
  std::lock_guard lock(mu_);
  return episodes_;
}

Result<std::vector<ConsumableAlert>> ShoppingDedupLedger::EvaluateRestockAlerts(
    const std::vector<ConsumableAlert>& alerts, const std::vector<std::string>& openTitles,
    std::chrono::nanoseconds cooldown, base::SysTime now) {
  std::lock_guard lock(mu_);
  TRY(load());
  if (now == base::SysTime{}) now = std::chrono::system_clock::now();
  std::set<std::string> open;
  for (const auto& t : openTitles) {
    if (std::string k = checklists::NormalizeTitle(t); !k.empty()) open.insert(std::move(k));
  }
  // Decided on a copy, so that a failing alert leaves the ledger as it was.
  std::map<std::string, episodeEntry> episodes = episodes_;
  std::vector<ConsumableAlert> chosen;
  for (const auto& alert : alerts) {
    const std::string item = checklists::NormalizeTitle(alert.ItemTitle);
    // Comes before the category check, so a blank title with a bad category is skipped and does
    // not fail the call.
    if (item.empty()) continue;
    ConsumableAlert tidy = alert;
    tidy.Category = TRY(normalizeAlertCategory(alert.Category));
    tidy.ItemTitle = std::string(base::TrimSpace(alert.ItemTitle));
    if (tidy.ObservedAt == base::SysTime{}) tidy.ObservedAt = now;
    const std::string key = episodeKey(alert, item);
    // Looked up before the operator[] below, which inserts the key and would make every episode
    // seem known. Inserting into a std::map leaves this iterator valid.
    auto found = episodes.find(key);
    episodeEntry& e = episodes[key];  // a fresh episode when none was there
    if (!tidy.Low) {
      // LastEmittedAt stays, but with Active false the next low report is chosen whatever the
      // cooldown.
      e.ItemKey = item;
      e.Active = false;
      e.UpdatedAt = now;
      continue;
    }
    // LastEmittedAt is left alone here, so the cooldown runs from the last emission, not from when
    // the line was last seen open.
    if (open.count(item)) {
      e.ItemKey = item;
      e.Active = true;
      e.UpdatedAt = now;
      continue;
    }
    if (found == episodes.end() || !e.Active || !withinCooldown(e, cooldown, now)) {
      e.ItemKey = item;
      e.Active = true;
      e.LastEmittedAt = now;
      e.UpdatedAt = now;
      // Sends a later alert for the same item, say from a second device, into the branch above.
      open.insert(item);
      chosen.push_back(std::move(tidy));
    }
  }
  // Must precede save, which writes from episodes_.
  episodes_ = std::move(episodes);
  TRY(save());
  return chosen;
}

}  // namespace zz::synchub::appliances
