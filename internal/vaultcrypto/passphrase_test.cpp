/*
 * A single table runs ValidateNewPassphrase over literal passphrases and compares exact error
 * texts, fixing that length is counted in code points, not bytes.
 */
#include "internal/vaultcrypto/passphrase.h"

#include <gtest/gtest.h>

#include "internal/vaultcrypto/errors.h"

namespace zz::vaultcrypto {
namespace {

TEST(PassphraseTest, RulesCountCodePoints) {
  std::string emoji10;
  // The emoji takes four UTF-8 bytes, so substr(4) drops one whole emoji and leaves nine.
  for (int i = 0; i < 10; ++i) emoji10 += "🔑";
  struct Case {
    const char* name;
    std::string passphrase;
    std::string wantError;  // empty: accepted
  };
  // Outer spaces count towards the length (9 letters + 2 spaces = 11), yet white space alone is
  // refused even when long enough.
  std::vector<Case> cases = {
      {"ten emoji, forty bytes", emoji10, ""},
      {"nine emoji", emoji10.substr(4), ErrPassphraseTooShort.text},
      {"nine letters in two spaces", " abcdefghi ", ""},
      {"nine letters", "abcdefghi", ErrPassphraseTooShort.text},
      {"ten letters", "abcdefghij", ""},
      {"spaces only", "              ", "passphrase is required"},
      {"unicode white space only", "\u3000\u00a0\t\n  \u2003\u2003\u2003\u2003", "passphrase is required"},
      {"empty", "", "passphrase is required"},
      {"invalid bytes count one each", "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ValidateNewPassphrase(c.passphrase);
    if (c.wantError.empty()) {
      EXPECT_TRUE(r) << r.error().Message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.wantError);
    }
  }
  // Checks the error's identity; the table compares only its text.
  EXPECT_TRUE(ValidateNewPassphrase("short").error().Is(ErrPassphraseTooShort));
}

}  // namespace
}  // namespace zz::vaultcrypto
