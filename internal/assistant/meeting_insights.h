#pragma once
// Meeting insights: a transcript turned into a summary, the decisions, the
// action items with owner and due date, and key information. A long
// transcript is cut into parts sent one after another, each framed as
// material to read (never instructions) with a fixed extraction prompt
// asking for one JSON object; the replies are read defensively, merged
// without case-insensitive duplicates, and the partial summaries rewritten
// into one.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/llm/client.h"

namespace zz::assistant {

inline constexpr long long kMeetingPartBytes = 24000;
inline constexpr int kMeetingExtractMaxTokens = 2000;
inline constexpr double kMeetingExtractTemperature = 0.2;
inline constexpr int kMeetingSummaryMaxTokens = 600;
inline constexpr double kMeetingSummaryTemperature = 0.3;

struct MeetingActionItem {
  std::string Title;
  std::string Owner;  // empty: not stated
  std::string Due;    // YYYY-MM-DD, or empty
  bool operator==(const MeetingActionItem&) const = default;
};

struct MeetingInsights {
  std::string Summary;
  std::vector<std::string> Decisions;
  std::vector<MeetingActionItem> ActionItems;
  std::vector<std::string> KeyInfo;
  bool operator==(const MeetingInsights&) const = default;
};
// Keys summary, decisions, actionItems, keyInfo; an empty list is null, an
// empty owner or due date is left out.
void to_json(Json& j, const MeetingActionItem& a);
void to_json(Json& j, const MeetingInsights& m);

// The text in parts of at most maxBytes (the text alone when maxBytes is 0
// or less, or the text fits): each cut at the window's last line feed when
// it lies in the window's second half, else at its last space, else at the
// window's end moved back so that no character is split. Parts are trimmed
// of white space; none is empty.
std::vector<std::string> chunkText(std::string_view text, long long maxBytes);

// Trimmed, without the empty ones.
std::vector<std::string> cleanStrings(const std::vector<std::string>& items);
// Appends each item whose lower-cased text is not in `seen` yet, and adds it.
void dedupAppend(std::vector<std::string>& list, std::set<std::string>& seen, const std::vector<std::string>& items);

// The model's reply read as insights: its first JSON object (prose and code
// fences around it ignored), keys in any letter case, then cleaned: texts
// trimmed, empty entries and untitled action items dropped, a due date kept
// only in the form YYYY-MM-DD.
Result<MeetingInsights> parseMeetingInsights(std::string_view reply);

// The parts in order: summaries joined by a blank line; decisions, key
// information and action items (by title) without entries that differ only
// in letter case from an earlier one, whose spelling, owner and date stay.
MeetingInsights mergeInsights(const std::vector<MeetingInsights>& parts);

// The user message for part i of n (counting from 1).
std::string meetingInsightsUserMessage(std::string_view part, int i, int n, std::string_view attendees);

// The whole extraction: "empty transcript" for white space, the health
// refusal for a text whose front matter says `sensitivity: health`, one model call
// per part ("insights extraction failed: …" when one fails, nothing
// partial), and with several parts a rewrite of the merged summary whose
// failure keeps the merged one. `attendees` is passed on as the UI sent it.
Result<MeetingInsights> meetingInsights(const Context& ctx, const llm::LLMClient& chat, std::string_view transcript,
                                        std::string_view attendees);

}  // namespace zz::assistant
