/*
 * Tests attachment import on real files in temporary folders: how a free name is found, what is
 * written beside the note, which sources are refused and where the size limit falls. The import
 * tables go through ImportAttachment, from source path to finished copy. uniqueAttachmentPath and
 * copyRegularFile are also called directly, the latter to reach its own checks without the source
 * validation in front of it. Each test has its own TempDir, so names taken in one do not affect
 * another.
 */
#include "internal/vault/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "internal/vault/atomic.h"
#include "internal/vault/test_support.h"

using namespace zz::vault;
using namespace zz::vault::vaulttest;
using namespace std::chrono_literals;

namespace {

// Sets the length without writing the data, so a file over 256 MiB is quick to make. The return
// type must stay void for the ASSERT macros, and a failed one leaves this helper but not the
// calling test.
void sparseFile(const fs::path& p, off_t size) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

}  // namespace

TEST(Attachments, UniqueNames) {
  TempDir t;
  struct Case {
    std::string name;
    std::vector<std::string> taken;
    std::string want;
  };
  // The number goes before the last extension: archive.tar.gz splits into archive.tar and .gz and
  // gives archive.tar (2).gz. A leading dot starts no extension, so .env becomes .env (2), while
  // the bare dot ending "a." counts as one and gives "a (2).".
  const std::vector<Case> cases = {
      {"report.pdf", {}, "report.pdf"},
      {"report.pdf", {"report.pdf"}, "report (2).pdf"},
      {"report.pdf", {"report.pdf", "report (2).pdf"}, "report (3).pdf"},
      {".env", {".env"}, ".env (2)"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
      {"Makefile", {"Makefile"}, "Makefile (2)"},
      {"a.", {"a."}, "a (2)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = t.path() / c.name;
    fs::create_directories(dir);
    for (const auto& n : c.taken) put(dir / n, "x");
    auto r = uniqueAttachmentPath(dir, c.name);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, dir / c.want);
  }
  // A dangling link takes its name.
  fs::path dir = t.path() / "links";
  fs::create_directories(dir);
  // The target does not exist, so a check that follows links would call x.png free.
  fs::create_symlink(t.path() / "gone", dir / "x.png");
  EXPECT_EQ(*uniqueAttachmentPath(dir, "x.png"), dir / "x (2).png");
}

TEST(Attachments, ImportCopiesBesideTheNote) {
  TempDir t;
  const fs::path vault = t.path() / "vault", outside = t.path() / "outside";
  put(outside / "report.pdf", "PDF");
  put(outside / ".env", "A=1");
  put(outside / "archive.tar.gz", "GZ");
  fs::create_symlink(outside / "report.pdf", outside / "picked-link");
  put(vault / "Notes" / "one.md", "1");

  const fs::path one = vault / "Notes" / "one.md", two = vault / "Notes" / "two.md";  // two.md need not exist
  struct Case {
    std::string source;
    fs::path note;
    std::string want;  // relative to the vault
  };
  // The cases share one vault and build on each other, so their order matters. The first two take
  // report.pdf and report (2).pdf for different notes of one folder, which leaves (3) for the
  // link; new/attachments is another folder, where archive.tar.gz is still free.
  const std::vector<Case> cases = {
      {"report.pdf", one, "Notes/attachments/report.pdf"},
      {"report.pdf", two, "Notes/attachments/report (2).pdf"},
      {"picked-link", one, "Notes/attachments/report (3).pdf"},  // a link imports its target's name
      {".env", one, "Notes/attachments/.env"},
      {".env", one, "Notes/attachments/.env (2)"},
      {"archive.tar.gz", one, "Notes/attachments/archive.tar.gz"},
      {"archive.tar.gz", vault / "new" / "n.md", "new/attachments/archive.tar.gz"},
      {"archive.tar.gz", one, "Notes/attachments/archive.tar (2).gz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " for " + c.note.string());
    auto r = ImportAttachment(vault, (outside / c.source).string(), c.note);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->lexically_relative(vault).string(), c.want);
    EXPECT_EQ(slurp(*r), slurp(outside / c.source));
  }
  struct stat st {};
  ASSERT_EQ(::stat((vault / "Notes/attachments/report.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((vault / "Notes/attachments").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(Attachments, SourcesRefused) {
  TempDir t;
  const fs::path vault = t.path() / "vault", outside = t.path() / "outside";
  fs::create_directories(outside / "folder");
  put(vault / "in-vault.pdf", "v");
  // Its own path is outside the vault, so the refusal depends on resolving the link first.
  fs::create_symlink(vault / "in-vault.pdf", outside / "link-into-vault");
  fs::create_symlink(outside / "gone", outside / "dangling");
  ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0644), 0);
  sparseFile(outside / "huge.bin", kMaxAttachmentBytes + 1);

  struct Case {
    std::string source;
    const zz::Sentinel* err;  // or null: a "cannot read the attachment" failure
  };
  const std::vector<Case> cases = {
      {"", &ErrAttachmentNotRegular},
      {"   ", &ErrAttachmentNotRegular},
      {(outside / "folder").string(), &ErrAttachmentNotRegular},
      {(outside / "fifo").string(), &ErrAttachmentNotRegular},
      {"/dev/null", &ErrAttachmentNotRegular},
      {(vault / "in-vault.pdf").string(), &ErrAttachmentInVault},
      {(outside / "link-into-vault").string(), &ErrAttachmentInVault},
      {(outside / "huge.bin").string(), &ErrAttachmentTooLarge},
      {(outside / "missing.pdf").string(), nullptr},
      {(outside / "dangling").string(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto r = ImportAttachment(vault, c.source, vault / "n.md");
    ASSERT_FALSE(r);
    if (c.err) {
      EXPECT_TRUE(r.error().Is(*c.err)) << r.error().Message();
    } else {
      EXPECT_EQ(r.error().Message().rfind("cannot read the attachment: ", 0), 0u) << r.error().Message();
    }
  }
  // A refused import may leave an empty attachments folder but no file in it. The exists check
  // comes first because is_empty throws for a missing path.
  EXPECT_FALSE(fs::exists(vault / "attachments") && !fs::is_empty(vault / "attachments"));
  EXPECT_EQ(ImportAttachment(vault, (vault / "in-vault.pdf").string(), vault / "n.md").error().Message(),
            "the file is already inside the vault -- link to it instead of copying it");

  // Checked on the open descriptor: a FIFO handed straight to the copy is
  // refused at once instead of waiting for a writer.
  auto copy = std::async(std::launch::async, [&] { return copyRegularFile(outside / "fifo", outside / "out"); });
  // wait_for returns as soon as the copy ends, so five seconds is a ceiling and not a delay. It
  // can report ready only because launch::async starts the task; a deferred one would stay
  // unstarted.
  ASSERT_EQ(copy.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(copy.get().error().Is(ErrAttachmentNotRegular));
  EXPECT_FALSE(fs::exists(outside / "out"));

  // An "attachments" link out of the vault does not lead the copy there.
  put(outside / "ok.txt", "ok");
  fs::create_directories(vault / "sub");
  fs::create_directory_symlink(outside / "folder", vault / "sub" / "attachments");
  EXPECT_TRUE(
      ImportAttachment(vault, (outside / "ok.txt").string(), vault / "sub" / "n.md").error().Is(ErrPathOutsideVault));
  EXPECT_TRUE(fs::is_empty(outside / "folder"));
}

TEST(Attachments, SizeCapIsExact) {
  TempDir t;
  const fs::path vault = t.path() / "vault";
  sparseFile(t.path() / "exact.bin", kMaxAttachmentBytes);
  auto r = ImportAttachment(vault, (t.path() / "exact.bin").string(), vault / "n.md");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(fs::file_size(*r), static_cast<std::uintmax_t>(kMaxAttachmentBytes));
  fs::remove(*r);

  // The copy itself stops one byte past its limit and leaves nothing behind.
  put(t.path() / "eleven.txt", "hello world");
  // "hello world" has 11 bytes, so a limit of 10 is one short and the limit of 11 below fits
  // exactly.
  EXPECT_TRUE(copyRegularFile(t.path() / "eleven.txt", t.path() / "ten.txt", 10).error().Is(ErrAttachmentTooLarge));
  EXPECT_FALSE(fs::exists(t.path() / "ten.txt"));
  ASSERT_TRUE(copyRegularFile(t.path() / "eleven.txt", t.path() / "copy.txt", 11));
  EXPECT_EQ(slurp(t.path() / "copy.txt"), "hello world");
  // The destination is never overwritten.
  EXPECT_FALSE(copyRegularFile(t.path() / "eleven.txt", t.path() / "copy.txt", 11));
}

TEST(Attachments, OpenVaultFileURL) {
  TempDir t;
  put(t.path() / "a b" / "r#1?%.pdf", "x");
  auto url = vaultFileURL(t.path() / "a b" / "r#1?%.pdf");
  ASSERT_TRUE(url) << url.error().Message();
  // Slashes stay as separators while space, #, ? and % become %20, %23, %3F and %25; left as they
  // are, # and ? would start a fragment and a query.
  EXPECT_EQ(*url, "file://" + t.path().string() + "/a%20b/r%231%3F%25.pdf");
  // The ü is two bytes in UTF-8, C3 and BC, and each is escaped by itself; the punctuation here
  // may stand unescaped in a path.
  EXPECT_EQ(fileURL("/x/ü;=@,$&+:~.md"), "file:///x/%C3%BC;=@,$&+:~.md");
  EXPECT_TRUE(vaultFileURL(t.path() / "a b").error().Is(ErrAttachmentNotRegular));
  EXPECT_FALSE(vaultFileURL(t.path() / "missing.pdf"));
}
