// The vault identity, the backup pass and the backup settings, against
// Debian's rclone with an alias remote on a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "base/testing/temp_dir.h"
#include "internal/backup/test_files.h"
#include "internal/backup/folders.h"
#include "internal/backup/identity.h"
#include "internal/backup/rclone.h"
#include "internal/backup/settings.h"

namespace zz::backup {
namespace {

using base::testing::TempDir;
using testing::put;
using testing::readFile;


const std::string X = "aaaaaaaa11111111aaaaaaaa11111111";
const std::string Y = "bbbbbbbb22222222bbbbbbbb22222222";
const std::string Z = "cccccccc33333333cccccccc33333333";

// A vault "Notes" and an alias remote "bk" on a folder of the test.
struct Backup : ::testing::Test {
  TempDir dir{"zz-pass"};
  fs::path vault = dir / "v" / "Notes";
  fs::path remoteDir = dir / "remote";
  fs::path logFile = dir / "log";
  int logFd = ::open(logFile.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600);
  applog::Logger logger{{logFd}, applog::Level::kDebug};
  std::vector<std::string> ran;  // first argument after the configuration, per command
  std::mutex ranMu;
  std::function<void(std::vector<std::string>&, std::string&)> hook;  // may change a command
  std::unique_ptr<SyncService> svc;

  void SetUp() override {
    fs::create_directories(vault);
    fs::create_directories(remoteDir);
    fs::create_directories(dir / "config");
    std::ofstream(dir / "config" / "rclone.conf") << "[bk]\ntype = alias\nremote = " << remoteDir.string() << "\n";
    Options o;
    o.configDir = dir / "config";
    o.log = &logger;
    o.command = [this](const std::string& program, std::vector<std::string> args) {
      std::string prog = program;
      {
        std::lock_guard lock(ranMu);
        ran.push_back(args.size() > 2 ? args[2] : "");
      }
      if (hook) hook(args, prog);
      return Command{prog, std::move(args)};
    };
    svc = std::make_unique<SyncService>(o);
    svc->SetVaultPath(vault);
  }
  void TearDown() override { ::close(logFd); }

  fs::path remote(const std::string& rel) const { return remoteDir / rel; }
  Result<SyncToCloudResult> pass(const std::vector<std::string>& scope = {}) {
    return svc->SyncToCloudForVaultFolders(Context::Background(), vault, "bk", scope);
  }
  void putRemoteIdentity(const std::string& folder, const std::string& text) {
    put(remote(folder) / ".zedizedu" / "vault-identity.json", text);
  }
  std::string marker(const std::string& id) { return R"({"id":")" + id + R"("})"; }
  void killMidTransfer(int notes);
};

TEST_F(Backup, ResolutionOutcomes) {
  const std::string diverted = "Notes-aaaaaaaa";
  enum Local { kX, kNone, kNoneWithNotes, kCorrupt };
  struct Row {
    const char* name;
    Local local;
    std::string primary, divert;  // remote identity file text; "" none
    std::string wantFolder;       // "" refused
    bool wantClaim;
    bool wantWarn;
  };
  const std::vector<Row> rows = {
      {"free", kX, "", "", "bk:Notes", true, false},
      {"own", kX, marker(X), "", "bk:Notes", false, false},
      {"other, diverted free", kX, marker(Y), "", "bk:" + diverted, true, true},
      {"other, diverted own", kX, marker(Y), marker(X), "bk:" + diverted, false, true},
      {"both others", kX, marker(Y), marker(Z), "", false, true},
      {"not JSON diverts", kX, "not json", "", "bk:" + diverted, true, true},
      {"adopted", kNone, marker(Y), "", "bk:Notes", false, false},
      {"empty identity is not adopted", kNone, R"({"id":""})", "", "", false, true},
      {"notes never adopt", kNoneWithNotes, marker(Y), "", "", false, true},
      {"corrupt", kCorrupt, "", "", "", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(vault);
    fs::remove_all(remoteDir);
    fs::create_directories(vault);
    fs::create_directories(remoteDir);
    ASSERT_EQ(::ftruncate(logFd, 0), 0);
    if (row.local == kX) {
      ASSERT_TRUE(persistLocalVaultIdentity(vault, X));
    }
    if (row.local == kCorrupt) put(localIdentityPath(vault), "{}");
    if (row.local == kNoneWithNotes) put(vault / "a.md");
    if (!row.primary.empty()) putRemoteIdentity("Notes", row.primary);
    if (!row.divert.empty()) putRemoteIdentity(diverted, row.divert);

    auto got = svc->resolveRemoteVaultPath(Context::Background(), vault, "bk");
    const std::string logged = readFile(logFile);
    EXPECT_EQ(logged.find("diverting") != std::string::npos, row.wantWarn) << logged;
    if (row.local == kCorrupt) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), "vault identity file " + localIdentityPath(vault).string() +
                                           " is corrupt -- delete it to generate a fresh identity");
      continue;
    }
    auto local = readLocalVaultIdentity(vault);
    ASSERT_TRUE(local && *local);
    if (row.local == kNone && row.wantFolder == "bk:Notes") {
      EXPECT_EQ(**local, Y);  // adopted and stored
    } else if (row.local != kX) {
      EXPECT_EQ((*local)->size(), 32u);  // generated
      EXPECT_NE(**local, Y);
    }
    if (row.local != kX && row.wantFolder.empty()) {
      // A fresh identity: the primary belongs to another vault, the
      // diverted folder is free.
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->folder, "bk:Notes-" + (*local)->substr(0, 8));
      EXPECT_TRUE(got->claim);
      continue;
    }
    if (row.wantFolder.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(),
                "remote folders \"bk:Notes\" and \"bk:" + diverted + "\" both belong to other vaults -- refusing to transfer");
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->folder, row.wantFolder);
    EXPECT_EQ(got->claim, row.wantClaim);
  }
}

