#pragma once
// A certificate authority and one server certificate signed by it, made
// with the openssl command for tests and benchmarks that speak TLS to a
// loopback server.

#include <string>
#include <vector>

#include "base/error.h"

namespace zz::platform::testing {

struct TestCA {
  std::string dir, caFile, certFile, keyFile;

  // Made in `dir` (which must exist): ca.pem, and server.pem with
  // server.key for the DNS names given.
  static Result<TestCA> Make(const std::string& dir, const std::vector<std::string>& names,
                             const std::string& caName = "zz test CA");
};

}  // namespace zz::platform::testing
