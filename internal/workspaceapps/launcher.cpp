/*
 * Checks Google Workspace URLs and Apple application kinds, lists the installed programs that
 * could open them, and starts one. The launcher class joins these steps: it builds a candidate
 * list from the real environment, search path and file system, then passes it to a launch function
 * with startWithPublicEnvironment as the starter. OpenNativeApp validates its kind itself, while
 * OpenAppWindow takes the URL as given, so for a Workspace URL validateGoogleWorkspaceURL has to
 * come first. Nothing is remembered between calls except the fixed table of Apple kinds.
 */
#include "internal/workspaceapps/launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "base/text.h"
#include "base/url.h"
#include "platform/process.h"

namespace zz::workspaceapps {

namespace {

// This host serves far more than the calendar, so allowedHost adds a path rule for it.
constexpr std::string_view kMainWebHost = "www.google.com";
constexpr std::array<std::string_view, 5> kWorkspaceHosts = {"docs.google.com", "drive.google.com", "meet.google.com",
                                                             "calendar.google.com", "tasks.google.com"};

// RFC 3986's removal of "." and ".." segments from an absolute path.
std::string removeDotSegments(std::string_view in) {
  // For an absolute path the first entry is the empty segment before the leading "/", and joining
  // the entries brings that slash back.
  std::vector<std::string_view> out;
  bool trailingSlash = false;
  std::size_t i = 0;
  // "<=" gives a path ending in "/" its last, empty segment: "/a/" splits into "", "a", "" and
  // joins to "/a/" again.
  while (i <= in.size()) {
    std::size_t j = in.find('/', i);
    if (j == std::string_view::npos) j = in.size();
    std::string_view seg = in.substr(i, j - i);
    const bool last = j == in.size();
    if (seg == ".") {
      trailingSlash = last;
    } else if (seg == "..") {
      // The first entry is never popped, so ".." cannot climb above the root: "/../x" becomes
      // "/x".
      if (out.size() > 1) out.pop_back();
      // A dot segment at the end names a folder, so "/a/b/.." becomes "/a/" and not "/a".
      trailingSlash = last;
    } else {
      out.push_back(seg);
      trailingSlash = false;
    }
    i = j + 1;
  }
  std::string path;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k > 0) path += '/';
    path += out[k];
  }
  if (trailingSlash) path += '/';
  // The result is absolute even for odd input: "" becomes "/" and "a" becomes "/a".
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  return path;
}

