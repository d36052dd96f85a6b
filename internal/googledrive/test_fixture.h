#pragma once
// The Drive client against the fake Google server, for the tests of this
// folder: a fresh fake per test, the service on its bearer token, and small
// helpers to seed files and read the request log.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "internal/googledrive/service.h"
#include "internal/googlehttp/test_support.h"
#include "tests/fake_google/fake_google.h"

namespace zz::googledrive::testing {

using googlehttp::testing::requestsTo;

class DriveAgainstFake : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    svc_ = std::make_shared<Service>(std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()),
                                     fake_.BaseURL() + "/drive/v3", fake_.BaseURL() + "/upload/drive/v3");
  }
  void seed(const Json& state) { ASSERT_TRUE(fake_.Seed(state)); }
  Json log() const { return fake_.Requests(); }
  Json lastQuery(const std::string& path) const { return requestsTo(log(), "GET", path).back()["query"]; }
  // The stored file with this id as the fake holds it now (null when none).
  Json stored(const std::string& id) const {
    for (const auto& f : fake_.State().value("files", Json::array())) {
      if (f.value("id", "") == id) return f;
    }
    return nullptr;
  }
  Context ctx_ = Context::Background();
  fake_google::FakeGoogle fake_;
  std::shared_ptr<Service> svc_;
};

// A plain-text file in My Drive's root, with extra keys merged in.
inline Json file(const std::string& id, const std::string& name, Json extra = Json::object()) {
  Json f = {{"id", id}, {"name", name}, {"mimeType", "text/plain"}, {"parents", Json::array({"root"})}};
  for (auto it = extra.begin(); it != extra.end(); ++it) f[it.key()] = *it;
  return f;
}

// An object's members by key, for comparisons that ignore their order.
inline std::map<std::string, Json> keyed(const Json& object) {
  std::map<std::string, Json> out;
  if (!object.is_object()) return out;
  for (auto it = object.begin(); it != object.end(); ++it) out[it.key()] = *it;
  return out;
}

}  // namespace zz::googledrive::testing
