/*
 * Checks the extension test on mixed case, both separators and near misses.
 */
#include "internal/interchange/proton/proton.h"

#include <gtest/gtest.h>

namespace zz::interchange::proton {
namespace {

TEST(IsProtonNativePath, ByTheLastSegmentsExtension) {
  // "plan.protondocx" must fail: the extension has to match whole, not just at its start.
  const std::pair<const char*, bool> cases[] = {
      {"Notes/Plan.PROTONDOC", true}, {"Budget.ProtonSheet", true},     {"Drive\\Docs\\plan.protondoc", true},
      {"plan.protondocx", false},     {"a.protondoc/inner.txt", false}, {"Notes/plan", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(IsProtonNativePath(path), want) << path;
}

}  // namespace
}  // namespace zz::interchange::proton
