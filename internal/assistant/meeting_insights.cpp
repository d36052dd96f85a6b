/*
 * Turns a transcript into one MeetingInsights by asking the model about each part and merging the
 * answers. meetingInsights drives the flow: chunkText cuts the text, meetingInsightsUserMessage
 * frames each part, parseMeetingInsights reads each reply and mergeInsights joins the results.
 * Parsing first reads types strictly and then trims and drops entries, so merging can compare
 * texts without caring about white space. Errors travel up as Result values, and the first failing
 * part ends the run. Only the closing summary rewrite may fail without losing the result.
 */
#include "internal/assistant/meeting_insights.h"

#include <fmt/format.h>

#include "base/text.h"
#include "internal/assistant/note_text.h"
#include "internal/assistant/prompts.h"
#include "internal/embeddings/indexing.h"

namespace zz::assistant {

namespace {

constexpr std::string_view kNoObject = "the AI response contained no JSON object";
constexpr std::string_view kNotInsights = "the AI response was not valid insights JSON";

// UTF-8 continuation bytes have the form 10xxxxxx. In E2 82 AC the last two match, so a cut may
// fall before E2 but not before 82 or AC.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where the next part of `text` (longer than m) ends.
std::size_t cutPoint(std::string_view text, std::size_t m) {
  const std::string_view window = text.substr(0, m);
  std::size_t cut = window.rfind('\n');
  // With m = 24,000 a line feed before byte 12,000 is passed over, since cutting there would leave
  // a short part. The space has no such lower bound and may lie anywhere in the window.
  if (cut == std::string_view::npos || cut < m / 2) cut = window.rfind(' ');
  if (cut == std::string_view::npos) {
    // Reading text[m] is in range only because the caller passes a text longer than m.
    cut = m;
    while (cut > 0 && isContinuation(text[cut])) --cut;
  }
  // A window narrower than its first character still moves on by one
  // character rather than cutting nothing.
  if (cut == 0) {
    // This happens when stepping back reached the start, or when the only break is the first byte.
    // For C3 A9 with m = 1 the cut goes from 1 back to 0 and then forward to 2, so that part is
    // longer than m. Returning 0 would keep the loop in chunkText from ending.
    cut = 1;
    while (cut < text.size() && isContinuation(text[cut])) ++cut;
  }
  return cut;
}

const char* jsonKind(const Json& v) {
  if (v.is_string()) return "a string";
  if (v.is_array()) return "a list";
  if (v.is_object()) return "an object";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number()) return "a number";
  return "null";
}

// Gives messages such as "summary is a number, not a string" with kNotInsights in front. The key
// is the name the caller passes, not the spelling used in the reply.
Error wrongType(std::string_view key, const Json& v, std::string_view want) {
  return Error(fmt::format("{} is {}, not {}", key, jsonKind(v), want)).Wrap(kNotInsights);
}

// A text value; null leaves it as it was.
Result<> readText(std::string_view key, const Json& v, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return wrongType(key, v, "a string");
  out = v.get<std::string>();
  return {};
}

// A null list counts as empty and a null entry becomes an empty string, which cleanStrings drops
// later. One entry of another type fails the whole reply.
Result<> readTexts(std::string_view key, const Json& v, std::vector<std::string>& out) {
  out.clear();
  if (v.is_null()) return {};
  if (!v.is_array()) return wrongType(key, v, "a list of strings");
  for (const Json& e : v) {
    std::string s;
    TRY(readText(key, e, s));
    out.push_back(std::move(s));
  }
  return {};
}

Result<> readItems(const Json& v, std::vector<MeetingActionItem>& out) {
  out.clear();
  if (v.is_null()) return {};
  if (!v.is_array()) return wrongType("actionItems", v, "a list of objects");
  for (const Json& e : v) {
    MeetingActionItem item;
    // A null entry is let through as an item without a title, which parseMeetingInsights then
    // drops.
    if (!e.is_null() && !e.is_object()) return wrongType("an action item", e, "an object");
    if (e.is_object()) {
      for (const auto& [k, f] : e.items()) {
        if (base::EqualFold(k, "title")) TRY(readText("title", f, item.Title));
        if (base::EqualFold(k, "owner")) TRY(readText("owner", f, item.Owner));
        if (base::EqualFold(k, "due")) TRY(readText("due", f, item.Due));
      }
    }
    out.push_back(std::move(item));
  }
  return {};
}

// Exactly four ASCII digits, "-", two digits, "-", two digits.
bool isPlainDate(std::string_view s) {
  // The length check comes first so that positions 4 and 7 exist. Only the shape is tested, not
  // whether the month or day exists; "next Friday" already fails with its 11 characters.
  if (s.size() != 10) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? s[i] != '-' : (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

// Returns an owned copy, so a string can be assigned its own trimmed text.
std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

}  // namespace

void to_json(Json& j, const MeetingActionItem& a) {
  j = Json{{"title", a.Title}};
  base::SetIfNotEmpty(j, "owner", a.Owner);
  base::SetIfNotEmpty(j, "due", a.Due);
}

void to_json(Json& j, const MeetingInsights& m) {
  // Json(v) on the action items goes through the to_json overload for a single item, which leaves
  // out an empty owner or due date.
  auto listOrNull = [](const auto& v) { return v.empty() ? Json(nullptr) : Json(v); };
  j = Json{{"summary", m.Summary},
           {"decisions", listOrNull(m.Decisions)},
           {"actionItems", listOrNull(m.ActionItems)},
           {"keyInfo", listOrNull(m.KeyInfo)}};
}

std::vector<std::string> chunkText(std::string_view text, long long maxBytes) {
  // This path returns the text untrimmed, even when it is empty. meetingInsights trims and refuses
  // empty text before it calls.
  if (maxBytes <= 0 || text.size() <= static_cast<unsigned long long>(maxBytes)) return {std::string(text)};
  const auto m = static_cast<std::size_t>(maxBytes);
  std::vector<std::string> parts;
  std::string_view rest = text;
  // cutPoint returns at least 1, so the rest gets shorter on each turn and the loop ends.
  while (rest.size() > m) {
    const std::size_t cut = cutPoint(rest, m);
    if (std::string_view part = base::TrimSpace(rest.substr(0, cut)); !part.empty()) parts.emplace_back(part);
    // The cut lies before the line feed or space it was chosen for, so trimming the rest is what
    // removes that separator.
    rest = base::TrimSpace(rest.substr(cut));
  }
  if (!rest.empty()) parts.emplace_back(rest);
  return parts;
}

std::vector<std::string> cleanStrings(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const auto& s : items) {
    if (std::string t = trimmed(s); !t.empty()) out.push_back(std::move(t));
  }
  return out;
}

void dedupAppend(std::vector<std::string>& list, std::set<std::string>& seen, const std::vector<std::string>& items) {
  for (const auto& s : items) {
    // The lower-cased text serves only as the key; the list receives the original spelling.
    // Because the caller owns `seen`, passing the same set again also catches repeats from earlier
    // calls.
    if (seen.insert(base::ToLower(s)).second) list.push_back(s);
  }
}

Result<MeetingInsights> parseMeetingInsights(std::string_view reply) {
  auto object = base::ExtractJSONObject(reply);
  if (!object) return Error(std::string(kNoObject));
  auto parsed = ParseJson(*object);
  if (!parsed) return parsed.error().Wrap(kNotInsights);
  MeetingInsights m;
  // Unknown keys are ignored. If two keys differ only in letter case, both match and the later one
  // replaces the earlier, except that a null summary leaves the text already read.
  for (const auto& [k, v] : parsed->items()) {
    if (base::EqualFold(k, "summary")) TRY(readText("summary", v, m.Summary));
    if (base::EqualFold(k, "decisions")) TRY(readTexts("decisions", v, m.Decisions));
    if (base::EqualFold(k, "actionItems")) TRY(readItems(v, m.ActionItems));
    if (base::EqualFold(k, "keyInfo")) TRY(readTexts("keyInfo", v, m.KeyInfo));
  }
  m.Summary = trimmed(m.Summary);
  m.Decisions = cleanStrings(m.Decisions);
  m.KeyInfo = cleanStrings(m.KeyInfo);
  std::vector<MeetingActionItem> items;
  for (auto& a : m.ActionItems) {
    a.Title = trimmed(a.Title);
    // An owner or date cannot save an item without a title, since mergeInsights identifies items
    // by title.
    if (a.Title.empty()) continue;
    a.Owner = trimmed(a.Owner);
    a.Due = trimmed(a.Due);
    // A date in another form costs only the date; the item itself stays.
    if (!isPlainDate(a.Due)) a.Due.clear();
    items.push_back(std::move(a));
  }
  m.ActionItems = std::move(items);
  return m;
}

MeetingInsights mergeInsights(const std::vector<MeetingInsights>& parts) {
  MeetingInsights out;
  // One set per kind, so the same text may stand both as a decision and as key information.
  std::set<std::string> decisions, keyInfo, titles;
  for (const auto& p : parts) {
    if (!p.Summary.empty()) {
      if (!out.Summary.empty()) out.Summary += "\n\n";
      out.Summary += p.Summary;
    }
    dedupAppend(out.Decisions, decisions, p.Decisions);
    dedupAppend(out.KeyInfo, keyInfo, p.KeyInfo);
    for (const auto& a : p.ActionItems) {
      // The first item with a title wins whole: an owner or date that only a later duplicate has
      // is not filled in.
      if (titles.insert(base::ToLower(a.Title)).second) out.ActionItems.push_back(a);
    }
  }
  return out;
}

std::string meetingInsightsUserMessage(std::string_view part, int i, int n, std::string_view attendees) {
  std::string block;
  if (!base::TrimSpace(attendees).empty()) {
    block = fmt::format("\n\n{}\n{}", kMeetingAttendeesIntro, attendees);
  }
  // A closing transcript tag spoken or pasted in the text would otherwise end the frame early; its
  // "<" becomes "&lt;".
  const std::string framed = "<transcript>\n" + neutraliseElement(part, "transcript") + "\n</transcript>";
  if (n == 1) return fmt::format("Transcript{}:\n\n{}", block, framed);
  return fmt::format("Transcript (part {} of {}){}:\n\n{}", i, n, block, framed);
}

Result<MeetingInsights> meetingInsights(const Context& ctx, const llm::LLMClient& chat, std::string_view transcript,
                                        std::string_view attendees) {
  const std::string_view text = base::TrimSpace(transcript);
  if (text.empty()) return Error("empty transcript");
  // A note pasted as the transcript keeps its refusal, as in the chat.
  if (HasHealthSensitivity(text)) return Error(embeddings::ErrNoteHealthSensitive);
  // The text is not empty here, so there is at least one part.
  const std::vector<std::string> parts = chunkText(text, kMeetingPartBytes);
  const int n = static_cast<int>(parts.size());
  std::vector<MeetingInsights> found;
  for (int i = 0; i < n; ++i) {
    // The messages are built anew for each part, so the model sees no earlier part or reply.
    const std::vector<llm::ChatMessage> messages{
        {"system", std::string(kMeetingExtractionPrompt), {}, "", ""},
        {"user", meetingInsightsUserMessage(parts[i], i + 1, n, attendees), {}, "", ""}};
    auto reply = chat.completeWithFinish(ctx, messages, kMeetingExtractMaxTokens, kMeetingExtractTemperature);
    if (!reply) return reply.error().Wrap("insights extraction failed");
    // A reply that cannot be read ends the run as well, but its error goes up without the
    // "insights extraction failed" prefix.
    found.push_back(TRY(parseMeetingInsights(reply->text)));
  }
  MeetingInsights merged = mergeInsights(found);
  // A single part already has one coherent summary, so the second kind of call is made only after
  // a merge.
  if (n > 1) {
    const std::vector<llm::ChatMessage> messages{{"system", std::string(kMeetingSummaryRewritePrompt), {}, "", ""},
                                                 {"user", merged.Summary, {}, "", ""}};
    auto reply = chat.completeWithFinish(ctx, messages, kMeetingSummaryMaxTokens, kMeetingSummaryTemperature);
    // A failed call or a blank reply falls through, and the summaries joined by mergeInsights
    // stay.
    if (reply && !base::TrimSpace(reply->text).empty()) merged.Summary = trimmed(reply->text);
  }
  return merged;
}

}  // namespace zz::assistant
