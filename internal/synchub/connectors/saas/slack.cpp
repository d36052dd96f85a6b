// Slack's Web API. Slack answers its own refusals with status 200 and
// "ok" false.

#include "base/text.h"
#include "internal/synchub/connectors/saas/request.h"

namespace zz::synchub::connectors::saas {
namespace {
struct slackAuthTest {
  bool ok = false;
  std::string user, team, user_id;
};
}  // namespace
}  // namespace zz::synchub::connectors::saas

namespace zz::jsonio {
// A specialization must be declared before the first use that would instantiate it, so this stands
// between the struct and verifySlack, and the namespace is closed and reopened around it.
template <>
struct Fields<synchub::connectors::saas::slackAuthTest> {
  using T = synchub::connectors::saas::slackAuthTest;
  static constexpr const char* name = "auth.test";
  static constexpr auto list = std::make_tuple(Field("ok", &T::ok), Field("user", &T::user), Field("team", &T::team),
                                               Field("user_id", &T::user_id));
};
}  // namespace zz::jsonio

namespace zz::synchub::connectors::saas {

Result<Account> verifySlack(const Context& ctx, const Peer& peer, const std::string& token) {
  slackAuthTest a;
  TRY(doPostJSON(ctx, peer, token, peer.base + "/auth.test", Json::object(), {}, into(a)));
  // A request that succeeded does not prove the token; the ok flag in the body decides.
  if (!a.ok) return Error("slack auth.test rejected credentials");
  const std::string user(base::TrimSpace(a.user)), team(base::TrimSpace(a.team));
  // User "ana" and team "Acme" give "ana @ Acme"; without a team the name is "ana", and without a
  // user it is empty.
  return Account{a.user_id, !user.empty() && !team.empty() ? user + " @ " + team : user};
}

}  // namespace zz::synchub::connectors::saas
