#pragma once
// Office applications outside the program's window. Google Workspace pages
// open in a standalone window of a Chromium-family browser ("--app=" + URL);
// Apple's office and calendar applications open natively on macOS (Pages
// with a readable copy of the current document) and elsewhere as their
// iCloud web page in the same kind of window. URLs are checked against the
// Workspace hosts before anything starts.
//
// The candidate lists take their look-ups as parameters, so every system's
// list can be produced (and tested) on any system; the launcher passes the
// running system's name and the real look-ups.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/app_launcher.h"

namespace zz::workspaceapps {

namespace fs = std::filesystem;

// The URL trimmed, checked against the allowed Workspace hosts and written
// out again; dot segments of the path are resolved before the path rule of
// Google's main web host is applied.
Result<std::string> validateGoogleWorkspaceURL(std::string_view raw);

struct appleWorkspaceAppSpec {
  std::string bundleName;  // the application bundle's folder name
  bool systemApp = false;  // ships with the operating system
  std::string icloudURL;   // the application's iCloud web page
};

struct AppleKind {
  std::string kind;  // trimmed, lower case
  appleWorkspaceAppSpec spec;
};
Result<AppleKind> validateAppleWorkspaceKind(std::string_view raw);

// A variable's value ("" when unset), a program found on the search path
// ("" when not found), and whether a path exists as a non-folder (for
// browsers) or as a folder (for bundles).
using EnvLookup = std::function<std::string(const std::string&)>;
using PathSearch = std::function<std::string(const std::string&)>;
using PathTest = std::function<bool(const std::string&)>;

// "darwin", "windows", anything else: the search-path list. Duplicates stay.
std::vector<std::string> candidateAppBrowserPaths(std::string_view os, const std::string& home, const EnvLookup& env,
                                                  const PathSearch& lookPath, const PathTest& isFile);
// Empty unless os is "darwin".
std::vector<std::string> candidateAppleAppBundlePaths(std::string_view os, const std::string& home,
                                                      const appleWorkspaceAppSpec& spec, const PathTest& isDir);

// At most 64 of the title's ASCII letters, digits, spaces, "-" and "_", in
// order and trimmed; "Untitled document" when none remain.
std::string sanitizeAppleExportFilename(std::string_view title);
// A new folder "zariva-pages-<random>" in tmpRoot (empty: the system's
// temporary folder) holding "<sanitised title>.html" (mode 0600), the title
// and body as a readable HTML page. The folder stays for the system's clean-up.
Result<fs::path> writeApplePagesExportFile(std::string_view title, std::string_view body, const fs::path& tmpRoot = {});

// Starts a program with these arguments without waiting for it.
using Starter = std::function<Result<>(const std::string& program, const std::vector<std::string>& args)>;

// The first candidate that starts with the one argument "--app=" + URL
// wins; false when none starts.
bool launchStandaloneAppWindow(const std::vector<std::string>& browsers, const std::string& url, const Starter& start);
// "/usr/bin/open -a <first bundle> [export file]"; false without a bundle
// or when open cannot start. Only Pages gets the export file, and only when
// the title or body is not blank.
bool launchAppleNativeApp(const std::vector<std::string>& bundles, const std::string& kind, const std::string& title,
                          const std::string& body, const Starter& start, const fs::path& tmpRoot = {});

// Starts a program detached, through posix_spawn without a shell, reaped by
// a task that waits for it, with the environment less this program's
// settings and secrets.
Result<> startWithPublicEnvironment(const std::string& program, const std::vector<std::string>& args);

// The launcher of the running system over startWithPublicEnvironment.
std::shared_ptr<platform::AppLauncher> NewSystemAppLauncher();

}  // namespace zz::workspaceapps