TEST(VaultIdentity, ShortOrEmptyIdentitiesReadAsCorrupt) {
  TempDir dir{"zz-ident"};
  for (const char* text : {"{}", R"({"id":""})", R"({"id":"abc1234"})", "[1]", "nope"}) {
    SCOPED_TRACE(text);
    put(localIdentityPath(dir.path()), text);
    auto got = readLocalVaultIdentity(dir.path());
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().Message().find("is corrupt"), std::string::npos);
  }
  auto made = generateAndPersistVaultIdentity(dir.path());
  ASSERT_TRUE(made);
  EXPECT_EQ(readFile(localIdentityPath(dir.path())), R"({"id":")" + *made + R"("})");
  struct stat st {};
  ::stat(localIdentityPath(dir.path()).c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(Backup, AFirstPassBacksUpNotesButNeverKeysCachesOrLinkTargets) {
  put(vault / "a.md", "alpha");
  put(vault / "sub" / "b.md", "beta");
  put(vault / ".keys" / "private.key", "secret");
  put(vault / ".zedizedu" / "textindex" / "seg", "i");
  put(vault / ".zedizedu" / "history" / "a.md" / "1", "h");
  put(vault / ".zedizedu" / "embeddings.json", "{}");
  fs::create_symlink("/etc/passwd", vault / "passwd.md");

  auto done = pass();
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_FALSE(done->credentialsExposed);
  auto id = readLocalVaultIdentity(vault);
  ASSERT_TRUE(id && *id);
  EXPECT_EQ(readFile(remote("Notes/a.md")), "alpha");
  EXPECT_EQ(readFile(remote("Notes/sub/b.md")), "beta");
  EXPECT_EQ(readFile(remote("Notes/.zedizedu/vault-identity.json")), marker(**id));
  for (const char* absent : {".keys", ".zedizedu/textindex", ".zedizedu/history", ".zedizedu/embeddings.json",
                             "passwd.md"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(remote(std::string("Notes/") + absent)))) << absent;
  }
  EXPECT_FALSE(fs::exists(remote(".zedizedu-replaced")));

  // A second pass replaces an edited note, keeps the claim and purges the
  // copy it set aside.
  put(vault / "a.md", "alpha 2");
  ran.clear();
  done = pass();
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(readFile(remote("Notes/a.md")), "alpha 2");
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "rcat"), 0);
  EXPECT_FALSE(fs::exists(remote(".zedizedu-replaced")));
}

TEST_F(Backup, RefusalsLeaveTheRemoteUntouched) {
  // Another vault.
  auto other = svc->SyncToCloudForVault(Context::Background(), dir / "v" / "Other", "bk");
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Is(ErrVaultChanged));
  EXPECT_NE(other.error().Message().find("(asked to back up " + (dir / "v" / "Other").string() +
                                         ", the open vault is " + vault.string() + ")"),
            std::string::npos);

  // An empty vault over an empty remote proceeds; over a backup with notes
  // it is refused.
  put(vault / ".zedizedu" / "x.json", "{}");
  ASSERT_TRUE(pass());
  put(remote("Notes/n.md"), "kept");
  auto refused = pass();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), ErrEmptyVaultOverBackup.text);
  EXPECT_EQ(readFile(remote("Notes/n.md")), "kept");

  // A chosen folder that has gone stops the pass before rclone runs.
  ran.clear();
  auto missing = pass({"gone"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrBackupFolderMissing));
  EXPECT_TRUE(ran.empty());
}

