#pragma once
// The monday.com connector: the user's personal API token, kept as one entry
// of the OS credential store, reads the account's boards and the items of
// one board through monday.com's GraphQL API; it never writes. Every request
// goes through the connector egress guard's client. The token never appears
// in an error, a status or a log.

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

namespace zz::synchub::connectors::monday {

inline constexpr char kCredentialService[] = "zariva-zedizedu-synchub-monday";

// The GraphQL endpoint (a build setting).
std::string_view DefaultEndpoint();

struct Credentials {
  std::string APIToken;  // a secret: never shown or logged
  std::string AccountName;
  std::string Email;
};

struct Board {
  std::string ID, Name;
};
void to_json(Json& j, const Board& b);

struct Item {
  std::string ID;
  std::string Name;   // trimmed
  std::string State;  // as sent
  // The state is "done", or one of the column values reads "done" (both
  // trimmed and without regard to case).
  bool Completed = false;
};
void to_json(Json& j, const Item& i);

// What Status reports: never the token.
struct AccountStatus {
  bool Connected = false;
  std::string AccountName, Email;
};

// "monday.com is not connected" when nothing is stored.
using CredentialStore = connectors::CredentialStore<Credentials>;

// The entry kCredentialService / "credentials", whose secret is the JSON of
// Credentials ({apiToken, accountName, email}, the last two left out when
// empty).
class KeyringCredentialStore final : public CredentialStore {
 public:
  explicit KeyringCredentialStore(std::shared_ptr<platform::SecretStore> secrets);
  Result<> Delete() override;
  Result<Credentials> Load() override;
  Result<> Save(const Credentials& c) override;

 private:
  connectors::KeyringEntry entry_;
};

// A board id trimmed: 1 to 32 decimal digits, else "invalid monday.com
// board ID %q" quoting the id as received.
Result<std::string> NormalizeBoardID(std::string_view id);

class Service {
 public:
  // client: the egress guard's public HTTPS client.
  Service(std::shared_ptr<CredentialStore> store, std::shared_ptr<platform::HttpClient> client,
          std::string endpoint = std::string(DefaultEndpoint()));

  // Verifies the token and stores it with the account's profile; a failure
  // leaves an earlier credential in place.
  Result<Credentials> Connect(const Context& ctx, std::string_view apiToken);
  // Reads only the credential store.
  AccountStatus Status() const;
  Result<> Disconnect();
  // The first 50 boards, in the order received.
  Result<std::vector<Board>> ListBoards(const Context& ctx);
  // The first 100 items of the board; none when no board has the id.
  Result<std::vector<Item>> ListBoardItems(const Context& ctx, std::string_view boardID);

 private:
  // One GraphQL request; decode (when given) reads `data` and throws
  // jsonio::DecodeError on a wrong shape.
  Result<> doGraphQL(const Context& ctx, const std::string& token, std::string_view query, const Json* variables,
                     const std::function<void(const jsonio::Value&)>& decode);

  std::shared_ptr<CredentialStore> store_;
  std::shared_ptr<platform::HttpClient> client_;
  std::string endpoint_;
};

}  // namespace zz::synchub::connectors::monday
