#pragma once
// A synthetic corpus of clipped pages for the sanitizer benchmarks, made
// from the shapes of the clip corpus (internal/clipper/testdata/corpus):
// each page is one of those pages with its words replaced by others of the
// same length and letter case, so that markup, nesting and attribute mix
// stay those of real pages while the text differs page to page.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace zz::bench {

// Pages of about `totalBytes` together (the last one may end the total a
// little past it), the same for the same seed.
std::vector<std::string> SyntheticClipCorpus(const std::filesystem::path& corpus, std::size_t totalBytes,
                                             unsigned seed = 7);

// One long article: the corpus's pages with a headline one after another,
// cut at a tag boundary near `bytes`.
std::string SyntheticClipArticle(const std::filesystem::path& corpus, std::size_t bytes, unsigned seed = 7);

}  // namespace zz::bench
