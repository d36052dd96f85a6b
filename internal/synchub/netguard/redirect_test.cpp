/*
 * Runs the redirect check over a table of chains and compares the outcome, message and error
 * identity of each case with what the table expects.
 */
#include "internal/synchub/netguard/redirect.h"

#include <gtest/gtest.h>

using zz::synchub::netguard::ErrCrossOriginHTTPRedirect;
using zz::synchub::netguard::SameOriginCheckRedirect;

TEST(SameOriginCheckRedirect, StaysWithTheFirstRequestsOrigin) {
  struct Case {
    const char* next;
    std::vector<std::string> via;
    const char* err;  // nullptr: allowed
  };
  const std::string first = "https://Hub.Example:443/api";
  const Case cases[] = {
      {"https://elsewhere.example/", {}, nullptr},  // nothing requested yet
      {"HTTPS://hub.example/login", {first}, nullptr},
      {"https://hub.example:443/x", {"https://hub.example/api"}, nullptr},
      {"http://hub.example:80/x", {"http://hub.example/"}, nullptr},
      {"https://hub.example/4",
       {first, "https://hub.example/1", "https://hub.example/2", "https://hub.example/3"},
       nullptr},
      {"https://other.example/", {first}, "refusing cross-origin HTTP redirect"},
      {"http://hub.example/", {first}, "refusing cross-origin HTTP redirect"},
      {"https://hub.example:8443/", {first}, "refusing cross-origin HTTP redirect"},
      // judged against the first request, not the last
      {"https://hub.example/", {first, "https://other.example/"}, nullptr},
      {"https://other.example/", {first, "https://other.example/"}, "refusing cross-origin HTTP redirect"},
      {"https://hub.example/5",
       {first, "https://hub.example/1", "https://hub.example/2", "https://hub.example/3", "https://hub.example/4"},
       "stopped after 5 redirects"},
  };
  for (const auto& c : cases) {
    auto r = SameOriginCheckRedirect(c.next, c.via);
    if (!c.err) {
      EXPECT_TRUE(r) << c.next << ": " << r.error().Message();
      continue;
    }
    // Fatal, because the two checks below read the error, which a successful result does not have.
    ASSERT_FALSE(r) << c.next;
    EXPECT_EQ(r.error().Message(), c.err);
    // The limit on requests is reported by an error of its own, so code that tests for the
    // sentinel must not mistake it for a cross-origin refusal.
    EXPECT_EQ(r.error().Is(ErrCrossOriginHTTPRedirect), std::string(c.err) != "stopped after 5 redirects");
  }
}
