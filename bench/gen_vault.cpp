/*
 * Fills a directory with made-up notes and returns their paths with the vocabulary they were
 * written from. The vocabulary is built first, one word per rank, and a sampler over the same
 * ranks then picks words, so low ranks turn up far more often than high ones. Dated notes, when
 * asked for, are written before the prose notes, and both share the one note count. The random
 * engine is seeded from the spec and dates count back from a fixed day, so the content does not
 * depend on when it runs.
 */
#include "bench/gen_vault.h"

#include <chrono>
#include <cmath>
#include <cstdio>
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
    // The table first holds running sums and is then divided by the total, so it rises to exactly
    // 1. Rank 0 weighs 1/10 and rank 10 weighs 1/20, so the first is drawn twice as often.
    for (std::size_t i = 0; i < n; ++i) cdf_[i] = (sum += 1.0 / (static_cast<double>(i) + 10.0));
    for (auto& c : cdf_) c /= sum;
  }
  std::size_t operator()(std::mt19937_64& rng) {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    // The first entry not below u is the drawn rank. As the last entry is 1, a result is always
    // found and stays below n, which makes it a valid vocabulary index.
    return static_cast<std::size_t>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
  }

 private:
  std::vector<double> cdf_;
};

}  // namespace

// Writes i + 7 in alternating base 20 and base 7 digits, lowest first, each pair giving one
// syllable. For i = 0, x is 7: onset "l", then vowel "a", so "la". For i = 133, x is 140: "ba",
// then 1 is left for "ca", so "baca". Different ranks give different words.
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
  // About as many areas as topics in each: 2,000 folders give 44 areas of 45 or 46 topics. The
  // minimum of 1 keeps the modulo below valid.
  std::size_t top = std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(spec.folders))));
  std::vector<fs::path> folders;
  for (std::size_t f = 0; f < spec.folders; ++f) {
    folders.push_back(dir / ("area" + std::to_string(f % top)) / ("topic" + std::to_string(f)));
    fs::create_directories(folders.back());
  }
  std::string text;
  // With the extras, the last notes are a year of Daily notes and health
  // day notes, and every few hundredth prose note is sealed.
  const std::size_t dated = spec.dashboardExtras ? std::min<std::size_t>(730, spec.notes / 4) : 0;
  // Dated notes are taken out of the total, not added to it: 10,000 notes with the extras are 730
  // dated and 9,270 prose.
  const std::size_t prose = spec.notes - dated;
  // Zero turns sealing off. With 9,270 prose notes and 50 to seal, every 185th is sealed, which
  // comes to 50.
  const std::size_t sealEvery =
      spec.dashboardExtras && spec.seal && spec.encrypted ? std::max<std::size_t>(1, prose / spec.encrypted) : 0;
  auto dayText = [](std::size_t back) {
    const auto d = std::chrono::sys_days(std::chrono::year(2026) / 12 / 31) - std::chrono::days(back);
    const std::chrono::year_month_day ymd(d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return std::string(buf);
  };
  for (std::size_t k = 0; k < dated; ++k) {
    // Two consecutive k share a day, the even one a Daily note and the odd one a health note, so
    // 730 notes reach back from 2026-12-31 to 2026-01-01.
    const std::string day = dayText(k / 2);
    fs::path p;
    if (k % 2 == 0) {
      p = dir / "Daily" / (day + ".md");
      text = "---\ndate: " + day + "\nsleep_hours: " + std::to_string(6 + k % 3) +
             "\n---\n## Morning intentions\n- [ ] " + out.vocabulary[k % 100] + " due:" + day + "\n- [x] stretch\n";
    } else {
      p = dir / "Health" / "Sources" / "google_health" / day.substr(0, 4) / (day + ".md");
      text = "---\ntype: health-daily\ndate: " + day +
             "\nsources: [google_health]\nmetrics:\n  steps: " + std::to_string(3000 + (k * 37) % 9000) +
             "\n  active_kcal: " + std::to_string(200 + k % 400) + "\n---\n";
    }
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    out.notePaths.push_back(p.string());
  }
  for (std::size_t n = 0; n < prose; ++n) {
    text.clear();
    // Every multiple of 20 is also one of 5, so pinned notes are tagged too.
    bool tagged = n % 5 == 0, pinned = n % 20 == 0;
    const bool extras = spec.dashboardExtras;
    if (tagged || pinned || extras) {
      text += "---\n";
      if (extras) text += "date: " + dayText(n % 365) + "\nrating: " + std::to_string(n % 5 + 1) + "\n";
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
    // The front matter and heading count towards the size. The check comes before each word, so a
    // note passes noteBytes by at most a word and its separator; the checklist below comes on top.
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
    if (extras && n % 4 == 0) {
      text += "\n- [ ] " + out.vocabulary[n % 500] + " due:" + dayText(n % 30) + "\n- [x] " + out.vocabulary[n % 700] +
              "\n- [ ] " + out.vocabulary[n % 900] + " #today\n";
    }
    fs::path p = folders[n % folders.size()] / ("note-" + std::to_string(n) + ".md");
    // Sealing comes last, so the front matter and checklist are sealed along with the prose.
    if (sealEvery && n % sealEvery == sealEvery - 1) text = spec.seal(text);
    std::ofstream(p, std::ios::binary) << text;
    out.notePaths.push_back(p.string());
  }
  return out;
}

}  // namespace zz::bench
