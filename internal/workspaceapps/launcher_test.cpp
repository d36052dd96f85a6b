/*
 * Covers URL and kind validation, the candidate lists, the Pages export and the launch functions.
 * Most tests replace the system: FakeSystem answers environment, search-path and file questions
 * from fixed data, and recording starters stand in for real processes, so the macOS and Windows
 * lists are checked on whatever system runs the tests. Export files go into temporary folders. The
 * last two tests use the real launcher, one of them with a shell script posing as the browser.
 */
#include "internal/workspaceapps/launcher.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"

namespace zz::workspaceapps {
namespace {

using namespace std::chrono_literals;

TEST(WorkspaceURL, AcceptsOnlyHttpsWorkspaceHosts) {
  struct Case {
    const char* in;
    const char* want;  // the normalised URL, or the error text
    bool ok;
  };
  // The accepted rows show that the scheme is lower-cased while the host keeps its spelling,
  // "Meet.Google.com"; error texts name the host in lower case. "/calendar" fails because the rule
  // wants the prefix "/calendar/", and "/calendar/../url" fails because it resolves to "/url",
  // with the dots escaped or not.
  const Case cases[] = {
      {"HTTPS://docs.google.com/document/d/abc/edit", "https://docs.google.com/document/d/abc/edit", true},
      {"  https://drive.google.com/drive/folders/x  ", "https://drive.google.com/drive/folders/x", true},
      {"https://docs.google.com:443/document/d/a", "https://docs.google.com:443/document/d/a", true},
      {"https://Meet.Google.com/abc-defg-hij?authuser=0", "https://Meet.Google.com/abc-defg-hij?authuser=0", true},
      {"https://www.google.com/calendar/r", "https://www.google.com/calendar/r", true},
      {"https://tasks.google.com/embed/?origin=x#t", "https://tasks.google.com/embed/?origin=x#t", true},
      {"", "url is required", false},
      {"   ", "url is required", false},
      {"http://docs.google.com/document/d/a", "only https Google Workspace URLs are allowed", false},
      {"https://me@docs.google.com/document/d/a", "url must not contain userinfo", false},
      {"https://me:pw@docs.google.com:443/", "url must not contain userinfo", false},
      {"https://WWW.Google.com/search?q=x", "host \"www.google.com\" is not an allowed Google Workspace host", false},
      {"https://www.google.com/calendar", "host \"www.google.com\" is not an allowed Google Workspace host", false},
      {"https://www.google.com/calendar/../url?q=https://evil.example",
       "host \"www.google.com\" is not an allowed Google Workspace host", false},
      {"https://www.google.com/calendar/%2e%2e/url?q=x",
       "host \"www.google.com\" is not an allowed Google Workspace host", false},
      {"https://docs.google.com.evil.example/",
       "host \"docs.google.com.evil.example\" is not an allowed Google "
       "Workspace host",
       false},
      {"https://google.com/calendar/r", "host \"google.com\" is not an allowed Google Workspace host", false},
      {"https://docs.google.com/a\tb", "url contains invalid whitespace or control characters", false},
      {"https://docs.google.com/a\nb", "url contains invalid whitespace or control characters", false},
      {"https://docs.google.com/a b", "url contains invalid whitespace or control characters", false},
      {"https://docs.google.com/a\x7f", "url contains invalid whitespace or control characters", false},
  };
  for (const auto& c : cases) {
    auto got = validateGoogleWorkspaceURL(c.in);
    if (c.ok) {
      ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      // The streamed *got is evaluated only when the assertion fails, which is when there is a
      // value to show.
      ASSERT_FALSE(got) << c.in << " was accepted as " << *got;
      EXPECT_EQ(got.error().Message(), c.want) << c.in;
    }
  }
  // The port is not a number, so parsing itself fails. Only the prefix is compared, as the rest is
  // the URL parser's own wording.
  auto bad = validateGoogleWorkspaceURL("https://docs.google.com:x/");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("invalid url: ")) << bad.error().Message();
}

TEST(WorkspaceURL, ResolvesDotSegmentsOnAllowedHosts) {
  // ".." takes "x" away and "." vanishes, so the path passes the "/calendar/" rule only once it is
  // resolved.
  auto got = validateGoogleWorkspaceURL("https://www.google.com/x/../calendar/./r");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "https://www.google.com/calendar/r");
}

