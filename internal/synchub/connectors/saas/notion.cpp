// Notion's API; every request names the API version it speaks.

#include "base/text.h"
#include "internal/synchub/connectors/saas/request.h"

namespace zz::synchub::connectors::saas {
namespace {
struct notionUser {
  std::string id, name;
};

// Notion rejects a request without this header, so a new call has to pass it too.
platform::Headers notionHeaders() { return {{"Notion-Version", "2022-06-28"}}; }
}  // namespace
}  // namespace zz::synchub::connectors::saas

namespace zz::jsonio {
template <>
struct Fields<synchub::connectors::saas::notionUser> {
  using T = synchub::connectors::saas::notionUser;
  static constexpr const char* name = "user";
  static constexpr auto list = std::make_tuple(Field("id", &T::id), Field("name", &T::name));
};
}  // namespace zz::jsonio

namespace zz::synchub::connectors::saas {

// Asks Notion which user the token belongs to, which also proves that the token works. The id is
// kept as sent. A name that is blank after trimming becomes "Notion", so the account always has
// something to show.
Result<Account> verifyNotion(const Context& ctx, const Peer& peer, const std::string& token) {
  notionUser u;
  TRY(doGetJSON(ctx, peer, token, peer.base + "/users/me", notionHeaders(), into(u)));
  std::string name(base::TrimSpace(u.name));
  return Account{u.id, name.empty() ? "Notion" : name};
}

}  // namespace zz::synchub::connectors::saas
