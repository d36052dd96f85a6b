/*
 * Checks how optional errors are joined into one error and how a condition is later found in the
 * result. Both tests build errors with Wrapf and Join, then compare the joined text or ask Is.
 */
#include "zividiv/apperrors/apperrors.h"

#include <gtest/gtest.h>

namespace zz::zividiv::apperrors {
namespace {

TEST(Join, SkipsAbsentMembersAndKeepsOrder) {
  EXPECT_FALSE(Join({}).has_value());
  EXPECT_FALSE(Join({std::nullopt, std::nullopt}).has_value());
  EXPECT_TRUE(JoinResult({}).has_value());

  zz::base::Error only = Wrapf(ErrServiceNotFound, "\"x\"");
  auto one = Join({std::nullopt, only});
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->Is(only));
  EXPECT_EQ(one->Message(), "service not found: \"x\"");

  auto three = Join({zz::base::Error("first"), std::nullopt, Wrapf(ErrTaskAlreadyExists, "task \"t\""),
                     zz::base::Error(ErrCircularDependency)});
  ASSERT_TRUE(three);
  EXPECT_EQ(three->Message(), "first\ntask already exists: task \"t\"\ncircular dependency detected");
}

TEST(Is, FindsConditionsInWrappedCausesAndEveryJoinMember) {
  auto inner = Join({zz::base::Error("a"), Wrapf(ErrModuleNil, "x")});
  // The condition sits two joins deep, with a Wrap between them and another around both, so Is has
  // to follow causes as well as join members.
  auto outer = Join({zz::base::Error("b"), inner->Wrap("stop")});
  zz::base::Error wrapped = outer->Wrap("shutdown");
  EXPECT_TRUE(Is(wrapped, ErrModuleNil));
  EXPECT_FALSE(Is(wrapped, ErrModuleNameEmpty));
  EXPECT_TRUE(Is(Wrapf(ErrInvalidPanicPolicy, "3"), ErrInvalidPanicPolicy));
  // An error made from a bare string is not taken for the condition.
  EXPECT_FALSE(Is(zz::base::Error("invalid panic policy"), ErrInvalidPanicPolicy));
}

}  // namespace
}  // namespace zz::zividiv::apperrors
