#include "internal/applog/applog.h"
#include "base/testing/temp_dir.h"
#include "base/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace zz::applog;
using namespace std::chrono;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Points the configuration folder into a fresh temporary folder.
struct TempConfig {
  zz::base::testing::TempDir tmp{"applog-test"};
  fs::path root = tmp.path();
  TempConfig() { setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1); }
};

// Captures what is written to standard error while alive.
struct StderrCapture {
  fs::path file;
  int saved;
  explicit StderrCapture(const fs::path& f) : file(f) {
    fflush(stderr);
    saved = dup(2);
    int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  std::string done() {
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return slurp(file);
  }
};

}  // namespace

TEST(LogLine, FormatTable) {
  zz::SysTime t = sys_days(year(2026) / 3 / 2) + hours(8) + minutes(15) + seconds(4) + microseconds(512900);
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  struct Case {
    Level level;
    std::string msg;
    std::vector<Attr> attrs;
    std::string want;
  };
  std::vector<Case> cases = {
      {Level::kWarn,
       "analytics measurement protocol non-2xx status",
       {{"event", std::string("welcome_tour_start")}, {"status", std::int64_t{400}}},
       R"(time=2026-03-02T09:15:04.512+01:00 level=WARN msg="analytics measurement protocol non-2xx status" event=welcome_tour_start status=400)"},
      {Level::kInfo, "started", {}, "time=2026-03-02T09:15:04.512+01:00 level=INFO msg=started"},
      {Level::kError,
       "x",
       {{"err", zz::Error("open a.md: permission denied")}},
       R"(time=2026-03-02T09:15:04.512+01:00 level=ERROR msg=x err="open a.md: permission denied")"},
      {Level::kInfo,
       "",
       {{"empty", std::string()}},
       R"(time=2026-03-02T09:15:04.512+01:00 level=INFO msg="" empty="")"},
      {Level::kDebug,
       "m",
       {{"path", std::string("C:\\notes\\a.md")}, {"ok", true}, {"n", std::uint64_t{7}}},
       R"(time=2026-03-02T09:15:04.512+01:00 level=DEBUG msg=m path=C:\notes\a.md ok=true n=7)"},
      {Level::kInfo,
       "m",
       {{"k", std::string("a=b")}, {"q", std::string("say \"hi\"")}, {"nl", std::string("a\nb")}},
       R"(time=2026-03-02T09:15:04.512+01:00 level=INFO msg=m k="a=b" q="say \"hi\"" nl="a\nb")"},
      {Level::kInfo,
       "m",
       {{"nbsp", std::string("a\xC2\xA0"
                             "b")},
        {"bad", std::string("\xff")},
        {"uni", std::string("caf\xC3\xA9")}},
       "time=2026-03-02T09:15:04.512+01:00 level=INFO msg=m nbsp=\"a\\u00a0b\" bad=\"\\xff\" uni=caf\xC3\xA9"},
      {Level::kInfo,
       "m",
       {{"f", 1.5}, {"neg", std::int64_t{-3}}},
       "time=2026-03-02T09:15:04.512+01:00 level=INFO msg=m f=1.5 neg=-3"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLine(t, c.level, c.msg, c.attrs), c.want);
  unsetenv("TZ");
  tzset();
}

TEST(Logger, WritesStderrThenAppendsFileAndDropsDebug) {
  TempConfig cfg;
  auto dir = cfg.root / "config" / "zariva-zedizedu";
  fs::create_directories(dir);
  { std::ofstream(dir / "app.log") << "earlier line\n"; }
  StderrCapture cap(cfg.root / "stderr");
  auto log = New();
  log->Warn("disk nearly full", "path", fs::path("/v/a b.md"), "free", 12);
  log->Debug("hidden");
  auto err = cap.done();
  auto file = slurp(dir / "app.log");
  EXPECT_EQ(log->DestinationCount(), 2u);
  EXPECT_NE(err.find(R"(level=WARN msg="disk nearly full" path="/v/a b.md" free=12)"), std::string::npos);
  EXPECT_EQ(err.find("hidden"), std::string::npos);
  EXPECT_EQ(file.rfind("earlier line\n", 0), 0u);
  EXPECT_EQ(file.substr(13), err);
}

TEST(Logger, CreatesPrivateFolderAndFile) {
  TempConfig cfg;
  auto log = New();
  log->Info("hello");
  auto dir = cfg.root / "config" / "zariva-zedizedu";
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir / "app.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(slurp(dir / "app.log").find("msg=hello"), std::string::npos);
}

TEST(Logger, FallsBackToStderrWhenFileCannotOpen) {
  TempConfig cfg;
  fs::create_directories(cfg.root / "config" / "zariva-zedizedu" / "app.log");  // a folder in its place
  StderrCapture cap(cfg.root / "stderr");
  auto log = New();
  log->Info("still running");
  auto err = cap.done();
  EXPECT_EQ(log->DestinationCount(), 1u);
  EXPECT_NE(err.find("msg=\"still running\""), std::string::npos);
}

TEST(Logger, ConcurrentLinesNeverInterleave) {
  char tmpl[] = "/tmp/applog-lines-XXXXXX";
  int fd = mkstemp(tmpl);
  Logger log({fd});
  constexpr int kThreads = 8, kLines = 2000;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        log.Info("line from a writer", "thread", t, "i", i, "pad", std::string(200, 'x'));
    });
  }
  for (auto& th : ts) th.join();
  close(fd);
  std::ifstream in(tmpl);
  std::string line;
  std::set<std::string> seen;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    auto p = line.find(" thread=");
    ASSERT_NE(p, std::string::npos) << line;
    ASSERT_EQ(line.rfind(std::string(200, 'x')), line.size() - 200) << line;
    seen.insert(line.substr(p));
  }
  EXPECT_EQ(count, kThreads * kLines);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  unlink(tmpl);
}

