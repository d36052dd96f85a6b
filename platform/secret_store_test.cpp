#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

using namespace zz::platform;

// Without a session bus the store answers at once that it is unavailable,
// which callers tell apart from "nothing stored".
TEST(SecretServiceStore, WithoutASessionBusIsUnavailable) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zz-no-bus", 1);
  unsetenv("DISPLAY");
  auto store = NewSecretServiceStore();
  auto read = store->Read("zz-test-service", "a");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(ErrSecretStoreUnavailable)) << read.error().Message();
  EXPECT_FALSE(read.error().Is(ErrSecretNotFound));
  EXPECT_TRUE(store->Write("zz-test-service", "a", "v").error().Is(ErrSecretStoreUnavailable));
  EXPECT_TRUE(store->Delete("zz-test-service", "a").error().Is(ErrSecretStoreUnavailable));
}
