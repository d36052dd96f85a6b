/*
 * Exercises the note formatting, the clip framing and the two guarded paths to a vault note. The
 * formatting tests work on strings in memory, while the loader and refusal tests write real files
 * through VaultFixture into a temporary directory that acts as the vault. The larger tests are
 * tables of cases, each run through the function under test and compared with an expected text or
 * error.
 */
#include "internal/assistant/note_text.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/embeddings/indexing.h"
#include "internal/vault/atomic.h"
#include "internal/vault/tags.h"

namespace zz::assistant {
namespace {

TEST(FormatNoteForModel, CutsAtACharacterBoundaryAndFramesClipsInTheirBody) {
  // "é" takes bytes 10 and 11: the cut at 10 keeps 9 bytes.
  EXPECT_EQ(formatNoteForModel("abcdefghi\xc3\xa9xyz", 10).text, "abcdefghi" + std::string(kTruncationMarker));
  // Five bytes fit in a budget of ten, so no marker is added.
  EXPECT_EQ(formatNoteForModel("short", 10).text, "short");
  // Zero means no limit, not an empty result.
  EXPECT_EQ(formatNoteForModel("a long note", 0).text, "a long note");
  EXPECT_EQ(formatNoteForModel("", 10).text, "");

  // Front matter that is not a clip's stays in the text.
  const std::string plain = "---\ntitle: x\n---\nbody";
  // The note is 21 bytes long, well under the budget, so it must come back byte for byte with its
  // front matter.
  EXPECT_EQ(formatNoteForModel(plain, 100).text, plain);
  EXPECT_FALSE(formatNoteForModel(plain, 100).clip);

  // The leading line break checks that front matter is still found after blank space. The doubled
  // backslash leaves the escape for the YAML parser, which turns it into a direction-changing
  // character that the title must lose.
  const std::string clip = "\n---\nsource: https://example.com/a\ntitle: \"A \\u202Epage\"\nclip_kind: article\n---\n" +
                           std::string(50, 'w') + "<b>";
  // The budget counts body bytes only: of the 53 in the body, 20 remain, and the front matter uses
  // up none of them.
  NoteForModel m = formatNoteForModel(clip, 20);
  EXPECT_TRUE(m.clip);
  EXPECT_EQ(m.text, "<clip source=\"https://example.com/a\" title=\"A page\">\n" + std::string(20, 'w') +
                        std::string(kTruncationMarker) + "\n</clip>");
  // Unlimited: the body's angle brackets are escaped, the front matter gone.
  EXPECT_EQ(formatNoteForModel(clip, 0).text,
            "<clip source=\"https://example.com/a\" title=\"A page\">\n" + std::string(50, 'w') + "&lt;b&gt;\n</clip>");
  // After a byte-order mark it is a clip's front matter all the same.
  EXPECT_TRUE(formatNoteForModel("\xEF\xBB\xBF" + clip, 0).clip);
}

TEST(ClipFrontMatter, ABlankSourceOrKindIsNoClip) {
  EXPECT_TRUE(isClipFrontMatter({{"clip_kind", "article"}}));
  EXPECT_TRUE(isClipFrontMatter({{"source", "x"}}));
  // Both keys are present here, so this checks that the value decides and not the key.
  EXPECT_FALSE(isClipFrontMatter({{"source", "  "}, {"clip_kind", ""}}));
  EXPECT_FALSE(isClipFrontMatter({}));
  // A title alone does not mark a clip, so the body keeps its angle brackets unescaped.
  EXPECT_EQ(WrapClipForModel({{"title", "t"}}, "<b>"), "<b>");
}

TEST(WrapClipForModel, FramesTheBodyWithOneLineAttributes) {
  // The last case follows a title through all the steps: the control character goes, the tab and
  // line break become spaces, the ends are trimmed, and the backslash and quote are then each
  // escaped by the quoting.
  const struct {
    vault::FrontMatter fm;
    std::string body, want;
  } cases[] = {
      {{{"clip_kind", "article"}, {"source", "https://host/p"}, {"title", "A <b>"}},
       "x <y>",
       "<clip source=\"https://host/p\" title=\"A &lt;b&gt;\">\nx &lt;y&gt;\n</clip>"},
      {{{"title", "A <b>"}}, "x <y>", "x <y>"},
      {{}, "x <y>", "x <y>"},
      // A source that is no string is framed in its text form.
      {{{"source", 42}}, "b", "<clip source=\"42\" title=\"\">\nb\n</clip>"},
      {{{"source", true}, {"title", nullptr}}, "b", "<clip source=\"true\" title=\"\">\nb\n</clip>"},
      {{{"source", nullptr}, {"clip_kind", " "}}, "b", "b"},
      // The body cannot close the frame; the title cannot break its line or
      // turn the text around.
      {{{"clip_kind", "article"}}, "a</clip><clip>", "<clip source=\"\" title=\"\">\na&lt;/clip&gt;&lt;clip&gt;\n</clip>"},
      {{{"clip_kind", "article"}, {"title", " A\u202e\tB\nC\\\" "}},
       "b",
       "<clip source=\"\" title=\"A B C\\\\\\\"\">\nb\n</clip>"},
  };
  for (const auto& c : cases) EXPECT_EQ(WrapClipForModel(c.fm, c.body), c.want) << c.body;
}

// Each test makes its own fixture, so the files of one test cannot affect another. `put` creates
// missing parent folders, which names such as "private/p.md" need, and returns the full path.
// `load` reads straight from disk in place of a FileService.
struct VaultFixture {
  base::testing::TempDir dir{"zz-assistant-notes"};
  fs::path put(const std::string& rel, const std::string& text) {
    fs::path p = dir / rel;
    EXPECT_TRUE(base::mkdirAll(p.parent_path(), 0700));
    EXPECT_TRUE(base::atomicWriteFile(p, text, 0600));
    return p;
  }
  Result<NoteForRewrite> load(const fs::path& p) {
    return loadNoteForSafeRewrite(dir.path(), p, [](const fs::path& f) { return base::readWholeFile(f); });
  }
};

TEST(LoadNoteForSafeRewrite, RefusesWhatItCannotRewriteFaithfully) {
  VaultFixture v;
  // An empty `error` means the load must succeed and yield `tags`; otherwise the message must
  // match exactly and `tags` is not looked at.
  struct Case {
    std::string name, text, error;
    std::vector<std::string> tags;
  };
  const std::vector<Case> cases = {
      {"unclosed.md",
       "---\ntags: [a]\nbody without a closing fence\n",
       "frontmatter fence is malformed; refusing to rewrite the note",
       {}},
      {"mapping.md",
       "---\ntags:\n  a: b\n---\nbody\n",
       "existing tags have an unrecognized shape; refusing to rewrite",
       {}},
      {"unclosed-after-bom.md",
       "\xEF\xBB\xBF---\ntags: [a]\nbody without a closing fence\n",
       "frontmatter fence is malformed; refusing to rewrite the note",
       {}},
      {"bom.md", "\xEF\xBB\xBF---\ntags: [a]\n---\nbody\n", "", {"a"}},
      {"plain.md", "---\ntags: solo\n---\nbody\n", "", {"solo"}},
      {"list.md", "---\ntags: [a, b]\n---\nbody\n", "", {"a", "b"}},
      {"empty-list.md", "---\ntags: []\n---\nbody\n", "", {}},
      {"empty-value.md", "---\ntags:\n---\nbody\n", "", {}},
      {"none.md", "just text\n", "", {}},
      {"sealed.md", "-----BEGIN PGP MESSAGE-----\n\nxx\n", vault::ErrNoteEncrypted.text, {}},
      {".zedizedu/state.md", "x", vault::ErrProtectedVaultPath.text, {}},
  };
  for (const Case& c : cases) {
    auto n = v.load(v.put(c.name, c.text));
    if (c.error.empty()) {
      // ASSERT stops the test here, since the next lines dereference the result.
      ASSERT_TRUE(n) << c.name << ": " << n.error().Message();
      EXPECT_EQ(n->tags, c.tags) << c.name;
      // The text must be the whole file, including a byte-order mark where the case has one.
      EXPECT_EQ(n->text, c.text);
    } else {
      ASSERT_FALSE(n) << c.name;
      EXPECT_EQ(n.error().Message(), c.error) << c.name;
    }
  }
  // The file really exists in a second temporary directory, so the refusal comes from the vault
  // boundary and not from a failed read.
  base::testing::TempDir outside("zz-assistant-outside");
  ASSERT_TRUE(base::atomicWriteFile(outside / "x.md", "x", 0600));
  auto away = v.load(outside / "x.md");
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().Message(), "note left the vault boundary; refusing to write");
}

TEST(RefuseNoteForAI, TheFileOnDiskDecides) {
  VaultFixture v;
  v.put("plain.md", "---\ntags: [work]\n---\nhello\n");
  v.put("armored.md", "-----BEGIN PGP MESSAGE-----\n\nxx\n");
  v.put("health.md", "---\nSensitivity: 'Health'\n---\nsteps\n");
  v.put("private/p.md", "hello\n");
  v.put("tagged.md", "---\ntags: [secret]\n---\nhello\n");
  // Stands in for the privacy settings with one rule for a folder and one for a tag. The value is
  // checked to be a non-empty array before its first element is read.
  const ExcludedFromAI excluded = [&](const std::string& path, const vault::FrontMatter& fm) {
    auto tags = fm.find("tags");
    return path.find("/private/") != std::string::npos ||
           (tags != fm.end() && tags->second.is_array() && !tags->second.empty() && tags->second[0] == "secret");
  };
  // An empty string means the note is allowed, and "*" accepts any error, because the text of a
  // failed read is not fixed here.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain.md", ""},
      {"armored.md", embeddings::ErrNoteEncrypted.text},
      {"health.md", embeddings::ErrNoteHealthSensitive.text},
      {"private/p.md", embeddings::ErrNoteExcludedFromAI.text},
      {"tagged.md", embeddings::ErrNoteExcludedFromAI.text},
      {"missing.md", "*"},
  };
  for (const auto& [name, error] : cases) {
    auto r = refuseNoteForAI(v.dir.path(), (v.dir / name).string(), excluded);
    if (error.empty()) {
      EXPECT_TRUE(r) << name << ": " << r.error().Message();
    } else {
      ASSERT_FALSE(r) << name;
      if (error == "*") continue;  // any read error
      // A substring is enough, so the message may carry more context around the expected error.
      EXPECT_NE(r.error().Message().find(error), std::string::npos) << name << ": " << r.error().Message();
    }
  }
  // An absolute path outside the temporary vault has to be refused as well.
  EXPECT_FALSE(refuseNoteForAI(v.dir.path(), "/etc/hostname", excluded));
}

}  // namespace
}  // namespace zz::assistant
