/*
 * Queries monday.com over GraphQL for the account, its boards and a board's items, and keeps the
 * API token in a credential store. Connect proves a token with a profile query before saving it,
 * while the listing methods load the saved token and fail without a request when there is none.
 * All queries go through doGraphQL, which sorts out transport, status and envelope errors and then
 * hands the data member to the caller's decoder.
 */
#include "internal/synchub/connectors/monday/monday.h"

#include "base/text.h"
#include "internal/synchub/connectors/wire.h"
#include "internal/synchub/netguard/guard.h"

namespace zz::synchub::connectors::monday {


namespace {

// Identifiers stay text throughout, so 32 digits need not fit an integer type.
constexpr std::size_t kMaxBoardIDDigits = 32;

constexpr std::string_view kMeQuery = "query { me { name email } }";
constexpr std::string_view kBoardsQuery = "query { boards(limit: 50) { id name } }";
// The variable is a list, so ListBoardItems wraps its single identifier in an array.
constexpr std::string_view kItemsQuery =
    "query ($boardId: [ID!]!) {\n"
    "\tboards(ids: $boardId) {\n"
    "\t\titems_page(limit: 100) {\n"
    "\t\t\titems {\n"
    "\t\t\t\tid\n"
    "\t\t\t\tname\n"
    "\t\t\t\tstate\n"
    "\t\t\t\tcolumn_values {\n"
    "\t\t\t\t\ttext\n"
    "\t\t\t\t}\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "}";

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// Compares the whole text, without regard to case or outer spaces: " Done " counts, "Not done"
// does not.
bool isDone(std::string_view s) { return base::EqualFold(base::TrimSpace(s), "done"); }

}  // namespace

std::string_view DefaultEndpoint() { return ZZ_MONDAY_ENDPOINT; }

void to_json(Json& j, const Board& b) { j = Json{{"id", b.ID}, {"name", b.Name}}; }

void to_json(Json& j, const Item& i) {
  j = Json{{"id", i.ID}, {"name", i.Name}, {"state", i.State}, {"completed", i.Completed}};
}

KeyringCredentialStore::KeyringCredentialStore(std::shared_ptr<platform::SecretStore> secrets)
    : entry_(std::move(secrets), kCredentialService, "monday.com is not connected") {}

Result<> KeyringCredentialStore::Delete() { return entry_.Delete(); }

Result<Credentials> KeyringCredentialStore::Load() {
  // A missing entry leaves here with the "not connected" error, so it stays distinct from a record
  // that cannot be decoded.
  const std::string secret = TRY(entry_.Read());
  Credentials c;
  auto ok = DecodeJSON(secret, [&](const jsonio::Value& e) {
    jsonio::Reader r(e, "monday.com credentials");
    r.Str("apiToken", c.APIToken);
    r.Str("accountName", c.AccountName);
    r.Str("email", c.Email);
  });
  // The decoder's own words could quote the secret; they are not passed on.
  if (!ok) return Error("the stored value is not the JSON record").Wrap("unmarshal monday.com credentials");
  return c;
}

Result<> KeyringCredentialStore::Save(const Credentials& c) {
  Json j = Json{{"apiToken", c.APIToken}};
  // Empty profile fields are left out of the record; the token is written in any case.
  if (!c.AccountName.empty()) j["accountName"] = c.AccountName;
  if (!c.Email.empty()) j["email"] = c.Email;
  return entry_.Write(j, "marshal monday.com credentials");
}

// Accepts 1 to 32 ASCII digits after trimming: " 123 " gives "123", while "-5" and "12a" fail. The
// error quotes the text as it was given.
Result<std::string> NormalizeBoardID(std::string_view id) {
  std::string_view t = base::TrimSpace(id);
  bool ok = !t.empty() && t.size() <= kMaxBoardIDDigits;
  for (char c : t) ok = ok && c >= '0' && c <= '9';
  if (!ok) return Errorf("invalid monday.com board ID {}", Quote(id));
  return std::string(t);
}

Service::Service(std::shared_ptr<CredentialStore> store, std::shared_ptr<platform::HttpClient> client,
                 std::string endpoint)
    : store_(std::move(store)), client_(std::move(client)), endpoint_(std::move(endpoint)) {}

// Saving comes last, so a blank token, a failed query or an empty profile leaves an earlier
// credential in place.
Result<Credentials> Service::Connect(const Context& ctx, std::string_view apiToken) {
  Credentials c;
  c.APIToken = trimmed(apiToken);
  if (c.APIToken.empty()) return Error("monday.com API token is required");
  std::string name, email;
  auto verified = doGraphQL(ctx, c.APIToken, kMeQuery, nullptr, [&](const jsonio::Value& e) {
    jsonio::Reader data(e, "data");
    // Without a me object both texts stay empty, and the profile check below refuses the account.
    if (auto me = ObjectMember(data, "me", "me")) {
      me->Str("name", name);
      me->Str("email", email);
    }
  });
  if (!verified) return verified.error().Wrap("verify monday.com account");
  c.AccountName = trimmed(name);
  c.Email = trimmed(email);
  // Also catches a reply with data: null, which doGraphQL reports as success without calling the
  // decoder. A name or an email alone is enough.
  if (c.AccountName.empty() && c.Email.empty()) return Error("monday.com returned empty account profile");
  TRY(store_->Save(c));
  return c;
}

