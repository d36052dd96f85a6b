#pragma once
// What the sign-in tests share: the fake Google server, a launcher that plays
// the browser (it follows the consent page's redirect back to the callback),
// and a check that no token or code of the fake ever reaches the log.

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "internal/googleauth/googleauth.h"
#include "tests/fake_google/fake_google.h"

namespace zz::googleauth::testing {

inline Context bg() { return Context::Background(); }

inline Result<platform::HttpResponse> get(const std::string& url) {
  platform::HttpRequest r;
  r.url = url;
  r.maxRedirects = 0;
  r.timeout = std::chrono::seconds(10);
  return platform::NewHttpClient()->Do(bg(), r);
}

// A URL's query or a form body, decoded.
inline httplib::Params formOf(const std::string& text) {
  httplib::Params p;
  httplib::detail::parse_query_text(text, p);
  return p;
}
inline std::string valueOf(const httplib::Params& p, const std::string& key) {
  auto it = p.find(key);
  return it == p.end() ? "" : it->second;
}

// The consenting browser: asks the fake's consent page, then follows its
// redirect to the callback. With callbacks set, it calls the callback with
// those queries instead (the state of the address replacing "STATE"), at
// paths in turn; the queries of again follow either way.
struct FollowingLauncher final : BrowserLauncher {
  std::mutex mu;
  std::vector<std::string> opened;
  std::vector<std::pair<int, std::string>> pages;  // status and body of each callback answer
  std::vector<std::string> callbacks;
  std::vector<std::string> paths = {"/callback"};
  std::vector<std::string> again;
  // Visited before the genuine redirect, as another local program might.
  std::vector<std::string> forged;

  void OpenURL(const Context&, const std::string& url) override {
    {
      std::lock_guard lock(mu);
      opened.push_back(url);
    }
    auto q = formOf(url.substr(url.find('?') + 1));
    std::string redirect = valueOf(q, "redirect_uri");
    std::string root = redirect.substr(0, redirect.rfind('/'));
    auto withState = [&](std::string query) {
      if (auto at = query.find("STATE"); at != std::string::npos) query.replace(at, 5, valueOf(q, "state"));
      return query;
    };
    std::vector<std::string> visits;
    for (const auto& f : forged) visits.push_back(redirect + "?" + withState(f));
    if (callbacks.empty()) {
      auto consent = get(url);
      if (!consent || consent->status != 302) return;
      visits.push_back(consent->Header("Location"));
    } else {
      for (std::size_t i = 0; i < callbacks.size(); ++i) {
        visits.push_back(root + paths[std::min(i, paths.size() - 1)] + "?" + withState(callbacks[i]));
      }
    }
    for (const auto& a : again) visits.push_back(redirect + "?" + withState(a));
    for (const auto& v : visits) {
      auto page = get(v);
      std::lock_guard lock(mu);
      pages.emplace_back(page ? page->status : -1, page ? page->body : page.error().Message());
    }
  }
  std::string last() {
    std::lock_guard lock(mu);
    return opened.empty() ? "" : opened.back();
  }
};

// Starts the fake and captures the log (standard error) of each test; at
// the end no access token, refresh token or code the fake handed out may
// be in it.
class FakeGoogleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    ::testing::internal::CaptureStderr();
  }
  void TearDown() override {
    std::string log = ::testing::internal::GetCapturedStderr();
    for (const char* prefix : {"fake-access-", "fake-refresh-", "fake-code-"}) {
      EXPECT_EQ(log.find(prefix), std::string::npos) << log;
    }
  }
  ServiceOptions options() {
    ServiceOptions o;
    o.endpoints = *googlehttp::Endpoints::Loopback(fake_.BaseURL());
    return o;
  }
  ClientCredentials client() const { return {"fake-client-id", "fake-client-secret"}; }
  // The requests the fake got at a path.
  std::vector<Json> requests(const std::string& path) {
    std::vector<Json> out;
    for (const auto& r : fake_.Requests()) {
      if (r["path"] == path) out.push_back(r);
    }
    return out;
  }

  fake_google::FakeGoogle fake_;
};

}  // namespace zz::googleauth::testing
