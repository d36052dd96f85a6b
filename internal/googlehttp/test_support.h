#pragma once
// Test support for the Google clients: a provider whose clients send one
// fixed bearer token (one the fake Google server granted), and the fake's
// requests at a path.

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "internal/googlehttp/googlehttp.h"
#include "platform/http_client.h"

namespace zz::googlehttp::testing {

class BearerProvider final : public HTTPClientProvider {
 public:
  explicit BearerProvider(std::string token) : token_(std::move(token)) {}
  Result<std::shared_ptr<platform::HttpClient>> HTTPClient(const Context&) override {
    if (fail_) return *fail_;
    return std::shared_ptr<platform::HttpClient>(std::make_shared<Client>(token_));
  }
  // Every later HTTPClient call answers err.
  void failWith(Error err) { fail_ = std::move(err); }

 private:
  class Client final : public platform::HttpClient {
   public:
    explicit Client(std::string token) : token_(std::move(token)), base_(platform::NewHttpClient()) {}
    Result<platform::HttpResponse> Do(const Context& ctx, const platform::HttpRequest& req) override {
      platform::HttpRequest r = req;
      r.headers.emplace_back("Authorization", "Bearer " + token_);
      return base_->Do(ctx, r);
    }

   private:
    std::string token_;
    std::shared_ptr<platform::HttpClient> base_;
  };
  std::string token_;
  std::optional<Error> fail_;
};

// The logged requests whose method and path match (path "" matches any).
inline std::vector<Json> requestsTo(const Json& log, const std::string& method, const std::string& path = "") {
  std::vector<Json> out;
  for (const auto& r : log) {
    if ((method.empty() || r.value("method", "") == method) && (path.empty() || r.value("path", "") == path))
      out.push_back(r);
  }
  return out;
}

}  // namespace zz::googlehttp::testing