TEST(AppleKind, TrimsLowerCasesAndQuotesTheUnknown) {
  auto numbers = validateAppleWorkspaceKind(" Numbers ");
  ASSERT_TRUE(numbers) << numbers.error().Message();
  EXPECT_EQ(numbers->kind, "numbers");
  EXPECT_EQ(numbers->spec.bundleName, "Numbers.app");
  // False means that /System/Applications is not searched for this application.
  EXPECT_FALSE(numbers->spec.systemApp);
  EXPECT_EQ(numbers->spec.icloudURL, "https://www.icloud.com/numbers/");
  auto reminders = validateAppleWorkspaceKind("reminders");
  ASSERT_TRUE(reminders);
  EXPECT_TRUE(reminders->spec.systemApp);
  // Blank input has its own message and is not reported as an unknown kind.
  EXPECT_EQ(validateAppleWorkspaceKind("  ").error().Message(), "apple app kind is required");
  EXPECT_EQ(validateAppleWorkspaceKind("word").error().Message(), "unsupported Apple app kind \"word\"");
}

// Look-ups over a fixed set of paths, recording every question.
struct FakeSystem {
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> onPath;
  // Answers for files and folders alike, since testFn serves as both isFile and isDir; bundle
  // folders are listed here too.
  std::set<std::string> files;
  // The returned functions hold a pointer to this object, so it must outlive them, and later
  // changes to its maps show through.
  EnvLookup envFn() const {
    return [this](const std::string& k) {
      auto it = env.find(k);
      // An unknown name gives "", the same answer envOf gives for an unset variable.
      return it == env.end() ? std::string() : it->second;
    };
  }
  PathSearch searchFn() const {
    return [this](const std::string& k) {
      auto it = onPath.find(k);
      return it == onPath.end() ? std::string() : it->second;
    };
  }
  PathTest testFn() const {
    return [this](const std::string& p) { return files.count(p) > 0; };
  }
};

TEST(CandidateBrowsers, FollowEachSystemsOrder) {
  FakeSystem mac;
  mac.files = {"/Applications/Vivaldi.app/Contents/MacOS/Vivaldi",
               "/Users/lin/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
               "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome"};
  // Both copies of Chrome come before Vivaldi, with /Applications ahead of the home folder: the
  // order follows the browser list, not the set.
  EXPECT_EQ(candidateAppBrowserPaths("darwin", "/Users/lin", mac.envFn(), mac.searchFn(), mac.testFn()),
            (std::vector<std::string>{"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
                                      "/Users/lin/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
                                      "/Applications/Vivaldi.app/Contents/MacOS/Vivaldi"}));
  // Without a home folder only /Applications is looked in.
  EXPECT_EQ(candidateAppBrowserPaths("darwin", "", mac.envFn(), mac.searchFn(), mac.testFn()),
            (std::vector<std::string>{"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
                                      "/Applications/Vivaldi.app/Contents/MacOS/Vivaldi"}));

  FakeSystem win;
  win.onPath = {{"brave.exe", "C:\\bin\\brave.exe"}, {"chrome.exe", "C:\\bin\\chrome.exe"}};
  win.env = {{"ProgramFiles", "C:\\PF"}, {"ProgramFiles(x86)", ""}, {"LOCALAPPDATA", "C:\\L"}};
  // The last entry is the path an empty root would build. It is listed so that failing to skip the
  // empty "ProgramFiles(x86)" would show up as an extra result.
  win.files = {"C:\\PF\\Google\\Chrome\\Application\\chrome.exe", "C:\\L\\Google\\Chrome\\Application\\chrome.exe",
               "C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe", "\\Google\\Chrome\\Application\\chrome.exe"};
  // Search-path finds first; then location by location, each under the
  // three roots; the empty root is skipped, the duplicate chrome kept.
  EXPECT_EQ(candidateAppBrowserPaths("windows", "", win.envFn(), win.searchFn(), win.testFn()),
            (std::vector<std::string>{
                "C:\\bin\\chrome.exe", "C:\\bin\\brave.exe", "C:\\PF\\Google\\Chrome\\Application\\chrome.exe",
                "C:\\L\\Google\\Chrome\\Application\\chrome.exe", "C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe"}));

  FakeSystem linux;
  // Two names lead to /opt/bin/chrome, so it is expected twice, and chromium precedes vivaldi as
  // in the launcher's list.
  linux.onPath = {{"vivaldi", "/usr/bin/vivaldi"},
                  {"chromium", "/usr/bin/chromium"},
                  {"google-chrome", "/opt/bin/chrome"},
                  {"google-chrome-stable", "/opt/bin/chrome"}};
  EXPECT_EQ(candidateAppBrowserPaths("linux", "/home/lin", linux.envFn(), linux.searchFn(), linux.testFn()),
            (std::vector<std::string>{"/opt/bin/chrome", "/opt/bin/chrome", "/usr/bin/chromium", "/usr/bin/vivaldi"}));
}

