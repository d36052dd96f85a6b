/*
 * Exercises code runs end to end with the tools the machine has, along with the helpers for
 * language names and PATH text. A fixture test gets its own cache folder through XDG_CACHE_HOME
 * and a recording consent gate, and the folder of runs must be empty or absent once the test ends.
 * The expected results fix the order of checks: language first, then tools, then consent, then the
 * run. A program's own failure, a time-out and a shut-down come back as output text, while
 * refusals come back as errors.
 */
#include "internal/runcode/run_code.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "base/userdirs.h"

using namespace zz::runcode;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A consent gate that records what it was asked and answers as told.
struct Consent {
  int calls = 0;
  std::string lastArgs;
  bool answer = true;
  // The returned function holds a pointer to this object, so the Consent must stay in place for as
  // long as a runner can call it.
  ConfirmFunc fn() {
    return [this](const zz::Context&, const std::string& tool, const std::string& args) -> zz::Result<bool> {
      ++calls;
      EXPECT_EQ(tool, "RunCode");
      lastArgs = args;
      return answer;
    };
  }
};

// Members are destroyed in reverse order, so the runner goes before the consent gate it calls.
// cache is built from tmp and has to be declared after it.
struct RunCodeTest : ::testing::Test {
  zz::base::testing::TempDir tmp{"runcode-test"};
  fs::path cache = tmp.path();
  Consent consent;
  std::unique_ptr<CodeRunner> runner;
  void SetUp() override {
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    runner = std::make_unique<CodeRunner>(consent.fn(), zz::platform::NewProcessRunner());
  }
  void TearDown() override {
    // Every run removes its private folder.
    fs::path runs = cache / "zariva-zedizedu" / "run";
    // A test whose calls were all refused may never have made the folder, so its absence passes
    // too.
    if (fs::exists(runs)) {
      EXPECT_TRUE(fs::is_empty(runs));
    }
  }
  bool has(const std::string& tool) { return bool(runner->lookToolPath(tool)); }
  // For runs that must succeed: an error is recorded with the language and gives an empty string,
  // so the caller's comparison still runs.
  std::string run(const std::string& lang, const std::string& code) {
    auto r = runner->RunCode(zz::Context::Background(), lang, code);
    EXPECT_TRUE(r) << lang << ": " << (r ? "" : r.error().Message());
    return r ? *r : "";
  }
};

}  // namespace

TEST(RunCodeLanguages, NamesAndAliases) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  // Case is ignored but white space is not trimmed: PY resolves, while python with a leading space
  // does not.
  std::vector<Case> cases = {{"PY", "python"}, {"Python", "python"}, {" python", std::nullopt},
                             {"R", "r"},       {"js", "javascript"}, {"c++", "cpp"},
                             {"cxx", "cpp"},   {"TS", "typescript"}, {"cobol", std::nullopt},
                             {"Bash", "bash"}, {"rs", "rust"}};
  for (const auto& c : cases) {
    auto got = resolveLanguage(c.in);
    if (c.in == "js") {
      ASSERT_TRUE(got);
      EXPECT_EQ(runCodeLanguages().at(*got).Command, "node");
      continue;
    }
    EXPECT_EQ(got, c.want) << c.in;
  }
  EXPECT_EQ(runCodeLanguages().size(), 15u);
  EXPECT_EQ(runCodeLanguages().at("r").Command, "Rscript");
  // Lists are joined in order: the empty entry and the relative rel are dropped, and the second /b
  // is left out as a duplicate.
  EXPECT_EQ(mergePATH({"/a:/b::rel", "/b:/c", ""}), "/a:/b:/c");
  EXPECT_EQ(extractMarkedPATH("motd\n__ZARIVA_PATH_START__/x:/y__ZARIVA_PATH_END__bye"), "/x:/y");
  // Without the end marker the text may be cut short, so nothing is taken from it.
  EXPECT_EQ(extractMarkedPATH("__ZARIVA_PATH_START__/x"), "");
}

TEST_F(RunCodeTest, InterpretersAndCompilersOnThisMachine) {
  struct Case {
    std::string lang, code, want;
  };
  // The bash case shows that standard error lands in the same output and that exit code 3 neither
  // turns the result into an error nor adds a mark.
  std::vector<Case> cases = {
      {"sh", "echo hi from sh", "hi from sh\n"},
      {"bash", "echo $((6*7)); echo err >&2; exit 3", "42\nerr\n"},
      {"python", "print(sum(range(5)))", "10\n"},
      {"perl", "print 'perl ok';", "perl ok"},
      {"node", "console.log([1,2,3].length)", "3\n"},
      {"c", "#include <stdio.h>\nint main(void){puts(\"c ok\");return 0;}", "c ok\n"},
      {"cpp", "#include <iostream>\nint main(){std::cout<<\"cpp ok\\n\";}", "cpp ok\n"},
      {"java", "System.out.println(\"wrapped\");", "wrapped\n"},
      {"java", "public class Main { public static void main(String[] a) { System.out.println(\"own class\"); } }",
       "own class\n"},
  };
  for (const auto& c : cases) {
    const auto& info = runCodeLanguages().at(*resolveLanguage(c.lang));
    // Java needs two tools, so having java without javac counts as missing.
    if (!has(info.Command) || (c.lang == "java" && !has("javac"))) {
      // Absent tools take the missing-tool path instead, before any consent.
      int before = consent.calls;
      auto r = runner->RunCode(zz::Context::Background(), c.lang, c.code);
      ASSERT_FALSE(r);
      EXPECT_EQ(consent.calls, before);
      continue;
    }
    EXPECT_EQ(run(c.lang, c.code), c.want) << c.lang;
  }
  auto payload = zz::ParseJson(consent.lastArgs);
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["language"], "java");

  if (has("gcc")) {
    // A compiler's refusal is a successful result whose text starts with the error heading; rfind
    // with position 0 tests for that prefix.
    auto err = run("c", "int main( { return 0; }");
    EXPECT_EQ(err.rfind("Compilation error:\n", 0), 0u) << err;
  }
}