// Reads the store and sends no request, so a token revoked since Connect still shows as connected.
// Any load error, a damaged record included, gives the default status.
AccountStatus Service::Status() const {
  auto c = store_->Load();
  if (!c) return {};
  return AccountStatus{true, c->AccountName, c->Email};
}

Result<> Service::Disconnect() { return store_->Delete(); }

Result<std::vector<Board>> Service::ListBoards(const Context& ctx) {
  auto creds = TRY(store_->Load());
  std::vector<Board> out;
  // The decoder fills out as it goes; if a later board fails to decode, TRY returns the error and
  // the boards read so far are dropped.
  TRY(doGraphQL(ctx, creds.APIToken, kBoardsQuery, nullptr, [&](const jsonio::Value& e) {
    jsonio::Reader data(e, "data");
    for (jsonio::Value v : ListMember(data, "boards")) {
      jsonio::Reader b(v, "board");
      Board board;
      b.Str("id", board.ID);
      b.Str("name", board.Name);
      out.push_back(std::move(board));
    }
  }));
  return out;
}

Result<std::vector<Item>> Service::ListBoardItems(const Context& ctx, std::string_view boardID) {
  auto creds = TRY(store_->Load());
  // Comes after the load, so a missing credential is reported ahead of a bad identifier.
  const std::string id = TRY(NormalizeBoardID(boardID));
  // Json::array keeps the single identifier a list: "123" is sent as {"boardId":["123"]}.
  const Json variables{{"boardId", Json::array({id})}};
  std::vector<Item> out;
  TRY(doGraphQL(ctx, creds.APIToken, kItemsQuery, &variables, [&](const jsonio::Value& e) {
    jsonio::Reader data(e, "data");
    // An empty boards list ends in an empty result, not in an error.
    for (jsonio::Value v : ListMember(data, "boards")) {
      jsonio::Reader board(v, "board");
      if (auto page = ObjectMember(board, "items_page", "items page")) {
        for (jsonio::Value iv : ListMember(*page, "items")) {
          jsonio::Reader ir(iv, "item");
          Item it;
          ir.Str("id", it.ID);
          ir.Str("name", it.Name);
          ir.Str("state", it.State);
          it.Name = trimmed(it.Name);
          // The state decides first, and any column whose text is "done" can still complete the
          // item; nothing resets it. State "active" with the columns "High" and "Done" gives true.
          it.Completed = isDone(it.State);
          for (jsonio::Value cv : ListMember(ir, "column_values")) {
            jsonio::Reader col(cv, "column value");
            std::string text;
            col.Str("text", text);
            it.Completed = it.Completed || isDone(text);
          }
          out.push_back(std::move(it));
        }
      }
      break;  // only the first board
    }
  }));
  return out;
}

// The checks run from the outside in: transport, HTTP status, envelope, GraphQL errors, then data.
// Without a decoder the call ends after the errors check.
Result<> Service::doGraphQL(const Context& ctx, const std::string& token, std::string_view query, const Json* variables,
                            const std::function<void(const jsonio::Value&)>& decode) {
  Json body{{"query", query}};
  if (variables) body["variables"] = *variables;
  platform::HttpRequest req;
  req.method = "POST";
  req.url = endpoint_;
  req.body = DumpJson(body);
  // monday.com takes the bare token, without a scheme word.
  req.headers = {{"Authorization", token}, {"Content-Type", "application/json"}, {"Accept", "application/json"}};
  auto resp = client_->Do(ctx, req);
  if (!resp) {
    // Passed on unchanged, so that callers can still recognise an oversized reply; other transport
    // errors become one fixed text.
    if (resp.error().Is(netguard::ErrResponseTooLarge)) return resp.error();
    return Error("monday.com request failed");
  }
  // Tested ahead of the general range check, which would otherwise report a refused token as a
  // plain HTTP failure.
  if (resp->status == 401 || resp->status == 403) {
    return Errorf("monday.com authentication rejected (HTTP {})", resp->status);
  }
  if (resp->status < 200 || resp->status > 299) return Errorf("monday.com returned HTTP {}", resp->status);

  std::optional<jsonio::Value> data;
  bool hasErrors = false, dataNull = false;
  // The envelope's document must outlive the decoding of `data`.
  jsonio::Parser parser;
  auto root = parser.Parse(resp->body);
  bool envelope = root && jsonio::Decode([&] {
                            jsonio::Reader r(*root, "reply");
                            // An absent or empty errors list counts as none. GraphQL can send
                            // errors along with partial data; such a reply is refused as a whole.
                            hasErrors = !ListMember(r, "errors").empty();
                            data = r.Member("data");  // null reads as absent
                            // Member gives nothing for both null and absent, so the key itself is
                            // looked up: {"data":null} sets dataNull, {} does not.
                            dataNull = !data && root->AsObject()->Find("data");
                          }).has_value();
  if (!envelope) return Error("invalid JSON response from monday.com");
  // The messages are the service's words and are not passed on.
  if (hasErrors) return Error("monday.com GraphQL query returned an error");
  if (!decode) return {};
  if (!data) {
    if (dataNull) return {};  // data: null decodes to nothing
    return Error("unexpected monday.com GraphQL payload");
  }
  // Decode turns a type mismatch met by the caller's readers into a failed result, reported here
  // in fixed words.
  if (!jsonio::Decode([&] { decode(*data); })) return Error("unexpected monday.com GraphQL payload");
  return {};
}

}  // namespace zz::synchub::connectors::monday
