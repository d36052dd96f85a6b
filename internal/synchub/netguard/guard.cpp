/*
 * Builds HTTP clients that connect only where an address policy allows, and supplies the endpoint,
 * lookup and body-size checks that go with them. The public factories end in publicClient, which
 * turns the public-address rule into a PinnedClientOptions and passes it to NewPinnedHTTPClient; a
 * caller with another policy can fill those options itself. For each request the client makes a
 * copy, replaces its network hooks and tightens its limits, then hands it to an inner client.
 * Under the public policy an address is judged when the host is resolved and again through
 * vetSocket.
 */
#include "internal/synchub/netguard/guard.h"

#include <fmt/format.h>

#include "base/text.h"
#include "internal/dashboard/public_addr.h"
#include "internal/synchub/netguard/redirect.h"

namespace zz::synchub::netguard {

namespace {

// An HTTP client that reaches only the addresses its options vet.
class PinnedClient final : public platform::HttpClient {
 public:
  explicit PinnedClient(PinnedClientOptions o) : o_(std::move(o)), inner_(platform::NewHttpClient()) {}

  // Works on a copy, so the caller's request stays as it was. The hooks set here capture this, so
  // the client must outlive the exchange that uses them.
  Result<platform::HttpResponse> Do(const Context& ctx, const platform::HttpRequest& in) override {
    platform::HttpRequest req = in;
    req.noProxy = true;
    // Zero or less counts as not set. With the default cap of 15 s, a request for 5 s keeps it,
    // while 60 s or 0 becomes 15 s.
    if (req.timeout.count() <= 0 || req.timeout > o_.timeout) req.timeout = o_.timeout;
    if (req.connectTimeout.count() <= 0 || req.connectTimeout > o_.connectTimeout) {
      req.connectTimeout = o_.connectTimeout;
    }
    // Assigned even when empty, so a request cannot bring its own authorities or dial target.
    req.caFile = o_.caFile;
    req.dial = o_.dial;
    req.resolve = [this](const Context& c, const std::string& host, int port) -> Result<std::vector<std::string>> {
      auto addrs = TRY(o_.resolve(c, host, port));
      std::vector<std::string> out;
      out.reserve(addrs.size());
      for (const auto& a : addrs) out.push_back(a.String());
      return out;
    };
    req.vetAddress = [this](const std::string& ip, int port) -> Result<> {
      auto addr = base::IPAddr::Parse(ip);
      if (!addr) return Errorf("invalid dial address {}", Quote(ip));
      return o_.vetSocket(addr->Unmap(), port);
    };
    // Every request of this client vets by the same options, so the
    // connections they vetted can carry one another.
    req.vetScope = "pinned";
    req.checkRedirectChain = o_.checkRedirect;
    // With onData the caller consumes the chunks itself, so the cap covers only bodies collected
    // in the answer. A maxResponseBytes of 0 means no limit was asked for, which is why it is
    // tested apart from the comparison.
    const bool bounded = o_.maxBodyBytes > 0 && !req.onData;
    if (bounded && (req.maxResponseBytes == 0 || req.maxResponseBytes > o_.maxBodyBytes)) {
      req.maxResponseBytes = o_.maxBodyBytes;
    }
    auto resp = inner_->Do(ctx, req);
    if (!resp && bounded && o_.bodyTooLarge && resp.error().Is(platform::ErrResponseTooLarge)) {
      return o_.bodyTooLarge();
    }
    return resp;
  }

 private:
  // Both members are fixed at construction and Do only reads them, so concurrent requests need no
  // lock here.
  const PinnedClientOptions o_;
  const std::shared_ptr<platform::HttpClient> inner_;
};

// Both the guard's sentinel and the client's identity of an over-long body,
// so that callers can tell it from a failed exchange.
Error bodyTooLarge() {
  return Error(ErrResponseTooLarge).WrapTagged(platform::ErrResponseTooLarge, std::string(ErrResponseTooLarge.text));
}

// An empty lookup means the system resolver and an empty dial means a direct connection. The
// resolve hook yields a single address, so a name with several has no second one to fall back on.
std::shared_ptr<platform::HttpClient> publicClient(LookupIPFunc lookup, DialFunc dial, std::string caFile) {
  PinnedClientOptions o;
  o.resolve = [lookup = std::move(lookup)](const Context& ctx, const std::string& host,
                                           int) -> Result<std::vector<base::IPAddr>> {
    return std::vector<base::IPAddr>{TRY(resolveVerifiedPublic(ctx, host, lookup))};
  };
  o.vetSocket = [](const base::IPAddr& ip, int) { return dashboard::CheckPublicAddr(ip); };
  o.dial = std::move(dial);
  o.caFile = std::move(caFile);
  o.checkRedirect = SameOriginCheckRedirect;
  o.maxBodyBytes = kMaxResponseBytes;
  o.bodyTooLarge = bodyTooLarge;
  return NewPinnedHTTPClient(std::move(o));
}

}  // namespace

const std::vector<base::IPPrefix>& AlwaysBlockedPrefixes() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid; C++ makes this initialisation thread-safe.
  static const std::vector<base::IPPrefix> p = [] {
    std::vector<base::IPPrefix> out;
    for (const char* text : {"0.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16", "224.0.0.0/4", "240.0.0.0/4", "::/128",
                             "::1/128", "fe80::/10", "ff00::/8", "2002::/16", "64:ff9b::/96", "64:ff9b:1::/48"}) {
      // The parse result is dereferenced unchecked, so an entry added to this list must be a valid
      // prefix.
      out.push_back(*base::IPPrefix::Parse(text));
    }
    return out;
  }();
  return p;
}

