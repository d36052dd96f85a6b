/*
 * Builds the system and user messages of one-shot writing requests and reads structured
 * proofreading replies back. An action string picks the prompt: a prefix with a usable parameter
 * comes first, then a named action, then the default prompt. The functions keep no state and make
 * no model call; parseProofreadFindings needs the same text that was sent for proofreading,
 * because it checks each quote against it.
 */
#include "internal/assistant/writing.h"

#include "base/text.h"
#include "internal/aitools/safe_text.h"
#include "internal/assistant/prompts.h"

namespace zz::assistant {

void to_json(Json& j, const ProofreadFinding& f) {
  j = Json{{"quote", f.Quote}, {"issue", f.Issue}, {"suggestion", f.Suggestion}, {"severity", f.Severity}};
}

std::string sanitizeCompleteParam(std::string_view text) {
  const std::string stripped = aitools::stripControlAndFormat(text);
  std::string_view s = base::TrimSpace(stripped);
  // Trimmed again because the cut can fall just behind a space: 63 letters, a space and one more
  // letter come back as 63 letters. `s` points into `stripped`, which must outlive it.
  if (base::RuneCount(s) > kMaxCompleteParamRunes) s = base::TrimSpace(base::TruncateRunes(s, kMaxCompleteParamRunes));
  return std::string(s);
}

std::pair<std::string, bool> aiCompleteParam(std::string_view action, std::string_view prefix) {
  if (!action.starts_with(prefix)) return {"", false};
  std::string p = sanitizeCompleteParam(action.substr(prefix.size()));
  // Taken before `p` is moved from in the return.
  const bool present = !p.empty();
  return {std::move(p), present};
}

Messages aiCompleteMessages(std::string_view action, std::string_view text) {
  // A blank parameter such as "translate:   " fails this test, so the action falls through to the
  // name lookup and its default.
  if (auto [lang, ok] = aiCompleteParam(action, "translate:"); ok) {
    return {std::string(kTranslateSystemPrompt),
            "Target language: " + lang + "\n\nText to translate:\n\n" + std::string(text)};
  }
  if (auto [kind, ok] = aiCompleteParam(action, "draft-as:"); ok) {
    return {std::string(kDraftAsSystemPrompt), "Document type: " + kind + "\n\nText:\n\n" + std::string(text)};
  }
  std::string_view named = writingActionPrompt(action);
  return {std::string(named.empty() ? kDefaultWritingSystemPrompt : named), std::string(text)};
}

int aiCompleteMaxTokens(std::string_view action) {
  return action == "format-document" || action == "format-professional" ? 2000 : 1000;
}

Messages proofreadMessages(std::string_view text) {
  return {std::string(kProofreadSystemPrompt), std::string(kProofreadUserPrefix) + std::string(text)};
}

Messages explainCodeMessages(std::string_view code, std::string_view language, std::string_view output) {
  std::string user = "Language: " + std::string(language) + "\n\nCode:\n```" + std::string(language) + "\n" +
                     std::string(code) + "\n```";
  if (output.empty()) return {std::string(kExplainCodePrompt), std::move(user)};
  return {std::string(kExplainCodeWithOutputPrompt), user + "\n\nOutput:\n" + std::string(output)};
}

namespace {

std::string textField(const Json& o, const char* key) {
  // A missing key and a value of another type both read as empty, so one malformed field does not
  // discard the whole reply.
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<std::vector<ProofreadFinding>> parseProofreadFindings(std::string_view reply, std::string_view text) {
  const auto object = base::ExtractJSONObject(reply);
  if (!object) return std::nullopt;
  auto parsed = ParseJson(*object);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto list = parsed->find("findings");
  if (list == parsed->end() || !list->is_array()) return std::nullopt;
  std::vector<ProofreadFinding> out;
  for (const Json& item : *list) {
    // Counts accepted findings, so skipped entries do not use up the limit.
    if (out.size() == kMaxProofreadFindings) break;
    if (!item.is_object()) continue;
    ProofreadFinding f{textField(item, "quote"), textField(item, "issue"), textField(item, "suggestion"),
                       textField(item, "severity")};
    while (!f.Quote.empty() && f.Quote.back() == '\n') f.Quote.pop_back();
    // An empty quote needs its own test, since find would report it at position 0 of any text.
    if (f.Quote.empty() || text.find(f.Quote) == std::string_view::npos) continue;
    if (f.Suggestion == f.Quote) continue;
    // The comparison is case-sensitive: "High" becomes "medium".
    if (f.Severity != "low" && f.Severity != "medium" && f.Severity != "high") f.Severity = "medium";
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace zz::assistant
