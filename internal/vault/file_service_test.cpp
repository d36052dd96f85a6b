/*
 * Exercises the file service on real files in a temporary directory, with fakes for encryption,
 * history and the watcher. The fixture builds a vault with key files and points the service at it;
 * tests then act through the service and check the bytes on disk, the errors and what the fakes
 * recorded. Hooks in the fakes run code in the middle of a decryption or a history capture, which
 * makes races repeatable. Other tests use real threads to check locking and whole-file
 * replacement. The fakes must outlive the service, which holds pointers to them.
 */
#include "internal/vault/file_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "internal/vault/test_support.h"
#include "internal/vault/note_walker.h"

using namespace zz::vault;
using namespace zz::vault::vaulttest;
using namespace std::chrono_literals;

namespace {

// The service holds raw pointers to crypto and history, so svc is declared last and destroyed
// first. The key files hold dummy text, but they must exist: without the private one the vault
// counts as locked.
class FileServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault = t.path() / "vault";
    put(vault / ".keys" / "private.key", "private");
    put(vault / ".keys" / "public.key", "public");
    svc.SetVaultPath(vault);
  }

  TempDir t;
  fs::path vault;
  FakeCrypto crypto;
  FakeHistory history;
  FileService svc{{&crypto, &history, {}}};
};

// Folders get a trailing slash, so a single comparison checks order and kind together.
std::vector<std::string> names(const std::vector<FileEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.Name + (e.IsDir ? "/" : ""));
  return out;
}

std::vector<std::string> names(const FileTree& t) {
  std::vector<std::string> out;
  for (const auto& c : t.Children) out.push_back(c.Entry.Name + (c.Entry.IsDir ? "/" : ""));
  return out;
}

// A missing name records a failure and returns t itself, so a chained lookup still has a valid
// reference to work on; checks that follow then run against the parent.
const FileTree& child(const FileTree& t, const std::string& name) {
  for (const auto& c : t.Children) {
    if (c.Entry.Name == name) return c;
  }
  ADD_FAILURE() << "no child " << name;
  return t;
}

}  // namespace

// Covers what a listing shows, in which order, and how an entry turns into JSON. The metadata
// folder, .keys and a link leading to .keys are left out at the root, while another dot folder
// such as .config is shown.
TEST_F(FileServiceTest, ListingOrderFlagsAndHiddenFolders) {
  put(vault / zz::vault::kMetaDirName / "templates" / "daily.md", "t");
  put(vault / zz::vault::kMetaDirName / "embeddings.json", "{}");
  put(vault / ".config" / "x.md", "x");
  put(vault / "B.md", "b");
  put(vault / "a.md", "a");
  put(vault / "enc.md", FakeCrypto::seal("secret"));
  put(vault / "note.MD", FakeCrypto::seal("secret"));
  put(vault / "adir" / "inner.md", "i");
  put(vault / "adir" / "deeper" / "d.md", "d");
  fs::create_directories(vault / "Zdir");
  fs::create_directory_symlink(vault / "adir", vault / "link-to-dir");
  fs::create_symlink(vault / ".keys", vault / "keys-link");

  // Folders come first, then the rest, each group in byte order: capitals sort before small
  // letters, so Zdir precedes adir and B.md precedes a.md. A link to a folder is listed among the
  // files.
  const std::vector<std::string> rootOrder = {".config/", "Zdir/",  "adir/",       "B.md",
                                              "a.md",     "enc.md", "link-to-dir", "note.MD"};
  auto flat = svc.ListFiles("");
  ASSERT_TRUE(flat) << flat.error().Message();
  EXPECT_EQ(names(*flat), rootOrder);
  // The flat listing leaves Encrypted false even for enc.md; the tree further down is what reports
  // it. The time bound rules out a count of whole seconds, which would be about a thousand times
  // smaller.
  for (const auto& e : *flat) {
    EXPECT_FALSE(e.Encrypted) << e.Name;
    EXPECT_EQ(e.Path, (vault / e.Name).string());
    EXPECT_GT(e.Modtime, 1600000000000);
  }
  // The templates folder can be listed by its own path although the metadata folder around it is
  // hidden from the root.
  EXPECT_EQ(names(*svc.ListFiles(vault / zz::vault::kMetaDirName / "templates")), std::vector<std::string>{"daily.md"});
  EXPECT_FALSE(svc.ListFiles("no-such-folder"));

  auto tree = svc.GetFileTree(".");
  ASSERT_TRUE(tree) << tree.error().Message();
  EXPECT_EQ(tree->Entry.Name, "vault");
  EXPECT_EQ(tree->Entry.Path, vault.string());
  EXPECT_TRUE(tree->Entry.IsDir);
  // The root's own entry carries no size or time; both stay zero.
  EXPECT_EQ(tree->Entry.Size, 0);
  EXPECT_EQ(tree->Entry.Modtime, 0);
  EXPECT_EQ(tree->Depth, 0);
  EXPECT_EQ(names(*tree), rootOrder);
  EXPECT_TRUE(child(*tree, "enc.md").Entry.Encrypted);
  // The flag depends on the name as well as the bytes: note.MD holds a sealed text too, but its
  // extension is in capitals and it is not marked.
  EXPECT_FALSE(child(*tree, "note.MD").Entry.Encrypted);
  EXPECT_FALSE(child(*tree, "a.md").Entry.Encrypted);
  // A linked folder is not descended into, so adir's notes appear once and a link that points back
  // up could not make the walk endless.
  EXPECT_TRUE(child(*tree, "link-to-dir").Children.empty());
  const FileTree& adir = child(*tree, "adir");
  EXPECT_EQ(names(adir), (std::vector<std::string>{"deeper/", "inner.md"}));
  EXPECT_EQ(adir.Depth, 1);
  // Depth counts path steps from the vault: adir is 1, deeper is 2 and d.md is 3.
  EXPECT_EQ(child(child(adir, "deeper"), "d.md").Depth, 3);
  EXPECT_EQ(child(child(adir, "deeper"), "d.md").Entry.Path, (vault / "adir/deeper/d.md").string());

  zz::Json j = *tree;
  EXPECT_EQ(j["entry"]["name"], "vault");
  EXPECT_FALSE(j["entry"].contains("encrypted"));
  // Index 3 is the first entry after the three folders .config, Zdir and adir.
  EXPECT_EQ(j["children"][3]["entry"]["name"], "B.md");
  EXPECT_FALSE(j["children"][3].contains("children"));
  zz::Json enc = child(*tree, "enc.md");
  EXPECT_EQ(enc["entry"]["encrypted"], true);
  EXPECT_EQ(enc["depth"], 1);
  // Comparing the dumped text also proves that no further keys, such as a false encrypted, slip
  // into a plain note's entry.
  EXPECT_EQ(zz::Json(child(*tree, "a.md").Entry).dump(), zz::Json({{"name", "a.md"},
                                                                   {"path", (vault / "a.md").string()},
                                                                   {"isDir", false},
                                                                   {"size", 1},
                                                                   {"modtime", child(*tree, "a.md").Entry.Modtime}})
                                                             .dump());
}