TEST_F(Backup, MostOfTheBackupMissingIsRefused) {
  struct Row {
    int total, missing;
    bool refused;
  };
  for (const Row& row : std::vector<Row>{{30, 16, true}, {30, 15, false}, {10, 9, false}}) {
    SCOPED_TRACE(row.missing);
    fs::remove_all(vault);
    fs::remove_all(remoteDir);
    for (int i = 0; i < row.total; ++i) {
      put(remote("Notes/n" + std::to_string(i) + ".md"));
      if (i >= row.missing) put(vault / ("n" + std::to_string(i) + ".md"));
    }
    auto got = pass();
    if (row.refused) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(ErrMassBackupDelete));
      EXPECT_EQ(got.error().Message(), std::string(ErrMassBackupDelete.text) + " (16 of 30 backed-up files)");
      EXPECT_TRUE(fs::exists(remote("Notes/n0.md")));
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_FALSE(fs::exists(remote("Notes/n0.md")));
    }
  }

  // Another vault's backup under this vault's name is not the one the
  // guard weighs: the pass goes to its own folder, and that is empty.
  fs::remove_all(vault);
  fs::remove_all(remoteDir);
  for (int i = 0; i < 30; ++i) put(remote("Notes/n" + std::to_string(i) + ".md"));
  putRemoteIdentity("Notes", marker(Y));
  ASSERT_TRUE(persistLocalVaultIdentity(vault, X));
  put(vault / "mine.md", "mine");
  auto diverted = pass();
  ASSERT_TRUE(diverted) << diverted.error().Message();
  EXPECT_EQ(readFile(remote("Notes-aaaaaaaa/mine.md")), "mine");
  EXPECT_TRUE(fs::exists(remote("Notes/n0.md")));
}

TEST_F(Backup, ConfigurationCopiesInTheBackupAreDeleted) {
  put(vault / "a.md");
  put(remote("Notes/.zedizedu/rclone.conf"), "[x]\npass = p\n");
  put(remote("Notes/.zedizedu/rclone.conf.bak"), "[x]\npass = p\n");
  auto got = pass();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->credentialsExposed);
  EXPECT_TRUE(got->credentialsRemoved);
  EXPECT_FALSE(fs::exists(remote("Notes/.zedizedu/rclone.conf")));
  EXPECT_FALSE(fs::exists(remote("Notes/.zedizedu/rclone.conf.bak")));

  // One deletion that fails: exposed, not removed, logged, and the pass
  // still succeeds.
  put(remote("Notes/.zedizedu/rclone.conf"), "[x]\n");
  put(remote("Notes/.zedizedu/rclone.conf.bak"), "[x]\n");
  hook = [](std::vector<std::string>& args, std::string& program) {
    if (args[2] == "deletefile" && args[3].ends_with("rclone.conf.bak")) program = "/bin/false";
  };
  got = pass();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->credentialsExposed);
  EXPECT_FALSE(got->credentialsRemoved);
  EXPECT_TRUE(fs::exists(remote("Notes/.zedizedu/rclone.conf.bak")));
  EXPECT_NE(readFile(logFile).find("stale rclone config cleanup failed"), std::string::npos);
}

TEST_F(Backup, ASecondPassWhileOneRunsIsRefusedAtOnce) {
  put(vault / "a.md");
  std::promise<void> inSync, release;
  auto released = release.get_future().share();
  hook = [&](std::vector<std::string>& args, std::string&) {
    if (args[2] == "sync") {
      inSync.set_value();
      released.wait();
    }
  };
  auto first = std::async(std::launch::async, [&] { return pass(); });
  inSync.get_future().wait();
  auto second = pass();
  release.set_value();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "another sync transfer is already in progress");
  auto done = first.get();
  EXPECT_TRUE(done) << done.error().Message();
}

// A digest of every file below a folder, by relative path: its size and
// a hash of its bytes, taken a megabyte at a time.
std::map<std::string, std::pair<std::uintmax_t, std::uint64_t>> treeDigest(const fs::path& root) {
  std::map<std::string, std::pair<std::uintmax_t, std::uint64_t>> out;
  std::vector<char> buf(1 << 20);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::uint64_t h = 0;
    std::uintmax_t size = 0;
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
      const auto n = static_cast<std::size_t>(in.gcount());
      h = h * 1099511628211ull ^ std::hash<std::string_view>{}(std::string_view(buf.data(), n));
      size += n;
    }
    out[fs::relative(e.path(), root).string()] = {size, h};
  }
  return out;
}

