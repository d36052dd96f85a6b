/*
 * Checks the SyncService and the argument builders of commands.h from outside: which command line
 * runs, in which environment, and what comes back as a value or a message. Several tests put a
 * shell script in rclone's place through Options::systemPaths; the script notes its arguments and
 * environment in files that the test reads back. Others run the rclone installed on the machine,
 * with a configuration folder of their own. Services and files live in a TempDir per test, so
 * tests share no files and can run in any order.
 */
#include "internal/backup/rclone.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/testing/scoped_env.h"
#include "base/text.h"
#include "base/testing/temp_dir.h"
#include "internal/backup/commands.h"

namespace zz::backup {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using namespace std::chrono_literals;

// A file that can't be opened reads as "", with no error, so an empty result doesn't prove that
// the file exists. Recording::ran() asks the file system for that reason.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary, closed at the end of its statement, so the script is complete and no
// longer open for writing before anyone runs it. A new file has no execute bit; the chmod adds it,
// and unlike the creation mode it isn't cut down by the umask.
void writeProgram(const fs::path& p, const std::string& body, unsigned mode = 0700) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n" << body;
  ::chmod(p.c_str(), mode);
}

// The struct starts zeroed, so a path that can't be examined gives 0 and fails a comparison with
// 0600. The mask drops the file type and keeps the permission and special bits: 0100600 becomes
// 0600.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// NUL ends an argument here, it doesn't stand between two: "a\0\0b\0" gives "a", "" and "b". Empty
// arguments are therefore kept, while text after the last NUL is dropped.
std::vector<std::string> splitNul(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == '\0') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

// A service whose rclone is a recording program: each run leaves its
// arguments (NUL-separated) and its environment in the temporary folder.
struct Recording {
  // The order of these three members matters: svc is built by a lambda that already uses dir and
  // program, and members are initialised as declared.
  TempDir dir{"zz-backup"};
  fs::path program = dir / "fake-rclone";
  SyncService svc;
  explicit Recording(const std::string& extra = "")
      : svc([this, &extra] {
          // Each ">" empties its file first, so the files describe the latest run only. The extra
          // lines come after the recording, so a script that ends in "exit 1" still leaves its
          // arguments behind.
          writeProgram(program, "printf '%s\\0' \"$@\" > '" + (dir / "args").string() + "'\nenv > '" +
                                    (dir / "env").string() + "'\n" + extra);
          Options o;
          o.configDir = dir / "config";
          o.systemPaths = {program.string()};
          return o;
        }()) {}
  std::vector<std::string> args() { return splitNul(readFile(dir / "args")); }
  // The script's first command creates this file, so its absence means no run since the fixture
  // was built.
  bool ran() { return fs::exists(dir / "args"); }
};

