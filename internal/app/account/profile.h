#pragma once
// The user's profile (name, e-mail, job title, company, picture) in
// profile.json, mirrored with the account profile on the maker's gateway
// whenever a gateway key is set: a load pulls and merges the gateway's
// values, a save pushes the local ones back. Everything that concerns the
// gateway is best effort: it never fails an operation and waits at most 4 s.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "internal/app/account/account_store.h"
#include "internal/app/account/gateway.h"

namespace zz::app {

inline constexpr std::size_t kMaxAvatarBytes = 1048576;

struct userProfile {
  std::string fullName;
  std::string email;
  std::string jobTitle;
  std::string company;
  std::string avatar;  // a data URL of an image, at most kMaxAvatarBytes
};
void to_json(Json& j, const userProfile& p);

// The gateway's profile as it answers.
struct gatewayProfileWire {
  std::string email, displayName, fullName, jobTitle, company, avatar;
};

class Profiles {
 public:
  // key: the gateway key in force (empty: not connected to the gateway).
  Profiles(fs::path configDir, const Gateway& gateway, AccountStore& accounts, std::function<std::string()> key);

  // The bound operations.
  Result<std::string> ProfileLoad();
  Result<> ProfileSave(std::string profile);

  Result<userProfile> readLocalProfile() const;
  Result<> writeLocalProfile(const userProfile& p) const;
  // Non-empty remote values that differ replace local ones (an avatar only
  // within the limit); when anything changed the result is written and its
  // name copied into the signed-in account.
  userProfile mergeRemoteProfile(const userProfile& local, const gatewayProfileWire& remote);
  // The e-mail and name of a loaded profile; empty on any failure. Must not
  // be called with the account lock held.
  std::pair<std::string, std::string> readProfileEmailAndName();
  // After a sign-in: the e-mail replaces the profile's, the name fills an
  // empty one; a change is saved (and pushed). Failures are ignored.
  void syncProfileIdentity(const std::string& email, const std::string& name);
  // A changed name goes into the signed-in account's record.
  void syncLocalAuthFullName(const std::string& name);

  fs::path profilePath() const { return dir_ / "profile.json"; }

 private:
  void pullGatewayProfileIfConnected(userProfile& p);
  void pushGatewayProfileBestEffort(const userProfile& p);

  fs::path dir_;
  const Gateway& gateway_;
  AccountStore& accounts_;
  std::function<std::string()> key_;
};

}  // namespace zz::app
