/*
 * Exchanges task-to-reminder pairs with the gateway as JSON over HTTP POST. BulkGet and BulkUpdate
 * each wrap their list in a one-key object, hand it to do_ and pick their own key out of the
 * object it returns. do_ holds what both share: the address and key checks, the request limits and
 * the turning of each failure into an error text. An empty list is answered before do_ is reached,
 * so it needs neither address nor key.
 */
#include "internal/macreminders/mapping_client.h"

#include <chrono>

#include "internal/applog/applog.h"

namespace zz::macreminders {

using base::JsonTo;
using base::ReadIfPresent;
using base::SetIfNotEmpty;

namespace {

// 1 << 20 is 1,048,576 bytes. do_ turns a reply over the cap into an error for the whole call, so
// a caller never gets a shortened list.
constexpr std::size_t kReplyCap = 1 << 20;
// The most of an error reply's body that its error text echoes.
constexpr std::size_t kEchoedBody = 512;

}  // namespace

void to_json(Json& j, const taskMapping& m) {
  j = Json{{"googleTaskId", m.GoogleTaskID}, {"appleReminderId", m.AppleReminderID}, {"version", m.Version}};
}

void from_json(const Json& j, taskMapping& m) {
  ReadIfPresent(j, "googleTaskId", m.GoogleTaskID);
  ReadIfPresent(j, "appleReminderId", m.AppleReminderID);
  ReadIfPresent(j, "version", m.Version);
}

// Updates are only ever sent, hence no from_json. expectedVersion is written even when it is 0,
// since 0 itself tells the registry that the pair is thought to be new.
void to_json(Json& j, const mappingUpdate& u) {
  j = Json{{"googleTaskId", u.GoogleTaskID}, {"appleReminderId", u.AppleReminderID},
           {"expectedVersion", u.ExpectedVersion}};
}

void to_json(Json& j, const mappingResult& r) {
  j = Json{{"googleTaskId", r.GoogleTaskID}, {"status", r.Status}, {"version", r.Version}};
  SetIfNotEmpty(j, "appleReminderId", r.AppleReminderID);
  SetIfNotEmpty(j, "error", r.Error);
}

void from_json(const Json& j, mappingResult& r) {
  ReadIfPresent(j, "googleTaskId", r.GoogleTaskID);
  ReadIfPresent(j, "status", r.Status);
  ReadIfPresent(j, "version", r.Version);
  ReadIfPresent(j, "appleReminderId", r.AppleReminderID);
  ReadIfPresent(j, "error", r.Error);
}

std::shared_ptr<httpMappingClient> NewHTTPMappingClient(std::string baseURL, std::function<std::string()> token,
                                                        std::shared_ptr<platform::HttpClient> httpClient) {
  if (!httpClient) httpClient = platform::NewHttpClient();
  return std::make_shared<httpMappingClient>(std::move(baseURL), std::move(token), std::move(httpClient));
}

Result<Json> httpMappingClient::do_(const Context& ctx, const char* path, const Json& request) const {
  if (baseURL_.empty()) return Error("task mapping gateway: no gateway URL configured");
  // Calling an empty std::function throws, so it is tested first; a missing function and an empty
  // key then end in the same error.
  const std::string key = token_ ? token_() : std::string();
  if (key.empty()) {
    return Error("task mapping gateway: no Zedizedu API token available (connect Zedizedu AI first)");
  }
  platform::HttpRequest req;
  req.method = "POST";
  // Plain concatenation: the path brings the only "/" between the two.
  req.url = baseURL_ + path;
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key}};
  req.body = DumpJson(request);
  req.timeout = std::chrono::seconds(30);
  // The key belongs to the gateway alone, so no redirect takes it elsewhere:
  // a redirect comes back as a status other than 200.
  req.maxRedirects = 0;
  req.maxResponseBytes = kReplyCap;
  auto res = httpClient_->Do(ctx, req);
  if (!res) {
    // Here the gateway did answer, so the text must not call it unreachable.
    if (res.error().Is(platform::ErrResponseTooLarge)) {
      return res.error().Wrap("task mapping gateway: failed to read response");
    }
    return res.error().Wrap("task mapping gateway unreachable");
  }
  // Other success codes fail too: a 201 with a well-formed list is still an error.
  if (res->status != 200) {
    // Cut before cleaning, so the sanitizer handles 512 bytes at most; substr takes a shorter body
    // whole.
    const std::string_view body = std::string_view(res->body).substr(0, kEchoedBody);
    return Errorf("task mapping gateway returned HTTP {}: {}", res->status, applog::sanitizeForLog(body));
  }
  auto doc = ParseJson(res->body);
  if (!doc) return doc.error().Wrap("task mapping gateway: failed to parse response");
  // Both callers look up a key next and read its absence as an empty list, so an array or a string
  // must be stopped here.
  if (!doc->is_object()) return Error("task mapping gateway: failed to parse response: not a JSON object");
  return std::move(*doc);
}

// The reply is not matched against ids: it may be shorter, so pair records by GoogleTaskID, not by
// index.
Result<std::vector<taskMapping>> httpMappingClient::BulkGet(const Context& ctx, const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<taskMapping>{};
  Json reply = TRY(do_(ctx, "/v1/tasks/reminder-mappings/bulk-get", Json{{"googleTaskIds", ids}}));
  std::vector<taskMapping> out;
  auto it = reply.find("mappings");
  // An absent or null list means no records; a value of another type goes on to JsonTo and fails.
  if (it == reply.end() || it->is_null()) return out;
  auto list = JsonTo<std::vector<taskMapping>>(*it);
  if (!list) return list.error().Wrap("task mapping gateway: failed to parse response");
  return std::move(*list);
}

// An Error means the call as a whole failed. A conflict or refusal of one update arrives inside a
// successful result, so callers must look at each Status.
Result<std::vector<mappingResult>> httpMappingClient::BulkUpdate(const Context& ctx,
                                                                 const std::vector<mappingUpdate>& updates) {
  if (updates.empty()) return std::vector<mappingResult>{};
  Json reply = TRY(do_(ctx, "/v1/tasks/reminder-mappings/bulk-update", Json{{"mappings", updates}}));
  std::vector<mappingResult> out;
  auto it = reply.find("results");
  if (it == reply.end() || it->is_null()) return out;
  auto list = JsonTo<std::vector<mappingResult>>(*it);
  if (!list) return list.error().Wrap("task mapping gateway: failed to parse response");
  return std::move(*list);
}

}  // namespace zz::macreminders
