/*
 * Checks how errors are wrapped, matched and passed on. One table compares message and identity
 * across the ways of building an error; further tests look up a typed detail through two wraps,
 * and send failures through TRY and TRY_WRAP by way of small helper functions.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace {

inline constexpr zz::Sentinel ErrA{"thing a failed"};
inline constexpr zz::Sentinel ErrB{"thing a failed"};  // same text, other identity

struct HttpStatus {
  int code;
};

// Covers the outcomes a caller can meet: a formatted error below zero, a bare sentinel at zero,
// and the value itself above zero.
zz::Result<int> parsePositive(int v) {
  if (v < 0) return zz::Errorf("negative value {}", v);
  if (v == 0) return ErrA;
  return v;
}

zz::Result<int> twice(int v) {
  // On error TRY returns from twice at once, so the doubling runs only with a value: 4 gives 8,
  // while -1 leaves here with its message unchanged.
  int x = TRY(parsePositive(v));
  return 2 * x;
}

zz::Result<> wrapped(int v) {
  // The value is dropped; only an error matters, and it leaves with "read settings: " in front and
  // the original as its cause.
  TRY_WRAP("read settings", parsePositive(v));
  return {};
}

}  // namespace

TEST(Error, ChainsByIdentityAndText) {
  struct Case {
    zz::Error err;
    std::string message;
    bool isA;
  };
  zz::Error a(ErrA);
  std::vector<Case> cases = {
      {a, "thing a failed", true},
      {a.Wrap("open vault"), "open vault: thing a failed", true},
      {a.Wrap("open vault").Wrap("switch"), "switch: open vault: thing a failed", true},
      {zz::Error(ErrB).Wrap("x"), "x: thing a failed", false},
      {zz::Error("thing a failed"), "thing a failed", false},
      {a.WrapAs("corrupt: reason"), "corrupt: reason", true},
      {zz::Error::Tagged(ErrA, "custom text"), "custom text", true},
      {zz::Error(ErrB).WrapTagged(ErrA, "a: b"), "a: b", true},
      {zz::Error(ErrA).WrapTagged(ErrB, "b: a"), "b: a", true},
      {zz::Error(ErrB).WrapTagged(ErrA, "both"), "both", true},
      {zz::Error("no entropy").Wrap(ErrA), "thing a failed: no entropy", true},
      {zz::Error(ErrB).Wrap(ErrA).Wrap("x"), "x: thing a failed: thing a failed", true},
      {zz::Error::Because(ErrA, "disk full"), "thing a failed: disk full", true},
      {zz::Error::Because(ErrB, "disk full"), "thing a failed: disk full", false},
      {zz::Errorf(ErrA, "{} of {} parts", 2, 3), "thing a failed: 2 of 3 parts", true},
      {zz::Errorf(ErrA, "{} of {} parts", 2, 3).Wrap("save"), "save: thing a failed: 2 of 3 parts", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.Message(), c.message);
    // ErrB has the same text as ErrA, so the rows built from ErrB alone would fail if matching
    // went by text.
    EXPECT_EQ(c.err.Is(ErrA), c.isA) << c.message;
  }
  auto top = a.Wrap("one");
  ASSERT_TRUE(top.Cause());
  EXPECT_EQ(top.Cause()->Message(), "thing a failed");
  EXPECT_TRUE(top.Is(a));
  // Matching looks down the chain only: a is the cause of top, not the reverse.
  EXPECT_FALSE(a.Is(top));
  // A condition wrapped around a reason keeps both in the chain.
  EXPECT_TRUE(zz::Error(ErrB).WrapTagged(ErrA, "both").Is(ErrB));
  EXPECT_TRUE(zz::Error(ErrB).Wrap(ErrA).Is(ErrB));
}

TEST(Error, TypedDetailFoundAlongChain) {
  auto e = zz::Error("server said no").WithDetail(HttpStatus{503}).Wrap("fetch").Wrap("sync");
  ASSERT_NE(e.As<HttpStatus>(), nullptr);
  EXPECT_EQ(e.As<HttpStatus>()->code, 503);
  // A detail is found by its exact type, so the int inside HttpStatus does not count.
  EXPECT_EQ(e.As<int>(), nullptr);
  EXPECT_EQ(e.Message(), "sync: fetch: server said no");
}

TEST(Error, TryPropagates) {
  EXPECT_EQ(*twice(4), 8);
  auto neg = twice(-1);
  ASSERT_FALSE(neg);
  EXPECT_EQ(neg.error().Message(), "negative value -1");
  auto zero = twice(0);
  ASSERT_FALSE(zero);
  EXPECT_TRUE(zero.error().Is(ErrA));
  auto w = wrapped(0);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Message(), "read settings: thing a failed");
  EXPECT_TRUE(w.error().Is(ErrA));
  EXPECT_TRUE(wrapped(3));
  EXPECT_EQ(fmt::format("{}", w.error()), "read settings: thing a failed");
}
