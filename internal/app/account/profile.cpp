/*
 * Keeps the profile in a local JSON file and reconciles it with the gateway. A load reads the file
 * first and stops on an unreadable one; then non-empty gateway values override the local ones, so
 * a load can itself rewrite the file and the account store. A save checks its input, writes the
 * file, copies the name into the account record and posts to the gateway last, ignoring the
 * outcome. Without a gateway address or key both network steps return at once.
 */
#include "internal/app/account/profile.h"

#include "base/fs.h"

namespace zz::app {

namespace {

constexpr std::chrono::seconds kGatewayWait{4};
// Twice kMaxAvatarBytes (2 x 1048576), so a reply whose avatar is at the limit still has room for
// the other fields.
constexpr std::size_t kPullCap = 2097152;

// A missing or null key leaves its field empty and unknown keys are dropped, but a value of
// another type, such as a number for email, fails the whole decode. The avatar's size is not
// checked here; the callers that store one do that.
Result<userProfile> decodeProfile(std::string_view text) {
  auto doc = ParseJson(text);
  if (!doc) return doc.error();
  if (!doc->is_object()) return Error("a profile must be a JSON object");
  userProfile p;
  for (auto [key, field] : {std::pair{"fullName", &p.fullName},
                            {"email", &p.email},
                            {"jobTitle", &p.jobTitle},
                            {"company", &p.company},
                            {"avatar", &p.avatar}}) {
    auto it = doc->find(key);
    if (it == doc->end() || it->is_null()) continue;
    if (!it->is_string()) return Errorf("{} must be a string", key);
    *field = it->get<std::string>();
  }
  return p;
}

// More lenient than decodeProfile: a value of the wrong type reads as empty, which the merge takes
// as "nothing to say", so one odd field does not spoil the rest of the reply.
std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

void to_json(Json& j, const userProfile& p) {
  j = Json{{"fullName", p.fullName},
           {"email", p.email},
           {"jobTitle", p.jobTitle},
           {"company", p.company},
           {"avatar", p.avatar}};
}

Profiles::Profiles(fs::path configDir, const Gateway& gateway, AccountStore& accounts, std::function<std::string()> key)
    : dir_(std::move(configDir)), gateway_(gateway), accounts_(accounts), key_(std::move(key)) {}

// No file yet means an empty profile, not a failure. Other read errors and malformed content are
// returned.
Result<userProfile> Profiles::readLocalProfile() const {
  auto raw = base::readWholeFile(profilePath());
  if (!raw) {
    if (base::isNotExist(raw.error())) return userProfile{};
    return raw.error();
  }
  auto p = decodeProfile(*raw);
  if (!p) return p.error().Wrap("invalid profile file");
  return p;
}

Result<> Profiles::writeLocalProfile(const userProfile& p) const {
  TRY(base::EnsurePrivateDir(dir_));
  return base::atomicWriteFile(profilePath(), DumpJson(Json(p)), 0600);
}

userProfile Profiles::mergeRemoteProfile(const userProfile& local, const gatewayProfileWire& remote) {
  userProfile merged = local;
  bool changed = false;
  const std::string& name = remote.fullName.empty() ? remote.displayName : remote.fullName;
  for (auto [from, to] : {std::pair{&name, &merged.fullName},
                          {&remote.email, &merged.email},
                          {&remote.jobTitle, &merged.jobTitle},
                          {&remote.company, &merged.company}}) {
    if (!from->empty() && *from != *to) {
      *to = *from;
      changed = true;
    }
  }
  // An avatar over the limit is skipped on its own; the fields merged above still count.
  if (!remote.avatar.empty() && remote.avatar.size() <= kMaxAvatarBytes && remote.avatar != merged.avatar) {
    merged.avatar = remote.avatar;
    changed = true;
  }
  // With nothing changed, neither the file nor the account store is touched.
  if (!changed) return local;
  (void)writeLocalProfile(merged);
  // Runs even if the write above failed, and the caller still gets the merged values.
  syncLocalAuthFullName(merged.fullName);
  return merged;
}

void Profiles::pullGatewayProfileIfConnected(userProfile& p) {
  // key_ may be an unset function, which counts as having no key.
  const std::string url = gateway_.url(), key = key_ ? key_() : "";
  if (url.empty() || key.empty()) return;
  platform::HttpRequest req;
  req.url = url + "/v1/account/profile";
  req.headers = {{"Authorization", "Bearer " + key}};
  req.timeout = kGatewayWait;
  req.maxResponseBytes = kPullCap;
  auto [ctx, cancel] = Context::WithTimeout(gateway_.context(), kGatewayWait);
  auto res = gateway_.Do(ctx, std::move(req));
  cancel();
  // A failed call, another status or, below, a body that is not an object leaves p as the caller
  // passed it.
  if (!res || res->status != 200) return;
  auto doc = ParseJson(res->body);
  if (!doc || !doc->is_object()) return;
  gatewayProfileWire remote{text(*doc, "email"),    text(*doc, "displayName"), text(*doc, "fullName"),
                            text(*doc, "jobTitle"), text(*doc, "company"),     text(*doc, "avatar")};
  p = mergeRemoteProfile(p, remote);
}

void Profiles::pushGatewayProfileBestEffort(const userProfile& p) {
  const std::string url = gateway_.url(), key = key_ ? key_() : "";
  if (url.empty() || key.empty()) return;
  platform::HttpRequest req;
  req.method = "POST";
  req.url = url + "/v1/account/profile";
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key}};
  // The e-mail is never sent.
  req.body =
      DumpJson(Json{{"fullName", p.fullName}, {"jobTitle", p.jobTitle}, {"company", p.company}, {"avatar", p.avatar}});
  req.timeout = kGatewayWait;
  req.maxResponseBytes = 4096;
  auto [ctx, cancel] = Context::WithTimeout(gateway_.context(), kGatewayWait);
  (void)gateway_.Do(ctx, std::move(req));
  cancel();
}

