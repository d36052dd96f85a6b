/*
 * Fetches one HTTPS URL and follows redirects itself, so that each hop passes the same checks.
 * fetchHTTPSWith turns the URL into a target, asks the host check, then loops: a round sends the
 * target's text, and the client calls back for addresses and again with the address it connects
 * to. An answer ends the loop with a body or an error, unless it is a redirect, which replaces the
 * target. The callbacks read the target by reference, so it may change only between requests.
 */
#include "internal/dashboard/fetch.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/url.h"
#include "internal/dashboard/hosts.h"
#include "internal/dashboard/public_addr.h"
#include "platform/http_client.h"

namespace zz::dashboard {

namespace {

using namespace std::chrono_literals;

constexpr auto kFetchTimeout = 10s;
constexpr int kMaxRedirects = 4;
constexpr const char* kUserAgent = "Zarovarazuvu-Dashboard/1.0";

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // The index needs an unsigned byte: 0x20 gives 2 and 0, so "%20", while a negative char would
  // index before the table.
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// The decoded path escaped again: only unreserved characters, sub-delims,
// ":", "@" and "/" stay as they are.
std::string escapedPath(std::string_view path) {
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // "%" is not in the set because the path is already decoded: a literal "%" must become "%25".
    // "?" and "#" are escaped too, or they would end the path.
    if (isUnreserved(c) || std::string_view("!$&'()*+,;=:@/").find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      appendEscaped(out, c);
    }
  }
  // An empty path becomes "/", so the text always has a slash after the port.
  return out.empty() || out.front() != '/' ? "/" + out : out;
}

// The raw query with every byte a query may not hold escaped.
std::string escapedQuery(std::string_view query) {
  std::string out;
  for (const char ch : query) {
    const auto c = static_cast<unsigned char>(ch);
    // "%" passes through because the query is still raw: "a%20b c" becomes "a%20b%20c", and the
    // existing escape is not doubled.
    if (c <= 0x20 || c >= 0x7f || std::string_view("\"<>\\^`{|}#").find(ch) != std::string_view::npos) {
      appendEscaped(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

// One reading of a URL serves every check and the request: the text the
// client is given is built from it, and the client's own reading of that
// text must name the same host and port.
struct target {
  base::URL url;
  std::string hostPort;  // NormalizeHostPort's form
  std::string host;      // lower case, without brackets
  int port = 443;
  std::string text;  // what the client is given

  static Result<target> of(base::URL url) {
    target t;
    t.hostPort = TRY(NormalizeHostPort(url));
    const auto [host, port] = splitHostPort(t.hostPort);
    // "[::1]" becomes "::1", the form that the resolve callback compares and parses.
    t.host = host.size() >= 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    t.port = 0;
    for (char c : port) {
      // The bound is tested before each multiplication, so the value cannot overflow: it is at
      // most 65535 * 10 + 9. For "655360" the sixth digit is refused, as 65536 is already too
      // large.
      if (c < '0' || c > '9' || t.port > 65535) return Errorf("invalid port {}", Quote(port));
      t.port = t.port * 10 + (c - '0');
    }
    // An empty port leaves 0 and is refused here, as is a five-digit value above 65535.
    if (t.port < 1 || t.port > 65535) return Errorf("invalid port {}", Quote(port));
    t.text = "https://" + t.hostPort + escapedPath(url.path);
    // forceQuery keeps a bare "?" whose query is empty.
    if (!url.rawQuery.empty() || url.forceQuery) t.text += "?" + escapedQuery(url.rawQuery);
    // Moved last, because the path and query are read from url above.
    t.url = std::move(url);
    return t;
  }
};

Error requestError(const std::string& url, const Error& cause) {
  return cause.Wrap(fmt::format("Get {}", Quote(base::RedactURL(url))));
}

// Other 3xx statuses, such as 304, are not followed and end as an HTTP status error.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Result<std::string> fetchHTTPSWith(const Context& ctx, const std::string& url, const HostCheckFunc& hostCheck,
                                   const fetchOptions& options) {
  auto parsed = base::ParseURL(url);
  if (!parsed) return parsed.error().Wrap("invalid URL");
  target current = TRY(target::of(std::move(*parsed)));
  // A refusal of the first host returns as it is; only those met on a redirect get the "Get ..."
  // prefix.
  if (hostCheck) TRY(hostCheck(current.hostPort));

  const auto policy =
      options.addressPolicy ? options.addressPolicy : std::function<Result<>(const base::IPAddr&)>(CheckPublicAddr);
  const LookupIPFunc lookup = options.lookup
                                  ? options.lookup
                                  : [](const Context& c, const std::string& host) -> Result<std::vector<base::IPAddr>> {
    std::vector<base::IPAddr> out;
    for (const std::string& text : TRY(platform::LookupHost(c, host))) {
      // Unreadable entries are dropped; if none is left, the resolve callback reports that no
      // addresses were found.
      if (auto ip = base::IPAddr::Parse(text)) out.push_back(*ip);
    }
    return out;
  };

  // One deadline covers all hops. The timeouts set on each request start anew with it, so alone
  // they would let a chain of redirects run longer.
  auto [deadlineCtx, cancel] = Context::WithTimeout(ctx, kFetchTimeout);
  const ScopedCancel cancelOnExit(cancel);
  // A fresh client per call: no connection outlives it.
  const std::shared_ptr<platform::HttpClient> client = platform::NewHttpClient();

  // Counts requests, not redirects: with a limit of 4, the fifth request may still deliver a body,
  // but not another redirect.
  for (int requests = 1;; ++requests) {
    platform::HttpRequest req;
    req.url = current.text;
    req.headers = {{"User-Agent", kUserAgent}};
    req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kFetchTimeout);
    req.connectTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(kFetchTimeout);
    req.maxRedirects = 0;  // followed below, through the same checks
    req.maxResponseBytes = kMaxWebBody;
    req.maxErrorBodyBytes = 1;  // a failed or redirected answer's body is not read
    req.noProxy = true;
    req.caFile = options.caFile;
    req.dial = options.dial;
    // The one look-up of this request: every address is vetted before any
    // is dialled, and the connection may use only these.
    req.resolve = [&](const Context& c, const std::string& host, int port) -> Result<std::vector<std::string>> {
      // Stops the request if the client reads the URL differently from target::of, since the host
      // check approved only the latter's host and port.
      if (host != current.host || port != current.port) {
        return Errorf("the request was read as {}:{} but checked as {}", host, port, current.hostPort);
      }
      std::vector<base::IPAddr> addrs;
      // A literal address needs no lookup but still goes through the policy below.
      if (auto literal = base::IPAddr::Parse(host)) {
        addrs.push_back(*literal);
      } else {
        addrs = TRY(lookup(c, host));
      }
      if (addrs.empty()) return Errorf("no IP addresses found for {}", host);
      std::vector<std::string> out;
      for (const base::IPAddr& a : addrs) {
        const base::IPAddr ip = a.Unmap();
        // One refused address fails the whole request, even when others in the list are public.
        TRY(policy(ip));
        out.push_back(ip.String());
      }
      return out;
    };
    // The address the socket really opens to, checked again.
    req.vetAddress = [&](const std::string& ip, int) -> Result<> {
      auto addr = base::IPAddr::Parse(ip);
      if (!addr) return Errorf("refusing connection to unreadable address {}", Quote(ip));
      return policy(addr->Unmap());
    };

    auto answer = client->Do(deadlineCtx, req);
    if (!answer) {
      if (answer.error().Is(platform::ErrResponseTooLarge)) {
        return Errorf("response exceeds {} MiB limit", kMaxWebBody >> 20);
      }
      return answer.error();
    }
    const platform::HttpResponse& resp = *answer;
    const std::string location = resp.Header("Location");
    // A redirect status without a Location falls through and is reported as an HTTP error.
    if (isRedirect(resp.status) && !location.empty()) {
      // Location may be relative, so it is resolved against the URL just requested.
      auto resolved = platform::ResolveURL(current.text, location);
      if (!resolved) return requestError(current.text, resolved.error());
      const std::string& next = *resolved;
      if (requests > kMaxRedirects) return requestError(next, Error("too many redirects"));
      auto nextURL = base::ParseURL(next);
      if (!nextURL) return requestError(next, nextURL.error());
      auto nextTarget = target::of(std::move(*nextURL));
      if (!nextTarget) return requestError(next, nextTarget.error());
      if (hostCheck) {
        if (auto ok = hostCheck(nextTarget->hostPort); !ok) return requestError(next, ok.error());
      }
      // Replaced only after the new target has passed every check; the next round builds its
      // request and callbacks on it.
      current = std::move(*nextTarget);
      continue;
    }
    // Any 2xx counts as success, so a 204 yields an empty body.
    if (resp.status < 200 || resp.status > 299) return Errorf("HTTP {} from {}", resp.status, current.url.host);
    return std::move(answer->body);
  }
}

Result<std::string> FetchHTTPS(const Context& ctx, const std::string& url, const HostCheckFunc& hostCheck,
                               const LookupIPFunc& lookup) {
  // The address policy stays empty, so CheckPublicAddr applies.
  fetchOptions options;
  options.lookup = lookup;
  return fetchHTTPSWith(ctx, url, hostCheck, options);
}

}  // namespace zz::dashboard
