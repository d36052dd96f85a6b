/*
 * Turns WebDAV calls into HTTP requests and multistatus bodies into DavResource values. The verbs
 * of DavClient fill a request and hand it to send, which resolves the decoded path into a URL,
 * runs the request and makes an error of a status outside 2xx. PROPFIND and REPORT pass through
 * multistatus first, which also demands 207 and gives the body to parseMultistatus. The XML
 * helpers match elements by namespace and local name, so the prefixes a server picks do not
 * matter. BasicAuthClient can sit beneath DavClient to add the credentials and the redirect rule.
 */
#include "internal/icloud/webdav.h"

#include <pugixml.hpp>

#include "base/digest.h"
#include "base/text.h"
#include "base/url.h"
#include "internal/icloud/etag.h"

namespace zz::icloud {

namespace {

constexpr std::string_view kDAV = "DAV:";
constexpr std::string_view kCalDAV = "urn:ietf:params:xml:ns:caldav";

std::string_view localName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The namespace of an element: its prefix looked up in the xmlns
// declarations of the element and its ancestors.
std::string_view namespaceOf(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.find(':');
  const std::string_view prefix = colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
  // Walks outwards from the element, so the nearest declaration wins, as XML scoping demands. For
  // prefix "C" the attribute "xmlns:C" is cut to ":C" and matches; an element without a prefix
  // needs a bare "xmlns".
  for (pugi::xml_node p = n; p && p.type() == pugi::node_element; p = p.parent()) {
    for (pugi::xml_attribute a = p.first_attribute(); a; a = a.next_attribute()) {
      std::string_view an = a.name();
      if (!an.starts_with("xmlns")) continue;
      an.remove_prefix(5);
      if (prefix.empty() ? an.empty() : (an.size() == prefix.size() + 1 && an[0] == ':' && an.substr(1) == prefix)) {
        return a.value();
      }
    }
  }
  // An undeclared prefix gives an empty namespace, which equals neither kDAV nor kCalDAV, so such
  // an element is ignored.
  return {};
}

bool is(const pugi::xml_node& n, std::string_view ns, std::string_view local) {
  return n.type() == pugi::node_element && localName(n) == local && namespaceOf(n) == ns;
}

pugi::xml_node child(const pugi::xml_node& n, std::string_view ns, std::string_view local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (is(c, ns, local)) return c;
  }
  return {};
}

// Joins all direct text and CDATA nodes, because a CDATA section splits an element's text into
// several nodes. A null node gives an empty string, so callers may pass the result of child
// unchecked.
std::string textOf(const pugi::xml_node& n) {
  std::string out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return std::string(base::TrimSpace(out));
}

// An href as a decoded path: an absolute URL gives its path, a path is
// decoded; one that does not parse is kept as it came.
std::string hrefPath(const pugi::xml_node& href) {
  std::string raw = textOf(href);
  auto u = base::ParseURL(raw);
  return u ? u->path : raw;
}

// "HTTP/1.1 200 OK" → 200; 0 when unreadable.
int statusLineCode(std::string_view line) {
  auto sp = line.find(' ');
  // Three characters must follow the space, a reason phrase need not: "HTTP/1.1 200" has sp 8 and
  // size 12 and passes, "HTTP/1.1 20" gives 0.
  if (sp == std::string_view::npos || sp + 4 > line.size()) return 0;
  int code = 0;
  for (char c : line.substr(sp + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

// Runs once for each successful propstat of a response, on the same r: single values are
// overwritten by a later propstat, while components and calendarData are appended to. Unknown
// properties are skipped.
void readProp(const pugi::xml_node& prop, DavResource& r) {
  for (pugi::xml_node p = prop.first_child(); p; p = p.next_sibling()) {
    if (p.type() != pugi::node_element) continue;
    if (is(p, kDAV, "resourcetype")) {
      r.collection = static_cast<bool>(child(p, kDAV, "collection"));
      r.calendar = static_cast<bool>(child(p, kCalDAV, "calendar"));
    } else if (is(p, kDAV, "displayname")) {
      r.displayName = textOf(p);
    } else if (is(p, kDAV, "current-user-principal")) {
      if (auto h = child(p, kDAV, "href")) r.currentUserPrincipal = hrefPath(h);
      r.unauthenticated = static_cast<bool>(child(p, kDAV, "unauthenticated"));
    } else if (is(p, kCalDAV, "calendar-home-set")) {
      if (auto h = child(p, kDAV, "href")) r.calendarHomeSet = hrefPath(h);
    } else if (is(p, kCalDAV, "supported-calendar-component-set")) {
      for (pugi::xml_node c = p.first_child(); c; c = c.next_sibling()) {
        if (is(c, kCalDAV, "comp")) r.components.emplace_back(c.attribute("name").value());
      }
    } else if (is(p, kDAV, "getetag")) {
      r.etag = textOf(p);
    } else if (is(p, kCalDAV, "calendar-data")) {
      // The object's text exactly, line ends included.
      for (pugi::xml_node c = p.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) r.calendarData += c.value();
      }
    }
  }
}

// Searches the raw text, before any parsing and in any letter case, so the words "<!DOCTYPE"
// inside a comment or CDATA section count too. i + 2 is at most the text's size, so substr cannot
// throw near the end.
bool hasDoctype(std::string_view xml) {
  for (std::size_t i = xml.find("<!"); i != std::string_view::npos; i = xml.find("<!", i + 2)) {
    if (base::AsciiLower(xml.substr(i + 2, 7)) == "doctype") return true;
  }
  return false;
}

// Names a request in error texts; the URL passes through RedactURL first, since these texts may
// reach logs or the user.
std::string methodURL(const std::string& method, const std::string& url) {
  return fmt::format("{} {}", method, Quote(base::RedactURL(url)));
}

}  // namespace

Result<std::vector<DavResource>> parseMultistatus(std::string_view xml) {
  if (hasDoctype(xml)) return Error("a multistatus with a document type declaration is refused");
  pugi::xml_document doc;
  // No entity expansion beyond the five predefined ones, no DOCTYPE.
  auto parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_doctype);
  if (!parsed) return Errorf("malformed multistatus: {}", parsed.description());
  pugi::xml_node root = doc.document_element();
  if (!is(root, kDAV, "multistatus")) return Error("the answer is not a DAV:multistatus");
  std::vector<DavResource> out;
  for (pugi::xml_node resp = root.first_child(); resp; resp = resp.next_sibling()) {
    if (!is(resp, kDAV, "response")) continue;
    // One resource comes out per response, even when no propstat succeeded; it then holds just the
    // path.
    DavResource r;
    if (auto h = child(resp, kDAV, "href")) r.path = hrefPath(h);
    for (pugi::xml_node ps = resp.first_child(); ps; ps = ps.next_sibling()) {
      if (!is(ps, kDAV, "propstat")) continue;
      // Properties the server lacks come in a propstat of their own, often with 404. If
      // displayname is under 200 and getetag under 404, displayName is filled and etag stays
      // empty. A missing or unreadable status gives 0 and is skipped as well.
      int code = statusLineCode(textOf(child(ps, kDAV, "status")));
      if (code < 200 || code > 299) continue;
      if (auto prop = child(ps, kDAV, "prop")) readProp(prop, r);
    }
    out.push_back(std::move(r));
  }
  return out;
}

// The length is checked before the origin, so an overlong chain is reported as such wherever it
// leads. A URL that does not parse counts as another origin.
Result<> sameOriginRedirectsOnly(const std::string& next, const std::vector<std::string>& via) {
  if (via.size() >= 10) return Errorf("stopped after {} redirects", via.size());
  auto first = base::ParseURL(via.empty() ? std::string() : via.front());
  auto to = base::ParseURL(next);
  if (!first || !to || first->scheme != to->scheme || first->host != to->host) {
    return Error("a redirect to another origin is not followed");
  }
  return {};
}

// The header value is computed once here and reused by every Do. In HTTP Basic the name ends at
// the first colon, so username must not contain one.
BasicAuthClient::BasicAuthClient(std::shared_ptr<platform::HttpClient> base, std::string username,
                                 std::string password)
    : base_(std::move(base)), authorization_("Basic " + base::Base64Encode(username + ":" + password)) {}

Result<platform::HttpResponse> BasicAuthClient::Do(const Context& ctx, const platform::HttpRequest& req) {
  platform::HttpRequest r = req;
  // Header names ignore case, so a caller's "authorization" is dropped too and exactly one such
  // header goes out.
  std::erase_if(r.headers, [](const auto& h) { return base::AsciiLower(h.first) == "authorization"; });
  r.headers.emplace_back("Authorization", authorization_);
  // A positive maxRedirects only says that redirects are wanted: its number and the caller's own
  // checkRedirectChain are replaced.
  if (r.maxRedirects > 0) {
    // One more than the rule's limit, so the rule decides and says so.
    r.maxRedirects = 11;
    r.checkRedirectChain = sameOriginRedirectsOnly;
  }
  // The caller may lower the cap but not lift it: 1 MiB stays, while 0 and 64 MiB both become 32
  // MiB.
  if (r.maxResponseBytes == 0 || r.maxResponseBytes > kMaxResponseBytes) r.maxResponseBytes = kMaxResponseBytes;
  return base_->Do(ctx, r);
}

std::string bodyExcerpt(std::string_view body) {
  // The cut comes first, so a huge body is not cleaned in full for a short quote.
  return printableOnly(base::TruncateBytes(body, kErrorExcerptBytes));
}

Result<platform::HttpResponse> DavClient::send(const Context& ctx, platform::HttpRequest req) const {
  // req.url arrives as a decoded path and leaves as an absolute URL; callers must not resolve it
  // themselves.
  req.url = TRY(resolve_(req.url));
  auto resp = TRY(http_->Do(ctx, req));
  if (resp.status < 200 || resp.status > 299) {
    // The status travels as a detail of the error, so a caller can tell a 404 from a 412 without
    // reading the text.
    return Errorf("{}: the server answered {}: {}", methodURL(req.method, req.url), resp.status,
                  bodyExcerpt(resp.body))
        .WithDetail(platform::HttpStatus{resp.status});
  }
  return resp;
}

Result<std::vector<DavResource>> DavClient::multistatus(const Context& ctx, std::string method,
                                                        std::string_view path, std::string_view depth,
                                                        std::string_view body) const {
  platform::HttpRequest req;
  req.method = std::move(method);
  req.url = std::string(path);
  req.headers = {{"Depth", std::string(depth)}, {"Content-Type", "application/xml; charset=utf-8"}};
  req.body = std::string(body);
  // Built before req is moved into send, for use in the later errors.
  const std::string what = fmt::format("{} {}", req.method, Quote(std::string(path)));
  auto resp = TRY(send(ctx, std::move(req)));
  // send accepts any 2xx, but a plain 200 here means the server did not answer as WebDAV.
  if (resp.status != 207) return Errorf("{}: expected a multistatus, got status {}", what, resp.status);
  auto parsed = parseMultistatus(resp.body);
  if (!parsed) return parsed.error().Wrap(what);
  return parsed;
}

Result<std::vector<DavResource>> DavClient::Propfind(const Context& ctx, std::string_view path,
                                                     std::string_view depth, std::string_view body) const {
  return multistatus(ctx, "PROPFIND", path, depth, body);
}

Result<std::vector<DavResource>> DavClient::Report(const Context& ctx, std::string_view path, std::string_view depth,
                                                   std::string_view body) const {
  return multistatus(ctx, "REPORT", path, depth, body);
}

Result<platform::HttpResponse> DavClient::Get(const Context& ctx, std::string_view path,
                                              platform::Headers extra) const {
  // Relies on the default method of HttpRequest, unlike Put and Delete.
  platform::HttpRequest req;
  req.url = std::string(path);
  req.headers = std::move(extra);
  return send(ctx, std::move(req));
}

Result<platform::HttpResponse> DavClient::Put(const Context& ctx, std::string_view path, std::string body,
                                              std::string contentType, platform::Headers extra) const {
  platform::HttpRequest req;
  req.method = "PUT";
  req.url = std::string(path);
  req.headers = std::move(extra);
  // Added after the extra headers without looking for a duplicate, so extra must not carry a
  // Content-Type itself.
  req.headers.emplace_back("Content-Type", std::move(contentType));
  req.body = std::move(body);
  return send(ctx, std::move(req));
}

Result<> DavClient::Delete(const Context& ctx, std::string_view path, platform::Headers extra) const {
  platform::HttpRequest req;
  req.method = "DELETE";
  req.url = std::string(path);
  req.headers = std::move(extra);
  // Deleting something already gone is an error when the server says 404; callers that do not mind
  // must check the HttpStatus detail.
  TRY(send(ctx, std::move(req)));
  return {};
}

}  // namespace zz::icloud
