#pragma once
// Opt-in usage analytics: a handful of anonymous events sent to the
// Measurement Protocol of Google Analytics 4, only after the user switched
// it on and only when the environment supplies both credentials.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/http_client.h"

namespace zz::analytics {

struct Status {
  bool enabled = false;
  bool configured = false;
};
void to_json(Json& j, const Status& s);

using Params = std::map<std::string, std::string>;

class Service;
using Option = std::function<void(Service&)>;

class Service {
 public:
  // The state file is analytics.json in configDir; the credentials come from
  // ZARIVA_GA4_MEASUREMENT_ID and ZARIVA_GA4_API_SECRET, read once here.
  static std::shared_ptr<Service> NewService(const std::filesystem::path& configDir,
                                             const std::vector<Option>& options = {});

  Status GetStatus();
  Result<Status> SetEnabled(bool enabled);
  // True only when the endpoint answered 2xx; false without error while off
  // or unconfigured.
  Result<bool> Track(const Context& ctx, const std::string& name, const Params& params);

  // Test hooks (the adjusting options use them).
  void setCollectURL(std::string url) { collectURL_ = std::move(url); }
  void setHTTPClient(std::shared_ptr<platform::HttpClient> c) { http_ = std::move(c); }
  void setCredentials(std::string measurementID, std::string apiSecret) {
    measurementID_ = std::move(measurementID);
    apiSecret_ = std::move(apiSecret);
  }

 private:
  struct Persisted {
    bool enabled = false;
    std::string clientId;
  };
  Persisted load();                   // callers hold mu_
  Result<> save(const Persisted& p);  // callers hold mu_
  bool configured() const { return !measurementID_.empty() && !apiSecret_.empty(); }

  // Guards every read and write of the state file. Leaf lock.
  std::mutex mu_;
  std::filesystem::path configPath_;
  std::string measurementID_;
  std::string apiSecret_;  // never logged, shown or written
  std::string collectURL_;
  std::shared_ptr<platform::HttpClient> http_;
};

// Drops parameters outside the allowed names and values that are empty,
// longer than 48 bytes or hold @ / \ or ?; none when nothing survives.
std::optional<Params> SanitizeParams(const Params& params);

}  // namespace zz::analytics
