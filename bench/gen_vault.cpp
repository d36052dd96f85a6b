#include "bench/gen_vault.h"

#include <cmath>
#include <fstream>
#include <random>

namespace zz::bench {
namespace {

constexpr std::size_t kVocabulary = 30000;

// Samples ranks with probability about 1/(rank+10): a few common words and a
// long tail, as in real prose.
class Zipf {
 public:
  explicit Zipf(std::size_t n) : cdf_(n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) cdf_[i] = (sum += 1.0 / (static_cast<double>(i) + 10.0));
    for (auto& c : cdf_) c /= sum;
  }
  std::size_t operator()(std::mt19937_64& rng) {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return static_cast<std::size_t>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
  }

 private:
  std::vector<double> cdf_;
};

}  // namespace

std::string syntheticWord(std::size_t i) {
  static const char* kOnsets[] = {"b", "c", "d", "f", "g", "h", "k",  "l",  "m",  "n",
                                  "p", "r", "s", "t", "v", "z", "br", "st", "tr", "pl"};
  static const char* kVowels[] = {"a", "e", "i", "o", "u", "ai", "ou"};
  std::string w;
  std::size_t x = i + 7;
  do {
    w += kOnsets[x % 20];
    x /= 20;
    w += kVowels[x % 7];
    x /= 7;
  } while (x > 0);
  return w;
}

SyntheticVault writeSyntheticVault(const std::filesystem::path& dir, const VaultSpec& spec) {
  namespace fs = std::filesystem;
  SyntheticVault out;
  for (std::size_t i = 0; i < kVocabulary; ++i) out.vocabulary.push_back(syntheticWord(i));
  std::mt19937_64 rng(spec.seed);
  Zipf zipf(kVocabulary);
  std::size_t top = std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(spec.folders))));
  std::vector<fs::path> folders;
  for (std::size_t f = 0; f < spec.folders; ++f) {
    folders.push_back(dir / ("area" + std::to_string(f % top)) / ("topic" + std::to_string(f)));
    fs::create_directories(folders.back());
  }
  std::string text;
  for (std::size_t n = 0; n < spec.notes; ++n) {
    text.clear();
    bool tagged = n % 5 == 0, pinned = n % 20 == 0;
    if (tagged || pinned) {
      text += "---\n";
      if (tagged) {
        // Every tag is used: the i-th tagged note carries tags i and 7i+1.
        std::size_t i = n / 5;
        text +=
            "tags: [tag" + std::to_string(i % spec.tags) + ", tag" + std::to_string((i * 7 + 1) % spec.tags) + "]\n";
      }
      if (pinned) text += "pinned: true\n";
      text += "---\n";
    }
    text += "# " + out.vocabulary[zipf(rng)] + " " + out.vocabulary[zipf(rng)] + "\n\n";
    std::size_t line = 0;
    while (text.size() < spec.noteBytes) {
      const std::string& w = out.vocabulary[zipf(rng)];
      text += w;
      line += w.size() + 1;
      if (line > 72) {
        text += rng() % 6 == 0 ? ".\n\n" : "\n";
        line = 0;
      } else {
        text += ' ';
      }
    }
    fs::path p = folders[n % folders.size()] / ("note-" + std::to_string(n) + ".md");
    std::ofstream(p, std::ios::binary) << text;
    out.notePaths.push_back(p.string());
  }
  return out;
}

}  // namespace zz::bench