// The tree fetched one folder at a time, each folder's children fetched
// only where the answer says it has some.
static FileTree joinedFolders(const FileService& svc, const fs::path& path) {
  // Each level comes from one GetFolder call, and only the children of the deeper answer are
  // grafted in, so the child's own record stays as its parent reported it. A folder wrongly
  // reported as having no children would lose its subtree here and fail the comparison with the
  // whole tree.
  auto level = svc.GetFolder(path);
  EXPECT_TRUE(level) << path << ": " << level.error().Message();
  if (!level) return {};
  for (FileTree& c : level->Children) {
    EXPECT_TRUE(c.Children.empty()) << c.Entry.Path;
    if (c.Entry.IsDir && c.HasChildren) c.Children = joinedFolders(svc, c.Entry.Path).Children;
  }
  return *level;
}

TEST_F(FileServiceTest, FolderByFolderAnswersJoinIntoTheWholeTree) {
  put(vault / zz::vault::kMetaDirName / "templates" / "daily.md", "t");
  put(vault / ".config" / "x.md", "x");
  put(vault / "a.md", "a");
  put(vault / "enc.md", FakeCrypto::seal("secret"));
  put(vault / "adir" / "inner.md", "i");
  put(vault / "adir" / "deeper" / "d.md", FakeCrypto::seal("d"));
  put(vault / "adir" / "deeper" / "deepest" / "e.md", "e");
  // The folder's only content is a leftover temporary file, which listings skip, so it must count
  // as having no children.
  put(vault / "only-temp" / "a.md.tmp-123", "half");
  fs::create_directories(vault / "Zdir");
  fs::create_directory_symlink(vault / "adir", vault / "link-to-dir");
  // The link sits one level down and leads to .keys, so the filter has to work below the root too,
  // and in the same way for both calls.
  fs::create_directory_symlink(vault / ".keys", vault / "adir" / "keys-link");

  auto whole = svc.GetFileTree(vault);
  ASSERT_TRUE(whole) << whole.error().Message();
  // Equal JSON text means equal names, order, depths and flags on every level.
  EXPECT_EQ(zz::Json(joinedFolders(svc, vault)).dump(), zz::Json(*whole).dump());

  auto top = svc.GetFolder(vault);
  ASSERT_TRUE(top);
  EXPECT_EQ(names(*top),
            (std::vector<std::string>{".config/", "Zdir/", "adir/", "only-temp/", "a.md", "enc.md", "link-to-dir"}));
  EXPECT_TRUE(child(*top, "adir").HasChildren);
  EXPECT_FALSE(child(*top, "Zdir").HasChildren);
  EXPECT_FALSE(child(*top, "only-temp").HasChildren);
  EXPECT_FALSE(child(*top, "link-to-dir").Entry.IsDir);
  zz::Json j = child(*top, "adir");
  EXPECT_EQ(j["hasChildren"], true);
  // The answer for one folder says only that a child has contents; a client needs another call to
  // get them.
  EXPECT_FALSE(j.contains("children"));

  // A deeper folder on its own, named as the UI names it: depths count from the vault.
  auto deeper = svc.GetFolder((vault / "adir" / "deeper").string());
  ASSERT_TRUE(deeper) << deeper.error().Message();
  // Asked for directly, the folder still has depth 2, not 0, so a partial answer can be placed
  // into a tree already shown without renumbering.
  EXPECT_EQ(deeper->Depth, 2);
  EXPECT_EQ(names(*deeper), (std::vector<std::string>{"deepest/", "d.md"}));
  EXPECT_EQ(child(*deeper, "d.md").Depth, 3);
  EXPECT_TRUE(child(*deeper, "d.md").Entry.Encrypted);
  EXPECT_TRUE(child(*deeper, "deepest").HasChildren);
  EXPECT_FALSE(svc.GetFolder(vault / "no-such-folder"));
}

// Reading decrypts a note only when its very first bytes are the armor header. A wrong passphrase
// and a missing one both give ErrVaultLocked, while damaged content has its own error, so a caller
// can tell whether unlocking would help.
TEST_F(FileServiceTest, ReadFileDecryptsOnlyWhileUnlocked) {
  put(vault / "plain.md", "hello");
  put(vault / "spaced.md", " " + FakeCrypto::seal("x"));
  put(vault / "enc.md", FakeCrypto::seal("secret"));
  put(vault / "corrupt.md", FakeCrypto::seal("!junk"));

  // A null err means the read must succeed and return want; otherwise want is unused.
  struct Case {
    std::string file, passphrase, want;
    const zz::Sentinel* err;
  };
  const std::vector<Case> cases = {
      {"plain.md", "", "hello", nullptr},       {"spaced.md", "", " " + FakeCrypto::seal("x"), nullptr},
      {"enc.md", "pw", "secret", nullptr},      {"enc.md", "", "", &ErrVaultLocked},
      {"enc.md", "wrong", "", &ErrVaultLocked}, {"corrupt.md", "pw", "", &ErrCorruptContent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " with " + c.passphrase);
    // Set anew for each case, so an unlocked key from an earlier case must not help a later one:
    // enc.md opens with "pw" and is refused again right after.
    svc.SetPassphrase(c.passphrase);
    auto r = svc.ReadFile(vault / c.file);
    if (c.err == nullptr) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(*c.err)) << r.error().Message();
    }
  }
  svc.SetPassphrase("pw");
  EXPECT_EQ(svc.ReadFile(vault / "corrupt.md").error().Message(),
            "note content is corrupt or unreadable, not just locked: bad packet");
  // The system's own reason is kept in the message for a missing file.
  EXPECT_NE(svc.ReadFile(vault / "missing.md").error().Message().find("No such file"), std::string::npos);

  // Without the private key file the vault counts as locked.
  fs::remove(vault / ".keys" / "private.key");
  EXPECT_TRUE(svc.ReadFile(vault / "enc.md").error().Is(ErrVaultLocked));

  EXPECT_TRUE(hasEncryptedPrefix(vault / "enc.md"));
  // The two checks differ on purpose-built input: the file check wants the header at byte 0, while
  // looksPGPEncrypted, two lines down, skips leading whitespace.
  EXPECT_FALSE(hasEncryptedPrefix(vault / "spaced.md"));
  EXPECT_FALSE(hasEncryptedPrefix(vault / "missing.md"));
  EXPECT_TRUE(looksPGPEncrypted(" \r\n\t" + FakeCrypto::seal("x")));
  // A header cut to its first 26 bytes does not count as one.
  EXPECT_FALSE(looksPGPEncrypted(std::string(kArmorHeader).substr(0, 26)));
  auto state = fileEncryptionState(vault / "plain.md");
  ASSERT_TRUE(state);
  EXPECT_FALSE(*state);
  EXPECT_TRUE(*fileEncryptionState(vault / "enc.md"));
  // fileEncryptionState reports a missing file as an error, where hasEncryptedPrefix above just
  // answers false. Use the former where "not encrypted" and "could not look" must not be confused.
  EXPECT_FALSE(fileEncryptionState(vault / "missing.md"));
}

