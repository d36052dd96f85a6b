#pragma once
// The CloudKit sign-in of tests and benchmarks: the real service on the
// fake's endpoint, its container and API token, already holding a web-auth
// token the fake accepts (in memory, no credential store, no browser).

#include <memory>

#include "internal/icloudauth/service.h"
#include "tests/fake_cloudkit/fake_cloudkit.h"

namespace zz::fake_cloudkit {

inline constexpr const char* kTestContainer = "iCloud.com.example.notes";

std::shared_ptr<icloudauth::Service> signedInService(FakeCloudKit& fake);

}  // namespace zz::fake_cloudkit
