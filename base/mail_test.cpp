/*
 * Runs IsBareAddress over a table of texts paired with the expected answer, covering empty parts,
 * display names, comments, blanks, misplaced dots and stray brackets.
 */
#include "base/mail.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(Mail, BareAddresses) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ada@example.org", true},
      {"ada.lovelace+notes@mail.example.co.uk", true},
      {"o'neil!#$%&*/=?^_`{|}~-@example.org", true},
      {"ada@localhost", true},  // a single-label domain parses; callers ask for a dot
      {"ada@[192.0.2.1]", true},
      {"zoë@exämple.org", true},
      {"", false},
      {"ada", false},
      {"@example.org", false},
      {"ada@", false},
      {"Ada <ada@example.org>", false},
      {"<ada@example.org>", false},
      {"ada@example.org (Ada)", false},
      {"\"ada lovelace\"@example.org", false},
      {" ada@example.org", false},
      {"ada@ example.org", false},
      {".ada@example.org", false},
      {"ada.@example.org", false},
      {"ada..l@example.org", false},
      {"ada@example..org", false},
      {"ada@@example.org", false},
      {"ada@b@example.org", false},
      {"a,b@example.org", false},
      {"ada@[1.2.3.4", false},
      {"ada@exa[mple.org", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(zz::base::IsBareAddress(text), want) << text;
}