// A transfer whose rclone is killed with SIGKILL while it replaces a large
// file and `notes` notes never costs the last good copy of any file, never
// touches the vault, and the next pass finishes the work.
void Backup::killMidTransfer(int notes) {
  const std::size_t big = std::size_t{200} << 20;
  auto noteRel = [](int i) { return "n/" + std::to_string(i) + ".md"; };
  for (int i = 0; i < notes; ++i) put(vault / noteRel(i), "old " + std::to_string(i));
  put(vault / "big.bin", std::string(big, 'a'));
  ASSERT_TRUE(pass());
  const std::string identity = **readLocalVaultIdentity(vault);
  const auto before = treeDigest(remote("Notes"));
  for (int i = 0; i < notes; ++i) put(vault / noteRel(i), "new note " + std::to_string(i));
  put(vault / "big.bin", std::string(big + 1, 'b'));
  const auto vaultBefore = treeDigest(vault);

  // The transfer's rclone tells its process id, and is killed once it has
  // begun to set copies aside.
  const fs::path pidFile = dir / "rclone.pid";
  const fs::path wrapper = dir / "rclone-wrapper";
  std::ofstream(wrapper) << "#!/bin/sh\necho $$ > '" << pidFile.string() << "'\nexec rclone \"$@\"\n";
  ::chmod(wrapper.c_str(), 0700);
  hook = [&](std::vector<std::string>& args, std::string& program) {
    if (args[2] == "sync") program = wrapper.string();
  };
  auto running = std::async(std::launch::async, [&] { return pass(); });
  const fs::path replaced = remote(".zedizedu-replaced/" + identity);
  for (int i = 0; i < 2000 && !fs::exists(replaced); ++i) ::usleep(5000);
  ::usleep(150000);
  pid_t child = 0;
  std::ifstream(pidFile) >> child;
  ASSERT_GT(child, 0);
  ::kill(child, SIGKILL);
  auto killed = running.get();
  hook = nullptr;

  EXPECT_EQ(treeDigest(vault), vaultBefore);
  // Each file is its old or its new version in place, or its old version
  // is set aside; whatever is set aside is whole, so a truncated file can
  // only be in place.
  std::map<std::string, std::pair<std::uintmax_t, std::uint64_t>> setAside;
  if (fs::exists(replaced)) {
    for (const auto& passDir : fs::directory_iterator(replaced)) {
      if (!passDir.is_directory()) continue;
      for (auto& [rel, digest] : treeDigest(passDir.path())) {
        auto was = before.find(rel);
        EXPECT_TRUE(was != before.end() && was->second == digest) << "set aside torn: " << rel;
        setAside[rel] = digest;
      }
    }
  }
  const auto after = treeDigest(remote("Notes"));
  for (const auto& [rel, newDigest] : vaultBefore) {
    if (rel.starts_with(".zedizedu")) continue;
    auto there = after.find(rel);
    if (there != after.end() && (there->second == before.at(rel) || there->second == newDigest)) continue;
    EXPECT_TRUE(setAside.contains(rel)) << rel << " lost its last good copy";
  }
  EXPECT_EQ(readFile(remote("Notes/.zedizedu/vault-identity.json")), marker(identity));

  // The next pass finishes: the backup matches the vault under the pass's
  // filters, byte for byte, and what was set aside is gone.
  auto next = pass();
  ASSERT_TRUE(next) << next.error().Message();
  std::vector<std::string> check{"check", vault.string(), "bk:Notes", "--download"};
  for (auto& f : filterArgs({})) check.push_back(std::move(f));
  auto checked = svc->Run(Context::Background(), std::chrono::minutes(10), check, true);
  EXPECT_TRUE(checked) << (checked ? "" : checked.error().Message());
  EXPECT_FALSE(fs::exists(remote(".zedizedu-replaced")));
  if (killed) GTEST_LOG_(WARNING) << "the transfer ended before it was killed";
}

TEST_F(Backup, AKilledTransferKeepsEveryFilesLastGoodCopy) { killMidTransfer(2000); }