// A listed note's first bytes are remembered by its stat; any write in
// place, even of the same size, is seen at the next look.
TEST(EncryptedPrefixMemo, AWriteInPlaceIsSeenAtTheNextLook) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  // Both texts have the same length, header size plus ten, so the file's size cannot give the
  // change away; the memo has to notice it from the rest of the stat.
  const std::string plain(kArmorHeader.size() + 10, 'p');
  const std::string armored = std::string(kArmorHeader) + std::string(10, 'a');
  { std::ofstream(dir / "n.md", std::ios::binary) << plain; }
  // Older than the file system's timestamp tick, so the answer is kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  auto folder = zz::base::Dir::Open(dir);
  ASSERT_TRUE(folder);
  // Takes a fresh lstat for each look, as a listing does, because the remembered answer is only
  // valid for the stat it was stored with.
  auto look = [&] {
    struct stat st {};
    EXPECT_EQ(::lstat((dir / "n.md").c_str(), &st), 0);
    return hasEncryptedPrefixAt(*folder, "n.md", st);
  };
  EXPECT_FALSE(look());
  // The second look has the same stat, so it may be answered from memory and must agree with the
  // first.
  EXPECT_FALSE(look());
  {
    // Opened without truncation and written at offset 0, so the same file keeps its identity and
    // size while its bytes change.
    zz::base::UniqueFd fd(::open((dir / "n.md").c_str(), O_WRONLY));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::pwrite(fd.get(), armored.data(), armored.size(), 0), static_cast<ssize_t>(armored.size()));
  }
  EXPECT_TRUE(look());
  // A link in a listing is not followed, whatever it points to.
  fs::create_symlink(dir / "n.md", dir / "l.md");
  // lstat describes the link itself. Its target is armored by now, so following it would give
  // true.
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "l.md").c_str(), &st), 0);
  EXPECT_FALSE(hasEncryptedPrefixAt(*folder, "l.md", st));
}

// Clearing the passphrase while a decryption is running must not leave the key cached by that
// decryption. The later part checks the generation number that marks each passphrase change.
TEST_F(FileServiceTest, PassphraseChangeDuringDecryptionLeavesNoUnlockedKey) {
  put(vault / "enc.md", FakeCrypto::seal("secret"));
  svc.SetPassphrase("pw");
  ASSERT_TRUE(svc.ReadFile(vault / "enc.md"));
  EXPECT_TRUE(crypto.cached.load());

  // The hook runs inside the fake's decryption, after the service has already picked up the
  // passphrase, which is the moment when a late cache entry could outlive the clear.
  crypto.onDecrypt = [&] { svc.ClearPassphrase(); };
  auto r = svc.ReadFile(vault / "enc.md");
  EXPECT_TRUE(r);                      // the decryption may finish...
  EXPECT_FALSE(crypto.cached.load());  // ...but no unlocked key stays behind
  crypto.onDecrypt = nullptr;
  // With the cache empty and the passphrase gone, the next read finds the vault locked.
  EXPECT_TRUE(svc.ReadFile(vault / "enc.md").error().Is(ErrVaultLocked));

  auto gen = svc.currentPassphraseGen();
  EXPECT_TRUE(svc.unlockKey(vault / ".keys" / "private.key", "wrong").error().Is(ErrIncorrectPassphrase));
  // A failed unlock leaves both the generation and the active passphrase alone, so work tied to
  // the current generation is not disturbed by a mistyped passphrase.
  EXPECT_EQ(svc.currentPassphraseGen(), gen);
  EXPECT_EQ(svc.activePassphrase(), "");
  ASSERT_TRUE(svc.unlockKey(vault / ".keys" / "private.key", "pw"));
  // Passphrase and generation are returned as one pair, and a successful unlock moves the
  // generation by exactly one.
  EXPECT_EQ(svc.activePassphraseGen(), std::make_pair(std::string("pw"), gen + 1));
  EXPECT_TRUE(crypto.cached.load());
}

