// The Google sign-in against the fake Google server, the token in a real
// credential store (these tests run under tests/support/with-keyring).
#include <gtest/gtest.h>

#include "base/digest.h"
#include "internal/googleauth/test_support.h"
#include "platform/oauth2.h"

using namespace zz;
using namespace zz::googleauth;
using namespace zz::googleauth::testing;

namespace {

// Every service() call puts a new KeyringTokenStore over the same secrets_, so two services share
// nothing but what lies in the credential store. An empty entry selects kDefaultEntry.
class KeyringSignInTest : public FakeGoogleTest {
 protected:
  std::shared_ptr<platform::SecretStore> secrets_ = platform::NewSecretServiceStore();
  std::shared_ptr<FollowingLauncher> launcher_ = std::make_shared<FollowingLauncher>();
  std::unique_ptr<Service> service(const std::string& entry = "") {
    return std::make_unique<Service>(client(), SignInScopes(), std::make_shared<KeyringTokenStore>(secrets_, entry),
                                     launcher_, options());
  }
};

}  // namespace

// The entry is deleted before anything else because a real credential store outlasts the test run:
// a leftover token would make the first Connected() true.
TEST_F(KeyringSignInTest, ConnectAsksWithPkceAndKeepsTheTokenForLaterRuns) {
  (void)secrets_->Delete(kDefaultEntry, kTokenAccount);
  auto s = service();
  EXPECT_FALSE(s->Connected());
  auto connected = s->Connect(bg());
  ASSERT_TRUE(connected) << connected.error().Message();
  EXPECT_TRUE(s->Connected());

  auto q = formOf(launcher_->last().substr(launcher_->last().find('?') + 1));
  EXPECT_EQ(valueOf(q, "response_type"), "code");
  EXPECT_EQ(valueOf(q, "client_id"), "fake-client-id");
  std::string redirect = valueOf(q, "redirect_uri");
  EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_TRUE(redirect.ends_with("/callback"));
  std::string scopes;
  // OAuth sends the scopes as one parameter separated by spaces, so every scope but the first gets
  // a leading space.
  for (const auto& sc : SignInScopes()) scopes += (scopes.empty() ? "" : " ") + sc;
  EXPECT_EQ(valueOf(q, "scope"), scopes);
  EXPECT_EQ(SignInScopes().size(), 13u);
  std::string state = valueOf(q, "state");
  EXPECT_EQ(state.size(), 32u);
  EXPECT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(valueOf(q, "code_challenge_method"), "S256");
  // Google issues a refresh token only for offline access, and reliably on a repeated sign-in only
  // when consent is asked for again.
  EXPECT_EQ(valueOf(q, "access_type"), "offline");
  EXPECT_EQ(valueOf(q, "prompt"), "consent");
  EXPECT_EQ(launcher_->pages.at(0).first, 200);

  auto exchanges = requests("/token");
  ASSERT_EQ(exchanges.size(), 1u);
  auto form = formOf(exchanges[0]["body"].get<std::string>());
  EXPECT_EQ(valueOf(form, "grant_type"), "authorization_code");
  EXPECT_EQ(valueOf(form, "redirect_uri"), redirect);
  // The verifier travels only in the exchange, its hash only in the browser URL; hashing one must
  // give the other.
  EXPECT_EQ(valueOf(q, "code_challenge"), platform::oauth2::S256Challenge(valueOf(form, "code_verifier")));

  // The stored secret, and a later run that reads it.
  auto stored = ParseJson(*secrets_->Read(kDefaultEntry, kTokenAccount));
  ASSERT_TRUE(stored);
  for (const char* key : {"access_token", "refresh_token", "expiry", "id_token"}) {
    EXPECT_TRUE(stored->contains(key)) << key << " in " << DumpJson(*stored);
  }
  EXPECT_EQ((*stored)["token_type"], "Bearer");
  // Destroying the first service drops its token in memory, so the next one can answer only from
  // the credential store.
  s.reset();
  auto later = service();
  EXPECT_TRUE(later->Connected());
  auto id = later->IDToken(bg());
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(*id, (*stored)["id_token"]);
  // Cuts the claims out of header.payload.signature. For "aa.bbb.cc" the dots are at 2 and 6, so
  // substr(3, 3) gives "bbb".
  auto claims = ParseJson(*base::Base64URLDecode(id->substr(id->find('.') + 1, id->rfind('.') - id->find('.') - 1)));
  EXPECT_EQ((*claims)["email"], "user@example.com");
  auto me = later->GetUserInfo(bg());
  ASSERT_TRUE(me) << me.error().Message();
  EXPECT_EQ(me->email, "user@example.com");

  // Another entry (the Health sign-in's) is a store of its own.
  EXPECT_FALSE(service("zariva-zedizedu-google-health")->Connected());
  ASSERT_TRUE(later->Disconnect());
  // A new service has nothing in memory, so this shows that the stored token went too.
  EXPECT_FALSE(service()->Connected());
  EXPECT_TRUE(secrets_->Read(kDefaultEntry, kTokenAccount).error().Is(platform::ErrSecretNotFound));
}
