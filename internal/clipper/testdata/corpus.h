#pragma once
// The clip corpus (testdata/corpus), for the tests of the clipper's passes.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"

namespace zz::clipper::testing {

inline const std::filesystem::path kTestdata = ZZ_CLIPPER_TESTDATA;

inline std::string readFile(const std::filesystem::path& p) { return *base::readWholeFile(p); }

struct Page {
  std::string name, html;
};

// Every page, by file name.
inline std::vector<Page> corpus() {
  std::vector<Page> pages;
  for (const auto& e : std::filesystem::directory_iterator(kTestdata / "corpus")) {
    pages.push_back({e.path().filename().string(), readFile(e.path())});
  }
  std::sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.name < b.name; });
  return pages;
}

}  // namespace zz::clipper::testing