// rclone's WebDAV server on a free loopback port, started and stopped by
// its process id; the remote "bk" is configured with the owncloud vendor.
// The server stamps each upload with the second it arrived, not with the
// file's own modification time.
struct WebDAVBackup : Backup {
  pid_t server = -1;
  void SetUp() override {
    Backup::SetUp();
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), len), 0);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    ::close(s);
    const std::string addr = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> args{"rclone", "serve", "webdav", remoteDir.string(), "--addr", addr};
    std::vector<char*> argv;
    for (auto& x : args) argv.push_back(x.data());
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawnp(&server, "rclone", nullptr, nullptr, argv.data(), environ), 0);
    std::ofstream(dir / "config" / "rclone.conf")
        << "[bk]\ntype = webdav\nurl = http://" << addr << "/\nvendor = owncloud\n";
    for (int i = 0; i < 200; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to = a;
      to.sin_port = htons(port);
      bool up = ::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
      ::close(c);
      if (up) return;
      ::usleep(50000);
    }
    FAIL() << "rclone serve webdav did not listen on " << addr;
  }
  void TearDown() override {
    if (server > 0) {
      ::kill(server, SIGTERM);
      ::waitpid(server, nullptr, 0);
    }
    Backup::TearDown();
  }
};

TEST_F(WebDAVBackup, PassesBackUpEditsAndClaimTheFolder) {
  // rclone tells a changed file by its size and its modification time,
  // equal within the remote's precision (a second here). The two versions
  // of a.md get times an hour apart and hours from now, so the edit is
  // told apart from the uploaded copy whichever second each pass runs in.
  const auto now = fs::file_time_type::clock::now();
  put(vault / "a.md", "alpha");
  fs::last_write_time(vault / "a.md", now - std::chrono::hours(2));
  put(vault / "sub" / "b.md", "beta");
  put(vault / ".keys" / "private.key", "secret");
  auto done = pass();
  ASSERT_TRUE(done) << done.error().Message();
  auto id = readLocalVaultIdentity(vault);
  ASSERT_TRUE(id && *id);
  EXPECT_EQ(readFile(remote("Notes/.zedizedu/vault-identity.json")), marker(**id));
  EXPECT_FALSE(fs::exists(remote("Notes/.keys")));
  // An edit that keeps the size is still backed up.
  put(vault / "a.md", "ALPHA");
  fs::last_write_time(vault / "a.md", now - std::chrono::hours(1));
  done = pass();
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(readFile(remote("Notes/a.md")), "ALPHA");
  EXPECT_FALSE(fs::exists(remote(".zedizedu-replaced")));
}

TEST_F(WebDAVBackup, AKilledTransferKeepsEveryFilesLastGoodCopy) { killMidTransfer(100); }

TEST(BackupSettings, LoadsDefaultsForAnythingButAGoodFile) {
  TempDir dir{"zz-bset"};
  const fs::path file = backupSyncConfigPath(dir.path());
  struct Row {
    const char* text;  // nullptr: no file
    bool enabled;
    std::string remote;
    std::vector<std::string> folders;
  };
  const std::vector<Row> rows = {
      {nullptr, false, "", {}},
      {"not json", false, "", {}},
      {R"({"enabled":"yes","remoteName":"bk"})", false, "", {}},
      {R"({"enabled":true,"remoteName":"bk"})", true, "bk", {}},
      {R"({"enabled":true,"remoteName":"bk","folders":["a","b/c"]})", true, "bk", {"a", "b/c"}},
      {R"({"enabled":true,"remoteName":"bk","folders":null})", true, "bk", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text ? row.text : "(none)");
    fs::remove_all(dir / ".zedizedu");
    if (row.text) put(file, row.text);
    auto c = loadBackupSyncConfig(dir.path());
    EXPECT_EQ(c.Enabled, row.enabled);
    EXPECT_EQ(c.RemoteName, row.remote);
    EXPECT_EQ(c.Folders, row.folders);
  }
  ASSERT_TRUE(saveBackupSyncConfig(dir.path(), {true, "bk", {}}));
  EXPECT_EQ(readFile(file), R"({"enabled":true,"remoteName":"bk"})");
  struct stat st {};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(BackupSettings, ASaveKilledMidwayLeavesTheOldOrTheNewFile) {
  TempDir dir{"zz-bkill"};
  const BackupSyncConfig a{true, "bk", {"alpha"}};
  const BackupSyncConfig b{true, "other", {"beta", "gamma"}};
  ASSERT_TRUE(saveBackupSyncConfig(dir.path(), a));
  for (int round = 0; round < 5; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) (void)saveBackupSyncConfig(dir.path(), i % 2 ? a : b);
    }
    ::usleep(20000 + round * 7000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto text = readFile(backupSyncConfigPath(dir.path()));
    EXPECT_TRUE(text == R"({"enabled":true,"remoteName":"bk","folders":["alpha"]})" ||
                text == R"({"enabled":true,"remoteName":"other","folders":["beta","gamma"]})")
        << text;
  }
}

}  // namespace
}  // namespace zz::backup
