/*
 * Keeps the settings that tie an Apple Reminders list to a Google Tasks list or a vault note.
 * LoadMappings reads them and falls back on the caller's defaults when none are stored;
 * SaveMappings checks the whole set before writing any of it. DefaultListMappingsFor chooses those
 * defaults by whether a legacy snapshot exists, and SnapshotFileNameForMapping gives the legacy
 * mapping that same old file name, so both depend on the legacy list name staying as it is.
 */
#include "internal/macreminders/mappings.h"

#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/digest.h"
#include "base/fs.h"
#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/macreminders/snapshot.h"
#include "internal/synchub/checklists/checklists.h"

namespace zz::macreminders {

using base::JsonTo;
using base::ReadIfPresent;
using base::SetIfNotEmpty;

namespace {

// Used both to build the legacy mapping and to recognise it. A changed value would no longer match
// stored mappings, and their snapshot would get a different file name.
constexpr const char* kLegacyName = "Zariva Zedizedu";
constexpr const char* kDefaultName = "Zarovarazuvu";

std::vector<ListMapping> listMappingsFor(const std::string& apple, const std::string& google) {
  return {ListMapping{"default", apple, kTargetGoogleTasks, google, "", true}};
}

// NoteRelPath and Enabled are not compared, so switching the legacy mapping off does not cost it
// its snapshot. Renaming either list does.
bool isLegacyDefaultTarget(const ListMapping& m) {
  return m.ID == "default" && m.TargetKind == kTargetGoogleTasks && m.AppleListName == kLegacyName &&
         m.GoogleListTitle == kLegacyName;
}

}  // namespace

void to_json(Json& j, const ListMapping& m) {
  j = Json{{"id", m.ID}, {"appleListName", m.AppleListName}, {"targetKind", m.TargetKind}};
  SetIfNotEmpty(j, "googleListTitle", m.GoogleListTitle);
  SetIfNotEmpty(j, "noteRelPath", m.NoteRelPath);
  j["enabled"] = m.Enabled;
}

void from_json(const Json& j, ListMapping& m) {
  ReadIfPresent(j, "id", m.ID);
  ReadIfPresent(j, "appleListName", m.AppleListName);
  ReadIfPresent(j, "targetKind", m.TargetKind);
  ReadIfPresent(j, "googleListTitle", m.GoogleListTitle);
  ReadIfPresent(j, "noteRelPath", m.NoteRelPath);
  ReadIfPresent(j, "enabled", m.Enabled);
}

// Only the field that the target kind uses is required: a note path for a vault note, a list title
// for Google Tasks. The checks work on trimmed views and leave m itself unchanged.
Result<> ValidateMapping(const ListMapping& m) {
  // Static, so the pattern is compiled once, on the first call.
  static const RE2 id("^[A-Za-z0-9_-]{1,64}$");
  if (!RE2::FullMatch(base::TrimSpace(m.ID), id)) {
    return Error("mapping id must be 1-64 ASCII letters, digits, '-' or '_'");
  }
  if (base::TrimSpace(m.AppleListName).empty()) return Error("apple Reminders list name is required");
  if (m.TargetKind == kTargetVaultNote) {
    const std::string_view path = base::TrimSpace(m.NoteRelPath);
    if (path.empty()) return Error("vault note path is required");
    // Lower-cased first, so "Plan.GPG" is refused as well.
    if (base::HasSuffix(base::ToLower(path), ".gpg")) {
      return Error("encrypted notes (.gpg) cannot be synced to Apple Reminders");
    }
    return {};
  }
  if (m.TargetKind == kTargetGoogleTasks) {
    if (base::TrimSpace(m.GoogleListTitle).empty()) return Error("google Task list title is required");
    return {};
  }
  return Errorf("unsupported targetKind {}", Quote(m.TargetKind));
}

std::vector<ListMapping> DefaultListMappings() { return listMappingsFor(kDefaultName, kDefaultName); }
std::vector<ListMapping> LegacyListMappings() { return listMappingsFor(kLegacyName, kLegacyName); }

std::vector<ListMapping> DefaultListMappingsFor(const fs::path& legacySnapshot) {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as an
  // existing snapshot.
  const bool exists = fs::exists(fs::symlink_status(legacySnapshot, ec));
  // A missing file may be reported through ec and is a normal answer. After any other error, such
  // as denied access, the snapshot may well exist, so the legacy names are kept.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    applog::Debug("mac reminders: snapshot stat failed, keeping legacy list names", "err", Error(ec.message()));
    return LegacyListMappings();
  }
  return exists ? LegacyListMappings() : DefaultListMappings();
}

std::string SnapshotFileNameForMapping(std::string_view legacyName, const ListMapping& m) {
  if (isLegacyDefaultTarget(m)) return std::string(legacyName);
  // Each field here is part of the snapshot's identity: editing one gives a new file name and
  // leaves the old snapshot unused. Enabled is left out, so toggling it keeps the file. The name
  // takes the first 16 hex digits, 64 bits, of the hash.
  const std::string identity =
      fmt::format("{}|{}|{}|{}|{}", m.ID, m.AppleListName, m.TargetKind, m.GoogleListTitle, m.NoteRelPath);
  return "mac-reminders-list-" + base::Sha256Hex(identity).substr(0, 16) + ".json";
}

// Defaults stand in for a missing file and for an absent, null or empty list, so saving an empty
// set brings the defaults back on the next load. Damaged content is an error instead, which keeps
// it from passing for a first run. Entries are returned as parsed, without ValidateMapping.
Result<std::vector<ListMapping>> LoadMappings(const fs::path& path, std::vector<ListMapping> defaults) {
  auto bytes = base::readWholeFile(path);
  if (!bytes) {
    if (base::isNotExist(bytes.error())) return defaults;
    return bytes.error();
  }
  // The tag lets callers tell damaged content from a failed read, which is returned with its own
  // error.
  auto unreadable = [](std::string_view why) {
    return Error::Tagged(ErrSnapshotUnreadable, fmt::format("{}: {}", ErrSnapshotUnreadable.text, why));
  };
  auto doc = ParseJson(*bytes);
  if (!doc) return unreadable(doc.error().Message());
  if (!doc->is_object()) return unreadable("expected a JSON object");
  auto it = doc->find("mappings");
  if (it == doc->end() || it->is_null()) return defaults;
  auto list = JsonTo<std::vector<ListMapping>>(*it);
  if (!list) return unreadable(list.error().Message());
  if (list->empty()) return defaults;
  return std::move(*list);
}

Result<> SaveMappings(const fs::path& path, const std::vector<ListMapping>& mappings) {
  for (const auto& m : mappings) TRY(ValidateMapping(m));
  std::set<std::string> seen;
  for (const auto& m : mappings) {
    // insert reports false in second when the id is already there. Ids are compared exactly, so
    // "a" and "A" may stand side by side.
    if (!seen.insert(m.ID).second) return Errorf("duplicate mapping id {}", Quote(m.ID));
  }
  return writeAtomicJSON(path, Json{{"mappings", mappings}});
}

Result<> writeAtomicJSON(const fs::path& path, const Json& value) {
  return synchub::checklists::WriteJSONAtomic(path, ".macreminders-*.json", value);
}

}  // namespace zz::macreminders
