/*
 * Runs the tag tools end to end against a scratch vault with a clock the tests can move. Most
 * rename tests first make a counting call, take the token from its answer and then change one
 * thing, such as the count, the tag pair, the notes or the time, to see which reason comes back.
 * The remaining tests cover the consent line, the listings and adding tags to a note.
 */
#include <gtest/gtest.h>

#include "internal/app/host/host_control.h"
#include "internal/app/vaulttools/app_tools.h"
#include "internal/app/vaulttools/test_support.h"

namespace zz::app {
namespace {

using vault::vaulttest::put;
using vttest::World;

// Puts the tags unquoted into a frontmatter list, so "plan, work" becomes two tags.
std::string tagged(const std::string& tags, const std::string& body = "words\n") {
  return "---\ntags: [" + tags + "]\n---\n" + body;
}

// Without a count this is the counting call. Count and token are sent only when given, so a test
// can leave out either one.
Json rename(World& w, const std::string& from, const std::string& to, std::optional<int> count = std::nullopt,
            const std::string& token = "") {
  Json args{{"oldTag", from}, {"newTag", to}};
  if (count) args["confirmedNoteCount"] = *count;
  if (!token.empty()) args["confirmationToken"] = token;
  return w.json("rename_tag", args.dump());
}

TEST(RenameTag, CountsFirstAndRenamesOnlyWithTheRightCountAndToken) {
  World w;
  w.note("a/one.md", tagged("plan"), false);
  w.note("b/two.md", tagged("plan, work"), false);
  w.note("root.md", tagged("plan"), false);
  const std::string before = vault::vaulttest::slurp(w.abs("a/one.md"));

  Json count = rename(w, "plan", "roadmap");
  EXPECT_EQ(count["applied"], false);
  EXPECT_EQ(count["reason"], "countOnly");
  EXPECT_EQ(count["affectedNotes"], 3);
  // Folders come back in byte order, which puts the parenthesis of "(vault root)" ahead of the
  // letters.
  EXPECT_EQ(count["folders"], Json({"(vault root)", "a", "b"}));
  const std::string token = count["confirmationToken"];
  // Sixteen random bytes written as hex make 32 characters.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(count["next"],
            "Tell the user that 3 note(s) carry \"plan\". If they agree to rename it to \"roadmap\", "
            "call rename_tag again with confirmedNoteCount: 3 and confirmationToken: \"" +
                token + "\".");
  EXPECT_EQ(vault::vaulttest::slurp(w.abs("a/one.md")), before);

  // The wrong count, a token for another pair, and no token at all.
  EXPECT_EQ(rename(w, "plan", "roadmap", 2, token)["reason"], "countChanged");
  const std::string t2 = rename(w, "plan", "roadmap")["confirmationToken"];
  // The count of 3 is right, but t2 was issued for "roadmap". A different pair isn't a changed
  // set, so the reason is the token.
  EXPECT_EQ(rename(w, "plan", "other", 3, t2)["reason"], "tokenInvalid");
  EXPECT_EQ(rename(w, "plan", "roadmap", 3)["reason"], "tokenInvalid");
  EXPECT_EQ(vault::vaulttest::slurp(w.abs("a/one.md")), before);