TEST_F(RunCodeTest, RefusalsAndMissingTools) {
  auto bad = runner->RunCode(zz::Context::Background(), "cobol", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "code execution is not supported for language \"cobol\".\n\nSupported languages: python, go, bash, sh, "
            "javascript, node, typescript, rust, c, cpp, java, ruby, php, perl, r");

  // With no tool to be found, both calls below must fail before the gate is asked, which the count
  // of 0 at the end confirms.
  runner->setPATHForTest("/nonexistent-zz");
  auto missing = runner->RunCode(zz::Context::Background(), "python", "print(1)");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "could not find required tool \"python3\".\n\nTo run python code, install python3 first");
  auto ts = runner->RunCode(zz::Context::Background(), "ts", "1");
  ASSERT_FALSE(ts);
  EXPECT_EQ(ts.error().Message().rfind("typescript execution requires tsx.", 0), 0u);
  EXPECT_EQ(consent.calls, 0);
}

TEST_F(RunCodeTest, ConsentOutputCapAndEnvironment) {
  consent.answer = false;
  auto no = runner->RunCode(zz::Context::Background(), "sh", "echo x");
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().Message(), "code execution was not approved");
  consent.answer = true;

  // 307200 bytes are 45056 over the cap of 262144. The notice is added after the capped output and
  // does not count towards it.
  auto big = run("sh", "head -c 307200 /dev/zero | tr '\\0' a");
  EXPECT_EQ(big, std::string(262144, 'a') + "\n\n\xE2\x9A\xA0 Output truncated (256 KiB limit)");
  // Output of exactly the cap is complete, so it carries no notice.
  auto exact = run("sh", "head -c 262144 /dev/zero | tr '\\0' a");
  EXPECT_EQ(exact, std::string(262144, 'a'));

  setenv("ZEDIZEDU_CSP_ENFORCE", "1", 1);
  setenv("ZARIVA_GA4_API_SECRET", "sekrit", 1);
  setenv("GOOGLE_OAUTH_CLIENT_SECRET", "sekrit2", 1);
  setenv("ZZ_VISIBLE", "yes", 1);
  auto env = run("sh", "env");
  // One secret's value is a prefix of the other's, so this single search covers both.
  EXPECT_EQ(env.find("sekrit"), std::string::npos);
  EXPECT_EQ(env.find("ZEDIZEDU_CSP_ENFORCE"), std::string::npos);
  EXPECT_NE(env.find("ZZ_VISIBLE=yes"), std::string::npos);
  unsetenv("ZEDIZEDU_CSP_ENFORCE");
  unsetenv("ZARIVA_GA4_API_SECRET");
  unsetenv("GOOGLE_OAUTH_CLIENT_SECRET");
}

TEST_F(RunCodeTest, TimeOutKillsTheTreeAndMarksTheOutput) {
  runner->timeLimit = 2s;  // the same path as 30 s, in a test's time
  char tmpl[] = "/tmp/runcode-pids-XXXXXX";
  int fd = mkstemp(tmpl);
  close(fd);
  std::string pidFile = tmpl;
  // setsid moves the grandchild into a session of its own, where a kill aimed only at the shell's
  // process group would miss it. The busy loop keeps the shell itself running past the limit.
  auto out = run(
      "sh", "echo before; setsid sh -c 'echo $$ > " + pidFile + "; while :; do sleep 1; done' & while :; do :; done");
  EXPECT_EQ(out, "before\n\n\n\xE2\x9A\xA0 Execution timed out (30s limit)");
  std::this_thread::sleep_for(200ms);
  std::ifstream in(pidFile);
  int pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (std::getline(stat, s)) {
    // The state letter follows the command name, which is in parentheses and may contain some
    // itself, hence the search for the last one. Z is a process that is dead but not yet reaped; a
    // missing stat file also means it is gone.
    EXPECT_EQ(s[s.rfind(')') + 2], 'Z') << "grandchild survived";
  }
  fs::remove(pidFile);

  // Shut-down (the window context ends) stops the run without the mark.
  auto [window, cancel] = zz::Context::WithCancel(zz::Context::Background());
  // The call below blocks this thread, so the context has to be ended from another one. The init
  // capture copies cancel, as a structured binding cannot be captured directly before C++20.
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(300ms);
    c();
  });
  auto stopped = runner->RunCode(window, "sh", "echo a; while :; do :; done");
  // The join comes before the assertion, which may return early: destroying a thread that is still
  // joinable ends the program.
  t.join();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, "a\n");
}