// Follows one plain and one encrypted note through overwrites, checking the stored form, file
// modes, what the history is offered and which failures stop a write.
TEST_F(FileServiceTest, WriteFileKeepsEncryptedNotesEncryptedAndOffersHistory) {
  // A new note in missing folders is written plain, with no history offered.
  const fs::path fresh = vault / "new" / "deep" / "n.md";
  ASSERT_TRUE(svc.WriteFile(fresh, "first"));
  EXPECT_EQ(slurp(fresh), "first");
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: 0644 for a new note, 0755 for
  // the folders created on the way.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(fresh.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(history.captures.empty());

  ASSERT_TRUE(svc.WriteFile(fresh, "second"));
  EXPECT_EQ(slurp(fresh), "second");
  ASSERT_EQ(history.captures.size(), 1u);
  EXPECT_EQ(history.captures[0].path, fresh.string());
  // The history gets the old text along with the new one, so it can decide whether the old is
  // worth keeping. An ordinary write does not set force.
  EXPECT_EQ(history.captures[0].current, "first");
  EXPECT_EQ(history.captures[0].next, "second");
  EXPECT_FALSE(history.captures[0].encrypted);
  EXPECT_FALSE(history.captures[0].force);
  // A note replaced in place keeps its mode.
  for (unsigned mode : {0600u, 0644u}) {
    // Content is replaced through a new file, so the mode has to be carried over; 0600 would show
    // up as 0644 if the default for new notes were applied.
    ASSERT_EQ(::chmod(fresh.c_str(), mode), 0);
    ASSERT_TRUE(svc.WriteFile(fresh, "again"));
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
  }

  // Over an encrypted note plain text is stored encrypted again, even while
  // locked; an armored message is stored as it is, not encrypted twice.
  const fs::path enc = vault / "enc.md";
  put(enc, FakeCrypto::seal("old"));
  // No passphrase has been set in this test: sealing needs only the public key, so a locked vault
  // can still save over an encrypted note.
  ASSERT_TRUE(svc.WriteFile(enc, "new plain"));
  EXPECT_EQ(slurp(enc), FakeCrypto::seal("new plain"));
  EXPECT_TRUE(history.captures.back().encrypted);
  // The count shows that the armored text went through without another encryption, which the file
  // content alone would not prove as directly.
  const int encrypts = crypto.encrypts;
  ASSERT_TRUE(svc.WriteFile(enc, FakeCrypto::seal("from editor")));
  EXPECT_EQ(slurp(enc), FakeCrypto::seal("from editor"));
  EXPECT_EQ(crypto.encrypts, encrypts);

  // Leading whitespace makes a note plain: it is overwritten in plain.
  const fs::path spaced = vault / "spaced.md";
  put(spaced, "\n" + FakeCrypto::seal("x"));
  ASSERT_TRUE(svc.WriteFile(spaced, "plain now"));
  EXPECT_EQ(slurp(spaced), "plain now");

  // An encryption failure writes nothing.
  crypto.failEncrypt = true;
  auto failed = svc.WriteFile(enc, "lost?");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "failed to encrypt note: no public key");
  // The old sealed text is still there, and the plain text never reached the note.
  EXPECT_EQ(slurp(enc), FakeCrypto::seal("from editor"));
  crypto.failEncrypt = false;

  // A failing history store: an ordinary write goes on, a restore does not.
  history.fail = true;
  ASSERT_TRUE(svc.WriteFile(fresh, "third"));
  EXPECT_EQ(slurp(fresh), "third");
  {
    // writeFileLocked expects its caller to hold the path lock. The block ends the lock's scope,
    // so later calls can take it again.
    auto unlock = svc.lockPath(fresh);
    // The last argument forces a snapshot, as a restore does. Losing the replaced text would make
    // the restore impossible to undo, so here a full history store stops the write, whereas the
    // WriteFile above went on.
    auto restore = svc.writeFileLocked(fresh, "restored", true);
    ASSERT_FALSE(restore);
    EXPECT_EQ(restore.error().Message(), "failed to preserve current version before restore: history store is full");
  }
  EXPECT_EQ(slurp(fresh), "third");

  // Content that cannot be read is not overwritten.
  fs::create_directories(vault / "dir.md");
  // A folder stands where the note should be; its content cannot be checked for encryption, so
  // nothing is written over it.
  auto overDir = svc.WriteFile(vault / "dir.md", "x");
  ASSERT_FALSE(overDir);
  EXPECT_EQ(
      overDir.error().Message().rfind("failed to check existing content of " + (vault / "dir.md").string() + ": ", 0),
      0u);
  EXPECT_FALSE(anyTempLeft(t.path()));
}

