/*
 * Sends HTTP requests over libcurl and follows redirects itself, so that the caller's hooks can
 * judge a hop before it is sent. Do() fixes one deadline and calls once() per hop; once() drives
 * an easy handle on a pooled multi handle and turns the outcome into a response or an error. The
 * curl callbacks share a Transfer: one that must stop the transfer notes the reason there and
 * returns curl's failure value, and once() reports that reason ahead of curl's own code. The
 * remaining functions look up hosts, resolve redirect targets and build replayable and multipart
 * bodies.
 */
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include <sys/random.h>
#include "base/text.h"
#include "base/url.h"

namespace zz::platform {

namespace {

// Clients may be constructed on several threads at once; call_once runs the set-up a single time
// and makes the other callers wait until it is complete.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Gives "Get" for "GET". It serves the prefixes of error messages; the request itself is sent with
// the method as the caller wrote it.
std::string methodWord(const std::string& m) {
  std::string out = base::AsciiLower(m);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// A URL that does not parse is an error, but a part that the URL lacks comes back as an empty
// string. curl allocates the part, so it is copied before curl_free.
Result<std::string> urlPart(const std::string& url, CURLUPart part) {
  CURLU* h = curl_url();
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    curl_url_cleanup(h);
    return Errorf("invalid URL {}", Quote(base::RedactURL(url)));
  }
  char* out = nullptr;
  auto rc = curl_url_get(h, part, &out, 0);
  std::string s = (rc == CURLUE_OK && out) ? out : "";
  curl_free(out);
  curl_url_cleanup(h);
  return s;
}

// "scheme://host:port" of a URL in lower case, the scheme's default port
// filled in; empty when the URL does not parse.
std::string originOf(const std::string& url) {
  CURLU* h = curl_url();
  std::string out;
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    // Filling in the default port makes an https URL without a port equal to the same URL with
    // :443 written out. The pointers start as null, so the curl_free calls below are harmless for
    // parts not reached.
    if (curl_url_get(h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(h, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      out = base::AsciiLower(std::string(scheme) + "://" + host + ":" + port);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(h);
  return out;
}

// The comparison is exact and in upper case. Any other word, POST and PATCH among them, counts as
// not idempotent, and once() then refuses to let curl resend it.
bool idempotentMethod(const std::string& m) {
  return m == "GET" || m == "HEAD" || m == "OPTIONS" || m == "TRACE" || m == "PUT" || m == "DELETE";
}

// State of one hop, kept on once()'s stack while curl runs. The flags paired with an Error hold a
// callback's reason for stopping, since curl's result code names only a general write, read or
// connect failure. req is borrowed and must outlive the transfer.
struct Transfer {
  const HttpRequest* req = nullptr;
  HttpResponse resp;
  std::size_t received = 0;
  int status = 0;             // of the answer whose headers are arriving
  bool errorBodyCut = false;  // maxErrorBodyBytes reached
  bool connected = false;     // the request was about to be sent on a connection
  BodyReader reader;
  long long bodyLength = -1;  // of reader's body; -1: chunked
  bool readerFailed = false;
  Error readerError{""};
  bool tooLarge = false;
  bool sinkFailed = false;
  Error sinkError{""};
  bool addressRefused = false;
  Error refusal{""};
  // The dial hook's failure.
  bool dialFailed = false;
  Error dialError{""};
  // The onHeaders hook's state and its error.
  bool headersDelivered = false;  // trailers end with a blank line too
  bool headersRefused = false;
  Error headersError{""};
  // A request that is not idempotent: curl asked to send its body again.
  bool resendRefused = false;
};

// Returning fewer bytes than were offered makes curl end the transfer. With maxErrorBodyBytes set,
// the body of an answer outside 200 to 299 is kept in resp and does not reach onData.
size_t onWrite(char* ptr, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  t->received += len;
  if (t->req->maxErrorBodyBytes && (t->status < 200 || t->status > 299)) {
    // With a limit of 10, 8 bytes held and 5 arriving, room is 2: two bytes are kept and the
    // transfer is stopped as cut. Had exactly 2 arrived, the body would be full but not cut. The
    // inner min keeps the unsigned subtraction from wrapping.
    std::size_t room = t->req->maxErrorBodyBytes - std::min(t->req->maxErrorBodyBytes, t->resp.body.size());
    t->resp.body.append(ptr, std::min(room, len));
    if (len > room) {
      t->errorBodyCut = true;
      return 0;
    }
    return len;
  }
  if (t->req->onData) {
    auto r = t->req->onData(std::string_view(ptr, len));
    if (!r) {
      t->sinkFailed = true;
      t->sinkError = r.error();
      return 0;
    }
    return len;
  }
  // Checked before appending, so the held body never grows past the limit; a limit of 0 means
  // none.
  if (t->req->maxResponseBytes && t->resp.body.size() + len > t->req->maxResponseBytes) {
    t->tooLarge = true;
    return 0;
  }
  t->resp.body.append(ptr, len);
  return len;
}

// curl calls this once per header line, with the status line first and an empty line at the end of
// each block.
size_t onHeader(char* ptr, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  std::string_view line(ptr, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (base::HasPrefix(line, "HTTP/")) {
    t->resp.headers.clear();  // a new answer (after 100 Continue, say)
    auto sp = line.find(' ');
    // For "HTTP/1.1 404 Not Found" the first space is at 8 and the three characters from 9 give
    // 404. Without a space the status is 0.
    t->status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    t->headersDelivered = false;
    return size * n;
  }
  // The blank line ends a header block. Interim answers below 200 are passed over, and
  // headersDelivered keeps the blank line after trailers from calling the hook a second time.
  if (line.empty() && t->req->onHeaders && t->status >= 200 && !t->headersDelivered) {
    t->headersDelivered = true;
    auto ok = t->req->onHeaders(t->status, t->resp.headers);
    if (!ok) {
      t->headersRefused = true;
      t->headersError = ok.error();
      return 0;
    }
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->resp.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(base::TrimSpace(line.substr(colon + 1))));
  }
  return size * n;
}

// curl calls this for each new socket, with the address it is about to connect to. The hooks
// therefore judge the resolved IP, not the name. A reused connection opens no socket and does not
// come through here.
curl_socket_t onOpenSocket(void* ud, curlsocktype, struct curl_sockaddr* addr) {
  auto* t = static_cast<Transfer*>(ud);
  if (t->req->vetAddress || t->req->dial) {
    void* where = nullptr;
    std::uint16_t* portField = nullptr;
    if (addr->family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr->addr);
      where = &a->sin_addr;
      portField = &a->sin_port;
    } else if (addr->family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr->addr);
      where = &a->sin6_addr;
      portField = &a->sin6_port;
    } else {
      // The hooks take an IP address as text, so an address of another family is refused and not
      // connected to unvetted.
      t->addressRefused = true;
      t->refusal = Error(ErrAddressRefused);
      return CURL_SOCKET_BAD;
    }
    char ip[INET6_ADDRSTRLEN] = {0};
    inet_ntop(addr->family, where, ip, sizeof ip);
    int port = ntohs(*portField);
    if (t->req->vetAddress) {
      auto ok = t->req->vetAddress(ip, port);
      if (!ok) {
        t->addressRefused = true;
        t->refusal = ok.error();
        return CURL_SOCKET_BAD;
      }
    }
    if (t->req->dial) {
      // curl connects to the address it handed us, so the target is
      // written into it.
      auto target = t->req->dial(ip, port);
      // inet_pton overwrites curl's address in place and returns 1 only if the text fits the
      // family, so an IPv4 target given for an IPv6 attempt fails here.
      if (!target || inet_pton(addr->family, target->first.c_str(), where) != 1) {
        t->dialFailed = true;
        t->dialError = target ? Errorf("dial target {} is not of the address's family", target->first) : target.error();
        return CURL_SOCKET_BAD;
      }
      *portField = htons(static_cast<std::uint16_t>(target->second));
    }
  }
  // SOCK_CLOEXEC keeps the connection from being inherited by programs this process starts.
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

// The URL's host (lowercase, without brackets) and port, the scheme's
// default when none is written.
Result<std::pair<std::string, int>> hostAndPort(const std::string& url) {
  CURLU* h = curl_url();
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    curl_url_cleanup(h);
    return Errorf("invalid URL {}", Quote(base::RedactURL(url)));
  }
  char* host = nullptr;
  char* port = nullptr;
  auto rh = curl_url_get(h, CURLUPART_HOST, &host, 0);
  auto rp = curl_url_get(h, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
  std::string hs = (rh == CURLUE_OK && host) ? host : "";
  int p = (rp == CURLUE_OK && port) ? std::atoi(port) : 0;
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(h);
  // curl gives an IPv6 host in brackets; without them inet_pton in applyEgress can recognise it as
  // a literal.
  if (hs.size() >= 2 && hs.front() == '[' && hs.back() == ']') hs = hs.substr(1, hs.size() - 2);
  if (hs.empty() || p <= 0) return Errorf("invalid URL {}", Quote(base::RedactURL(url)));
  return std::pair{base::AsciiLower(hs), p};
}

// The egress options of a request on its handle. `pinned` receives the
// CURLOPT_RESOLVE list, which must outlive the transfer.
Result<> applyEgress(const Context& ctx, CURL* h, const HttpRequest& req, struct curl_slist** pinned) {
  // The "*" pattern matches every host, which takes proxies out of play for this handle.
  if (req.noProxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  }
  if (!req.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, req.caFile.c_str());
  if (req.resolve) {
    auto [host, port] = TRY(hostAndPort(req.url));
    auto addrs = TRY(req.resolve(ctx, host, port));
    // The resolver is asked even for a literal IP, so its error or an empty list stops the request
    // in that case too.
    if (addrs.empty()) return Errorf("no addresses for {}", host);
    in6_addr probe{};
    bool literal = inet_pton(AF_INET6, host.c_str(), &probe) == 1 || inet_pton(AF_INET, host.c_str(), &probe) == 1;
    if (!literal) {
      std::string entry = fmt::format("{}:{}:", host, port);
      for (std::size_t i = 0; i < addrs.size(); ++i) {
        if (i) entry += ",";
        entry += addrs[i].find(':') != std::string::npos ? "[" + addrs[i] + "]" : addrs[i];
      }
      *pinned = curl_slist_append(*pinned, entry.c_str());
      curl_easy_setopt(h, CURLOPT_RESOLVE, *pinned);
    }
  }
  return {};
}

// Feeds curl from the reader; a count of 0 ends the body. The min keeps a reader's too large count
// from being passed on to curl.
size_t onRead(char* buf, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  auto r = t->reader(buf, size * n);
  if (!r) {
    t->readerFailed = true;
    t->readerError = r.error();
    return CURL_READFUNC_ABORT;
  }
  return std::min(*r, size * n);
}

// The body of a request that is not idempotent goes through onRead (an
// in-memory one through a reader over it), so that curl must rewind it
// before it sends the request again. It does that only to resend a request
// on a kept connection that closed before any answer, and the request may
// have arrived: the rewind is refused and the request fails instead.
int onSeek(void* ud, curl_off_t, int) {
  static_cast<Transfer*>(ud)->resendRefused = true;
  return CURL_SEEKFUNC_FAIL;
}

// Runs just before a request goes out, on a reused connection as well, where no new connect would
// show that the peer was reached.
int onPrereq(void* ud, char*, char*, int, int) {
  static_cast<Transfer*>(ud)->connected = true;
  return CURL_PREREQFUNC_OK;
}

int onProgress(void* ud, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(ud);
  // curl reports an unknown total as 0, which the hook receives as -1. A result other than 0 would
  // abort the transfer.
  if (t->req->onProgress && dlnow > 0) t->req->onProgress(dlnow, dltotal > 0 ? dltotal : -1);
  return 0;
}

// Name lookups and TLS sessions are shared by the client's transfers through
// curl's share interface (thread-safe with these locks). Connections are not:
// curl's shared connection cache is not safe across threads, so each idle
// multi handle of the pool below keeps its own.
class CurlClient final : public HttpClient {
 public:
  // curl calls the lock functions with this object as user data, so its address must not change;
  // hence the deleted copy operations. If no share can be made, the client works without one.
  CurlClient() {
    globalInit();
    share_ = curl_share_init();
    if (share_) {
      curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lockShare);
      curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlockShare);
      curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }
  // The pooled handles go first, because their connections may still use the share. No Do() may be
  // running by now.
  ~CurlClient() override {
    for (auto& [pins, m] : idle_) curl_multi_cleanup(m);
    if (share_) curl_share_cleanup(share_);
  }
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // Runs hops until an answer is not a redirect to follow. hop is a working copy that changes from
  // one redirect to the next, while limits and hooks are read from the untouched req.
  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& req) override {
    auto deadline = ctx.Deadline();
    // The earlier limit wins: with 30 s left in the context and a timeout of 10 s, the deadline is
    // 10 s away. It is fixed once, so all redirects share it.
    if (req.timeout.count() > 0) {
      auto own = base::Clock::now() + req.timeout;
      if (!deadline || own < *deadline) deadline = own;
    }
    HttpRequest hop = req;
    std::vector<std::string> via{req.url};
    for (int redirects = 0;; ++redirects) {
      auto resp = TRY(once(ctx, hop, deadline));
      int s = resp.status;
      bool isRedirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
      std::string location = resp.Header("Location");
      // With maxRedirects at 0, or without a Location, the redirect answer itself is the result.
      if (!isRedirect || req.maxRedirects <= 0 || location.empty()) return resp;
      // A PUT answered by 301 keeps its method and body, a POST answered by 301 becomes a GET, and
      // 307 or 308 keep both for any method.
      bool keepsBody = s == 307 || s == 308 || (hop.method != "POST" && (s == 301 || s == 302));
      // The first send has used up the reader. Without replayBody the body cannot be sent again,
      // so the caller gets the redirect answer.
      if (keepsBody && hop.bodyReader && !hop.replayBody) return resp;
      // With maxRedirects at 2, two redirects are followed and the third gives the error.
      if (redirects >= req.maxRedirects) {
        return Error(ErrTooManyRedirects)
            .Wrap(fmt::format("{} {}", methodWord(hop.method), Quote(base::RedactURL(hop.url))));
      }
      auto next = TRY(ResolveURL(hop.url, location));
      // The target is made absolute first, so this test and both hooks see the full URL that would
      // be requested.
      auto scheme = TRY(urlPart(next, CURLUPART_SCHEME));
      if (scheme != "http" && scheme != "https") {
        return Error(ErrRedirectRefused)
            .Wrap(fmt::format("{} {}", methodWord(hop.method), Quote(base::RedactURL(next))));
      }
      if (req.checkRedirect) {
        auto ok = req.checkRedirect(hop.url, next);
        if (!ok) return ok.error().Wrap(fmt::format("{} {}", methodWord(hop.method), Quote(base::RedactURL(next))));
      }
      if (req.checkRedirectChain) {
        auto ok = req.checkRedirectChain(next, via);
        if (!ok) return ok.error().Wrap(fmt::format("{} {}", methodWord(hop.method), Quote(base::RedactURL(next))));
        via.push_back(next);
      }
      // The request becomes a GET without a body (a HEAD stays a HEAD). Reader, replay and length
      // are cleared together with the headers that described the body, or the next hop would
      // announce content it does not send.
      if (s == 303 || ((s == 301 || s == 302) && hop.method == "POST")) {
        if (hop.method != "HEAD") hop.method = "GET";
        hop.body.clear();
        hop.bodyReader = nullptr;
        hop.replayBody = nullptr;
        hop.bodyLength = -1;
        std::erase_if(hop.headers, [](const auto& h) {
          auto n = base::AsciiLower(h.first);
          return n == "content-type" || n == "content-length";
        });
      }
      // Credentials never follow a redirect to another origin: another
      // scheme, host or port.
      const std::string fromOrigin = originOf(hop.url);
      // An origin that cannot be worked out counts as foreign, so the credentials are dropped in
      // that case too.
      if (fromOrigin.empty() || fromOrigin != originOf(next)) {
        std::erase_if(hop.headers, [](const auto& h) {
          auto n = base::AsciiLower(h.first);
          return n == "authorization" || n == "cookie" || n == "proxy-authorization";
        });
      }
      hop.url = next;
      // The used reader is replaced by a fresh one that starts at the first byte.
      if (hop.bodyReader) hop.bodyReader = TRY(hop.replayBody());
    }
  }

 private:
  // Each transfer runs on a multi handle of its own; finished ones go back
  // to the pool, and with them their idle connections, which the next
  // request to the same host reuses (a loopback model call takes half the
  // time that way). A kept connection went to the addresses its request
  // pinned, so a handle serves again only a request that pins exactly the
  // same ones (`pins`, empty for none).
  CURLM* takeMulti(const std::string& pins) {
    {
      std::lock_guard lock(poolMu_);
      // Searches from the newest, whose connections are the likeliest to be still open. A handle
      // leaves the pool while in use, so two transfers never drive it at once.
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if (it->first != pins) continue;
        CURLM* m = it->second;
        // A reverse iterator's base() is one element further on; stepping next first makes base()
        // name the element just found.
        idle_.erase(std::next(it).base());
        return m;
      }
    }
    return curl_multi_init();
  }
  // At eight idle handles the oldest is cleaned up, with its connections, to make room.
  void giveBack(CURLM* m, std::string pins) {
    std::lock_guard lock(poolMu_);
    if (idle_.size() >= kMaxIdle) {
      curl_multi_cleanup(idle_.front().second);
      idle_.erase(idle_.begin());
    }
    idle_.emplace_back(std::move(pins), m);
  }
  static constexpr std::size_t kMaxIdle = 8;
  std::mutex poolMu_;  // guards idle_; a leaf lock
  std::vector<std::pair<std::string, CURLM*>> idle_;  // oldest first

