#include "internal/search/analyzer.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace zz::search {
namespace {

std::vector<std::string> terms(std::string_view text) {
  std::vector<std::string> out;
  analyzeStandard(text, [&](std::string_view t, std::size_t, std::size_t) { out.emplace_back(t); });
  return out;
}

TEST(SearchAnalyzerTest, StandardWords) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"Hello, World!", {"hello", "world"}},
      {"The cat and THE hat", {"cat", "hat"}},  // stop words dropped after lower-casing
      {"don't stop", {"don't", "stop"}},
      {"pi is 3.14 or 1,000", {"pi", "3.14", "1,000"}},
      {"end. Next", {"end", "next"}},
      {"snake_case __ x", {"snake_case", "x"}},
      {"ÉCOLE Straße", {"école", "straße"}},
      {"café\u0301s", {"café\u0301s"}},  // a combining mark stays in its word
      {"日本語テキスト", {"日", "本", "語", "テキスト"}},
      {"\"a\" AND b* NOT c", {"b", "c"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(terms(c.text), c.want) << c.text;
}

TEST(SearchAnalyzerTest, OffsetsPointAtTheOriginalWord) {
  std::string text = "  Über ALLES ";
  std::vector<std::string> words;
  analyzeStandard(text,
                  [&](std::string_view, std::size_t b, std::size_t e) { words.push_back(text.substr(b, e - b)); });
  EXPECT_EQ(words, (std::vector<std::string>{"Über", "ALLES"}));
}

TEST(SearchAnalyzerTest, OverlongWordsAreNotTerms) {
  EXPECT_EQ(terms(std::string(kMaxWordBytes + 1, 'x') + " ok"), std::vector<std::string>{"ok"});
}

std::vector<std::string> wordsOf(const std::vector<QueryWord>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(w.term);
  return out;
}

TEST(SearchAnalyzerTest, QueryWordsAreCapped) {
  std::string many;
  for (int i = 0; i < 100; ++i) many += "w" + std::to_string(i) + " w0 ";
  auto t = queryWords(many, 1 << 20, 64);
  ASSERT_EQ(t.size(), 64u);
  EXPECT_EQ(t[0].term, "w0");
  EXPECT_EQ(t[1].term, "w1");
  // Only the first maxBytes count, and a cut never splits a character.
  EXPECT_EQ(wordsOf(queryWords("alpha ééé omega", 9, 64)), (std::vector<std::string>{"alpha", "é"}));
}

// Words a reader sees inside a longer word: the parts of a dotted word with
// a letter, and the character pairs of a katakana run.
TEST(SearchAnalyzerTest, IndexPiecesOfLongerWords) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"https://www.Example.com/docs",
       {"https", "www.example.com", "www", "www.example", "example", "example.com", "com", "docs"}},
      {"mailto:ann@site.org", {"mailto:ann", "mailto", "ann", "site.org", "site", "org"}},
      {"the.cat", {"the.cat", "cat"}},  // a stop word stays out as a part too
      {"pi is 3.14 v1.2", {"pi", "3.14", "v1.2", "v1", "2"}},  // numbers alone are not split
      {"a.b.c.d.e.f.g.h.i", {"a.b.c.d.e.f.g.h.i", "b", "c", "d", "e", "f", "g", "h", "i"}},  // past 8 parts: parts alone
      {"ハイパーリンク", {"ハイパーリンク", "ハイ", "イパ", "パー", "ーリ", "リン", "ンク"}},
      {"リンク テキ", {"リンク", "リン", "ンク", "テキ"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    analyzeStandard(c.text, [&](std::string_view t, std::size_t, std::size_t) { got.emplace_back(t); }, kIndexPieces);
    EXPECT_EQ(got, c.want) << c.text;
  }
  // A query's words, each once: a katakana word with its pairs, a dotted
  // word whole (the index holds its runs of parts).
  auto q = queryWords("example.com リンク example.com docs", 1024, 64);
  ASSERT_EQ(wordsOf(q), (std::vector<std::string>{"example.com", "リンク", "docs"}));
  EXPECT_TRUE(q[0].pieces.empty());
  EXPECT_EQ(q[1].pieces, (std::vector<std::string>{"リン", "ンク"}));
  EXPECT_TRUE(q[2].pieces.empty());
}

TEST(SearchAnalyzerTest, HighlightFragments) {
  std::unordered_set<std::string> t = {"needle"};
  EXPECT_EQ(highlightFragment("no match here", t), "");
  EXPECT_EQ(highlightFragment("a <Needle> & 'q'", t), "a &lt;<mark>Needle</mark>&gt; &amp; &#39;q&#39;");
  // Only whole words match, in ASCII and in other text alike.
  for (std::string tail : {"", " é"}) {
    EXPECT_EQ(highlightFragment("needles xneedle needle.md NEEDLE. needle_x" + tail, t),
              "needles xneedle <mark>needle</mark>.md <mark>NEEDLE</mark>. needle_x" + tail);
  }

  // A part of a dotted word and a katakana word inside a longer run are
  // marked; a word matched with its own part is marked once.
  EXPECT_EQ(highlightFragment("see https://www.example.com/x", t = {"example"}),
            "see https://www.<mark>example</mark>.com/x");
  EXPECT_EQ(highlightFragment("go www.example.com", t = {"example.com", "www.example"}),
            "go <mark>www.example.com</mark>");
  EXPECT_EQ(highlightFragment("ハイパーリンクとリンク", t = {"リンク"}),
            "ハイパー<mark>リンク</mark>と<mark>リンク</mark>");
  t = {"needle"};

  std::string pad(500, 'x');
  std::string text = pad + " ééé needle and needle again " + pad;
  std::string got = highlightFragment(text, t);
  ASSERT_TRUE(base::HasPrefix(got, "…")) << got;
  ASSERT_TRUE(base::HasSuffix(got, "…")) << got;
  EXPECT_NE(got.find("<mark>needle</mark> and <mark>needle</mark>"), std::string::npos) << got;
  std::string plain = got.substr(std::string("…").size(), got.size() - 2 * std::string("…").size());
  for (std::string tag : {"<mark>", "</mark>"}) {
    for (auto p = plain.find(tag); p != std::string::npos; p = plain.find(tag)) plain.erase(p, tag.size());
  }
  EXPECT_EQ(base::RuneCount(plain), 200u);

  // A match at the very start: no leading ellipsis, the window still full.
  std::string start = highlightFragment("needle " + pad, t);
  EXPECT_TRUE(base::HasPrefix(start, "<mark>needle</mark> xxx")) << start;
  EXPECT_TRUE(base::HasSuffix(start, "x…")) << start;
  EXPECT_EQ(base::RuneCount(start), 200u + std::string("<mark></mark>").size() + 1);
}

}  // namespace
}  // namespace zz::search