  const std::string t3 = rename(w, "plan", "roadmap")["confirmationToken"];
  // A rename that ran answers with its own tallies and has no "applied" key.
  EXPECT_EQ(rename(w, "plan", "roadmap", 3, t3), Json({{"updated", 3}, {"skipped", 0}}));
  EXPECT_NE(vault::vaulttest::slurp(w.abs("a/one.md")).find("roadmap"), std::string::npos);
  // The other tag of a renamed note must survive.
  EXPECT_NE(vault::vaulttest::slurp(w.abs("b/two.md")).find("work"), std::string::npos);
  // Spent: the same call again only counts.
  const Json again = rename(w, "plan", "roadmap", 3, t3);
  // No note carries "plan" any more, so the confirmed 3 no longer matches a count of 0.
  EXPECT_EQ(again["applied"], false);
  EXPECT_EQ(again["affectedNotes"], 0);
}

TEST(RenameTag, ChangesToTheSetAndExpiry) {
  World w;
  w.note("one.md", tagged("plan"), false);
  w.note("two.md", tagged("plan"), false);
  w.note("three.md", tagged("work"), false);

  // A note gained the tag.
  std::string token = rename(w, "plan", "roadmap")["confirmationToken"];
  w.note("three.md", tagged("work, plan"), false);
  // The token was issued for two notes and the index now lists three.
  Json r = rename(w, "plan", "roadmap", 2, token);
  EXPECT_EQ(r["reason"], "countChanged");
  EXPECT_EQ(r["affectedNotes"], 3);

  // One lost it and another gained it: the same count, another set.
  token = r["confirmationToken"];
  w.note("one.md", tagged("other"), false);
  w.note("four.md", tagged("plan"), false);
  // The set was one, two and three; now it is two, three and four. The count of 3 agrees, so only
  // the hash can tell them apart.
  r = rename(w, "plan", "roadmap", 3, token);
  EXPECT_EQ(r["reason"], "countChanged");
  EXPECT_EQ(r["affectedNotes"], 3);

  // Valid up to and including ten minutes after it was issued.
  token = r["confirmationToken"];
  // One second past the limit the token is refused, although count and set still match.
  w.now += std::chrono::minutes(10) + std::chrono::seconds(1);
  EXPECT_EQ(rename(w, "plan", "roadmap", 3, token)["reason"], "tokenInvalid");
  token = rename(w, "plan", "roadmap")["confirmationToken"];
  // Exactly ten minutes is still accepted, which pins the strict comparison in the store.
  w.now += std::chrono::minutes(10);
  EXPECT_EQ(rename(w, "plan", "roadmap", 3, token), Json({{"updated", 3}, {"skipped", 0}}));

  // A tag no note carries never renames.
  for (int n : {0, 1}) {
    const std::string t = rename(w, "absent", "x")["confirmationToken"];
    const Json a = rename(w, "absent", "x", n, t);
    EXPECT_EQ(a["applied"], false);
    EXPECT_EQ(a["affectedNotes"], 0);
  }
}

TEST(RenameTag, ALockOrAnotherVaultForgetsEveryToken) {
  World w;
  w.note("one.md", tagged("plan"), false);
  std::string token = rename(w, "plan", "roadmap")["confirmationToken"];
  ASSERT_TRUE(VaultApi(w.open()).LockVault());
  // The count of 1 still matches, so the reason shows that the token itself was forgotten.
  EXPECT_EQ(rename(w, "plan", "roadmap", 1, token)["reason"], "tokenInvalid");

  token = rename(w, "plan", "roadmap")["confirmationToken"];
  const fs::path other = w.t.path() / "other";
  fs::create_directories(other);
  HostControl(*w.host).markReady();
  w.dialogs->Queue({"Open vault"});
  ASSERT_TRUE(w.open().open(other.string()));
  // Going back to the first vault must not revive a token issued there before the switch.
  ASSERT_TRUE(w.open().open(w.vault.string()));
  // Asks the store directly, because a rename call would issue a new token.
  EXPECT_FALSE(w.renames->peek(token));
}

TEST(RenameTag, ArgumentChecks) {
  World w;
  // A null err stands for a message whose ending comes from the JSON parser; only its prefix is
  // checked.
  struct Case {
    const char* args;
    const char* err;
  } cases[] = {
      {R"({"oldTag":"#plan","newTag":"x"})",
       "invalid arguments: tags must be single non-empty words without YAML punctuation, got \"#plan\""},
      {R"({"oldTag":"plan","newTag":"two words"})",
       "invalid arguments: tags must be single non-empty words without YAML punctuation, got \"two words\""},
      {R"({"oldTag":"-plan","newTag":"x"})",
       "invalid arguments: tags must be single non-empty words without YAML punctuation, got \"-plan\""},
      {R"({"oldTag":"","newTag":"x"})",
       "invalid arguments: tags must be single non-empty words without YAML punctuation, got \"\""},
      {R"({"oldTag":" plan ","newTag":"plan"})", "invalid arguments: oldTag and newTag are the same"},
      {R"({"oldTag":"plan","newTag":"x","confirmedNoteCount":"2"})",
       "invalid arguments: \"confirmedNoteCount\" must be a number, got string"},
      {"[", nullptr},
  };
  for (const auto& c : cases) {
    const std::string err = w.error("rename_tag", c.args);
    if (c.err) {
      EXPECT_EQ(err, c.err) << c.args;
    } else {
      EXPECT_TRUE(err.starts_with("invalid arguments: ")) << err;
    }
  }
  // Blanks around a tag are trimmed.
  EXPECT_NE(rename(w, "  plan\t", "roadmap")["next"].get<std::string>().find("carry \"plan\". If"), std::string::npos);
  // A dash inside the tag and a slash are allowed; the dash is refused only at the start.
  EXPECT_EQ(validFrontmatterTag(" ok-tag/2 ").value(), "ok-tag/2");
}

TEST(RenameTag, TheConsentDialogsLine) {
  World w;
  w.note("a/one.md", tagged("plan"), false);
  w.note("one.md", tagged("plan"), false);
  const std::string token = rename(w, "plan", "roadmap")["confirmationToken"];
  auto line = [&](const Json& args) { return w.appTools->confirmDisplayAnnotation("rename_tag", args.dump()); };
  EXPECT_EQ(line({{"oldTag", "plan"}, {"newTag", "roadmap"}}),
            "\n\nThis call only counts the notes that carry the tag; nothing is written.");
  // A count without a token can't rename, so the dialog describes it as a counting call.
  EXPECT_EQ(line({{"oldTag", "plan"}, {"newTag", "roadmap"}, {"confirmedNoteCount", 2}}),
            "\n\nThis call only counts the notes that carry the tag; nothing is written.");
  // The token is live but belongs to another pair, so no rename is announced.
  EXPECT_EQ(line({{"oldTag", "plan"}, {"newTag", "other"}, {"confirmedNoteCount", 2}, {"confirmationToken", token}}),
            "\n\nNo count on record matches this call, so it will not rename anything; it will answer with a fresh "
            "count.");
  // The leading blank in " plan" is trimmed before the record is compared, just as the rename
  // itself does.
  EXPECT_EQ(line({{"oldTag", " plan"}, {"newTag", "roadmap"}, {"confirmedNoteCount", 2}, {"confirmationToken", token}}),
            "\n\nZarovarazuvu counted 2 note(s) carrying \"plan\" in the folder(s) (vault root), a. Approving renames "
            "that tag to \"roadmap\" in every one of them.");
  EXPECT_EQ(w.appTools->confirmDisplayAnnotation("add_note_tags", "{}"), "");
  EXPECT_EQ(w.appTools->confirmDisplayAnnotation("rename_tag", "not json"), "");
}

TEST(TagListings, CountsInByteOrderAndCaseBlindSearchWithItsLimit) {
  World w;
  w.note("a.md", tagged("beta, alpha, Beta"), false);
  w.note("b.md", tagged("alpha, beta"), false);
  w.note("c.md", tagged("gamma"), false);
  const Json tags = w.json("list_tags");
  std::vector<std::pair<std::string, int>> got;
  for (const auto& t : tags) got.emplace_back(t["tag"], t["count"]);
  // "alpha" and "beta" tie at 2 and "Beta" and "gamma" at 1; ties follow byte order, where
  // capitals precede small letters.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"alpha", 2}, {"beta", 2}, {"Beta", 1}, {"gamma", 1}}));

  // Five more notes than the largest limit, so the cut to 100 shows.
  for (int i = 0; i < 105; ++i) w.note(fmt::format("many/{:03}.md", i), tagged("plan"), false);
  // Covers three rules in one call: blanks are trimmed, case is ignored and 500 is lowered to 100.
  const Json found = w.json("search_notes_by_tag", R"({"tag":" Plan ","limit":500})");
  ASSERT_EQ(found.size(), 100u);
  EXPECT_EQ(found[0]["path"], w.abs("many/000.md").string());
  EXPECT_EQ(found[0]["tags"], Json({"plan"}));
  EXPECT_EQ(found[0]["title"], "000");
  EXPECT_EQ(w.json("search_notes_by_tag", R"({"tag":"plan"})").size(), 25u);
  EXPECT_EQ(w.error("search_notes_by_tag", R"({"tag":"  "})"), "tag is required");
}

TEST(AddNoteTags, ChecksEveryTagBeforeWriting) {
  World w;
  w.note("a.md", tagged("plan"), false);
  const std::string before = vault::vaulttest::slurp(w.abs("a.md"));
  // The valid "ok" comes first in the list, so the unchanged file shows that nothing is written
  // before all tags are checked.
  EXPECT_EQ(w.error("add_note_tags", R"({"path":"a.md","tags":["ok","bad tag"]})"),
            "invalid arguments: tags must be single non-empty words without YAML punctuation, got \"bad tag\"");
  EXPECT_EQ(vault::vaulttest::slurp(w.abs("a.md")), before);
  // "work" is trimmed and appended, while "plan" is already there and isn't repeated.
  EXPECT_EQ(w.json("add_note_tags", R"({"path":"a.md","tags":[" work ","plan"]})"),
            Json({{"path", w.abs("a.md").string()}, {"tags", {"plan", "work"}}}));
  // Only the armor header matters here: the note is recognised by how it begins, and its body
  // isn't a real message.
  put(w.abs("sealed.md"), std::string(vault::kArmorHeader) + "\nx\n");
  EXPECT_EQ(w.error("add_note_tags", R"({"path":"sealed.md","tags":["x"]})"),
            "note is PGP-encrypted; encrypted notes are excluded from AI features (GN-288)");
  EXPECT_EQ(w.error("add_note_tags", R"({"path":"a.md","tags":"x"})"),
            "invalid arguments: \"tags\" must be a list of strings");
}

}  // namespace
}  // namespace zz::app