// Another program appends lines to a note (open, write, close, as a shell's
// ">>" does) while the file service rewrites the note's first line again
// and again, each time reading it and writing only while it holds what was
// read. Every appended line is still in the note at the end.
TEST_F(FileServiceTest, WriteFileIfUnchangedLosesNoLineAnotherProgramAppends) {
  const fs::path note = vault / "tasks.md";
  put(note, "- [ ] first 0\n");
  // With a pause of 200 microseconds after each line, the appends spread over at least 80
  // milliseconds, enough for many rewrites to fall between them.
  constexpr int kLines = 400;
  std::atomic<bool> done{false};
  std::thread appender([&] {
    for (int i = 0; i < kLines; ++i) {
      const std::string line = "- [ ] appended " + std::to_string(i) + "\n";
      // The note is opened by name for each line, since a rewrite may have put another file under
      // that name in the meantime.
      int fd = ::open(note.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    done = true;
  });
  // Refusals are expected whenever a line lands between the read and the write; they are counted
  // for the failure message and the round simply tries again with fresh text.
  int written = 0, refused = 0;
  // While the lines come, and a few rounds after the last.
  for (int round = 1, quiet = 0; quiet < 10; ++round) {
    // Ten further rounds run once the appender is finished, so a rewrite that drops the last lines
    // would also be noticed.
    if (done) ++quiet;
    const std::string text = slurp(note);
    std::string next = text;
    // Only the text before the first newline is replaced. In round 3, "- [ ] first 0" becomes "- [
    // ] first 3" and every appended line below is carried over from what was just read.
    next.replace(0, next.find('\n'), "- [ ] first " + std::to_string(round));
    // The text just read is passed as the expected content; a line appended since then makes the
    // two differ and the write is refused.
    auto r = svc.WriteFileIfUnchanged(note, next, text);
    if (r) {
      ++written;
    } else {
      ASSERT_TRUE(r.error().Is(ErrNoteChangedOnDisk)) << r.error().Message();
      ++refused;
    }
  }
  appender.join();
  const std::string text = slurp(note);
  for (int i = 0; i < kLines; ++i) {
    ASSERT_NE(text.find("- [ ] appended " + std::to_string(i) + "\n"), std::string::npos)
        << "line " << i << " was lost (" << written << " writes, " << refused << " refused)";
  }
  // Without this, a service that refused every write would pass, as it would lose no lines either.
  EXPECT_GT(written, 0);
  EXPECT_FALSE(anyTempLeft(vault));
}

// A writer that names what it last read never replaces a change made since:
// the note is compared under its lock, decrypted when it is encrypted.
TEST_F(FileServiceTest, WriteFileIfUnchangedRefusesAChangedNote) {
  // Cases run in order and build on each other: "as read" turns the note into "mine", so the next
  // case, which still expects "read", must be refused. The encrypted pair works the same way with
  // "secret".
  const fs::path note = vault / "n.md";
  const fs::path enc = vault / "enc.md";
  put(note, "read");
  put(enc, FakeCrypto::seal("secret"));
  svc.SetPassphrase("pw");
  struct Case {
    std::string name;
    fs::path path;
    std::string expected;
    bool written;
  };
  const std::vector<Case> cases = {
      {"as read", note, "read", true},
      {"changed since", note, "read", false},  // the first case replaced it
      {"missing, expected empty", vault / "new.md", "", true},
      {"missing, expected text", vault / "gone.md", "was here", false},
      {"encrypted, as read", enc, "secret", true},
      {"encrypted, changed", enc, "secret", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Noted before the call, so a refused write can be shown to leave an existing note byte for
    // byte as it was and a missing one missing.
    const bool existed = fs::exists(c.path);
    const std::string before = existed ? slurp(c.path) : "";
    auto r = svc.WriteFileIfUnchanged(c.path, "mine", c.expected);
    if (c.written) {
      ASSERT_TRUE(r) << r.error().Message();
      // Read through the service, so the same check serves plain and encrypted notes.
      EXPECT_EQ(*svc.ReadFile(c.path), "mine");
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(ErrNoteChangedOnDisk)) << r.error().Message();
      EXPECT_EQ(fs::exists(c.path), existed);
      if (existed) {
        EXPECT_EQ(slurp(c.path), before);
      }
    }
  }
  EXPECT_EQ(slurp(enc), FakeCrypto::seal("mine"));  // still encrypted

  // Locked, an encrypted note cannot be compared: it is written as WriteFile would.
  svc.ClearPassphrase();
  // The expected text is plainly wrong here, yet the write succeeds: without the passphrase there
  // is no plain text to compare it with. Callers cannot rely on the guard for encrypted notes
  // while the vault is locked.
  ASSERT_TRUE(svc.WriteFileIfUnchanged(enc, "while locked", "anything"));
  EXPECT_EQ(slurp(enc), FakeCrypto::seal("while locked"));
  // Unreadable content is never overwritten.
  fs::create_directories(vault / "dir.md");
  EXPECT_FALSE(svc.WriteFileIfUnchanged(vault / "dir.md", "x", ""));
  // The guarded write applies the same path rules as the plain one.
  EXPECT_TRUE(svc.WriteFileIfUnchanged(t.path() / "outside.md", "x", "").error().Is(ErrPathOutsideVault));
}

// A change another program makes after a guarded write has read the note
// (while the old text is offered to the history) and before the new text
// replaces it is still seen: the write is refused and the change stays.
TEST_F(FileServiceTest, WriteFileIfUnchangedSeesAChangeMadeAfterItsRead) {
  const fs::path note = vault / "n.md";
  // Overwrites from the start or appends, depending on flags, and never truncates. Writing "READ"
  // over "read\n" therefore gives "READ\n", with the newline left from the old text.
  auto writeAt = [&](int flags, std::string_view bytes) {
    const int fd = ::open(note.c_str(), O_WRONLY | O_CLOEXEC | flags);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string after;
  };
  // The three ways differ in what they alter: the first keeps file and size, the second grows the
  // same file, and the third puts a different file under the name. A check on size or on file
  // identity alone would miss at least one of them.
  const std::vector<Case> cases = {
      {"written in place", [&] { writeAt(0, "READ"); }, "READ\n"},
      {"appended to", [&] { writeAt(O_APPEND, "more\n"); }, "read\nmore\n"},
      {"replaced by a rename", [&] { ASSERT_TRUE(zz::base::atomicWriteFile(note, "other\n", 0644)); }, "other\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(note, "read\n");
    // The capture comes after the guarded write has read and compared the note, so the change
    // lands past the first comparison and only a later check can catch it.
    history.onCapture = c.change;
    auto r = svc.WriteFileIfUnchanged(note, "mine\n", "read\n");
    history.onCapture = nullptr;
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrNoteChangedOnDisk)) << r.error().Message();
    EXPECT_EQ(slurp(note), c.after);
    // The refusal comes late in the write, so a temporary file that was already prepared must be
    // removed again.
    EXPECT_FALSE(anyTempLeft(vault));
  }
}

// Every operation that changes files must refuse a path outside the vault or inside a protected
// folder, and must say which of the two it was.
TEST_F(FileServiceTest, WritersRefuseOutsideAndProtectedPaths) {
  fs::create_directories(t.path() / "outside");
  // A path through this link begins with the vault's path but leads outside, so comparing path
  // prefixes would let it pass; links have to be resolved first.
  fs::create_directory_symlink(t.path() / "outside", vault / "escape");
  struct Case {
    fs::path path;
    const zz::Sentinel* err;
  };
  // The .KEYS row shows that protected names are matched without regard to case, which matters
  // where a file system treats both spellings as one folder.
  const std::vector<Case> cases = {
      {t.path() / "outside" / "x.md", &ErrPathOutsideVault},     {vault / "escape" / "x.md", &ErrPathOutsideVault},
      {vault / ".keys" / "private.key", &ErrProtectedVaultPath}, {vault / ".KEYS" / "new.key", &ErrProtectedVaultPath},
      {vault / zz::vault::kMetaDirName / "x.json", &ErrProtectedVaultPath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(svc.WriteFile(c.path, "x").error().Is(*c.err));
    EXPECT_TRUE(svc.WriteEncryptedFile(c.path, "x").error().Is(*c.err));
    EXPECT_TRUE(svc.CreateFile(c.path).error().Is(*c.err));
    EXPECT_TRUE(svc.CreateDir(c.path).error().Is(*c.err));
    EXPECT_TRUE(svc.Delete(c.path).error().Is(*c.err));
    EXPECT_TRUE(svc.Rename(c.path, vault / "ok.md").error().Is(*c.err));
    // ok.md does not exist, yet the expected error is about the target: both ends are checked
    // before the source is looked for.
    EXPECT_TRUE(svc.Rename(vault / "ok.md", c.path).error().Is(*c.err));
  }
  EXPECT_EQ(slurp(vault / ".keys" / "private.key"), "private");
  EXPECT_TRUE(fs::is_empty(t.path() / "outside"));
  // The templates folder is the exception inside the protected metadata folder.
  EXPECT_TRUE(svc.WriteFile(vault / zz::vault::kMetaDirName / "templates" / "t.md", "ok"));

  // A service that was never given a vault path treats every path as outside instead of writing
  // anywhere.
  FileService none({&crypto, &history, {}});
  EXPECT_EQ(none.WriteFile(vault / "a.md", "x").error().Message(), "path is outside the vault");
  EXPECT_EQ(none.VaultPath(), fs::path());
}

// Encrypting and decrypting rewrite a whole note in place, and no step may leave it unreadable.
TEST_F(FileServiceTest, EncryptAndDecryptWholeNotes) {
  const fs::path note = vault / "n.md";
  put(note, "plain");
  svc.SetPassphrase("pw");
  ASSERT_TRUE(svc.EncryptFile(note));
  EXPECT_EQ(slurp(note), FakeCrypto::seal("plain"));
  ASSERT_TRUE(svc.EncryptFile(note));  // already encrypted: decrypted first, not sealed twice
  EXPECT_EQ(slurp(note), FakeCrypto::seal("plain"));
  ASSERT_TRUE(svc.DecryptFile(note));
  EXPECT_EQ(slurp(note), "plain");
  // One entry for each EncryptFile call, including the one on a note already encrypted;
  // DecryptFile adds none.
  EXPECT_EQ(history.sealed, (std::vector<std::string>{note.string(), note.string()}));

  const fs::path sealed = vault / "x" / "s.md";
  ASSERT_TRUE(svc.WriteEncryptedFile(sealed, "top secret"));
  EXPECT_EQ(slurp(sealed), FakeCrypto::seal("top secret"));
  EXPECT_EQ(history.sealed.back(), sealed.string());
  // None of these operations offers the replaced text as a version. Encrypting asks the history to
  // seal what it holds instead.
  EXPECT_TRUE(history.captures.empty());

  svc.ClearPassphrase();
  EXPECT_TRUE(svc.DecryptFile(sealed).error().Is(ErrVaultLocked));
  EXPECT_EQ(slurp(sealed), FakeCrypto::seal("top secret"));

  // A note whose encrypted text does not open again stays as it was (the
  // fake's "encryption" of a text beginning with "!" reads back corrupt).
  svc.SetPassphrase("pw");
  put(note, "!unlucky");
  // The sealed text is opened again before it replaces the note. Without that step a bad
  // encryption would only show up once the plain text was gone.
  auto refused = svc.EncryptFile(note);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message().rfind("failed to encrypt note: the encrypted note could not be read back", 0), 0u)
      << refused.error().Message();
  EXPECT_EQ(slurp(note), "!unlucky");
  EXPECT_FALSE(anyTempLeft(vault));
}

// Notes that are no regular files, names longer than a temporary name
// beside them leaves room for, names that are not UTF-8 and temporary files
// a crash left: each gets a clear answer at once, and nothing is lost.
TEST_F(FileServiceTest, PipesDevicesLongAndUnreadableNamesAndLeftovers) {
  // Opening a pipe for reading normally waits for a writer, so a read that did not check the file
  // type could hang forever.
  ASSERT_EQ(::mkfifo((vault / "pipe.md").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", vault / "zero.md");
  // The device lies outside the vault as well.
  for (auto [name, err] : {std::pair{"pipe.md", &zz::base::ErrNotRegularFile}, {"zero.md", &ErrPathOutsideVault}}) {
    SCOPED_TRACE(name);
    // Run on another thread with a time limit, so that an answer that does not come at once is
    // reported as a failure here.
    auto read = std::async(std::launch::async, [&] { return svc.ReadFile(vault / name); });
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(read.get().error().Is(*err));
  }
  auto write = std::async(std::launch::async, [&] { return svc.WriteFile(vault / "pipe.md", "x"); });
  ASSERT_EQ(write.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(write.get().error().Is(zz::base::ErrNotRegularFile));
  // The pipe itself is still in place: the refused write did not replace it with a regular file.
  EXPECT_TRUE(fs::is_fifo(vault / "pipe.md"));

  // 255 bytes, the most a name may hold: created, then saved again.
  const fs::path longest = vault / std::string(252, 'n').append(".md");
  // The name is 252 letters plus the three bytes of ".md". A temporary name formed by adding a
  // suffix to it would be over the limit, so saving has to form a shorter one.
  ASSERT_TRUE(svc.CreateFile(longest));
  ASSERT_TRUE(svc.WriteFile(longest, "one"));
  ASSERT_TRUE(svc.WriteFile(longest, "two"));
  EXPECT_EQ(slurp(longest), "two");

  // The explicit length 8 keeps the bytes after the NUL in the string. The system calls stop at
  // the NUL and would create a file called "nul", which the next check rules out.
  EXPECT_TRUE(svc.WriteFile(vault / std::string("nul\0x.md", 8), "x").error().Is(ErrPathHasNUL));
  EXPECT_FALSE(fs::exists(vault / "nul"));

  // A name that is not UTF-8 is listed with U+FFFD, and an operation on that
  // name says it cannot act rather than reporting success.
  const fs::path latin1 = vault / "caf\xE9.md";
  // The byte E9 is "é" in Latin-1 but is not valid on its own in UTF-8.
  put(latin1, "bytes");
  put(vault / ".tmp-1234567890", "left by a crash");
  put(vault / "old.md.tmp-42", "left by a crash");
  put(vault / ".interchange-0123456789abcdef", "left beside a Word file");
  // The leftover temporary files are hidden from the listing, but nothing here deletes them.
  auto listed = svc.ListFiles(vault);
  ASSERT_TRUE(listed);
  std::string shown;
  for (const auto& e : *listed) {
    EXPECT_FALSE(zz::base::isAtomicTempName(e.Name)) << e.Name;
    EXPECT_NE(e.Name, ".interchange-0123456789abcdef");
    // As the UI receives it.
    if (e.Name.rfind("caf", 0) == 0) shown = (*zz::ParseJson(zz::DumpJson(zz::Json(e))))["path"].get<std::string>();
  }
  ASSERT_FALSE(shown.empty());
  // EF BF BD is U+FFFD in UTF-8.
  EXPECT_EQ(shown, (vault / "caf\xEF\xBF\xBD.md").string());
  for (auto r : {svc.Delete(shown), svc.Rename(shown, vault / "renamed.md")}) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrNameNotUTF8)) << r.error().Message();
  }
  // No file has the replaced name, but the answer names the cause instead of reporting a missing
  // note.
  EXPECT_TRUE(svc.ReadFile(shown).error().Is(ErrNameNotUTF8));
  EXPECT_EQ(slurp(latin1), "bytes");
  auto tree = svc.GetFileTree(vault);
  ASSERT_TRUE(tree);
  for (const auto& c : tree->Children) EXPECT_FALSE(zz::base::isAtomicTempName(c.Entry.Name)) << c.Entry.Name;
}

// Creating makes missing parent folders but never touches an existing note, while creating a
// folder that is already there succeeds.
TEST_F(FileServiceTest, CreateAndDelete) {
  const fs::path note = vault / "a" / "b" / "new.md";
  ASSERT_TRUE(svc.CreateFile(note));
  EXPECT_TRUE(fs::is_regular_file(note));
  EXPECT_EQ(fs::file_size(note), 0u);
  put(note, "keep me");
  auto again = svc.CreateFile(note);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrAlreadyExists));
  EXPECT_EQ(again.error().Message(), "cannot create " + note.string() + ": already exists");
  // The refused call did not empty the existing note.
  EXPECT_EQ(slurp(note), "keep me");

  ASSERT_TRUE(svc.CreateDir(vault / "d1" / "d2"));
  ASSERT_TRUE(svc.CreateDir(vault / "d1" / "d2"));
  EXPECT_FALSE(svc.CreateDir(note));

  // Deleting a link removes the link, never its target.
  put(vault / "target.md", "t");
  fs::create_symlink(vault / "target.md", vault / "link.md");
  // The link must not be resolved before the removal; otherwise the note it points to would be
  // deleted.
  ASSERT_TRUE(svc.Delete(vault / "link.md"));
  // symlink_status looks at the link itself, so even a dangling link would be found here.
  EXPECT_FALSE(fs::exists(fs::symlink_status(vault / "link.md")));
  EXPECT_EQ(slurp(vault / "target.md"), "t");

  ASSERT_TRUE(svc.Delete(vault / "a"));
  EXPECT_FALSE(fs::exists(vault / "a"));
  // Nothing there is an error, not a deletion that happened.
  auto never = svc.Delete(vault / "never-was.md");
  ASSERT_FALSE(never);
  EXPECT_TRUE(zz::base::isNotExist(never.error())) << never.error().Message();
  // A folder is reported with a trailing slash, which tells the history to drop everything below
  // it rather than one note. The failed deletion drops nothing.
  EXPECT_EQ(history.dropped, (std::vector<std::string>{(vault / "link.md").string(), (vault / "a").string() + "/"}));
}