Result<base::URL> ValidateEndpointURL(std::string_view raw) {
  auto u = base::ParseURL(base::TrimSpace(raw));
  if (!u || u->Hostname().empty()) {
    return Error(ErrEndpoint).WrapAs(fmt::format("{}: invalid URL", ErrEndpoint.text));
  }
  if (!base::EqualFold(u->scheme, "https") || u->user) return Error(ErrEndpoint);
  return std::move(*u);
}

Result<std::string> ReadBounded(const platform::BodyReader& body) {
  std::string out;
  char buf[16384];
  while (out.size() <= kMaxResponseBytes) {
    // Allows one byte beyond the limit to tell a full body from one that is too long. At exactly
    // 2097152 bytes want is 1: a read of 0 then returns the body, while one more byte ends the
    // loop with the error.
    std::size_t want = std::min(sizeof buf, kMaxResponseBytes + 1 - out.size());
    std::size_t n = TRY(body(buf, want));
    if (n == 0) return out;
    out.append(buf, n);
  }
  return bodyTooLarge();
}

Result<std::vector<base::IPAddr>> systemLookup(const Context& ctx, const std::string& host) {
  auto texts = TRY(platform::LookupHost(ctx, host));
  std::vector<base::IPAddr> out;
  for (const auto& t : texts) {
    // Texts that do not parse are skipped. If none is left the list is empty, which
    // resolveVerifiedPublic reports as an error.
    if (auto ip = base::IPAddr::Parse(t)) out.push_back(*ip);
  }
  return out;
}

std::shared_ptr<platform::HttpClient> NewPinnedHTTPClient(PinnedClientOptions opts) {
  return std::make_shared<PinnedClient>(std::move(opts));
}

Result<base::IPAddr> resolveVerifiedPublic(const Context& ctx, const std::string& host, const LookupIPFunc& lookup) {
  std::vector<base::IPAddr> addrs;
  // A literal skips the lookup but not the check below.
  if (auto literal = base::IPAddr::Parse(host)) {
    addrs.push_back(*literal);
  } else {
    addrs = TRY(lookup ? lookup(ctx, host) : systemLookup(ctx, host));
  }
  if (addrs.empty()) return Errorf("no IP addresses resolved for {}", host);
  for (const auto& a : addrs) TRY(dashboard::CheckPublicAddr(a));
  return addrs.front().Unmap();
}

std::shared_ptr<platform::HttpClient> NewPublicHTTPSClient() { return publicClient(nullptr, nullptr, {}); }

std::shared_ptr<platform::HttpClient> NewPublicHTTPSClientForTest(LookupIPFunc lookup, DialFunc dial,
                                                                  std::string caFile) {
  return publicClient(std::move(lookup), std::move(dial), std::move(caFile));
}

std::shared_ptr<platform::HttpClient> NewPublicHTTPSClientForLoopback(int port, std::string caFile) {
  // Public, so the guard's address rule runs as it does for the real services.
  static constexpr const char* kFakePublicAddress = "151.101.1.69";
  return publicClient(
      [](const Context&, const std::string&) -> Result<std::vector<base::IPAddr>> {
        // The lambda can name the constant without capturing it because it is static.
        return std::vector<base::IPAddr>{*base::IPAddr::Parse(kFakePublicAddress)};
      },
      [port](const std::string&, int) -> Result<std::pair<std::string, int>> {
        return std::pair<std::string, int>{"127.0.0.1", port};
      },
      std::move(caFile));
}

}  // namespace zz::synchub::netguard
