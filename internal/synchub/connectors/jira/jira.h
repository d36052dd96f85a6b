#pragma once
// The Jira Cloud connector: one site, reached with the user's e-mail and API
// token (HTTP basic authentication), kept as one entry of the OS credential
// store. It lists the site's projects and the issues assigned to the user;
// it never writes to Jira. Every request goes through the connector egress
// guard's client. The token never appears in an error, a status or a log.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/synchub/connectors/keyring_entry.h"
#include "platform/http_client.h"
#include "platform/secret_store.h"

namespace zz::jsonio {
class Value;
}

namespace zz::synchub::connectors::jira {

inline constexpr char kCredentialService[] = "zariva-zedizedu-synchub-jira";

// The domain under which Jira Cloud sites are served (a build setting).
std::string_view SiteSuffix();

struct Credentials {
  std::string SiteDomain;
  std::string Email;
  std::string APIToken;  // a secret: never shown or logged
  std::string DisplayName;
};

struct Project {
  std::string ID, Key, Name;
};
void to_json(Json& j, const Project& p);

struct Issue {
  std::string ID, Key;
  std::string Summary;  // trimmed
  std::string Status;   // the status name, trimmed
  bool Completed = false;
  std::string UpdatedAt;  // as Jira sends it; left out of JSON when empty
};
void to_json(Json& j, const Issue& i);

// What Status reports: never the token.
struct AccountStatus {
  bool Connected = false;
  std::string SiteDomain, Email, DisplayName;
};

// "jira cloud is not connected" when nothing is stored.
using CredentialStore = connectors::CredentialStore<Credentials>;

// The entry kCredentialService / "credentials", whose secret is the
// JSON of Credentials ({siteDomain, email, apiToken, displayName}).
class KeyringCredentialStore final : public CredentialStore {
 public:
  explicit KeyringCredentialStore(std::shared_ptr<platform::SecretStore> secrets);
  Result<> Delete() override;
  Result<Credentials> Load() override;
  Result<> Save(const Credentials& c) override;

 private:
  connectors::KeyringEntry entry_;
};

// The typed site trimmed and lower-cased, without a leading "https://" and
// one trailing "/": one DNS label followed by SiteSuffix(), else the
// site-domain error.
Result<std::string> NormalizeSiteDomain(std::string_view typed);

// A search text of the issues assigned to the user: in one project when a
// key is given ("invalid Jira project key %q" for a key that is not a
// capital letter and up to 31 capitals, digits or underscores after
// trimming and upper-casing), else in all of them.
Result<std::string> IssueSearchJQL(std::string_view projectKey);

class Service {
 public:
  // client: the egress guard's public HTTPS client.
  Service(std::shared_ptr<CredentialStore> store, std::shared_ptr<platform::HttpClient> client);

  // Verifies the account and stores the credential; a failure leaves an
  // earlier one in place.
  Result<Credentials> Connect(const Context& ctx, std::string_view siteDomain, std::string_view email,
                              std::string_view apiToken);
  // Reads only the credential store.
  AccountStatus Status() const;
  Result<> Disconnect();
  // The first page: at most 50, in the order received.
  Result<std::vector<Project>> ListProjects(const Context& ctx);
  // The first page of the user's issues (at most 50), newest update first.
  Result<std::vector<Issue>> ListIssues(const Context& ctx, std::string_view projectKey);

 private:
  // One request below the site's base URL; decode (when given) reads the
  // JSON reply and throws jsonio::DecodeError on a wrong shape.
  Result<> doJSON(const Context& ctx, const std::string& method, const std::string& path, const Json* body,
                  const Credentials& creds, const std::function<void(const jsonio::Value&)>& decode);

  std::shared_ptr<CredentialStore> store_;
  std::shared_ptr<platform::HttpClient> client_;
};

}  // namespace zz::synchub::connectors::jira
