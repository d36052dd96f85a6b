/*
 * Accepts or refuses the sign-in callback by the length of its ckWebAuthToken: 20 bytes get 200
 * and the connected page, 19 get 400.
 */
#include "internal/icloudauth/callback.h"

namespace zz::icloudauth {

platform::oauth2::CallbackAnswer judgeCallback(const platform::QueryValues& query) {
  if (query.First("ckWebAuthToken").size() >= kMinTokenBytes) {
    return {{200, "text/html; charset=utf-8", kConnectedPage, {}}, {query, ""}};
  }
  return {{400, "text/plain; charset=utf-8", "missing or implausible ckWebAuthToken\n", {}},
          {query, "missing or implausible ckWebAuthToken in iCloud sign-in callback"}};
}

}  // namespace zz::icloudauth
