#pragma once
// The index's text analysis, shared by indexing, queries and highlighting so
// the three always agree on what a word is.
//
// `standard`: words at Unicode word boundaries (letters with inner
// apostrophes, periods and colons; numbers with inner separators; each
// ideograph alone), lower-cased by simple case mapping, English stop words
// dropped, no stemming. `keyword`: the whole value as one exact term.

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

// Calls fn(term, byteStart, byteEnd) for every indexed word of text, in order.
using WordFn = std::function<void(std::string_view term, std::size_t begin, std::size_t end)>;
void analyzeStandard(std::string_view text, const WordFn& fn);

bool isStopWord(std::string_view lowerWord);

// The distinct terms of a user's query in order of first appearance, from at
// most maxBytes of its text and at most maxTerms terms.
std::vector<std::string> queryTerms(std::string_view text, std::size_t maxBytes, std::size_t maxTerms);

// Go's html.EscapeString: & < > ' " as entities.
std::string escapeHtml(std::string_view s);

// The fragment of text (at most window code points) around the densest run
// of words whose terms are in `terms`: HTML-escaped, each match in
// <mark>…</mark>, with "…" before when it does not start at the beginning of
// the text and after when it stops before the end. Empty when no word matches.
std::string highlightFragment(std::string_view text, const std::unordered_set<std::string>& terms,
                              std::size_t window = 200);

}  // namespace zz::search
