#include "bench/gen_clip_corpus.h"

#include <algorithm>
#include <random>

#include "base/fs.h"

namespace zz::bench {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> readPages(const fs::path& corpus) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(corpus)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> pages;
  for (const auto& f : files) {
    if (auto page = base::readWholeFile(f)) pages.push_back(std::move(*page));
  }
  return pages;
}

// The page with every ASCII letter and digit of its text (not of its tags,
// comments or scripts) replaced at random, case kept.
std::string reword(const std::string& page, std::mt19937& rng) {
  std::string out = page;
  bool inTag = false, raw = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (inTag) {
      if (c == '>') inTag = false;
      continue;
    }
    if (c == '<') {
      inTag = true;
      const std::string_view rest = std::string_view(out).substr(i + 1, 7);
      if (rest.starts_with("script") || rest.starts_with("style") || rest.starts_with("SCRIPT")) raw = true;
      if (rest.starts_with("/script") || rest.starts_with("/style") || rest.starts_with("/SCRIPT")) raw = false;
      continue;
    }
    if (raw || c == '&') {
      // Character references stay whole: skip to their end.
      if (c == '&') {
        while (i + 1 < out.size() && out[i + 1] != ';' && out[i + 1] != '<' && out[i + 1] != ' ') ++i;
      }
      continue;
    }
    if (c >= 'a' && c <= 'z') out[i] = static_cast<char>('a' + rng() % 26);
    if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>('A' + rng() % 26);
    if (c >= '0' && c <= '9') out[i] = static_cast<char>('0' + rng() % 10);
  }
  return out;
}

}  // namespace

std::vector<std::string> SyntheticClipCorpus(const fs::path& corpus, std::size_t totalBytes, unsigned seed) {
  const std::vector<std::string> shapes = readPages(corpus);
  std::mt19937 rng(seed);
  std::vector<std::string> pages;
  std::size_t total = 0;
  while (total < totalBytes && !shapes.empty()) {
    pages.push_back(reword(shapes[rng() % shapes.size()], rng));
    total += pages.back().size();
  }
  return pages;
}

std::string SyntheticClipArticle(const fs::path& corpus, std::size_t bytes, unsigned seed) {
  const std::vector<std::string> shapes = readPages(corpus);
  std::mt19937 rng(seed);
  std::string out;
  for (std::size_t k = 0; out.size() < bytes && !shapes.empty(); ++k) {
    // Pages with a headline, which close what they open: fragments and tag
    // soup would leave elements open for the next page to nest in.
    if (shapes[k % shapes.size()].find("<h1") == std::string::npos) continue;
    out += reword(shapes[k % shapes.size()], rng);
  }
  const std::size_t cut = out.rfind('<', bytes);
  if (cut != std::string::npos && out.size() > bytes) out.resize(cut);
  return out;
}

}  // namespace zz::bench