Result<std::string> Profiles::ProfileLoad() {
  userProfile p = TRY(readLocalProfile());
  pullGatewayProfileIfConnected(p);
  return DumpJson(Json(p));
}

// Both checks come before the first write, so rejected text leaves the earlier file as it was.
Result<> Profiles::ProfileSave(std::string text) {
  auto p = decodeProfile(text);
  if (!p) return p.error().Wrap("invalid profile");
  if (p->avatar.size() > kMaxAvatarBytes) return Errorf("avatar exceeds {} bytes", kMaxAvatarBytes);
  TRY(writeLocalProfile(*p));
  syncLocalAuthFullName(p->fullName);
  pushGatewayProfileBestEffort(*p);
  return {};
}

void Profiles::syncLocalAuthFullName(const std::string& name) {
  if (name.empty()) return;
  // The lock is held across load, change and save, so that another holder cannot write the store
  // in between.
  auto lk = accounts_.lock();
  auto s = accounts_.loadAuthStore();
  if (!s) return;
  auto it = s->accounts.find(s->activeEmail);
  // Nobody signed in, an active e-mail without a record, or an unchanged name: nothing to save.
  if (s->activeEmail.empty() || it == s->accounts.end() || it->second.fullName == name) return;
  it->second.fullName = name;
  (void)accounts_.saveAuthStore(*s);
}

// Goes through ProfileLoad, so it can wait for the gateway and take the account lock during a
// merge.
std::pair<std::string, std::string> Profiles::readProfileEmailAndName() {
  auto text = ProfileLoad();
  if (!text) return {};
  auto p = decodeProfile(*text);
  if (!p) return {};
  return {p->email, p->fullName};
}

void Profiles::syncProfileIdentity(const std::string& email, const std::string& name) {
  auto text = ProfileLoad();
  userProfile p;
  if (text) {
    if (auto decoded = decodeProfile(*text)) p = *decoded;
  }
  bool changed = false;
  if (!email.empty() && email != p.email) {
    p.email = email;
    changed = true;
  }
  if (!name.empty() && p.fullName.empty()) {
    p.fullName = name;
    changed = true;
  }
  // Signing in again with details already known causes no write and no push.
  if (!changed) return;
  (void)ProfileSave(DumpJson(Json(p)));
}

}  // namespace zz::app