// Escapes the bytes a path may not hold literally; "/" and escapes stay.
std::string escapePath(std::string_view p) {
  // "%" is among the kept bytes, or an existing "%2F" would turn into "%252F".
  static constexpr std::string_view kKeep = "-._~!$&'()*+,;=:@/%";
  std::string out;
  // Unsigned, because isalnum is undefined for negative values and a byte such as 0xC3 must print
  // as "%C3".
  for (unsigned char c : p) {
    if (std::isalnum(c) || kKeep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Expects the host in lower case without its port, and the path with dot segments already
// resolved, as both are compared literally. The closing slash in "/calendar/" keeps out
// "/calendar" itself and names that merely begin with it.
bool allowedHost(const std::string& host, const std::string& path) {
  for (auto h : kWorkspaceHosts) {
    if (host == h) return true;
  }
  return host == kMainWebHost && base::HasPrefix(path, "/calendar/");
}

// Keys must be lower case, since validateAppleWorkspaceKind lower-cases its input before the
// look-up. The table is built on the first call and lives until the program ends.
const std::map<std::string, appleWorkspaceAppSpec, std::less<>>& appleKinds() {
  static const std::map<std::string, appleWorkspaceAppSpec, std::less<>> kKinds = {
      {"pages", {"Pages.app", false, "https://www.icloud.com/pages/"}},
      {"numbers", {"Numbers.app", false, "https://www.icloud.com/numbers/"}},
      {"keynote", {"Keynote.app", false, "https://www.icloud.com/keynote/"}},
      {"calendar", {"Calendar.app", true, "https://www.icloud.com/calendar/"}},
      {"reminders", {"Reminders.app", true, "https://www.icloud.com/reminders/"}},
  };
  return kKinds;
}

std::string envOf(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

bool isRegular(const std::string& p) {
  struct stat st {};
  // stat follows symbolic links, so a link to a browser counts and a dangling one does not.
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isFolder(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The running system's name as the candidate lists know it.
constexpr std::string_view runningOS() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

class SystemAppLauncher final : public platform::AppLauncher {
 public:
  // The candidates are looked up anew on each call, so a browser installed while the program runs
  // is found.
  bool OpenAppWindow(const std::string& url) override {
    return launchStandaloneAppWindow(
        candidateAppBrowserPaths(runningOS(), envOf("HOME"), envOf, platform::LookPath, isRegular), url,
        startWithPublicEnvironment);
  }
  // False covers an unknown kind, a missing bundle and a failed start alike. Outside macOS the
  // bundle list is empty, so nothing is started there.
  bool OpenNativeApp(const std::string& kind, const std::string& title, const std::string& body) override {
    auto k = validateAppleWorkspaceKind(kind);
    if (!k) return false;
    return launchAppleNativeApp(candidateAppleAppBundlePaths(runningOS(), envOf("HOME"), k->spec, isFolder), k->kind,
                                title, body, startWithPublicEnvironment);
  }
};

}  // namespace

Result<std::string> validateGoogleWorkspaceURL(std::string_view raw) {
  const std::string_view text = base::TrimSpace(raw);
  if (text.empty()) return Error("url is required");
  for (unsigned char c : text) {
    // Refuses space, the control bytes below it and DEL. Bytes from 128 up pass here, and those in
    // the path are percent-encoded further down.
    if (c <= 32 || c == 127) return Error("url contains invalid whitespace or control characters");
  }
  auto u = base::ParseURL(text);
  if (!u) return u.error().Wrap("invalid url");
  if (base::AsciiLower(u->scheme) != "https") return Error("only https Google Workspace URLs are allowed");
  if (u->user) return Error("url must not contain userinfo");
  // Hostname() leaves off the port, so "docs.google.com:443" matches the list; u->host below keeps
  // it for the result.
  const std::string host = base::AsciiLower(u->Hostname());
  // Escapes are already decoded in u->path, so "/calendar/%2e%2e/url" resolves to "/url" here and
  // fails the "/calendar/" rule.
  const std::string path = u->path.empty() ? std::string() : removeDotSegments(u->path);
  if (!allowedHost(host, path)) return Errorf("host {} is not an allowed Google Workspace host", base::Quote(host));
  // Written out from the path as it was escaped (an escaped "/" stays
  // escaped), with its dot segments resolved as a browser would.
  const std::size_t authority = text.find("://") + 3;
  const std::size_t pathAt = std::min(text.find_first_of("/?#", authority), text.size());
  const std::size_t restAt = std::min(text.find_first_of("?#", pathAt), text.size());
  const std::string_view rawPath = text.substr(pathAt, restAt - pathAt);
  std::string out = "https://" + u->host;
  if (!rawPath.empty()) out += escapePath(removeDotSegments(rawPath));
  // Query and fragment are copied as they stand; only the path is rewritten.
  out += text.substr(restAt);
  return out;
}

Result<AppleKind> validateAppleWorkspaceKind(std::string_view raw) {
  const std::string kind = base::AsciiLower(base::TrimSpace(raw));
  if (kind.empty()) return Error("apple app kind is required");
  auto it = appleKinds().find(kind);
  // Quotes the input as given, before trimming and lower-casing.
  if (it == appleKinds().end()) return Errorf("unsupported Apple app kind {}", base::Quote(raw));
  return AppleKind{kind, it->second};
}

std::vector<std::string> candidateAppBrowserPaths(std::string_view os, const std::string& home, const EnvLookup& env,
                                                  const PathSearch& lookPath, const PathTest& isFile) {
  std::vector<std::string> out;
  if (os == "darwin") {
    static constexpr std::array<std::string_view, 5> kApps = {
        "Google Chrome.app/Contents/MacOS/Google Chrome", "Brave Browser.app/Contents/MacOS/Brave Browser",
        "Microsoft Edge.app/Contents/MacOS/Microsoft Edge", "Chromium.app/Contents/MacOS/Chromium",
        "Vivaldi.app/Contents/MacOS/Vivaldi"};
    // Browsers form the outer loop, so Chrome in the home folder still ranks above Brave in
    // /Applications.
    for (auto app : kApps) {
      std::vector<std::string> folders = {"/Applications"};
      if (!home.empty()) folders.push_back(home + "/Applications");
      for (const auto& folder : folders) {
        std::string p = folder + "/" + std::string(app);
        if (isFile(p)) out.push_back(std::move(p));
      }
    }
    return out;
  }
  if (os == "windows") {
    // Finds on the search path rank above the fixed install locations below.
    for (const char* exe : {"chrome.exe", "msedge.exe", "brave.exe"}) {
      if (std::string p = lookPath(exe); !p.empty()) out.push_back(std::move(p));
    }
    static constexpr std::array<std::string_view, 3> kInstalls = {
        "Google\\Chrome\\Application\\chrome.exe", "BraveSoftware\\Brave-Browser\\Application\\brave.exe",
        "Microsoft\\Edge\\Application\\msedge.exe"};
    for (auto install : kInstalls) {
      for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
        const std::string root = env(var);
        // With an empty root the path would begin with a backslash and point at the top of the
        // current drive.
        if (root.empty()) continue;
        std::string p = root + "\\" + std::string(install);
        if (isFile(p)) out.push_back(std::move(p));
      }
    }
    return out;
  }
  // Several names can lead to one program, which is then listed twice and, if it cannot start,
  // tried twice.
  for (const char* exe : {"google-chrome", "google-chrome-stable", "brave-browser", "microsoft-edge",
                          "microsoft-edge-stable", "chromium", "chromium-browser", "vivaldi"}) {
    if (std::string p = lookPath(exe); !p.empty()) out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> candidateAppleAppBundlePaths(std::string_view os, const std::string& home,
                                                      const appleWorkspaceAppSpec& spec, const PathTest& isDir) {
  std::vector<std::string> out;
  if (os != "darwin") return out;
  std::vector<std::string> folders;
  // First in the list because launchAppleNativeApp opens only the front entry.
  if (spec.systemApp) folders.push_back("/System/Applications");
  folders.push_back("/Applications");
  if (!home.empty()) folders.push_back(home + "/Applications");
  for (const auto& folder : folders) {
    std::string p = folder + "/" + spec.bundleName;
    if (isDir(p)) out.push_back(std::move(p));
  }
  return out;
}

std::string sanitizeAppleExportFilename(std::string_view title) {
  std::string kept;
  for (unsigned char c : base::TrimSpace(title)) {
    // Counts kept characters only, before the final trim. They are all ASCII, so the cut cannot
    // split a UTF-8 sequence.
    if (kept.size() >= 64) break;
    // The test for 128 keeps out bytes that some locales count as letters. "/" and "." are dropped
    // too, so a title cannot lead to another folder.
    if (std::isalnum(c) && c < 128) {
      kept += static_cast<char>(c);
    } else if (c == ' ' || c == '-' || c == '_') {
      kept += static_cast<char>(c);
    }
  }
  // Trimmed again because dropped characters can bare a space at either end: "Plan /" leaves "Plan
  // ".
  std::string out(base::TrimSpace(kept));
  return out.empty() ? "Untitled document" : out;
}

Result<fs::path> writeApplePagesExportFile(std::string_view title, std::string_view body, const fs::path& tmpRoot) {
  std::error_code ec;
  const fs::path root = tmpRoot.empty() ? fs::temp_directory_path(ec) : tmpRoot;
  if (ec) return Errorf("no temporary folder: {}", ec.message());
  // mkdtemp overwrites the X's in place, so the string must be writable and afterwards holds the
  // real folder name.
  std::string pattern = (root / "zariva-pages-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return Errorf("mkdtemp {}: {}", pattern, std::strerror(errno));
  const fs::path file = fs::path(pattern) / (sanitizeAppleExportFilename(title) + ".html");
  // The page shows the full title; only the file name is reduced to the sanitised form.
  std::string t(base::TrimSpace(title));
  if (t.empty()) t = "Untitled document";
  const std::string et = base::EscapeHTML(t);
  std::string content = "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n";
  content += "<title>" + et + "</title>\n</head>\n<body>\n<h1>" + et + "</h1>\n";
  content += "<pre style=\"white-space: pre-wrap; font-family: -apple-system, BlinkMacSystemFont, sans-serif;\">" +
             base::EscapeHTML(body) + "</pre>\n</body>\n</html>\n";
  // O_EXCL and O_NOFOLLOW make the call fail rather than reuse an existing file or write through a
  // link.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Errorf("open {}: {}", file.string(), std::strerror(errno));
  std::string_view rest = content;
  while (!rest.empty()) {
    // One write may take only part of the data, so the loop goes on with the remainder; after
    // EINTR nothing was written and the same bytes are tried again.
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may change errno.
      const int e = errno;
      ::close(fd);
      return Errorf("write {}: {}", file.string(), std::strerror(e));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only on close.
  if (::close(fd) != 0) return Errorf("close {}: {}", file.string(), std::strerror(errno));
  return file;
}

bool launchStandaloneAppWindow(const std::vector<std::string>& browsers, const std::string& url, const Starter& start) {
  for (const auto& b : browsers) {
    // Success means the process started, not that a window appeared; later candidates are then
    // left alone.
    if (start(b, {"--app=" + url})) return true;
  }
  return false;
}

bool launchAppleNativeApp(const std::vector<std::string>& bundles, const std::string& kind, const std::string& title,
                          const std::string& body, const Starter& start, const fs::path& tmpRoot) {
  if (bundles.empty()) return false;
  std::vector<std::string> args = {"-a", bundles.front()};
  if (kind == "pages" && (!base::TrimSpace(title).empty() || !base::TrimSpace(body).empty())) {
    // A failed export is no error: Pages still opens, just without the document.
    if (auto file = writeApplePagesExportFile(title, body, tmpRoot)) args.push_back(file->string());
  }
  return static_cast<bool>(start("/usr/bin/open", args));
}

Result<> startWithPublicEnvironment(const std::string& program, const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.env = platform::publicEnvironment();
  return platform::StartDetached(spec);
}

std::shared_ptr<platform::AppLauncher> NewSystemAppLauncher() { return std::make_shared<SystemAppLauncher>(); }

}  // namespace zz::workspaceapps
