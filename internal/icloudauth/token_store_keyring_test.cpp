// The web-auth token in a real credential store (a private Secret Service).
#include <gtest/gtest.h>

#include "internal/icloudauth/token_store.h"

namespace zz::icloudauth {
namespace {

TEST(CloudKitKeyring, TheEntryRoundTripsAndGoes) {
  auto secrets = platform::NewSecretServiceStore();
  // The test keeps its own handle on the same secrets object, so it can read and overwrite the raw
  // entry behind the store's back.
  KeyringTokenStore store(secrets);
  // Nothing stored: Load says so, Delete succeeds.
  auto none = store.Load();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(platform::ErrSecretNotFound));
  EXPECT_TRUE(store.Delete());

  ASSERT_TRUE(store.Save({"web-auth-token-0123456789", 1'800'000'000, 1'800'001'800}));
  // Service and account are spelled out instead of taken from the constants, so a change to either
  // constant, which would lose sight of tokens already saved, fails here.
  auto raw = secrets->Read("zariva-zedizedu-icloud-cloudkit", "web-auth-token");
  ASSERT_TRUE(raw) << raw.error().Message();
  // Comparing the exact text fixes the member names and their order. The expiry is the receipt
  // time plus 1800 seconds.
  EXPECT_EQ(*raw, R"({"WebAuthToken":"web-auth-token-0123456789","ObtainedAt":1800000000,"ExpiresAt":1800001800})");
  auto back = store.Load();
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->WebAuthToken, "web-auth-token-0123456789");
  EXPECT_EQ(back->ExpiresAt, 1'800'001'800);

  // Load reports the damaged entry but leaves it in place, so the Delete below still has something
  // to remove.
  ASSERT_TRUE(secrets->Write("zariva-zedizedu-icloud-cloudkit", "web-auth-token", "not json"));
  auto bad = store.Load();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("failed to unmarshal stored iCloud CloudKit token: "));

  EXPECT_TRUE(store.Delete());
  EXPECT_TRUE(store.Load().error().Is(platform::ErrSecretNotFound));
}

}  // namespace
}  // namespace zz::icloudauth