TEST(RcloneCommands, EveryLineStartsWithTheConfigurationAndKeepsInputInert) {
  Recording r;
  const std::string conf = r.svc.ConfigPath().string();
  const std::vector<std::string> scope{"-x"};
  // rclone takes the first filter that matches, so the order is part of what is checked. A file
  // under /.keys is dropped by the first rule, -x/a.md passes them all down to the "+" rule, and
  // notes/a.md reaches the last rule, which drops whatever the scope didn't name.
  const std::vector<std::string> filters = {
      "--filter", "- /.keys/**",          "--filter", "- /.zedizedu/textindex/**",
      "--filter", "- /.zedizedu/bin/**",  "--filter", "- /.zedizedu/embeddings.json",
      "--filter", "- /.zedizedu/docscache.json", "--filter", "- /.zedizedu/dashboard-hosts.json",
      "--filter", "- /.zedizedu/history/**",     "--filter", "- /.zedizedu/rclone.conf*",
      "--filter", "- /.zedizedu/vault-identity.json", "--filter", "+ /-x/**", "--filter", "- **"};
  auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Both the vault and the remote folder contain the text of a real rclone option. The expected
  // rows keep it joined to "/v/" or "r:", so it stays part of a path.
  const std::string vault = "/v/--delete-excluded";
  const std::string rf = "r:--delete-excluded";
  struct Row {
    std::vector<std::string> args, want;
  };
  const std::vector<Row> rows = {
      {listRemotesArgs(), {"listremotes"}},
      {configCreateArgs("t1", "webdav"), {"config", "create", "t1", "webdav"}},
      {configDeleteArgs("t1"), {"config", "delete", "t1"}},
      {identityListArgs(rf), {"lsf", rf + "/.zedizedu", "--files-only", "--include", "/vault-identity.json"}},
      {identityReadArgs(rf), {"cat", rf + "/.zedizedu/vault-identity.json"}},
      {identityWriteArgs("r:.zedizedu-replaced/x/id"), {"rcat", "r:.zedizedu-replaced/x/id"}},
      {identityMoveArgs("r:s", rf), {"moveto", "r:s", rf + "/.zedizedu/vault-identity.json"}},
      {emptinessListArgs(vault),
       {"lsf", vault, "--files-only", "--recursive", "--exclude", "/.keys/**", "--exclude", "/.zedizedu/**"}},
      {scopeListArgs(vault, scope), plus({"lsf", vault, "--files-only", "--recursive"}, filters)},
      {syncArgs(vault, rf, "r:.zedizedu-replaced/x/1", scope),
       plus({"sync", vault, rf, "--backup-dir", "r:.zedizedu-replaced/x/1"}, filters)},
      {purgeArgs("r:.zedizedu-replaced/x"), {"purge", "r:.zedizedu-replaced/x"}},
      {rmdirArgs("r:.zedizedu-replaced"), {"rmdir", "r:.zedizedu-replaced"}},
      {staleConfigListArgs(rf), {"lsf", rf + "/.zedizedu", "--files-only", "--include", "/rclone.conf*"}},
      {deleteFileArgs(rf, "rclone.conf.bak"), {"deletefile", rf + "/.zedizedu/rclone.conf.bak"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.want[0]);
    // The program has to run anew for each row because the comparison below reads the file this
    // run leaves. ASSERT ends the test on a failed run, which keeps a later row from being
    // compared with stale arguments.
    ASSERT_TRUE(r.svc.Run(Context::Background(), 10s, row.args, true));
    // The rows leave out the configuration option; it is put in front here, so a command that
    // placed it later, or left it out, wouldn't match.
    EXPECT_EQ(r.args(), plus({"--config", conf}, row.want));
  }
}

// rclone reads RCLONE_ variables as options and even as whole remotes: the first one here would
// act like --delete-excluded, the second would define a remote called "backup". LANG and PATH must
// still arrive, which shows that the environment is filtered and not simply emptied.
TEST(RcloneCommands, RcloneSeesNoRcloneVariables) {
  ScopedEnv a("RCLONE_DELETE_EXCLUDED", "true");
  ScopedEnv b("RCLONE_CONFIG_BACKUP_TYPE", "alias");
  ScopedEnv c("RCLONE_COPY_LINKS", "1");
  ScopedEnv lang("LANG", "C.UTF-8");
  Recording r;
  ASSERT_TRUE(r.svc.ListRemotes(Context::Background()));
  const std::string env = readFile(r.dir / "env");
  EXPECT_EQ(env.find("RCLONE_"), std::string::npos) << env;
  EXPECT_NE(env.find("LANG=C.UTF-8"), std::string::npos);
  EXPECT_NE(env.find("PATH="), std::string::npos);
}

TEST(RcloneRemotes, NamesAndTypesAreCheckedBeforeRcloneRuns) {
  // 64 characters is the longest name accepted; the list of bad names has the same letter 65
  // times.
  const std::string ok64(64, 'a');
  for (const std::string& good : {std::string("t1"), std::string("_a"), std::string("my remote@x+y.z-w"), ok64}) {
    EXPECT_TRUE(validateRemoteName(good)) << good;
  }
  Recording r;
  // A leading "-" would read as an option, and ":" is what separates a remote from its path in
  // rclone. The message quotes the name, so the line break in "a\n" can be compared as visible
  // text.
  for (const std::string& bad : {std::string("-x"), std::string(".x"), std::string("@x"), std::string("a:b"),
                                 std::string("a/b"), std::string("a\n"), std::string(65, 'a'), std::string()}) {
    auto made = r.svc.CreateRemote(Context::Background(), bad, "drive");
    ASSERT_FALSE(made) << bad;
    EXPECT_EQ(made.error().Message(), "invalid remote name " + base::Quote(bad) +
                                          ": use letters, digits, space, and . _ - @ +, starting with a letter, "
                                          "digit or _");
    EXPECT_FALSE(r.svc.DeleteRemote(Context::Background(), bad));
  }
  for (const char* good : {"drive", "s3", "google-cloud_storage"}) EXPECT_TRUE(validateRemoteType(good));
  for (const std::string& bad : {std::string(" s3"), std::string("_x"), std::string(33, 'a'), std::string("a b")}) {
    auto made = r.svc.CreateRemote(Context::Background(), "t1", bad);
    ASSERT_FALSE(made) << bad;
    EXPECT_EQ(made.error().Message(), "invalid remote type " + base::Quote(bad));
  }
  // Holds for the whole test: had one of the refused calls started the program, its argument file
  // would exist by now.
  EXPECT_FALSE(r.ran());
}

TEST(RcloneRemotes, WithoutRcloneEveryOperationSaysSoFirst) {
  TempDir dir;
  Options o;
  o.configDir = dir / "config";
  o.systemPaths = {};
  SyncService svc(o);
  EXPECT_FALSE(svc.IsInstalled());
  // With no program found, the path returned is still the place where an own copy would go.
  EXPECT_EQ(svc.GetBinaryPath(), (dir / "config" / "bin" / "rclone").string());
  auto list = svc.ListRemotes(Context::Background());
  // The name is invalid on purpose. Getting ErrNotInstalled and not the message about names shows
  // that the check for rclone comes first.
  auto make = svc.CreateRemote(Context::Background(), "-bad", "drive");
  auto drop = svc.DeleteRemote(Context::Background(), "-bad");
  for (const Error& e : {list.error(), make.error(), drop.error()}) {
    EXPECT_TRUE(e.Is(ErrNotInstalled));
    EXPECT_EQ(e.Message(), "rclone is not installed");
  }

  // The refusal comes after the folders are made: bin exists but is empty, and the configuration
  // folder is private to its owner.
  auto install = svc.Install();
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error().Message(), "unsupported OS linux for automatic install");
  EXPECT_TRUE(fs::is_directory(dir / "config" / "bin"));
  EXPECT_TRUE(fs::is_empty(dir / "config" / "bin"));
  EXPECT_EQ(modeOf(dir / "config"), 0700u);
}