  // Sends one hop and follows no redirect. Handles and header lists are released on the early
  // exits and, after a transfer, before the outcome is judged, so the returns at the end have
  // nothing to free.
  Result<HttpResponse> once(const Context& ctx, const HttpRequest& req,
                            std::optional<base::Clock::time_point> deadline) {
    auto prefix = fmt::format("{} {}", methodWord(req.method), Quote(base::RedactURL(req.url)));
    if (auto e = ctx.Err()) return e->Wrap(prefix);
    Transfer t;
    t.req = &req;
    t.reader = req.bodyReader;
    t.bodyLength = req.bodyLength;
    CURL* h = curl_easy_init();
    if (!h) return Error("could not start an HTTP transfer").Wrap(prefix);
    struct curl_slist* hdrs = nullptr;
    for (const auto& [k, v] : req.headers) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());
    // curl adds "Expect: 100-continue" to large bodies; peers rarely need it.
    hdrs = curl_slist_append(hdrs, "Expect:");

    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onPrereq);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
    if (share_) curl_easy_setopt(h, CURLOPT_SHARE, share_);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, req.onProgress ? 0L : 1L);
    // A request that vets its address never takes a connection it did not
    // vet: a connection vetted for it serves later requests only when they
    // vet alike (the same scope, on handles of their own below).
    if (req.vetAddress && req.vetScope.empty()) {
      // The first option stops this request from taking a kept connection, the second stops its
      // own from being kept for others.
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
    struct curl_slist* pinned = nullptr;
    if (auto egress = applyEgress(ctx, h, req, &pinned); !egress) {
      // applyEgress may fail before or after the TRY steps, so pinned can be null here;
      // curl_slist_free_all accepts that.
      curl_easy_cleanup(h);
      curl_slist_free_all(hdrs);
      curl_slist_free_all(pinned);
      return egress.error().Wrap(prefix);
    }
    std::string pins = pinned ? pinned->data : "";
    // The prefix separates vetted requests from unvetted ones that pin the same addresses, and the
    // scope separates vetted ones from each other.
    if (req.vetAddress) pins = "vetted " + req.vetScope + "\n" + pins;
    CURLM* m = takeMulti(pins);
    if (!m) {
      curl_easy_cleanup(h);
      curl_slist_free_all(hdrs);
      curl_slist_free_all(pinned);
      return Error("could not start an HTTP transfer").Wrap(prefix);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connectTimeout.count()));
    if (req.lowSpeedBytes > 0 && req.lowSpeedTime.count() > 0) {
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, req.lowSpeedBytes);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.lowSpeedTime.count()));
    }
    if (req.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      // CUSTOMREQUEST sets the method word; the POST options below only make curl send a body, so
      // a PUT with a body still goes out as PUT.
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      // curl silently sends a request again when a kept connection turns
      // out closed before any answer; one that is not idempotent could then
      // do its work twice. Its body is read through onRead with a rewind
      // that fails (see onSeek), so such a request is never resent.
      const bool sendOnce = !idempotentMethod(req.method);
      if (sendOnce && !t.reader) {
        // The view points into req.body, which outlives the transfer. For 10 bytes and a buffer of
        // 4 the calls return 4, 4, 2 and then 0, which ends the body.
        t.reader = [body = std::string_view(req.body), at = std::size_t{0}](char* buf,
                                                                            std::size_t len) mutable -> Result<std::size_t> {
          const std::size_t n = std::min(len, body.size() - at);
          std::memcpy(buf, body.data() + at, n);
          at += n;
          return n;
        };
        t.bodyLength = static_cast<long long>(req.body.size());
      }
      if (sendOnce) {
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, onSeek);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
      }
      if (t.reader) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(h, CURLOPT_READDATA, &t);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.bodyLength));
      } else {
        // curl keeps this pointer and does not copy the bytes, so req.body must stay unchanged
        // until the transfer ends.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      }
    }
    curl_multi_add_handle(m, h);

    std::atomic<bool> woken{false};
    // Cancelling the context wakes curl_multi_poll at once, where the loop would otherwise sleep
    // on for up to 200 ms.
    DoneCallback wake = ctx.OnDone([&] {
      woken = true;
      curl_multi_wakeup(m);
    });

    CURLcode result = CURLE_OK;
    bool finished = false;
    bool timedOut = false;
    while (!finished) {
      int running = 0;
      curl_multi_perform(m, &running);
      int msgs = 0;
      // This multi handle carries a single transfer, so a DONE message can only be about h.
      while (CURLMsg* msg = curl_multi_info_read(m, &msgs)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          finished = true;
        }
      }
      if (finished) break;
      if (woken || ctx.Done()) break;
      int waitMs = 200;
      if (deadline) {
        // Rounded down to whole milliseconds: 0.6 ms left counts as 0 and times out, while 50 ms
        // left shortens the wait from 200 to 50.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - base::Clock::now()).count();
        if (left <= 0) {
          timedOut = true;
          break;
        }
        if (left < waitMs) waitMs = static_cast<int>(left);
      }
      curl_multi_poll(m, nullptr, 0, waitMs, nullptr);
    }
    wake = DoneCallback();  // no wakeups once the multi handle is gone

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* eff = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff);
    // The string belongs to the easy handle, so it is copied before the cleanup below.
    t.resp.finalUrl = eff ? eff : req.url;
    curl_off_t connectTime = 0;
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connectTime);
    // Either sign shows that the peer was reached; NeverSent() relies on this to tell whether the
    // request can have gone out.
    TransportFailure failure{static_cast<int>(result), t.connected || connectTime > 0};
    std::string curlMsg = curl_easy_strerror(result);
    curl_multi_remove_handle(m, h);
    curl_easy_cleanup(h);
    giveBack(m, pins);
    curl_slist_free_all(hdrs);
    curl_slist_free_all(pinned);

    // The loop was left early, so result still reads CURLE_OK and says nothing. Cancellation is
    // reported before the timeout, and curlCode is set by hand so that NeverSent() sees a timeout.
    if (!finished) {
      if (auto e = ctx.Err()) return e->Wrap(prefix);
      if (timedOut) {
        failure.curlCode = CURLE_OPERATION_TIMEDOUT;
        return Error(base::ErrDeadlineExceeded).WrapAs(prefix + ": request timed out").WithDetail(failure);
      }
    }
    // From here the callbacks' reasons come before curl's code. A refused address fails the
    // request whatever curl's result was.
    if (t.addressRefused) return t.refusal.Wrap(prefix);
    if (t.headersRefused) return t.headersError.Wrap(prefix);
    // A failed dial counts only if the transfer failed as well, since curl may have connected
    // through another address of the host.
    if (t.dialFailed && result != CURLE_OK) return t.dialError.Wrap(prefix);
    if (t.sinkFailed) return t.sinkError.Wrap(prefix);
    if (t.readerFailed) return t.readerError.Wrap(prefix);
    if (t.resendRefused && result != CURLE_OK) {
      // The kept connection had been in use for this request, which may have arrived, so
      // NeverSent() must answer false.
      failure.connected = true;
      return Error("the connection closed before an answer came, and the request was not sent again")
          .Wrap(prefix)
          .WithDetail(failure);
    }
    if (t.tooLarge) return Error(ErrResponseTooLarge).Wrap(prefix);
    // The cut made curl report a write error, but the start of an error body is a usable answer:
    // it is returned with its status and marked as truncated.
    if (t.errorBodyCut) {
      t.resp.bodyTruncated = true;
    } else if (result != CURLE_OK) {
      // curl's own limits, for connecting and for low speed, end here and give the same error kind
      // as a passed deadline.
      if (result == CURLE_OPERATION_TIMEDOUT) {
        return Error(base::ErrDeadlineExceeded).WrapAs(prefix + ": " + curlMsg).WithDetail(failure);
      }
      return Error(curlMsg).Wrap(prefix).WithDetail(failure);
    }
    t.resp.status = static_cast<int>(status);
    return std::move(t.resp);
  }

  static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* ud) {
    static_cast<CurlClient*>(ud)->shareMu_[slot(data)].lock();
  }
  static void unlockShare(CURL*, curl_lock_data data, void* ud) {
    static_cast<CurlClient*>(ud)->shareMu_[slot(data)].unlock();
  }
  // A kind outside the table shares slot 0, which costs some waiting but keeps lock and unlock on
  // the same mutex.
  static std::size_t slot(curl_lock_data d) {
    auto i = static_cast<std::size_t>(d);
    return i < kShareSlots ? i : 0;
  }

  static constexpr std::size_t kShareSlots = CURL_LOCK_DATA_LAST;
  // One lock per kind of shared data (curl takes at most one at a time).
  std::mutex shareMu_[kShareSlots];
  CURLSH* share_ = nullptr;
};

}  // namespace

