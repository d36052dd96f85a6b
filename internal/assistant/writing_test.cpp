/*
 * Pins down how writing actions turn into messages and token limits, how code explanations are
 * laid out, and which proofreading findings survive parsing. Expected user messages are spelled
 * out in full, while system prompts are compared with the shared constants, so rewording a prompt
 * does not break these tests. The parsing test builds its replies with the finding helper.
 */
#include "internal/assistant/writing.h"

#include <gtest/gtest.h>

#include "internal/assistant/prompts.h"

namespace zz::assistant {
namespace {

TEST(AICompleteMessages, ParametersAreSanitisedAndUnknownActionsGetTheDefault) {
  Messages fr = aiCompleteMessages("translate:French", "Bonjour");
  EXPECT_EQ(fr.system, kTranslateSystemPrompt);
  EXPECT_EQ(fr.user, "Target language: French\n\nText to translate:\n\nBonjour");

  // Three ways to end up without a parameter: blanks only, zero-width format characters plus a
  // blank, and nothing at all. The user message is then the bare text, with no label in front.
  for (const char* blank : {"translate:   ", "translate:\u200b\u200d ", "draft-as:"}) {
    Messages m = aiCompleteMessages(blank, "text");
    EXPECT_EQ(m.system, kDefaultWritingSystemPrompt) << blank;
    EXPECT_EQ(m.user, "text");
  }
  Messages memo = aiCompleteMessages("draft-as: memo ", "notes");
  EXPECT_EQ(memo.system, kDraftAsSystemPrompt);
  EXPECT_EQ(memo.user, "Document type: memo\n\nText:\n\nnotes");

  // 100 letters → 64 code points; line breaks and direction overrides go.
  EXPECT_EQ(aiCompleteParam("translate:" + std::string(100, 'x'), "translate:").first, std::string(64, 'x'));
  EXPECT_EQ(sanitizeCompleteParam("Fr\nen\u202Ech"), "French");
  // The input is 65 code points long; cutting it to 64 leaves a trailing space, which the second
  // trim removes.
  EXPECT_EQ(sanitizeCompleteParam(std::string(63, 'a') + " b"), std::string(63, 'a'));
  EXPECT_FALSE(aiCompleteParam("translate:", "translate:").second);

  EXPECT_EQ(aiCompleteMessages("tl-dr", "t").system, writingActionPrompt("tl-dr"));
  // The two format actions must share one prompt, just as they share the larger token limit below.
  EXPECT_EQ(aiCompleteMessages("format-professional", "t").system, writingActionPrompt("format-document"));
  for (const char* unknown : {"TL-DR", "format", ""}) {
    EXPECT_EQ(aiCompleteMessages(unknown, "t").system, kDefaultWritingSystemPrompt) << unknown;
  }
  EXPECT_EQ(aiCompleteMaxTokens("format-document"), 2000);
  EXPECT_EQ(aiCompleteMaxTokens("format-professional"), 2000);
  EXPECT_EQ(aiCompleteMaxTokens("summary"), 1000);
  EXPECT_EQ(aiCompleteMaxTokens("translate:French"), 1000);
}

TEST(ExplainCodeMessages, TheLanguageIsTheFencesInfoString) {
  Messages bare = explainCodeMessages("print(1)", "python", "");
  EXPECT_EQ(bare.system, kExplainCodePrompt);
  EXPECT_EQ(bare.user, "Language: python\n\nCode:\n```python\nprint(1)\n```");
  Messages ran = explainCodeMessages("print(1)", "python", "1\n");
  EXPECT_EQ(ran.system, kExplainCodeWithOutputPrompt);
  EXPECT_EQ(ran.user, "Language: python\n\nCode:\n```python\nprint(1)\n```\n\nOutput:\n1\n");
}

// Serialising through Json escapes quotes and newlines in the arguments, so the result can be
// pasted straight into a findings array.
std::string finding(const std::string& quote, const std::string& suggestion, const std::string& severity) {
  return Json{{"quote", quote}, {"issue", "i"}, {"suggestion", suggestion}, {"severity", severity}}.dump();
}

TEST(ParseProofreadFindings, KeepsOnlyFindingsThatApplyToTheText) {
  const std::string text = "Teh cat sat. It were late.\n";
  // Of the four findings, "dog" is not in the text and "sat." suggests itself, so both go. "It
  // were\n" matches once its newline is cut, and its "High" becomes "medium". The stray brace at
  // the end must not disturb the extraction.
  const std::string reply = "Here you go:\n```json\n{\"findings\": [" + finding("Teh", "The", "high") + "," +
                            finding("dog", "cat", "low") + "," + finding("sat.", "sat.", "low") + "," +
                            finding("It were\n", "It was", "High") + "]}\n```\nHope it helps {";
  auto got = parseProofreadFindings(reply, text);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<ProofreadFinding>{{"Teh", "i", "The", "high"}, {"It were", "i", "It was", "medium"}}));

  std::string many = "{\"findings\": [";
  // All 20 quotes are valid, so only the cap limits the result; suggestions count from 0, which
  // makes "cats14" the fifteenth and last one kept.
  for (int i = 0; i < 20; ++i) many += (i ? "," : "") + finding("cat", "cats" + std::to_string(i), "low");
  auto capped = parseProofreadFindings(many + "]}", text);
  ASSERT_TRUE(capped);
  ASSERT_EQ(capped->size(), 15u);
  EXPECT_EQ(capped->back().Suggestion, "cats14");

  EXPECT_FALSE(parseProofreadFindings("No issues, all good.", text));
  EXPECT_FALSE(parseProofreadFindings("{\"other\": 1}", text));
  // A reply whose findings are all dropped still yields a list, unlike the two replies above that
  // have no findings array.
  auto none = parseProofreadFindings("{\"findings\": [" + finding("absent", "x", "low") + "]}", text);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Braces inside strings do not end the object.
  auto braced = parseProofreadFindings("{\"findings\": [" + finding("Teh", "The }", "low") + "]}", text);
  ASSERT_TRUE(braced);
  EXPECT_EQ(braced->size(), 1u);
}

}  // namespace
}  // namespace zz::assistant