TEST(CandidateBundles, OnlyOnMacSystemFolderOnlyForSystemApps) {
  FakeSystem mac;
  // Pages.app under /System/Applications is a decoy: Pages is not marked as a system application,
  // so that copy must not be found.
  mac.files = {"/System/Applications/Reminders.app", "/Applications/Reminders.app", "/Users/lin/Applications/Pages.app",
               "/System/Applications/Pages.app"};
  // The spec is copied out, because the Result it comes from ends with this statement.
  auto reminders = validateAppleWorkspaceKind("reminders")->spec;
  auto pages = validateAppleWorkspaceKind("pages")->spec;
  EXPECT_EQ(candidateAppleAppBundlePaths("darwin", "/Users/lin", reminders, mac.testFn()),
            (std::vector<std::string>{"/System/Applications/Reminders.app", "/Applications/Reminders.app"}));
  EXPECT_EQ(candidateAppleAppBundlePaths("darwin", "/Users/lin", pages, mac.testFn()),
            (std::vector<std::string>{"/Users/lin/Applications/Pages.app"}));
  // The same files and home folder give nothing here, so the system's name alone decides.
  EXPECT_TRUE(candidateAppleAppBundlePaths("linux", "/Users/lin", pages, mac.testFn()).empty());
}

TEST(PagesExport, SanitisesTheNameAndWritesAPrivateReadablePage) {
  // "/", ":" and "!" go, but the spaces on both sides of "/" stay, which leaves two in a row.
  EXPECT_EQ(sanitizeAppleExportFilename("Q3 / Plan: review!"), "Q3  Plan review");
  // None of these marks is an ASCII letter or digit, so nothing is left and the fallback name
  // applies.
  EXPECT_EQ(sanitizeAppleExportFilename(" ¡¿! "), "Untitled document");
  // 71 characters go in and the first 64 come out, so the "b" is lost.
  EXPECT_EQ(sanitizeAppleExportFilename(std::string(70, 'a') + "b"), std::string(64, 'a'));

  base::testing::TempDir tmp("pages-export");
  auto file = writeApplePagesExportFile(" Tom & \"Jerry\" ", "<b>it's</b>\nline 2", tmp.path());
  ASSERT_TRUE(file) << file.error().Message();
  // The ampersand and quotes are missing from the file name but appear, escaped, in the page's
  // title and heading below.
  EXPECT_EQ(file->filename(), "Tom  Jerry.html");
  EXPECT_TRUE(file->parent_path().filename().string().starts_with("zariva-pages-"));
  EXPECT_EQ(file->parent_path().parent_path(), tmp.path());
  struct stat st {};
  ASSERT_EQ(::stat(file->c_str(), &st), 0);
  // The umask can only take bits away, and the usual ones leave the owner's read and write alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(*file);
  std::stringstream ss;
  ss << in.rdbuf();
  // Compared byte for byte, so the numeric escapes for quotes and the body's untouched line break
  // are part of what is expected.
  EXPECT_EQ(ss.str(),
            "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>Tom &amp; &#34;Jerry&#34;</title>\n</head>\n<body>\n<h1>Tom &amp; &#34;Jerry&#34;</h1>\n"
            "<pre style=\"white-space: pre-wrap; font-family: -apple-system, BlinkMacSystemFont, sans-serif;\">"
            "&lt;b&gt;it&#39;s&lt;/b&gt;\nline 2</pre>\n</body>\n</html>\n");
}

// One call of a starter; the arguments do not include the program itself.
struct Started {
  std::string program;
  std::vector<std::string> args;
};

