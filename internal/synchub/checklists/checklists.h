#pragma once
// Checklist notes: the "- [ ] title" lines of a vault note that sync-hub
// results land in. Lines are matched by a normalised title, their check mark
// is flipped in place, missing items are appended at the end, and an empty
// note gets a heading. No line is ever removed or reordered, and a line that
// is not a checkbox line is never touched. Pure text work: no state, no lock.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::synchub::checklists {

struct Item {
  // 0-based index into the note's line list (CR LF read as LF, trailing
  // line feeds dropped); not read by ApplyDesired.
  std::size_t LineIndex = 0;
  std::string Title;  // trimmed
  bool Completed = false;
  bool operator==(const Item&) const = default;
};
void to_json(Json& j, const Item& it);
void from_json(const Json& j, Item& it);

// The key titles are compared by: trimmed, runs of white space as one
// blank, Unicode lower case. An empty key matches nothing.
std::string NormalizeTitle(std::string_view title);

// Every checkbox line after the front matter, in line order.
std::vector<Item> Parse(std::string_view content);

// Whether an open checkbox line has the title's key (false for an empty key).
bool HasOpenItem(std::string_view content, std::string_view title);

struct Applied {
  std::string content;  // ends with exactly one line feed
  int added = 0;
  int updated = 0;
};
// Merges the desired items into the note: a line with the same key (the
// topmost one) takes the item's check state and wording; a new key becomes
// a line at the end. An empty note starts with "# " and the heading (or
// "Synced Tasks") and an empty line. Items with an empty title are skipped.
Applied ApplyDesired(std::string_view content, const std::vector<Item>& desired, std::string_view heading);

// Writes value as JSON (two-space indent, no final line break) to target:
// the folder is made (0755), a temporary file named by `pattern` (its one
// '*' replaced by random digits) is created beside the target, written,
// flushed, closed, given mode 0600 and renamed over the target, and the
// folder is flushed. On failure the temporary file is removed and the
// failing step's error returned; the target is then unchanged.
Result<> WriteJSONAtomic(const std::filesystem::path& target, std::string_view pattern, const Json& value);
// The same for bytes already encoded (a large document streamed by a writer
// of its own).
Result<> WriteBytesAtomic(const std::filesystem::path& target, std::string_view pattern, std::string_view bytes);

}  // namespace zz::synchub::checklists
