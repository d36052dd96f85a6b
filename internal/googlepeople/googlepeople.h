#pragma once
// The client of Google's People API (version 1), read only: the user's
// contacts and the "other contacts" Google collects from mail, merged into
// one list of addresses with names, and the assistant's contact search.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/aitools/tool.h"
#include "internal/googlehttp/googlehttp.h"

namespace zz::applog {
class Logger;
}

namespace zz::googlepeople {

// One e-mail address: a person with three addresses is three contacts.
struct Contact {
  std::string Email;
  std::string DisplayName;  // left out when empty
  bool operator==(const Contact&) const = default;
};
void to_json(Json& j, const Contact& c);

class Service : public std::enable_shared_from_this<Service> {
 public:
  // log: where a lost listing is reported; none means the process log.
  Service(std::shared_ptr<googlehttp::HTTPClientProvider> auth, std::string baseURL,
          std::shared_ptr<applog::Logger> log = nullptr)
      : auth_(std::move(auth)), baseURL_(std::move(baseURL)), log_(std::move(log)) {}

  // The user's contacts, then the other contacts, each address once (in any
  // letter case; the first one seen is kept). One listing failing leaves the
  // other, with a warning that names the lost one; both failing is an error.
  Result<std::vector<Contact>> ListContacts(const Context& ctx);

  // The assistant's "search_contacts" tool (made with make_shared).
  std::vector<aitools::Tool> Tools();

  const std::shared_ptr<googlehttp::HTTPClientProvider>& auth() const { return auth_; }
  const std::string& baseURL() const { return baseURL_; }

 private:
  Result<std::vector<Contact>> listPeople(const Context& ctx, const std::string& path, const char* maskParam,
                                          const char* listName);

  std::shared_ptr<googlehttp::HTTPClientProvider> auth_;
  std::string baseURL_;
  std::shared_ptr<applog::Logger> log_;
};

// The contacts whose address or name holds the query (case ignored); an
// empty query keeps all. The order stays.
std::vector<Contact> filterContacts(const std::vector<Contact>& contacts, std::string_view query);

}  // namespace zz::googlepeople
