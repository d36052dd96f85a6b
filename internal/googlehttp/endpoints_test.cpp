/*
 * Checks both ways of building Endpoints. The loopback test compares each root with its production
 * counterpart by position, then feeds Loopback a list of addresses it must refuse.
 */
#include "internal/googlehttp/endpoints.h"

#include <gtest/gtest.h>

#include <set>

using zz::googlehttp::Endpoints;

namespace {
// A root added to Endpoints must be added here too, or the loops below skip it.
std::vector<std::string> roots(const Endpoints& e) {
  return {e.AuthURL, e.TokenURL, e.UserInfoURL, e.Tasks,  e.Calendar, e.Drive,  e.DriveUpload,
          e.Docs,    e.Sheets,   e.Slides,      e.People, e.Meet,     e.Health, e.RevokeURL};
}
}  // namespace

TEST(Endpoints, ProductionRootsAreHttps) {
  auto g = Endpoints::Google();
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  for (const auto& r : roots(g)) EXPECT_EQ(r.rfind("https://", 0), 0u) << r;
  EXPECT_EQ(g.Tasks, "https://tasks.googleapis.com/tasks/v1");
  EXPECT_EQ(g.Drive, "https://www.googleapis.com/drive/v3");
  EXPECT_EQ(g.Docs, "https://docs.googleapis.com/v1");
}

TEST(Endpoints, LoopbackKeepsProductionPathsUnderOneBase) {
  for (std::string base : {"http://127.0.0.1:8080", "http://[::1]:1/"}) {
    auto l = Endpoints::Loopback(base);
    ASSERT_TRUE(l) << base;
    // Loopback drops the trailing slash, so the expected prefix must lose it as well.
    if (base.back() == '/') base.pop_back();
    auto g = Endpoints::Google();
    auto lr = roots(*l), gr = roots(g);
    for (std::size_t i = 0; i < lr.size(); ++i) {
      ASSERT_EQ(lr[i].rfind(base, 0), 0u) << lr[i];
      auto path = lr[i].substr(base.size());
      // For Tasks the path is "/tasks/v1", and the production root must end in exactly that.
      EXPECT_EQ(gr[i].substr(gr[i].size() - path.size()), path) << path;
    }
  }
  for (const char* bad :
       {"", "https://127.0.0.1:8080", "http://localhost:8080", "http://127.0.0.2:8080", "http://127.0.0.1",
        "http://127.0.0.1:", "http://127.0.0.1:0", "http://127.0.0.1:65536", "http://127.0.0.1:80/x",
        "http://user@127.0.0.1:80", "http://127.0.0.1:80@evil.test:1", "http://[::1]:8x", "http://10.0.0.1:80"}) {
    auto l = Endpoints::Loopback(bad);
    EXPECT_FALSE(l) << bad;
  }
}