// Names match in any letter case. For a repeated header the first value is returned, and a missing
// one looks the same as an empty one.
std::string HttpResponse::Header(std::string_view name) const {
  auto want = base::AsciiLower(name);
  for (const auto& [k, v] : headers) {
    if (base::AsciiLower(k) == want) return v;
  }
  return {};
}

std::shared_ptr<HttpClient> NewHttpClient() { return std::make_shared<CurlClient>(); }

Result<std::vector<std::string>> LookupHost(const Context& ctx, const std::string& host) {
  if (auto e = ctx.Err()) return e->Wrap(fmt::format("lookup {}", host));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo lists each address once per type. Duplicates that remain are
  // dropped below, and the resolver's order is kept.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return Errorf("lookup {}: {}", host, gai_strerror(rc));
  std::vector<std::string> out;
  for (addrinfo* a = res; a; a = a->ai_next) {
    char ip[INET6_ADDRSTRLEN] = {0};
    if (a->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, ip, sizeof ip);
    } else if (a->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, ip, sizeof ip);
    } else {
      continue;
    }
    if (std::find(out.begin(), out.end(), ip) == out.end()) out.emplace_back(ip);
  }
  ::freeaddrinfo(res);
  if (out.empty()) return Errorf("lookup {}: no addresses", host);
  return out;
}