// A rename onto an existing entry is refused, with two exceptions: a change of letter case and a
// rename onto itself.
TEST_F(FileServiceTest, RenameNeverReplacesAnotherFile) {
  struct Case {
    std::string from, to;
    bool ok;
  };
  put(vault / "a.md", "A");
  put(vault / "c.md", "C");
  put(vault / "Note.md", "N");
  put(vault / "dir" / "in.md", "I");
  // Both names now lead to the same file, so "same file" alone cannot be the test for a case-only
  // rename; the names must be compared as well.
  fs::create_hard_link(vault / "c.md", vault / "hard.md");
  // The rows run in order on one vault: the first creates b.md, which the second then tries to
  // move onto c.md, and "moved" exists as a folder by the time c.md is renamed to it.
  const std::vector<Case> cases = {
      {"a.md", "b.md", true},       {"b.md", "c.md", false},  // onto another file: refused, nothing moves
      {"Note.md", "note.md", true},                           // the case-only rename
      {"dir", "moved", true},       {"missing.md", "m2.md", false}, {"c.md", "moved", false},  // onto a folder
      {"hard.md", "c.md", false},  // another name of the same file is not a case-only rename
      {"c.md", "c.md", true},      // onto itself: nothing changes, versions kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    auto r = svc.Rename(vault / c.from, vault / c.to);
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().Message());
  }
  EXPECT_EQ(slurp(vault / "b.md"), "A");
  EXPECT_EQ(slurp(vault / "c.md"), "C");
  EXPECT_EQ(slurp(vault / "note.md"), "N");
  EXPECT_EQ(slurp(vault / "moved" / "in.md"), "I");
  EXPECT_FALSE(fs::exists(vault / "a.md"));
  auto refused = svc.Rename(vault / "b.md", vault / "c.md");
  EXPECT_TRUE(refused.error().Is(ErrAlreadyExists));
  EXPECT_EQ(refused.error().Message(), "cannot rename to " + (vault / "c.md").string() + ": already exists");
  // A missing source is reported as such and not mistaken for a taken target.
  EXPECT_FALSE(svc.Rename(vault / "missing.md", vault / "x.md").error().Is(ErrAlreadyExists));
  // Only successful renames drop the source's versions.
  EXPECT_EQ(history.dropped, (std::vector<std::string>{(vault / "a.md").string(), (vault / "Note.md").string(),
                                                       (vault / "dir").string() + "/"}));
}