TEST(Sanitize, RedactsCutsAndCleans) {
  struct Case {
    std::string in, want;
  };
  std::vector<Case> cases = {
      {"auth failed: Bearer abcdefgh1234", "auth failed: [redacted]"},
      {"bearer\t\tabcdefgh", "[redacted]"},
      {"key sk-abcdefg end", "key sk-abcdefg end"},  // seven characters stay
      {"key sk-abcdefgh end", "key [redacted] end"},
      {"SK-PROJ_abcdefgh", "[redacted]"},
      {"groq gsk_ABCDEFGH12", "groq [redacted]"},
      {"api_key: abcdefgh99", "[redacted]"},
      {"API-KEY=\"abcdefgh\"", "[redacted]\""},
      {"apikey abcdefgh", "[redacted]"},
      {"gateway zrv_0123456789ab", "gateway [redacted]"},
      {"Authorization: Basic dXNlcjpwYXNzd29yZA==", "Authorization: [redacted]"},
      {"token ya29.a0AfH6SMBx-long", "token [redacted]"},
      {"refresh 1//0gabcdefghijk", "refresh [redacted]"},
      {"GET /x?access_token=abc123&x=1", "GET /x?access_token=[redacted]&x=1"},
      {"url?key=AIzaSy&secret=s3&token=t", "url?key=[redacted]&secret=[redacted]&token=[redacted]"},
      // CloudKit's two tokens, in a query in any case and as JSON members.
      {"GET /db?ckAPIToken=k1&ckWebAuthToken=w2", "GET /db?ckAPIToken=[redacted]&ckWebAuthToken=[redacted]"},
      {"ckapitoken=k1 CKWEBAUTHTOKEN=w2", "ckapitoken=[redacted] CKWEBAUTHTOKEN=[redacted]"},
      {R"({"ckWebAuthToken":"w\"2", "ckAPIToken" : "k1"})", R"({"ckWebAuthToken":"[redacted]", "ckAPIToken" : "[redacted]"})"},
      {"tab\there\nline\r\x7f", "tab here line  "},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"nothing secret here", "nothing secret here"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeForLog(c.in), c.want) << c.in;

  EXPECT_EQ(sanitizeForLog(std::string(250, 'a')), std::string(200, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(sanitizeForLog(std::string(200, 'a')), std::string(200, 'a'));
  std::string accents;
  for (int i = 0; i < 201; ++i) accents += "\xC3\xA9";
  auto cut = sanitizeForLog(accents);
  EXPECT_EQ(zz::base::RuneCount(cut), 201u);  // 200 characters plus the ellipsis
  EXPECT_TRUE(zz::base::ValidUTF8(cut));
}
