/*
 * Builds a throwaway certificate chain by running openssl step by step: a self-signed authority, a
 * server key with its request, then the server certificate signed by that authority. Each step
 * reads files the previous ones left in the same directory, so the order is fixed and the first
 * failure ends the sequence.
 */
#include "platform/testing/test_ca.h"

#include "base/context.h"
#include "base/fs.h"
#include "platform/process.h"

namespace zz::platform::testing {

namespace {

// Running in dir is what lets the arguments use bare file names.
Result<> run(const std::string& dir, std::vector<std::string> args) {
  auto r = NewProcessRunner()->Run(Context::Background(), {"openssl", std::move(args), {}, dir, ""});
  if (!r) return r.error().Wrap("openssl");
  if (r->exitCode != 0) return Errorf("openssl failed: {}", r->output);
  return {};
}

}  // namespace

Result<TestCA> TestCA::Make(const std::string& dir, const std::vector<std::string>& names, const std::string& caName) {
  TestCA ca;
  ca.dir = dir;
  ca.caFile = dir + "/ca.pem";
  ca.certFile = dir + "/server.pem";
  ca.keyFile = dir + "/server.key";
  // -nodes leaves the keys unencrypted, so openssl does not ask for a passphrase.
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> a = {"req", "-x509"};
  a.insert(a.end(), ec.begin(), ec.end());
  a.insert(a.end(), {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=" + caName, "-addext",
                     "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  TRY(run(dir, a));
  std::vector<std::string> b = {"req"};
  b.insert(b.end(), ec.begin(), ec.end());
  // names must not be empty: at(0) throws otherwise.
  b.insert(b.end(), {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + names.at(0)});
  TRY(run(dir, b));
  std::string alt = "subjectAltName=";
  // For a.test and b.test this yields subjectAltName=DNS:a.test,DNS:b.test.
  for (std::size_t i = 0; i < names.size(); ++i) alt += (i ? ",DNS:" : "DNS:") + names[i];
  TRY(base::atomicWriteFile(dir + "/ext.cnf", alt + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n",
                            0600));
  TRY(run(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                "server.pem", "-days", "2", "-extfile", "ext.cnf"}));
  return ca;
}

}  // namespace zz::platform::testing