TEST(RcloneRemotes, AnOwnCopyIsUsedOnlyWhenNobodyElseCanChangeIt) {
  TempDir dir;
  Options o;
  o.configDir = dir / "config";
  // The last entry is a bare name, which is why the fallback is compared below with what LookPath
  // finds on the PATH.
  o.systemPaths = {"/opt/homebrew/bin/rclone", "/usr/local/bin/rclone", "rclone"};
  SyncService svc(o);
  const fs::path own = dir / "config" / "bin" / "rclone";
  // The folder's mode is set explicitly afterwards, since create_directories leaves it to the
  // umask: 002 would give 0775, already writable by the group.
  writeProgram(own, "exit 0\n");
  ::chmod(own.parent_path().c_str(), 0700);
  EXPECT_EQ(svc.GetBinaryPath(), own.string());

  const std::string system = platform::LookPath("rclone");
  ASSERT_FALSE(system.empty()) << "rclone is installed by scripts/install-deps";
  ::chmod(own.c_str(), 0770);
  EXPECT_EQ(svc.GetBinaryPath(), system);  // writable by the group
  ::chmod(own.c_str(), 0700);
  ::chmod(own.parent_path().c_str(), 0777);
  EXPECT_EQ(svc.GetBinaryPath(), system);  // in a folder others can write
  ::chmod(own.parent_path().c_str(), 0700);
  // With both modes restored the own copy is chosen again, so the decision is made at each call
  // and not remembered from the first.
  EXPECT_EQ(svc.GetBinaryPath(), own.string());
}

