// The Secret Service store against a real gnome-keyring (these tests run
// under tests/support/with-keyring).
#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/secret_store.h"

using namespace zz::platform;

namespace {

// Runs a command-line client of this session's bus; its output.
std::string run(std::string program, std::vector<std::string> args, std::string input = "", int* exitCode = nullptr) {
  auto r = NewProcessRunner()->Run(zz::Context::Background(),
                                   {std::move(program), std::move(args), {}, {}, std::move(input)});
  EXPECT_TRUE(r) << r.error().Message();
  if (!r) return "";
  // Left untouched when the program could not be run, so callers should start it at a value that
  // means failure.
  if (exitCode) *exitCode = r->exitCode;
  return r->output;
}

std::string secretTool(std::vector<std::string> args, std::string input = "") {
  return run("secret-tool", std::move(args), std::move(input));
}

}  // namespace

TEST(SecretServiceStore, StoresReplacesAndDeletesEntries) {
  auto store = NewSecretServiceStore();
  const std::string svc = "zz-test-service";

  auto missing = store->Read(svc, "nobody");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrSecretNotFound)) << missing.error().Message();

  // The length is given because the string has a NUL after "tok"; without it the constructor would
  // stop at 3 bytes instead of 10. The two bytes C3 A9 are one UTF-8 character.
  std::string binary("tok\0en \xC3\xA9\n", 10);
  ASSERT_TRUE(store->Write(svc, "a", "first"));
  ASSERT_TRUE(store->Write(svc, "a", binary));  // replaces
  ASSERT_TRUE(store->Write(svc, "b", "other account"));
  ASSERT_TRUE(store->Write("zz-other-service", "a", "other service"));
  // Account "a" exists under two services, and this service has two accounts, so a search that
  // ignored either attribute would mix up the values.
  EXPECT_EQ(*store->Read(svc, "a"), binary);
  EXPECT_EQ(*store->Read(svc, "b"), "other account");
  EXPECT_EQ(*store->Read("zz-other-service", "a"), "other service");
  // One item per entry, visible to other clients under the same attributes.
  EXPECT_EQ(secretTool({"lookup", "service", svc, "account", "b"}), "other account");
  // The tool prints a bracketed header for each item, so counting '[' counts items. One header
  // after two writes shows that the second replaced the first.
  std::string all = secretTool({"search", "--all", "service", svc, "account", "a"});
  EXPECT_EQ(std::count(all.begin(), all.end(), '['), 1) << all;

  ASSERT_TRUE(store->Delete(svc, "a"));
  EXPECT_TRUE(store->Read(svc, "a").error().Is(ErrSecretNotFound));
  auto again = store->Delete(svc, "a");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrSecretNotFound));
  EXPECT_EQ(*store->Read(svc, "b"), "other account");
}

TEST(SecretServiceStore, ReadsWhatAnotherClientStored) {
  // The item carries another client's label; only the two attributes have to agree for Read to
  // find it.
  secretTool({"store", "--label=x", "service", "zz-test-service", "account", "cli"}, "from the command line");
  EXPECT_EQ(*NewSecretServiceStore()->Read("zz-test-service", "cli"), "from the command line");
}

// Nothing here unlocks the keyring again, so a test added after this one in the same session would
// find it locked.
TEST(SecretServiceStore, ALockedKeyringIsNeitherFoundNorMissing) {
  auto store = NewSecretServiceStore();
  ASSERT_TRUE(store->Write("zz-test-service", "a", "value"));
  int rc = -1;
  run("dbus-send",
      {"--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
       "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/collection/login"},
      "", &rc);
  ASSERT_EQ(rc, 0);
  auto read = store->Read("zz-test-service", "a");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(ErrSecretStoreLocked)) << read.error().Message();
  EXPECT_TRUE(store->Write("zz-test-service", "a", "new").error().Is(ErrSecretStoreLocked));
  // No item matches "fresh", so this write gets past the item check and is refused by the lock on
  // the default collection. The write before it stops at the locked item.
  EXPECT_TRUE(store->Write("zz-test-service", "fresh", "new").error().Is(ErrSecretStoreLocked));
  EXPECT_TRUE(store->Delete("zz-test-service", "a").error().Is(ErrSecretStoreLocked));
}
