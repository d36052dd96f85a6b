/*
 * Compares the embedded UI files and icon byte for byte with their sources on disk, whose
 * locations come from the macros ZZ_UI_DIST_DIR and ZZ_ICON_PATH. The table's strict order has its
 * own test because FindUIFile's binary search depends on it; the lookup tests then cover both hits
 * and near misses.
 */
#include "embed/embed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace zz::embed {
namespace {

namespace fs = std::filesystem;

const fs::path kDistDir = ZZ_UI_DIST_DIR;

std::vector<unsigned char> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> bytes(std::span<const unsigned char> data) { return {data.begin(), data.end()}; }

TEST(Embed, IndexHtmlIsTheBuiltFile) {
  const File* index = FindUIFile("index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_FALSE(index->data.empty());
  EXPECT_EQ(bytes(index->data), readFile(kDistDir / "index.html"));
}

TEST(Embed, TableHoldsExactlyTheFilesOfDist) {
  std::set<std::string> onDisk;
  for (const auto& entry : fs::recursive_directory_iterator(kDistDir)) {
    if (entry.is_regular_file()) {
      // generic_string separates with '/', the form File::path uses.
      onDisk.insert(entry.path().lexically_relative(kDistDir).generic_string());
    }
  }
  std::set<std::string> embedded;
  for (const File& file : UIFiles()) {
    embedded.emplace(file.path);
    EXPECT_EQ(bytes(file.data), readFile(kDistDir / fs::path(file.path))) << file.path;
  }
  EXPECT_EQ(embedded, onDisk);
  EXPECT_GE(embedded.size(), 2u) << "a built UI has at least index.html and a script";
}

TEST(Embed, TableIsStrictlySortedByPath) {
  const auto files = UIFiles();
  // With >=, equal neighbours also count as out of order, so a duplicate path fails too.
  const auto outOfOrder =
      std::ranges::adjacent_find(files, [](const File& a, const File& b) { return a.path >= b.path; });
  // The message is evaluated only on failure, when outOfOrder points at an entry.
  EXPECT_EQ(outOfOrder, files.end()) << outOfOrder->path;
}

TEST(Embed, FindUIFileFindsEveryEntryItself) {
  for (const File& file : UIFiles()) {
    // Compares addresses: the lookup must return the table's own entry.
    EXPECT_EQ(FindUIFile(file.path), &file) << file.path;
  }
}

TEST(Embed, FindUIFileMissesAnythingNotExactlyAPath) {
  // A script path taken from the table, cut by one character and extended by one in the misses
  // below.
  const std::string script = [] {
    for (const File& file : UIFiles()) {
      if (file.path.starts_with("assets/") && file.path.ends_with(".js")) return std::string(file.path);
    }
    return std::string();
  }();
  ASSERT_FALSE(script.empty()) << "no assets/*.js in the table";

  const std::array misses = {
      std::string(),
      std::string("/index.html"),
      std::string("./index.html"),
      std::string("INDEX.HTML"),
      std::string("index.htm"),
      std::string("index.html/"),
      std::string("assets"),
      std::string("assets/"),
      script.substr(0, script.size() - 1),
      script + "x",
      std::string("missing.js"),
      std::string("~"),
  };
  for (const std::string& path : misses) {
    EXPECT_EQ(FindUIFile(path), nullptr) << '"' << path << '"';
  }
}

TEST(Embed, IconIsThe1024PixelPng) {
  const auto icon = Icon();
  EXPECT_EQ(bytes(icon), readFile(ZZ_ICON_PATH));
  // 8 signature bytes plus the IHDR chunk: 4 length, 4 type, 13 data, 4 CRC. Stops the test before
  // the reads below could pass the end.
  ASSERT_GE(icon.size(), 33u);

  // Signature, then the IHDR chunk: length 13, type, width, height (big-endian).
  const std::array<unsigned char, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::ranges::equal(icon.first(8), signature));
  // Bytes 00 00 04 00 give 4 << 8 = 1024.
  const auto be32 = [&](std::size_t at) {
    return std::uint32_t{icon[at]} << 24 | std::uint32_t{icon[at + 1]} << 16 | std::uint32_t{icon[at + 2]} << 8 |
           std::uint32_t{icon[at + 3]};
  };
  EXPECT_EQ(be32(8), 13u);
  EXPECT_EQ(std::string(icon.begin() + 12, icon.begin() + 16), "IHDR");
  EXPECT_EQ(be32(16), 1024u);
  EXPECT_EQ(be32(20), 1024u);
}

}  // namespace
}  // namespace zz::embed
