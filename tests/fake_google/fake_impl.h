#pragma once
// Inside the fake: the state, the route table and the helpers its API
// handlers share.

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "tests/fake_google/fake_google.h"
#include "tests/support/fake_frame.h"

namespace zz::fake_google {

struct Impl;

// One API request being answered. Handlers run under Impl::mu.
struct Call {
  Impl& fake;
  const httplib::Request& req;
  httplib::Response& res;
  std::vector<std::string> args;                  // the captured path segments, decoded
  std::multimap<std::string, std::string> query;  // decoded
  std::optional<Json> body;                       // the request body when it is JSON

  std::string Param(const std::string& key) const;
  bool HasParam(const std::string& key) const;
  void Reply(int status, const zz::Json& j);
  // Google's error body: {"error": {"code", "message", "status", "errors": [{"reason", ...}]}}.
  void Fail(int status, const std::string& message, const std::string& reason = "");
  void NotFound(const std::string& what);
  void NoContent() { res.status = 204; }
};

using Handler = std::function<void(Call&)>;


struct PendingCode {
  std::string clientId, redirectUri, challenge, scope;
};

struct Impl {
  explicit Impl(int port);
  int wantPort;
  int port = 0;
  // Listeners, scripts, the log and the control routes; its mutex guards
  // everything below, and handlers run holding it.
  testing::FakeFrame frame;

  zz::Json state;
  std::map<std::string, PendingCode> codes;
  std::map<std::string, long long> accessTokens;     // token -> expiry (unix seconds; 0 never)
  std::map<std::string, std::string> refreshTokens;  // token -> scope
  long long serial = 0;                              // ids, tokens, revisions
  long long clockMs = 0;                             // last modification time handed out

  // A route's flag: it wants a bearer token the fake issued.
  testing::RouteTable<Handler> routes;

  void reset();
  // Makes every top-level list of the state exist, so that handlers holding
  // pointers into one list never see the state's key table grow under them.
  void normalize();
  std::string nextId(const std::string& prefix) { return prefix + std::to_string(++serial); }
  // An RFC 3339 time later than any handed out before.
  std::string stamp();
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port); }

  void add(std::string method, std::string pattern, Handler h, bool bearer = true);
  void addOAuthRoutes();
  void addTasksRoutes();
  void addCalendarRoutes();
  void addPeopleRoutes();
  void addSheetsRoutes();
  void addSlidesRoutes();
  void addMeetRoutes();
  void addDocsRoutes();
  void addDriveRoutes();
  void addPermissionRoutes();
  void addHealthRoutes();

  void api(const httplib::Request& req, httplib::Response& res, const std::multimap<std::string, std::string>& query,
           bool queryOk);
};

// ---- helpers shared by the handlers ----

// The array under key (made when absent).
zz::Json& arrayAt(zz::Json& obj, const std::string& key);
// The element of arr whose `key` equals id, or nullptr.
zz::Json* findBy(zz::Json& arr, const std::string& key, const std::string& id);
bool eraseBy(zz::Json& arr, const std::string& key, const std::string& id);
// A copy of obj without the fake's own keys.
zz::Json without(const zz::Json& obj, std::initializer_list<const char*> keys);
// RFC 7396 merge: objects merge key by key, null removes a key.
void mergePatch(zz::Json& target, const zz::Json& patch);
// Answers a page of items under listKey: "pageSize" (or "maxResults") items
// from the offset in "pageToken", with "nextPageToken" when more remain.
void page(Call& c, const zz::Json& items, const std::string& listKey, std::size_t defaultSize,
          zz::Json extra = zz::Json::object());
using testing::parseForm;
using testing::percentDecode;
using testing::splitMultipart;

}  // namespace zz::fake_google

namespace zz::fake_google {
// Drive bookkeeping shared with the Docs routes: a write gives the file a new
// modifiedTime, headRevisionId and version and enters the change log.
void touchFile(Impl& m, Json& file);
void recordChange(Impl& m, const Json& file, bool removed);

// Applies a Docs batch to the stored resource as Docs would, wholly or not at
// all: nullopt and the replies on success, else the refusal's message with
// the document unchanged.
std::optional<std::string> applyDocsBatch(Impl& m, Json& doc, const Json& requests, Json& replies);
// The members a Google field mask ("a,b.c,d(e,f)") selects.
Json maskFields(const Json& v, std::string_view mask);
// A Doc's first tab as the plain-text export gives it.
std::string docsPlainText(const Json& doc);
}  // namespace zz::fake_google
