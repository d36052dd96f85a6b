#pragma once
// The legacy health-log note (one note per day, as earlier imports kept
// Apple Health data; read only, never written), and the test that keeps
// notes marked "sensitivity: health" away from the assistant and tools.

#include <string>
#include <string_view>
#include <vector>

#include "internal/synchub/applehealth/metrics.h"

namespace zz::synchub::applehealth {

bool IsHealthLogNote(std::string_view text);
// The day a legacy note records; false when the text is not one or its
// date is not a valid date.
bool ParseHealthLogNote(std::string_view text, DailyMetrics& out);

// True when the note's leading front matter (after a byte-order mark, if
// any) holds "sensitivity: health": key and value in any case, quoted or
// not, a comment after it allowed, or "health" as one item of a list (flow,
// block or comma-separated, "#health" too).
bool HasHealthSensitivity(std::string_view text);
// Whether one sensitivity value names health: the text itself, or one item
// of a flow list or of comma-separated text, trimmed, unquoted, a leading
// "#" dropped, in any case.
bool IsHealthSensitivityText(std::string_view value);

// The value of a top-level front-matter key, cleaned by cleanYAMLValue;
// empty when absent.
std::string frontmatterValue(std::string_view text, std::string_view key);
// Index of the line closing the front matter that the first line opens, or -1.
int findFrontmatterEnd(const std::vector<std::string_view>& lines);
// Trimmed; one pair of matching quotes removed, else a trailing " #" comment cut.
std::string cleanYAMLValue(std::string_view text);

}  // namespace zz::synchub::applehealth
