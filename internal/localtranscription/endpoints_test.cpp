/*
 * Tests the two URL checks of the settings: the ephemeral form with a table of strings, without
 * any network, and reachability against a real HTTP server on a loopback port. The second test
 * depends on its order, because the same address must answer while the server runs and fail once
 * it has stopped and its thread has been joined.
 */
#include <httplib.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <thread>

#include "internal/localtranscription/localtranscription.h"

using namespace zz::localtranscription;

TEST(Endpoints, OnlyTheFormTheManagedServerUsedIsEphemeral) {
  struct Case {
    const char* url;
    bool want;
  } cases[] = {
      {"http://127.0.0.1:49152/v1", true},
      {" http://127.0.0.1:65535/v1 ", true},
      {"HTTP://127.0.0.1:32768/v1", true},
      {"http://127.0.0.1:8080/v1", false},
      {"http://127.0.0.1:32767/v1", false},
      {"http://127.0.0.1:65536/v1", false},
      {"http://127.0.0.1:49152/v1/", false},
      {"http://127.0.0.1:49152/tok/v1", false},
      {"http://localhost:49152/v1", false},
      {"https://127.0.0.1:49152/v1", false},
      {"http://127.0.0.1/v1", false},
      {"local://on-device", false},
      {"", false},
  };
  // 32767 against 32768 and 65535 against 65536 pin both ends of the accepted port range.
  for (const auto& c : cases) EXPECT_EQ(isAppWrittenEphemeralLoopbackURL(c.url), c.want) << c.url;
}

TEST(Endpoints, AnyAnswerIsReachableAndNothingListeningIsNot) {
  httplib::Server srv;
  srv.set_keep_alive_max_count(1);  // stop() would wait out a kept connection
  srv.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  srv.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("http://10.0.0.5:9/"); });
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread t([&] { srv.listen_after_bind(); });
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(isReachableLoopbackURL(base + "/missing"));
  EXPECT_TRUE(isReachableLoopbackURL(" " + base + "/moved "));  // not followed
  srv.stop();
  t.join();
  EXPECT_FALSE(isReachableLoopbackURL(base + "/missing"));
  // These two are refused for their scheme and their empty host, before any request is sent.
  EXPECT_FALSE(isReachableLoopbackURL("ftp://127.0.0.1:21/"));
  EXPECT_FALSE(isReachableLoopbackURL("http:///v1"));
}
