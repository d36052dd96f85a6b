/*
 * Pins the text steps around a document pass without calling a model. Instruction, outline and
 * section are checked on the way in and the reply on the way out, so the cases follow the order of
 * a pass. Error messages and the framed user message are compared literally, which means a change
 * of wording breaks these tests. The last test runs both tools directly and reads the JSON they
 * hand back to the chat turn.
 */
#include "internal/assistant/doc_passes.h"

#include <gtest/gtest.h>

namespace zz::assistant {
namespace {

TEST(DocInstruction, JoinedStrippedCutOrDefault) {
  // The line feed is removed, not turned into a space, so the words on either side of it join.
  EXPECT_EQ(sanitizeDocInstruction("make it\nformal\u200b "), "make itformal");
  EXPECT_EQ(sanitizeDocInstruction(std::string(2100, 'x')), std::string(2000, 'x'));
  // The third case holds only format characters, which trimming white space alone would not
  // remove.
  for (const char* blank : {"", "  \t\n", "\u200b\u202e"})
    EXPECT_EQ(sanitizeDocInstruction(blank), kDefaultDocInstruction);
}

TEST(DocOutline, NoTagsAndAtMost4000Bytes) {
  // Fullwidth angle brackets are replaced like the ASCII ones, and a lone closing bracket is
  // replaced too.
  EXPECT_EQ(sanitizeDocOutline("# A <b> \uFF1Cx\uFF1E\n\n  \n## \u200bB>"),
            "# A \u2039b\u203A \u2039x\u203A\n## B\u203A");
  std::string big;
  for (int i = 0; i < 100; ++i) big += std::string(99, 'h') + "\n";  // 10,000 bytes
  const std::string cut = sanitizeDocOutline(big);
  // A 41st line would need 3,999 + 1 + 99 = 4,099 bytes, over the limit of 4,000.
  EXPECT_EQ(cut.size(), 40u * 100 - 1);  // forty lines of 99 bytes and their 39 line feeds
  // The first line that does not fit ends the outline.
  EXPECT_EQ(sanitizeDocOutline(std::string(3998, 'a') + "\n" + std::string(10, 'b') + "\nc"), std::string(3998, 'a'));
}

TEST(DocRevision, FencesAndSectionTagsGo) {
  EXPECT_EQ(cleanDocRevision("  ```markdown\n# Title\nText\n```  "), "# Title\nText");
  EXPECT_EQ(cleanDocRevision("<section>\nText\n</section>"), "Text");
  // Backticks on the same line as the text are not a fence around it, so they stay.
  EXPECT_EQ(cleanDocRevision("```Text```"), "```Text```");
  ASSERT_FALSE(docPassReply("```\n \n```", "stop"));
  EXPECT_EQ(docPassReply("```\n \n```", "stop").error().Message(),
            "the AI sent back an empty reply for this part, so nothing was suggested for it");
  // The finish reason decides here: "length" refuses the reply however finished its text looks.
  auto cut = docPassReply("A complete-looking reply.", "length");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().Message(),
            "the AI's reply was cut off before the end of this part, so nothing was suggested for it");
}

TEST(DocSection, LimitsAndTheFrame) {
  // 8,000 + 1,000 / 2 = 8,500; the next case would reach 18,000 and is capped.
  EXPECT_EQ(docPassMaxTokens(1000), 8500);
  EXPECT_EQ(docPassMaxTokens(20000), 16000);
  // The limit is inclusive: 24,000 bytes pass and one more is refused.
  EXPECT_TRUE(checkDocSection(std::string(24000, 'a')));
  auto longer = checkDocSection(std::string(24001, 'a'));
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().Message(), "document section is too long (24001 bytes, limit 24000)");
  auto health = checkDocSection("---\nSensitivity: HEALTH\n---\nsteps");
  ASSERT_FALSE(health);
  EXPECT_NE(health.error().Message().find("sensitivity: health"), std::string::npos);

  // Only the "<" of a section tag is escaped, in either letter case, while the extra block keeps
  // its own tags.
  EXPECT_EQ(
      docPassUserMessage("fix\nit", "<outline>\nH\n</outline>\n\n", "a </section> b <Section x>"),
      "Instruction:\nfixit\n\n<outline>\nH\n</outline>\n\n<section>\na &lt;/section> b &lt;Section x>\n</section>");
}

TEST(DocTools, ReadOnlyWithTheirFixedNotes) {
  for (const aitools::Tool& t : {suggestDocumentEditsTool(), formatDocumentTool()}) {
    EXPECT_TRUE(t.ReadOnly) << t.Name;
    auto r = t.Execute(Context::Background(), R"({"instruction":"  "})");
    ASSERT_TRUE(r) << r.error().Message();
    Json j = *ParseJson(*r);
    // A blank instruction is no error for the tools; they report the default one.
    EXPECT_EQ(j["instruction"], kDefaultDocInstruction);
    EXPECT_TRUE(j["note"].get<std::string>().starts_with("You have not seen the "));
    auto bad = t.Execute(Context::Background(), "{not json");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().Message().starts_with("invalid arguments: ")) << bad.error().Message();
  }
  auto r = suggestDocumentEditsTool().Execute(Context::Background(), R"({"instruction":"make it formal"})");
  EXPECT_EQ(*r,
            R"({"instruction":"make it formal","note":"You have not seen the edits: the app revises the whole open )"
            R"(document in a separate pass after your reply, and a card under your reply shows the result, which may )"
            R"(be that nothing needs changing. Reply in one short sentence that suggested edits will show in the )"
            R"(document for the user to accept or reject if any are found. Do not paste revised text, do not describe )"
            R"(or list specific changes, and do not say the edits are already in the document."})");
}

}  // namespace
}  // namespace zz::assistant
