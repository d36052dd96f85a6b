#pragma once
// In-place edits of dashboard notes. Each takes the note's whole text and
// returns the new text, rewriting one region (a widget's body, a whole
// block, the gap where a block goes, or the front matter) and copying
// every other byte unchanged and in order; on an error nothing may be
// written. A rewritten YAML region is encoded again with two-space
// indentation, its comments and layout kept. Pure: no files, no state.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/dashboard/errors.h"

namespace zz::dashboard {

inline constexpr Sentinel ErrNoWidget{"no widget with that id"};
inline constexpr Sentinel ErrLooseText{"the note has text outside widget blocks"};

// Who asked for an edit; only the user in the dashboard editor may have a
// web source's host added to the note's allowed hosts.
enum class EditOrigin { kOther, kHumanUI };
inline constexpr EditOrigin EditOriginHumanUI = EditOrigin::kHumanUI;

// The blocks in the order of the ids (every block's id once); the text
// between blocks stays where it is.
Result<std::string> Reorder(std::string_view note, const std::vector<std::string>& ids);
// The widget's span (capped at the dashboard's columns) and rows.
Result<std::string> SetLayout(std::string_view note, std::string_view id, int span, int rows);
// UpsertWidgetAfter with no anchor: a new block goes at the end.
Result<std::string> UpsertWidget(std::string_view note, std::string_view block);
// The body of the block with the block's id replaced by `block`, or a new
// block after the anchor widget (at the end when the anchor is empty).
Result<std::string> UpsertWidgetAfter(std::string_view note, std::string_view block, std::string_view anchor);
Result<std::string> RemoveWidget(std::string_view note, std::string_view id);
// When `block` is a web source whose host the dashboard does not allow
// yet, the note with that host added to dashboard.allowHosts; else the
// note as it is.
Result<std::string> EnsureAllowHostsForYAML(std::string_view note, std::string_view block, EditOrigin origin);
// "off" or empty removes the setting; else a duration of at least 60 s.
Result<std::string> SetRefresh(std::string_view note, std::string_view value);
// Sets (or, for an empty value or "off", removes) one key of the front
// matter's dashboard settings; neither the note nor the value is checked.
Result<std::string> setDashboardSetting(std::string_view note, std::string_view key, std::string_view value);

}  // namespace zz::dashboard