// True when the failure proves that the request did not leave: the name was not resolved, the
// connect failed, or time ran out before any connection. Other codes give false, as does any
// failure once connected.
bool TransportFailure::NeverSent() const {
  if (connected) return false;
  switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT: return true;
    default: return false;
  }
}

// Sets a body that can be sent more than once without copying the bytes. Each reader holds a share
// of them and an offset of its own, so one from replayBody starts at 0 however far an earlier one
// got. bytes must not be null.
void HttpRequest::SetSharedBody(std::shared_ptr<const std::string> bytes) {
  auto reader = [](std::shared_ptr<const std::string> b) -> BodyReader {
    return [b = std::move(b), off = std::size_t{0}](char* buf, std::size_t len) mutable -> Result<std::size_t> {
      std::size_t n = std::min(len, b->size() - off);
      std::copy_n(b->data() + off, n, buf);
      off += n;
      return n;
    };
  };
  body.clear();
  bodyLength = static_cast<long long>(bytes->size());
  bodyReader = reader(bytes);
  replayBody = [bytes, reader]() -> Result<BodyReader> { return reader(bytes); };
}

Result<std::string> ResolveURL(const std::string& base, const std::string& ref) {
  CURLU* h = curl_url();
  if (curl_url_set(h, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(h, CURLUPART_URL, ref.c_str(), 0) != CURLUE_OK) {
    curl_url_cleanup(h);
    return Errorf("invalid redirect target {}", Quote(base::RedactURL(ref)));
  }
  char* out = nullptr;
  auto rc = curl_url_get(h, CURLUPART_URL, &out, 0);
  std::string s = (rc == CURLUE_OK && out) ? out : "";
  curl_free(out);
  curl_url_cleanup(h);
  if (s.empty()) return Errorf("invalid redirect target {}", Quote(base::RedactURL(ref)));
  return s;
}

namespace {
// Quoted-string contents for a Content-Disposition parameter.
std::string dispositionValue(std::string_view s) {
  std::string o;
  for (char c : s) {
    // Line breaks are dropped, since one inside a name would end the header line early.
    if (c == '\r' || c == '\n') continue;
    // A quote or backslash gets a backslash before it, so the name a"b is written a\"b and does
    // not close the quoted string.
    if (c == '"' || c == '\\') o.push_back('\\');
    o.push_back(c);
  }
  return o;
}
}  // namespace

MultipartBody::MultipartBody() {
  unsigned char raw[16] = {0};
  if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    for (auto& b : raw) b = static_cast<unsigned char>(std::rand());
  }
  static const char* hex = "0123456789abcdef";
  boundary_ = "zz-";
  for (unsigned char b : raw) {
    // Each byte becomes two digits, 0x3f giving "3f", so the 16 bytes add 32 characters after the
    // prefix.
    boundary_.push_back(hex[b >> 4]);
    boundary_.push_back(hex[b & 15]);
  }
}

// Parts are appended in call order. The name is escaped for the header, while the value goes in
// byte for byte.
void MultipartBody::AddField(std::string_view name, std::string_view value) {
  parts_ +=
      fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n", boundary_, dispositionValue(name));
  parts_.append(value);
  parts_ += "\r\n";
}

void MultipartBody::AddFile(std::string_view name, std::string_view fileName, std::string_view contentType,
                            std::string_view content) {
  parts_ +=
      fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\nContent-Type: {}\r\n\r\n",
                  boundary_, dispositionValue(name), dispositionValue(fileName), contentType);
  parts_.append(content);
  parts_ += "\r\n";
}

// The boundary is fixed at construction, so this value fits only the body that Finish() of the
// same object returns.
std::string MultipartBody::ContentType() const { return "multipart/form-data; boundary=" + boundary_; }
// The closing marker goes on a copy; parts_ stays open, so more parts can be added and Finish()
// called again.
std::string MultipartBody::Finish() const { return parts_ + "--" + boundary_ + "--\r\n"; }

}  // namespace zz::platform