TEST(RcloneRemotes, ACommandOutlivingItsBoundIsKilledWithItsGroup) {
  Recording r;
  const fs::path pidFile = r.dir / "pid";
  // Replaces the recording script. The shell starts a child, notes its process id and waits, so
  // killing the shell alone would leave the sleep running for up to 30 seconds.
  writeProgram(r.program, "sleep 30 &\necho $! > '" + pidFile.string() + "'\nwait\n");
  Options o = r.svc.options();
  o.opTimeout = 300ms;
  SyncService svc(o);
  auto listed = svc.ListRemotes(Context::Background());
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().Is(ErrDeadlineExceeded));
  EXPECT_EQ(listed.error().Message(), "failed to list remotes: context deadline exceeded (signal: killed)");
  const pid_t child = std::stoi(readFile(pidFile));
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    // Signal 0 delivers nothing and only asks whether the process exists. A killed child stays
    // visible until its new parent collects it, hence the polling, for about 200 x 10 ms = 2
    // seconds at most.
    gone = ::kill(child, 0) != 0;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST(RcloneRemotes, FailuresCarryRclonesWordsWithoutSecrets) {
  // Standard output imitates a printed configuration with two secrets, standard error the actual
  // failure. The same script then serves both calls below.
  Recording r("echo '[t1]' ; echo 'type = s3' ; echo 'secret_access_key = S3CRET' ; echo 'pass = PW'\n"
              "echo 'Failed: bucket refused' >&2\nexit 1\n");
  auto made = r.svc.CreateRemote(Context::Background(), "t1", "s3");
  ASSERT_FALSE(made);
  const std::string text = made.error().Message();
  // rfind with position 0 tests for a prefix: it can match only at the very start.
  EXPECT_EQ(text.rfind("failed to create remote t1: ", 0), 0u) << text;
  EXPECT_NE(text.find("type = s3"), std::string::npos) << text;
  EXPECT_NE(text.find("Failed: bucket refused"), std::string::npos) << text;
  EXPECT_NE(text.find("(exit status 1)"), std::string::npos) << text;
  EXPECT_EQ(text.find("S3CRET"), std::string::npos) << text;
  EXPECT_EQ(text.find("PW"), std::string::npos) << text;

  // For a listing the exact message holds the words from standard error alone; none of the printed
  // configuration appears.
  auto listed = r.svc.ListRemotes(Context::Background());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().Message(), "failed to list remotes: Failed: bucket refused (exit status 1)");
}

// Against Debian's rclone, with a configuration of the test's own.
struct RealRclone : ::testing::Test {
  TempDir dir{"zz-rclone"};
  // Needs dir to be built first, so it is declared after it. systemPaths keeps its default here,
  // which lets the service find the installed rclone.
  SyncService svc{[this] {
    Options o;
    o.configDir = dir / "config";
    return o;
  }()};
};

TEST_F(RealRclone, ListsRemotesAsRcloneNamesThem) {
  fs::create_directories(dir / "config");
  // The names are out of order in the file and come back sorted. rclone prints a colon after each
  // name, so "b:" arrives as "b::" and must lose exactly one.
  std::ofstream(svc.ConfigPath()) << "[a]\ntype = local\n\n[my remote]\ntype = local\n\n[b:]\ntype = local\n";
  auto names = svc.ListRemotes(Context::Background());
  ASSERT_TRUE(names) << names.error().Message();
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "b:", "my remote"}));
}

TEST_F(RealRclone, CreatesAndDeletesRemotesInAPrivateFile) {
  ASSERT_TRUE(svc.IsInstalled());
  fs::create_directories(dir / "config");
  // The files exist beforehand with mode 0644, so the 0600 seen later shows that existing files
  // are tightened, the .bak copy beside the configuration included.
  std::ofstream(svc.ConfigPath()) << "";
  ::chmod(svc.ConfigPath().c_str(), 0644);
  std::ofstream(dir / "config" / "rclone.conf.bak") << "[old]\ntype = local\n";
  ::chmod((dir / "config" / "rclone.conf.bak").c_str(), 0644);

  auto made = svc.CreateRemote(Context::Background(), "t1", "local");
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(modeOf(svc.ConfigPath()), 0600u);
  EXPECT_EQ(modeOf(dir / "config" / "rclone.conf.bak"), 0600u);
  // "old" stands only in the .bak file and must not be listed.
  EXPECT_EQ(*svc.ListRemotes(Context::Background()), std::vector<std::string>{"t1"});

  ::chmod(svc.ConfigPath().c_str(), 0640);
  // The mode was loosened again just before, so that deleting has to restore 0600 by itself and
  // can't profit from the earlier call.
  auto gone = svc.DeleteRemote(Context::Background(), "t1");
  ASSERT_TRUE(gone) << gone.error().Message();
  EXPECT_EQ(modeOf(svc.ConfigPath()), 0600u);
  EXPECT_TRUE(svc.ListRemotes(Context::Background())->empty());
}

}  // namespace
}  // namespace zz::backup
