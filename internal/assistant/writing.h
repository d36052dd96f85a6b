#pragma once
// The one-shot writing actions: the messages of proofreading, the rewrite
// actions and the code explanation, their token limits, and the reading of
// structured proofreading replies.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace zz::assistant {

struct ProofreadFinding {
  std::string Quote;
  std::string Issue;
  std::string Suggestion;
  std::string Severity;  // "high", "medium" or "low"
  bool operator==(const ProofreadFinding&) const = default;
};
void to_json(Json& j, const ProofreadFinding& f);

inline constexpr int kProofreadMaxTokens = 2000;
inline constexpr double kProofreadTemperature = 0.3;
inline constexpr int kProofreadStructuredMaxTokens = 2000;
inline constexpr double kProofreadStructuredTemperature = 0.2;
inline constexpr double kCompleteTemperature = 0.7;
inline constexpr int kExplainCodeMaxTokens = 1500;
inline constexpr double kExplainCodeTemperature = 0.3;
inline constexpr std::size_t kMaxProofreadFindings = 15;
inline constexpr std::size_t kMaxCompleteParamRunes = 64;

// No control or format character, trimmed, at most 64 code points.
std::string sanitizeCompleteParam(std::string_view text);
// The sanitised rest of an action that begins with `prefix`; present only
// when it is not empty.
std::pair<std::string, bool> aiCompleteParam(std::string_view action, std::string_view prefix);

struct Messages {
  std::string system;
  std::string user;
};
Messages aiCompleteMessages(std::string_view action, std::string_view text);
// 2000 for format-document and format-professional, else 1000.
int aiCompleteMaxTokens(std::string_view action);

Messages proofreadMessages(std::string_view text);
Messages explainCodeMessages(std::string_view code, std::string_view language, std::string_view output);

// The findings of the first balanced JSON object of the reply that are
// usable against the proofread text; none when the reply holds no envelope.
std::optional<std::vector<ProofreadFinding>> parseProofreadFindings(std::string_view reply, std::string_view text);

}  // namespace zz::assistant
