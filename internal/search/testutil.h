/*
 * Gives each search test its own vault in a temporary folder and a search service that is built on
 * first use. Tests write notes as plain files, index them through the service and compare the
 * names found. The service gets the fixture's front-matter reader and key cache through its
 * options, and the key cache is shared, so a test can read its counters while the service uses it.
 * The service is dropped in TearDown, before the temporary folder goes.
 */
#pragma once
// Shared fixture of the search tests: a temporary vault, a small
// front-matter reader and a stand-in key cache.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "internal/search/search.h"
#include "internal/vault/note_walker.h"

namespace zz::search::testing {

namespace fs = std::filesystem;

inline constexpr const char* kArmor = "-----BEGIN PGP MESSAGE-----\n";

// Front matter between "---" lines, one "key: value" per line. A value
// "@true" reaches the index as the boolean true, "@list x|y" as a list.
inline ParsedNote parseTestFrontMatter(std::string_view text) {
  ParsedNote p;
  if (text.substr(0, 4) != "---\n") {
    p.body = std::string(text);
    return p;
  }
  // The search starts at the newline that ends the opening line, so empty front matter closes at
  // once. For "---\na: b\n---\nB" close is 8, the block is the 5 characters "a: b\n", and the body
  // starts after the newline at 12, which leaves "B". Without a closing line the whole text is the
  // body.
  auto close = text.find("\n---", 3);
  if (close == std::string_view::npos) {
    p.body = std::string(text);
    return p;
  }
  std::string_view block = text.substr(4, close - 3);
  auto after = text.find('\n', close + 1);
  p.body = after == std::string_view::npos ? "" : std::string(text.substr(after + 1));
  while (!block.empty()) {
    auto nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    block = nl == std::string_view::npos ? "" : block.substr(nl + 1);
    // The first ": " splits the line, so a value may hold further colons. A line without ": " is
    // skipped.
    auto colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    std::string key(line.substr(0, colon));
    std::string value(line.substr(colon + 2));
    if (value == "@true") {
      p.keys[key] = true;
    } else if (value.rfind("@list ", 0) == 0) {
      std::vector<std::string> items;
      std::string rest = value.substr(6);
      size_t start = 0;
      // For "x|y" the first pass stores "x" and moves start to 2; the second finds no bar, stores
      // "y" and ends. An empty rest gives one empty item.
      while (true) {
        auto bar = rest.find('|', start);
        items.push_back(rest.substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
      p.keys[key] = items;
    } else {
      p.keys[key] = value;
    }
  }
  return p;
}

// "Decrypts" an armored test note (the armor line, then the plain text)
// with the passphrase "pw".
class FakeKeys : public KeyCache {
 public:
  // Counts the attempt before the passphrase is checked, so refused calls show in decrypts too,
  // while entities counts successes alone. The text must begin with kArmor: its length is cut off
  // without a comparison, and a shorter text makes substr throw.
  Result<std::string> decryptMessage(const fs::path&, std::string_view armored, std::string_view passphrase) override {
    ++decrypts;
    if (passphrase != "pw") return Error("incorrect or missing passphrase for the vault's private key");
    return std::string(armored.substr(std::string_view(kArmor).size()));
  }
  Result<> entities(const fs::path&, std::string_view passphrase) override {
    if (passphrase != "pw") return Error("incorrect or missing passphrase for the vault's private key");
    ++warmed;
    return {};
  }
  void clear() override { ++clears; }
  std::atomic<int> decrypts{0}, warmed{0}, clears{0};
};

class SearchVaultTest : public ::testing::Test {
 protected:
  // Declared before svc, so it is destroyed after it.
  base::testing::TempDir tmp_{"zz-search"};
  void SetUp() override {
    vault = tmp_.path();
    keys = std::make_shared<FakeKeys>();
  }
  void TearDown() override { svc.reset(); }

  fs::path indexDir() const { return vault / zz::vault::kMetaDirName / "textindex"; }

  SearchOptions options() {
    SearchOptions o;
    o.parseFrontMatter = parseTestFrontMatter;
    o.keys = keys;
    o.lockWait = std::chrono::milliseconds(300);
    o.purgeDelay = std::chrono::milliseconds(50);
    return o;
  }

  // After a test resets svc, the next call builds a new service over the same index folder, which
  // is how a restart can be played.
  SearchService& service() {
    if (!svc) {
      svc = std::make_unique<SearchService>(indexDir(), options());
      svc->SetVaultDir(vault);
    }
    return *svc;
  }

  SearchService& opened() {
    auto& s = service();
    EXPECT_TRUE(s.Open()) << "open";
    return s;
  }

  std::string write(const std::string& rel, const std::string& text) {
    fs::path p = vault / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  std::string note(const std::string& rel, const std::string& text) {
    std::string p = write(rel, text);
    auto r = service().IndexNote(p);
    EXPECT_TRUE(r) << (r ? "" : r.error().Message());
    return p;
  }

  // Sorted, so that tests don't depend on the order of the hits. A failed search records a test
  // failure and gives an empty list.
  std::vector<std::string> names(const Result<std::vector<SearchResult>>& r) {
    std::vector<std::string> out;
    EXPECT_TRUE(r) << (r ? "" : r.error().Message());
    if (r) {
      for (const auto& h : *r) out.push_back(h.name);
      std::sort(out.begin(), out.end());
    }
    return out;
  }

  fs::path vault;
  std::shared_ptr<FakeKeys> keys;
  std::unique_ptr<SearchService> svc;
};

}  // namespace zz::search::testing