// A rename concerns two paths. Two renames in opposite directions that each locked their own
// source first could wait for each other forever, so the locks must be taken in an order that does
// not depend on the direction.
TEST_F(FileServiceTest, CrossedRenamesDoNotDeadlock) {
  put(vault / "x.md", "X");
  auto run = [&](const char* from, const char* to) {
    return std::async(std::launch::async, [=, this] {
      // Failures are ignored because they are expected: whenever the other thread has not moved
      // the note back yet, the source is missing.
      for (int i = 0; i < 300; ++i) (void)svc.Rename(vault / from, vault / to);
    });
  };
  auto one = run("x.md", "y.md");
  auto two = run("y.md", "x.md");
  ASSERT_EQ(one.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(two.wait_for(30s), std::future_status::ready);
  // The two answers must differ, so the note exists under exactly one of the names.
  EXPECT_NE(fs::exists(vault / "x.md"), fs::exists(vault / "y.md"));
  EXPECT_EQ(slurp(fs::exists(vault / "x.md") ? vault / "x.md" : vault / "y.md"), "X");
}

// Eight writers and eight readers on one note: every read sees one whole
// written content.
TEST_F(FileServiceTest, ConcurrentWritersAndReadersSeeWholeContents) {
  const fs::path note = vault / "busy.md";
  // The first line names writer and round, and the length and letter of the rest follow from them,
  // so a reader can rebuild the whole text. For writer 1, round 2 that is "1 2" followed by 4000
  // times "j". Lengths run from 1000 to 10000, so a mix of two writes would show.
  auto content = [](int writer, int i) {
    std::string s = std::to_string(writer) + " " + std::to_string(i) + "\n";
    s.append(1000 + static_cast<std::size_t>(i % 7) * 1500, static_cast<char>('a' + (writer * 7 + i) % 26));
    return s;
  };
  // The note exists before any thread starts, so a failed read counts as a real failure and not as
  // an early start.
  ASSERT_TRUE(svc.WriteFile(note, content(0, 0)));
  FileService plain({&crypto, nullptr, {}});  // no history: keeps memory flat
  plain.SetVaultPath(vault);

  std::atomic<bool> stop{false};
  std::atomic<int> writes{0}, reads{0}, torn{0}, failed{0};
  std::vector<std::thread> ts;
  for (int w = 1; w <= 8; ++w) {
    // w is copied because the loop changes it while the threads run; everything else is shared by
    // reference and outlives the threads, which are joined below.
    ts.emplace_back([&, w] {
      for (int i = 1; !stop; ++i) {
        if (plain.WriteFile(note, content(w, i))) ++writes;
        else ++failed;
      }
    });
  }
  for (int r = 0; r < 8; ++r) {
    ts.emplace_back([&] {
      while (!stop) {
        auto got = plain.ReadFile(note);
        if (!got) {
          ++failed;
          continue;
        }
        int w = -1, i = -1;
        // Any read that does not equal the text rebuilt from its own first line is torn, including
        // one too short to hold both numbers.
        if (std::sscanf(got->c_str(), "%d %d", &w, &i) != 2 || *got != content(w, i)) ++torn;
        ++reads;
      }
    });
  }
  std::this_thread::sleep_for(2s);
  stop = true;
  for (auto& th : ts) th.join();
  // The lower bounds make sure that the zero counts below come from real traffic and not from
  // threads that hardly ran.
  EXPECT_GT(writes.load(), 8);
  EXPECT_GT(reads.load(), 100);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_FALSE(anyTempLeft(vault));
}

namespace {

// Writes its calls into a log shared by all watchers of a test, so their order across watchers can
// be checked. It owns neither log nor flag; without a flag it counts as complete.
struct FakeWatch : VaultWatch {
  explicit FakeWatch(std::vector<std::string>* log, std::string name, const bool* complete = nullptr)
      : log(log), name(std::move(name)), complete(complete) {}
  void Stop() override { log->push_back("stop " + name); }
  void Wait() override { log->push_back("wait " + name); }
  bool Complete() const override { return !complete || *complete; }
  std::vector<std::string>* log;
  std::string name;
  const bool* complete;
};

}  // namespace

// Each change of the vault path replaces the watcher, and the log records in which order old ones
// are stopped, new ones started and all of them waited for.
TEST_F(FileServiceTest, WatcherFollowsTheVaultPath) {
  std::vector<std::string> log;
  std::function<void(const FileChangeEvent&)> deliver;
  FileService w({&crypto, &history, [&](const fs::path& v, std::function<void(const FileChangeEvent&)> d) {
                   log.push_back("start " + v.filename().string());
                   // Keeping the callback lets the test report changes as the watcher would.
                   deliver = std::move(d);
                   return std::make_unique<FakeWatch>(&log, v.filename().string());
                 }});
  fs::create_directories(t.path() / "other");
  std::vector<std::string> seen;
  w.SetOnChange([&](const FileChangeEvent& ev) { seen.push_back(ev.Op + " " + ev.Path); });

  // Counted from here, because the fixture's own service shares this fake and has already set a
  // path.
  const int clears = crypto.clears;
  w.SetVaultPath(vault / ".");
  // The trailing "/." is dropped, which is why setting the plain path next counts as the same
  // folder.
  EXPECT_EQ(w.VaultPath(), vault);
  deliver({"/v/a.md", "create", 1});
  EXPECT_EQ(seen, std::vector<std::string>{"create /v/a.md"});
  w.SetVaultPath(vault);  // the same folder: watcher restarted, key cache kept
  EXPECT_EQ(crypto.clears, clears + 1);
  w.SetVaultPath(t.path() / "other");
  EXPECT_EQ(crypto.clears, clears + 2);
  w.StartWatching();  // already running
  // Stops the running watcher, then waits for all three started so far: the two replaced earlier
  // and the current one. Switching the path itself does not wait.
  w.StopWatching();
  w.StartWatching();
  w.SetVaultPath("");
  // Watchers replaced by a vault switch are waited for when watching stops.
  EXPECT_EQ(log, (std::vector<std::string>{"start vault", "stop vault", "start vault", "stop vault", "start other",
                                           "stop other", "wait vault", "wait vault", "wait other", "start other",
                                           "stop other"}));
  EXPECT_EQ(zz::Json(FileChangeEvent{"/v/a.md", "rename", 5}).dump(),
            R"({"path":"/v/a.md","op":"rename","timestamp":5})");
}

// The change count moves with every change made here or reported by the
// watcher, and is there only while a complete watcher runs.
TEST_F(FileServiceTest, ChangeSerialMovesWithEveryChange) {
  // The fixture's service has a vault but no watcher. Changes by other programs would go unseen,
  // so it gives no number rather than one that looks unchanged.
  EXPECT_FALSE(svc.changeSerial()) << "no watcher";
  std::vector<std::string> log;
  std::function<void(const FileChangeEvent&)> deliver;
  // The watcher reads this flag through a pointer, so the test can turn it off and on later
  // without a new watcher.
  bool complete = true;
  FileService w({&crypto, &history, [&](const fs::path& v, std::function<void(const FileChangeEvent&)> d) {
                   deliver = std::move(d);
                   return std::make_unique<FakeWatch>(&log, v.filename().string(), &complete);
                 }});
  w.SetVaultPath(vault);
  const fs::path a = vault / "a.md", b = vault / "b.md";
  // Steps depend on the ones before: the guarded write expects the "one" just written, and the
  // rename moves b.md into the folder d created right before it. Only the last step goes through
  // the watcher, so the others prove that the service counts its own changes.
  struct Step {
    const char* name;
    std::function<void()> run;
  } steps[] = {
      {"write", [&] { ASSERT_TRUE(w.WriteFile(a, "one")); }},
      {"guarded write", [&] { ASSERT_TRUE(w.WriteFileIfUnchanged(a, "two", "one")); }},
      {"create", [&] { ASSERT_TRUE(w.CreateFile(b)); }},
      {"folder", [&] { ASSERT_TRUE(w.CreateDir(vault / "d")); }},
      {"rename", [&] { ASSERT_TRUE(w.Rename(b, vault / "d" / "b.md")); }},
      {"delete", [&] { ASSERT_TRUE(w.Delete(vault / "d")); }},
      {"watcher", [&] { deliver({(vault / "x.md").string(), "modify", 1}); }},
  };
  for (const auto& step : steps) {
    // Taken anew for each step, so every one of them has to move the count by itself.
    auto before = w.changeSerial();
    ASSERT_TRUE(before) << step.name;
    step.run();
    EXPECT_NE(w.changeSerial(), before) << step.name;
  }
  auto still = w.changeSerial();
  ASSERT_TRUE(w.ReadFile(a));
  EXPECT_EQ(w.changeSerial(), still) << "a read changes nothing";
  // Once changes may have been missed, an unchanged number would prove nothing, so the count is
  // withheld although the watcher still runs.
  complete = false;
  EXPECT_FALSE(w.changeSerial()) << "a watcher that lost changes";
  complete = true;
  w.StopWatching();
  EXPECT_FALSE(w.changeSerial()) << "stopped";
}

// When it cannot be told whether a document is encrypted, because there is no lookup or the lookup
// does not know it, the answer is true. Only a text that was found and does not look encrypted
// gives false.
TEST(EvictionTest, DocPathEncrypted) {
  // The leading newline does not hide the armor here, unlike for a note file, where the header
  // must come first.
  std::map<std::string, std::string> cache = {{"gdoc://plain", "text"}, {"gdoc://enc", "\n" + FakeCrypto::seal("x")}};
  auto lookup = [&](const std::string& p) -> std::optional<std::string> {
    auto it = cache.find(p);
    if (it == cache.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_TRUE(docPathEncryptedForEviction({}, "gdoc://plain"));
  EXPECT_TRUE(docPathEncryptedForEviction(lookup, "gdoc://unknown"));
  EXPECT_TRUE(docPathEncryptedForEviction(lookup, "gdoc://enc"));
  EXPECT_FALSE(docPathEncryptedForEviction(lookup, "gdoc://plain"));
}
