#pragma once
// The client of the pair registry on the maker's gateway: one record per
// Google task id naming the reminder it is paired with and a version for
// optimistic concurrency, so that two devices syncing the same Google Tasks
// list neither pair one task twice nor delete a pair another device took
// over.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/http_client.h"

namespace zz::macreminders {

struct taskMapping {
  std::string GoogleTaskID;
  std::string AppleReminderID;
  std::int64_t Version = 0;
};
void to_json(Json& j, const taskMapping& m);
void from_json(const Json& j, taskMapping& m);

struct mappingUpdate {
  std::string GoogleTaskID;
  std::string AppleReminderID;
  // The version last seen; 0 for a pair never registered.
  std::int64_t ExpectedVersion = 0;
};
void to_json(Json& j, const mappingUpdate& u);

// "ok": accepted, Version is the new version; "conflict": the registry
// holds another version, Version and AppleReminderID are its values; any
// other status is a refusal explained by Error.
struct mappingResult {
  std::string GoogleTaskID;
  std::string Status;
  std::int64_t Version = 0;
  std::string AppleReminderID;  // left out of JSON when empty
  std::string Error;            // left out of JSON when empty
};
void to_json(Json& j, const mappingResult& r);
void from_json(const Json& j, mappingResult& r);

class mappingClient {
 public:
  virtual ~mappingClient() = default;
  // The registry's records of the ids, in the order it sent them.
  virtual Result<std::vector<taskMapping>> BulkGet(const Context& ctx, const std::vector<std::string>& ids) = 0;
  // One result per update as the registry answered, in its order.
  virtual Result<std::vector<mappingResult>> BulkUpdate(const Context& ctx,
                                                        const std::vector<mappingUpdate>& updates) = 0;
};

// The registry over HTTP. Empty lists send nothing. The key goes only to
// the gateway: redirects are never followed. Replies are read to 1 MiB.
class httpMappingClient final : public mappingClient {
 public:
  httpMappingClient(std::string baseURL, std::function<std::string()> token,
                    std::shared_ptr<platform::HttpClient> httpClient)
      : baseURL_(std::move(baseURL)), token_(std::move(token)), httpClient_(std::move(httpClient)) {}

  Result<std::vector<taskMapping>> BulkGet(const Context& ctx, const std::vector<std::string>& ids) override;
  Result<std::vector<mappingResult>> BulkUpdate(const Context& ctx,
                                                const std::vector<mappingUpdate>& updates) override;

 private:
  // POSTs the request to baseURL + path; the reply's body when it is 200.
  Result<Json> do_(const Context& ctx, const char* path, const Json& request) const;

  std::string baseURL_;                 // without a trailing "/"
  std::function<std::string()> token_;  // the bearer key, read for every request; may be empty
  std::shared_ptr<platform::HttpClient> httpClient_;
};

// baseURL: the gateway's address; token: gives the bearer key; httpClient:
// none makes one, with the 30-second time-out every request has.
std::shared_ptr<httpMappingClient> NewHTTPMappingClient(std::string baseURL, std::function<std::string()> token,
                                                        std::shared_ptr<platform::HttpClient> httpClient);

}  // namespace zz::macreminders
