// The token store against a real gnome-keyring (these tests run under
// tests/support/with-keyring).
#include <gtest/gtest.h>

#include "internal/tasksync/ports.h"
#include "platform/secret_store.h"

namespace zz::tasksync {
namespace {

TEST(KeyringTokenStore, KeepsOneSecretPerConnection) {
  auto secrets = platform::NewSecretServiceStore();
  KeyringTokenStore store(secrets);
  const std::string conn = "conn_00112233445566778899aabbccddeeff";

  auto missing = store.LoadSecret(conn);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(platform::ErrSecretNotFound)) << missing.error().Message();
  ASSERT_TRUE(store.DeleteSecret(conn)) << "deleting nothing succeeds";

  ASSERT_TRUE(store.SaveSecret(conn, "first-token"));
  ASSERT_TRUE(store.SaveSecret(conn, "  second token  "));
  auto loaded = store.LoadSecret(conn);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(*loaded, "  second token  ");
  // Stored under the task-sync service, the connection id as account.
  EXPECT_EQ(*secrets->Read("zariva-zedizedu-tasksync", conn), "  second token  ");
  EXPECT_TRUE(secrets->Read("zariva-zedizedu-tasksync", "conn_other").error().Is(platform::ErrSecretNotFound));

  ASSERT_TRUE(store.DeleteSecret(conn));
  EXPECT_TRUE(store.LoadSecret(conn).error().Is(platform::ErrSecretNotFound));
  ASSERT_TRUE(store.DeleteSecret(conn));
}

}  // namespace
}  // namespace zz::tasksync