TEST(Launch, FirstBrowserThatStartsWinsAndPagesGetsItsDocument) {
  std::vector<Started> started;
  auto failFirst = [&](const std::string& p, const std::vector<std::string>& a) -> Result<> {
    // Recorded before the size test, so the first call sees size 1 and is the only one refused.
    started.push_back({p, a});
    if (started.size() == 1) return Error("fork/exec: no such file");
    return {};
  };
  EXPECT_TRUE(
      launchStandaloneAppWindow({"/a/chrome", "/b/chromium", "/c/vivaldi"}, "https://docs.google.com/x", failFirst));
  // Two starts, not three: /b/chromium succeeded, so /c/vivaldi was not tried.
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1].program, "/b/chromium");
  EXPECT_EQ(started[1].args, std::vector<std::string>{"--app=https://docs.google.com/x"});
  EXPECT_FALSE(launchStandaloneAppWindow({}, "https://docs.google.com/x", failFirst));

  base::testing::TempDir tmp("pages-launch");
  // Emptied because the checks below index the launches from 0; `record` appends to this same
  // vector.
  started.clear();
  auto record = [&](const std::string& p, const std::vector<std::string>& a) -> Result<> {
    started.push_back({p, a});
    return {};
  };
  EXPECT_FALSE(launchAppleNativeApp({}, "pages", "Plan", "text", record, tmp.path()));
  // Without a bundle the function returns before it writes an export or calls the starter.
  EXPECT_TRUE(started.empty());
  // The title alone is enough for an export, so the arguments are "-a", the bundle and the file.
  EXPECT_TRUE(launchAppleNativeApp({"/Applications/Pages.app"}, "pages", "Q3 / Plan: review!", "", record, tmp.path()));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, "/usr/bin/open");
  ASSERT_EQ(started[0].args.size(), 3u);
  EXPECT_EQ(started[0].args[1], "/Applications/Pages.app");
  // Only the file name is compared, since the folder above it has a random part.
  EXPECT_EQ(fs::path(started[0].args[2]).filename(), "Q3  Plan review.html");
  // A title and body of nothing but white space count as blank, so no third argument is added.
  EXPECT_TRUE(launchAppleNativeApp({"/Applications/Pages.app"}, "pages", "  ", " \n", record, tmp.path()));
  EXPECT_EQ(started[1].args, (std::vector<std::string>{"-a", "/Applications/Pages.app"}));
  // Title and body are both filled, yet Numbers gets no export, as that is reserved for the kind
  // "pages".
  EXPECT_TRUE(launchAppleNativeApp({"/Applications/Numbers.app"}, "numbers", "Plan", "x", record, tmp.path()));
  EXPECT_EQ(started[2].args, (std::vector<std::string>{"-a", "/Applications/Numbers.app"}));
}

// The real launcher with a fake chromium first on PATH: it gets exactly one
// argument, and none of this program's private variables.
TEST(Launch, SystemLauncherStartsTheBrowserWithOneArgumentAndNoSecrets) {
  base::testing::TempDir tmp("app-window");
  const std::string dir = tmp.path().string();
  {
    // The inner block closes the stream before the launch: the script must be flushed to disk, and
    // Linux refuses to execute a file still open for writing.
    std::ofstream script(dir + "/chromium");
    // Shell built-ins only: PATH names nothing else.
    script << "#!/bin/sh\n{ echo \"$#\"; echo \"$1\"; export -p; echo END; } > '" << dir << "/out'\n";
  }
  ::chmod((dir + "/chromium").c_str(), 0755);
  // PATH holds only this folder, so the search can find no real browser. The variables have to be
  // set before OpenAppWindow, which reads them when it is called.
  base::testing::ScopedEnv path("PATH", dir);
  base::testing::ScopedEnv secret("GOOGLE_OAUTH_CLIENT_SECRET", "s3cret");
  base::testing::ScopedEnv own("ZEDIZEDU_TEST_KEY", "k");
  base::testing::ScopedEnv kept("WORKSPACE_TEST_VISIBLE", "yes");
  // A shell would split this at ";" and "&" and run "$(id)", so getting it back unchanged shows
  // that no shell handled it on the way.
  const std::string url = "https://docs.google.com/document/d/a;b/edit?x=1&y=$(id)";
  ASSERT_TRUE(NewSystemAppLauncher()->OpenAppWindow(url));
  std::string out;
  // The launcher does not wait for the script, so the output is polled for up to 500 times 20 ms,
  // ten seconds. "END" is the script's last line and marks a complete file.
  for (int i = 0; i < 500 && !out.ends_with("END\n"); ++i) {
    std::this_thread::sleep_for(20ms);
    // Opened anew on each pass, because the file may not exist yet or may be half written.
    std::ifstream in(dir + "/out");
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
  }
  ASSERT_FALSE(out.empty()) << "the browser did not run";
  // "1" is the script's argument count, followed by that single argument.
  EXPECT_TRUE(out.starts_with("1\n--app=" + url + "\n")) << out;
  EXPECT_EQ(out.find("GOOGLE_OAUTH_CLIENT_SECRET"), std::string::npos) << out;
  // Looks for the prefix, so it covers other variables of that family, not just the one set above.
  EXPECT_EQ(out.find("ZEDIZEDU_"), std::string::npos) << out;
  // An ordinary variable still arrives, so the two checks above do not pass merely because the
  // environment was empty.
  EXPECT_NE(out.find("WORKSPACE_TEST_VISIBLE"), std::string::npos) << out;
}

TEST(Launch, SystemLauncherHasNoNativeAppsHere) {
  // Holds on systems other than macOS, where the bundle list is empty and the launch ends before a
  // file is written or a process started.
  EXPECT_FALSE(NewSystemAppLauncher()->OpenNativeApp("pages", "Plan", "text"));
}

}  // namespace
}  // namespace zz::workspaceapps
