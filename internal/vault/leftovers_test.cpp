/*
 * Fills a vault with temporary-looking files, backdates them and checks that a sweep with the
 * default age removes exactly the stale set. Both lists are written and aged alike, so a kept file
 * survives by its name, its place or, for one of them, a later change of age.
 */
#include "internal/vault/leftovers.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>

#include "internal/vault/note_walker.h"
#include "internal/vault/test_support.h"

using namespace zz::vault;
using namespace zz::vault::vaulttest;

namespace {

void age(const fs::path& p, std::chrono::minutes by) { fs::last_write_time(p, fs::file_time_type::clock::now() - by); }

TEST(Leftovers, OnlyOldTemporaryFilesGoAndLinksAreNotFollowed) {
  TempDir t;
  const fs::path vault = t.path() / "vault", outside = t.path() / "outside";
  // Spread over the root, plain folders and hidden ones, so the sweep must enter .keys and the
  // metadata folder too.
  const std::vector<fs::path> stale = {
      vault / ".tmp-123",
      vault / "a" / "n.md.tmp-9",
      vault / ".keys" / ".tmp-77",
      vault / zz::vault::kMetaDirName / "history" / "k" / ".tmp-5",
      vault / "docs" / ".interchange-0123456789abcdef",
      vault / zz::vault::kMetaDirName / "interchange" / ".registry-0123456789abcdef.json",
      vault / zz::vault::kMetaDirName / "tasksync" / ".tasksync-state-a1B2c3.tmp"};
  // Near misses: two names go on to end in .md, one has its hex digits in upper case, and
  // outside/.tmp-1 can be reached only through the link.
  const std::vector<fs::path> kept = {vault / ".tmp-456",
                                      vault / "a" / "n.md",
                                      vault / "a" / "n.tmp-x.md",
                                      outside / ".tmp-1",
                                      vault / "docs" / ".interchange-notes.md",
                                      vault / "docs" / ".interchange-0123456789ABCDEF",
                                      vault / zz::vault::kMetaDirName / "tasksync" / ".tasksync-state-a1B2c3.tmp.md"};
  for (const auto& p : stale) put(p, "x");
  for (const auto& p : kept) put(p, "x");
  for (const auto& p : stale) age(p, std::chrono::minutes(10));
  for (const auto& p : kept) age(p, std::chrono::minutes(10));
  // Set again after the loop gave it 10 minutes; 1 minute is within the default limit of 5.
  age(vault / ".tmp-456", std::chrono::minutes(1));  // may belong to a write still running
  // Following this link would remove outside/.tmp-1 as well and make the count 8 instead of 7.
  fs::create_directory_symlink(outside, vault / "link");

  EXPECT_EQ(removeStaleTempFiles(vault), static_cast<int>(stale.size()));
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

}  // namespace
