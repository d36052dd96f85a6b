#pragma once
// A synthetic vault for the benchmarks: notes of about 4 KiB of words drawn
// from a Zipf-like vocabulary, spread over folders two levels deep; a fifth
// carry tags (1,000 distinct), a twentieth are pinned. With the dashboard
// extras the same count of notes also holds checklists, Daily notes, health
// day notes and a few encrypted notes.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace zz::bench {

struct VaultSpec {
  std::size_t notes = 10000;
  std::size_t folders = 2000;
  std::size_t noteBytes = 4096;
  std::size_t tags = 1000;
  unsigned seed = 42;
  // What dashboards read besides prose: checklists with due markers, dates
  // and tags in the front matter, a year of Daily notes and health day
  // notes, and `encrypted` notes sealed by `seal` (their text armored).
  bool dashboardExtras = false;
  std::size_t encrypted = 50;
  std::string (*seal)(const std::string& plain) = nullptr;
};

struct SyntheticVault {
  std::vector<std::string> notePaths;
  // The generator's vocabulary, most frequent first.
  std::vector<std::string> vocabulary;
};

SyntheticVault writeSyntheticVault(const std::filesystem::path& dir, const VaultSpec& spec);

// The vocabulary word of rank i (deterministic, pronounceable).
std::string syntheticWord(std::size_t i);

}  // namespace zz::bench
