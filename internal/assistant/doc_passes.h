#pragma once
// The document passes: one section of the open document revised or
// reformatted by the model in a bounded call, the cleaning of the
// instruction, the outline and the reply, and the two read-only tools
// through which a chat turn asks the UI to run them.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/aitools/tool.h"

namespace zz::assistant {

inline constexpr std::size_t kMaxDocSectionBytes = 24000;
inline constexpr std::size_t kMaxDocInstructionRunes = 2000;
inline constexpr std::size_t kMaxDocOutlineBytes = 4000;
inline constexpr double kDocPassTemperature = 0.2;

extern const std::string_view kDefaultDocInstruction;
extern const std::string_view kRevisePrompt;
extern const std::string_view kFormatPrompt;
extern const std::string_view kBlocksPrompt;

// No control or format character, trimmed, at most 2,000 code points; the
// default instruction when nothing is left.
std::string sanitizeDocInstruction(std::string_view text);
// The outline's lines cleaned (no control or format character, no angle
// bracket that could open a tag), empty ones dropped, kept while they fit in
// 4,000 bytes.
std::string sanitizeDocOutline(std::string_view outline);
// The reply without surrounding white space, code fence or section tags.
std::string cleanDocRevision(std::string_view reply);
// 8,000 tokens plus one per two bytes of the section, at most 16,000.
int docPassMaxTokens(std::size_t sectionBytes);

// Refusals of a section before any model call: too long, health-sensitive.
Result<> checkDocSection(std::string_view section);
// The pass's user message: the cleaned instruction, the extra block and the
// section framed in <section> tags, tags inside it neutralised.
std::string docPassUserMessage(std::string_view instruction, std::string_view extra, std::string_view section);
// The reply as the section's new text, or why nothing came back for it.
Result<std::string> docPassReply(std::string_view text, std::string_view finishReason);

// suggest_document_edits and format_document, both read-only.
aitools::Tool suggestDocumentEditsTool();
aitools::Tool formatDocumentTool();

}  // namespace zz::assistant
