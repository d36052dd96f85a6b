#pragma once
// The index's text analysis, shared by indexing, queries and highlighting so
// the three always agree on what a word is.
//
// `standard`: words at Unicode word boundaries (letters with inner
// apostrophes, periods and colons; numbers with inner separators; each
// ideograph alone), lower-cased by simple case mapping, English stop words
// dropped, no stemming. `keyword`: the whole value as one exact term.
//
// A word the boundaries keep whole can hold words a reader sees inside it:
// "www.example.com" holds example.com, a katakana run such as ハイパーリンク
// holds リンク. Indexing adds the pieces of such words: every run of the
// parts between periods and colons of a word with a letter, and every pair
// of neighbouring characters of a katakana run. A query word matches itself,
// and a katakana word also its pairs side by side.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zz::search {

// Words longer than this (in bytes, after lower-casing) are not indexed: the
// engine's terms hold at most 245 bytes, prefix included.
inline constexpr std::size_t kMaxWordBytes = 240;

// Which pieces of a word are handed out besides the word itself, right
// after it (pieces overlap the word and may overlap each other).
struct Pieces {
  bool parts = false;          // the runs of parts of a word between periods and colons
  bool katakanaPairs = false;  // each pair of neighbouring characters of a katakana run
};
inline constexpr Pieces kWholeWords{};
inline constexpr Pieces kIndexPieces{true, true};
// What a highlight marks: a katakana word is found inside a longer run by
// highlightFragment itself.
inline constexpr Pieces kHighlightPieces{true, false};

// Calls fn(term, byteStart, byteEnd) for every word of text in order, each
// followed by its pieces.
using WordFn = std::function<void(std::string_view term, std::size_t begin, std::size_t end)>;
void analyzeStandard(std::string_view text, const WordFn& fn, Pieces pieces = kWholeWords);

bool isStopWord(std::string_view lowerWord);
// The word is a run of katakana (with its marks) and nothing else.
bool isKatakanaWord(std::string_view word);

// A word of a query with the pairs the index holds of it when it is a
// katakana run of three or more characters; none otherwise.
struct QueryWord {
  std::string term;
  std::vector<std::string> pieces;
};

// The distinct words of a user's query in order of first appearance, from at
// most maxBytes of its text and at most maxTerms words.
std::vector<QueryWord> queryWords(std::string_view text, std::size_t maxBytes, std::size_t maxTerms);

// Go's html.EscapeString: & < > ' " as entities.
std::string escapeHtml(std::string_view s);

// The fragment of text (at most window code points) around the densest run
// of words whose terms are in `terms` (analysed with kHighlightPieces; a
// katakana term also inside a longer katakana run): HTML-escaped, each match
// in <mark>…</mark>, with "…" before when it does not start at the beginning
// of the text and after when it stops before the end. Empty when no word
// matches.
std::string highlightFragment(std::string_view text, const std::unordered_set<std::string>& terms,
                              std::size_t window = 200);

}  // namespace zz::search
