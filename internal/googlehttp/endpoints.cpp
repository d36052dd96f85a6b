/*
 * Builds the set of request roots by joining host bases to path suffixes that are written in one
 * place, so production and loopback roots end in the same paths. Google() passes fixed https
 * hosts; Loopback() first checks its argument strictly and then passes one http root for every
 * base.
 */
#include "internal/googlehttp/endpoints.h"

#include "base/text.h"

namespace zz::googlehttp {

namespace {

// The ten bases are all plain strings, so a swapped pair still compiles; keep the order in step
// with both callers.
Endpoints under(const std::string& accounts, const std::string& oauth, const std::string& apis,
                const std::string& tasks, const std::string& docs, const std::string& sheets, const std::string& slides,
                const std::string& people, const std::string& meet, const std::string& health) {
  Endpoints e;
  e.AuthURL = accounts + "/o/oauth2/auth";
  e.TokenURL = oauth + "/token";
  e.UserInfoURL = apis + "/oauth2/v2/userinfo";
  e.Tasks = tasks + "/tasks/v1";
  e.Calendar = apis + "/calendar/v3";
  e.Drive = apis + "/drive/v3";
  e.DriveUpload = apis + "/upload/drive/v3";
  e.Docs = docs + "/v1";
  e.Sheets = sheets + "/v4";
  e.Slides = slides + "/v1";
  e.People = people + "/v1";
  e.Meet = meet + "/v2";
  e.Health = health + "/v4";
  e.RevokeURL = oauth + "/revoke";
  return e;
}

}  // namespace

Endpoints Endpoints::Google() {
  return under("https://accounts.google.com", "https://oauth2.googleapis.com", "https://www.googleapis.com",
               "https://tasks.googleapis.com", "https://docs.googleapis.com", "https://sheets.googleapis.com",
               "https://slides.googleapis.com", "https://people.googleapis.com", "https://meet.googleapis.com",
               "https://health.googleapis.com");
}

Result<Endpoints> Endpoints::Loopback(std::string_view base) {
  auto refuse = [&] {
    return Errorf("google endpoints: {} is not a loopback address (http://127.0.0.1:PORT or http://[::1]:PORT)",
                  Quote(base));
  };
  std::string_view rest = base;
  if (!base::HasPrefix(rest, "http://")) return refuse();
  rest.remove_prefix(7);
  // Takes off one slash only; a second one stays in the port and fails the digit check.
  if (base::HasSuffix(rest, "/")) rest.remove_suffix(1);
  std::string_view host;
  for (std::string_view h : {"127.0.0.1:", "[::1]:"}) {
    if (base::HasPrefix(rest, h)) host = h;
  }
  if (host.empty()) return refuse();
  std::string_view port = rest.substr(host.size());
  // Five digits at most keep n below 100000, so the sum cannot overflow.
  if (port.empty() || port.size() > 5 || port[0] == '0') return refuse();
  long n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return refuse();
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 65535) return refuse();
  std::string root = "http://" + std::string(rest);
  return under(root, root, root, root, root, root, root, root, root, root);
}

}  // namespace zz::googlehttp
