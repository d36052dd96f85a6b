/*
 * Talks to a Jira Cloud site over HTTPS and turns its JSON replies into plain structs. Connect
 * checks the typed values, tries them against the account endpoint and saves them last; the
 * listing calls load the saved record afresh each time. These requests go through doJSON, which
 * adds the authentication header and turns failures into short fixed messages. Service holds no
 * credential between calls, so a disconnect takes effect on the next listing.
 */
#include "internal/synchub/connectors/jira/jira.h"

#include <fmt/format.h>

#include "base/digest.h"
#include "base/text.h"
#include "base/url.h"
#include "internal/synchub/connectors/wire.h"
#include "internal/synchub/netguard/guard.h"

namespace zz::synchub::connectors::jira {


namespace {

constexpr std::size_t kMaxLabel = 63;
// Counts the characters after the first letter, so a whole key has at most 32.
constexpr std::size_t kMaxKeyTail = 31;

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// One DNS label: 1 to 63 of lowercase letters, digits and hyphens, a letter
// or digit at both ends.
bool isLabel(std::string_view s) {
  // The empty test must come first: front() and back() are undefined on an empty view.
  if (s.empty() || s.size() > kMaxLabel || !isLowerAlnum(s.front()) || !isLowerAlnum(s.back())) return false;
  for (char c : s) {
    if (!isLowerAlnum(c) && c != '-') return false;
  }
  return true;
}

// Expects upper-cased input. The accepted set holds no quote, backslash or space, so an accepted
// key cannot end the quoted string it is placed in by IssueSearchJQL.
bool isProjectKey(std::string_view k) {
  if (k.empty() || k.size() > 1 + kMaxKeyTail || k.front() < 'A' || k.front() > 'Z') return false;
  for (char c : k.substr(1)) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

}  // namespace

std::string_view SiteSuffix() { return ZZ_JIRA_SITE_SUFFIX; }

void to_json(Json& j, const Project& p) { j = Json{{"id", p.ID}, {"key", p.Key}, {"name", p.Name}}; }

void to_json(Json& j, const Issue& i) {
  j = Json{{"id", i.ID}, {"key", i.Key}, {"summary", i.Summary}, {"status", i.Status}, {"completed", i.Completed}};
  if (!i.UpdatedAt.empty()) j["updatedAt"] = i.UpdatedAt;
}

KeyringCredentialStore::KeyringCredentialStore(std::shared_ptr<platform::SecretStore> secrets)
    : entry_(std::move(secrets), kCredentialService, "jira cloud is not connected") {}

Result<> KeyringCredentialStore::Delete() { return entry_.Delete(); }

Result<Credentials> KeyringCredentialStore::Load() {
  const std::string secret = TRY(entry_.Read());
  Credentials c;
  // These member names must stay the same as those Save writes, or entries already stored no
  // longer fill the fields.
  auto ok = DecodeJSON(secret, [&](const jsonio::Value& e) {
    jsonio::Reader r(e, "jira credentials");
    r.Str("siteDomain", c.SiteDomain);
    r.Str("email", c.Email);
    r.Str("apiToken", c.APIToken);
    r.Str("displayName", c.DisplayName);
  });
  // The decoder's own words could quote the secret; they are not passed on.
  if (!ok) return Error("the stored value is not the JSON record").Wrap("unmarshal jira credentials");
  return c;
}

Result<> KeyringCredentialStore::Save(const Credentials& c) {
  Json j = Json{{"siteDomain", c.SiteDomain}, {"email", c.Email}, {"apiToken", c.APIToken}};
  if (!c.DisplayName.empty()) j["displayName"] = c.DisplayName;
  return entry_.Write(j, "marshal jira credentials");
}

Result<std::string> NormalizeSiteDomain(std::string_view typed) {
  std::string s = base::AsciiLower(base::TrimSpace(typed));
  if (base::HasPrefix(s, "https://")) s.erase(0, 8);
  if (!s.empty() && s.back() == '/') s.pop_back();
  const std::string_view suffix = SiteSuffix();
  // The strict size comparison refuses the bare suffix. What precedes the suffix must be a single
  // label, so a scheme, path or further dot left in the text is refused. Connect relies on this to
  // choose the host that receives the token.
  if (s.size() > suffix.size() && base::HasSuffix(s, suffix) &&
      isLabel(std::string_view(s).substr(0, s.size() - suffix.size()))) {
    return s;
  }
  return Errorf("jira site must look like your-team{} (a workspace name followed by {})", suffix, suffix);
}

Result<std::string> IssueSearchJQL(std::string_view projectKey) {
  // Upper-casing before the check lets "ops" pass as "OPS". The error below quotes the text as
  // typed, with its spaces and case.
  std::string key = base::ToUpper(base::TrimSpace(projectKey));
  if (key.empty()) return std::string("assignee = currentUser() ORDER BY updated DESC");
  if (!isProjectKey(key)) return Errorf("invalid Jira project key {}", Quote(projectKey));
  return fmt::format("project = {} AND assignee = currentUser() ORDER BY updated DESC", Quote(key));
}

Service::Service(std::shared_ptr<CredentialStore> store, std::shared_ptr<platform::HttpClient> client)
    : store_(std::move(store)), client_(std::move(client)) {}

Result<Credentials> Service::Connect(const Context& ctx, std::string_view siteDomain, std::string_view email,
                                     std::string_view apiToken) {
  Credentials c;
  c.SiteDomain = TRY(NormalizeSiteDomain(siteDomain));
  c.Email = trimmed(email);
  c.APIToken = trimmed(apiToken);
  // Checked before the request, so a blank field costs no network call.
  if (c.Email.empty() || c.APIToken.empty()) return Error("jira email and API token are required");
  std::string displayName, emailAddress;
  // Tries the typed values, not the stored ones; c is still local here, and a refusal leaves the
  // store untouched.
  auto verified = doJSON(ctx, "GET", "/rest/api/3/myself", nullptr, c, [&](const jsonio::Value& e) {
    jsonio::Reader r(e, "account");
    r.Str("displayName", displayName);
    r.Str("emailAddress", emailAddress);
  });
  if (!verified) return verified.error().Wrap("verify Jira Cloud account");
  c.DisplayName = trimmed(displayName);
  // The address in the reply, if not blank, replaces the typed one and is what gets saved, so
  // later requests sign in with it.
  if (auto replied = trimmed(emailAddress); !replied.empty()) c.Email = replied;
  TRY(store_->Save(c));
  return c;
}

// A failed Load counts as not connected whatever the cause: a missing entry and an unreadable one
// look the same to the caller.
AccountStatus Service::Status() const {
  auto c = store_->Load();
  if (!c) return {};
  return AccountStatus{true, c->SiteDomain, c->Email, c->DisplayName};
}

Result<> Service::Disconnect() { return store_->Delete(); }

Result<std::vector<Project>> Service::ListProjects(const Context& ctx) {
  auto creds = TRY(store_->Load());
  std::vector<Project> out;
  // The callback fills out as it reads. If a later element has the wrong shape, doJSON fails and
  // the projects already added are dropped with it.
  TRY(doJSON(ctx, "GET", "/rest/api/3/project/search?maxResults=50", nullptr, creds, [&](const jsonio::Value& e) {
    jsonio::Reader r(e, "project page");
    for (jsonio::Value v : ListMember(r, "values")) {
      jsonio::Reader p(v, "project");
      Project pr;
      p.Str("id", pr.ID);
      p.Str("key", pr.Key);
      p.Str("name", pr.Name);
      out.push_back(std::move(pr));
    }
  }));
  return out;
}

Result<std::vector<Issue>> Service::ListIssues(const Context& ctx, std::string_view projectKey) {
  // Loaded before the key is checked, so without a connection the caller gets the store's error
  // even for a bad key.
  auto creds = TRY(store_->Load());
  const std::string jql = TRY(IssueSearchJQL(projectKey));
  const Json body{{"jql", jql}, {"maxResults", 50}, {"fields", Json::array({"summary", "status", "updated"})}};
  std::vector<Issue> out;
  TRY(doJSON(ctx, "POST", "/rest/api/3/search/jql", &body, creds, [&](const jsonio::Value& e) {
    jsonio::Reader r(e, "search result");
    for (jsonio::Value v : ListMember(r, "issues")) {
      jsonio::Reader ir(v, "issue");
      Issue is;
      ir.Str("id", is.ID);
      ir.Str("key", is.Key);
      // Where one of these nested objects is not obtained, the fields read from it keep their
      // defaults: empty text and not completed.
      if (auto f = ObjectMember(ir, "fields", "issue fields")) {
        f->Str("summary", is.Summary);
        f->Str("updated", is.UpdatedAt);
        if (auto st = ObjectMember(*f, "status", "issue status")) {
          st->Str("name", is.Status);
          if (auto cat = ObjectMember(*st, "statusCategory", "status category")) {
            std::string key;
            cat->Str("key", key);
            // Completion follows the category key, not the status name, which sites can define
            // themselves. A status "Closed" in category "Done" counts as completed, since case is
            // ignored.
            is.Completed = base::EqualFold(key, "done");
          }
        }
      }
      is.Summary = trimmed(is.Summary);
      is.Status = trimmed(is.Status);
      out.push_back(std::move(is));
    }
  }));
  return out;
}

// Expects a SiteDomain in the form NormalizeSiteDomain returns and a path starting with "/", since
// the URL is made by plain joining.
Result<> Service::doJSON(const Context& ctx, const std::string& method, const std::string& path, const Json* body,
                         const Credentials& creds, const std::function<void(const jsonio::Value&)>& decode) {
  platform::HttpRequest req;
  req.method = method;
  req.url = "https://" + creds.SiteDomain + path;
  // Stops before the authentication header is built if the URL has no host name.
  if (auto u = base::ParseURL(req.url); !u || u->Hostname().empty()) return Error("invalid Jira endpoint");
  if (body) {
    req.body = DumpJson(*body);
    req.headers.emplace_back("Content-Type", "application/json");
  }
  req.headers.emplace_back("Accept", "application/json");
  // Base64 can be decoded straight back to the token, so this header must be kept as secret as the
  // token itself.
  req.headers.emplace_back("Authorization", "Basic " + base::Base64Encode(creds.Email + ":" + creds.APIToken));
  auto resp = client_->Do(ctx, req);
  if (!resp) {
    // Only the size-limit error is passed on as it is; other transport errors are replaced by a
    // fixed text, so their details do not reach the caller.
    if (resp.error().Is(netguard::ErrResponseTooLarge)) return resp.error();
    return Error("jira request failed");
  }
  // Tested before the general range so that rejected credentials can be told apart from other HTTP
  // failures.
  if (resp->status == 401 || resp->status == 403) {
    return Errorf("jira authentication rejected (HTTP {})", resp->status);
  }
  if (resp->status < 200 || resp->status > 299) return Errorf("jira returned HTTP {}", resp->status);
  // The decoder's own message is dropped, so malformed JSON and a wrong shape give the same error.
  // With no decode function the body is not looked at.
  if (decode && !DecodeJSON(resp->body, decode)) return Error("invalid JSON response from Jira");
  return {};
}

}  // namespace zz::synchub::connectors::jira
