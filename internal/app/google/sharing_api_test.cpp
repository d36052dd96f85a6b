// Sharing consent and the Drive permission and export operations, through
// the scripted dialogs and against the fake Google server.
#include "internal/app/google/sharing_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/testing/temp_dir.h"
#include "internal/app/host/host_control.h"
#include "internal/app/host/test_support.h"
#include "internal/googlehttp/test_support.h"
#include "tests/fake_google/fake_google.h"
#include "internal/vault/note_walker.h"

namespace zz::app {
namespace {

namespace fs = std::filesystem;
using googlehttp::testing::requestsTo;

// Every seeded permission list starts with this entry, so the first other holder sits at index 1
// and a count of 1 means the file is shared with nobody else.
const Json kOwner = {{"id", "p-owner"}, {"type", "user"}, {"role", "owner"}, {"emailAddress", "me@example.com"}};

// Members are built in declaration order, and later ones take earlier ones: host takes dialogs,
// api takes frame and host. The two lambdas capture this and read permissions and vault when
// called, so a test can change a setting or the vault folder halfway and the next call sees it.
struct Sharing : ::testing::Test {
  // The server starts first because the service is built from its token and base address.
  // markReady is needed too: on a host that never had it, no dialog is shown and consent counts as
  // refused.
  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    auto drive =
        std::make_shared<googledrive::Service>(std::make_shared<googlehttp::testing::BearerProvider>(fake.GrantToken()),
                                               fake.BaseURL() + "/drive/v3", fake.BaseURL() + "/upload/drive/v3");
    GoogleClients s;
    s.drive = drive;
    frame.setServices(s);
    HostControl(host).markReady();
  }
  // Puts a single Google document, f1, on the fake server with the given name and permissions. Its
  // PDF export has fixed bytes, which the export test compares with the saved file.
  void seed(std::string name, Json permissions) {
    ASSERT_TRUE(fake.Seed({{"files",
                            {{{"id", "f1"},
                              {"name", std::move(name)},
                              {"mimeType", "application/vnd.google-apps.document"},
                              {"permissions", std::move(permissions)},
                              {"exports", {{"application/pdf", "%PDF-1.7 bytes"}}}}}}}));
  }
  // Reads the list from the server's state, so a check sees what arrived there and not what the
  // API call returned.
  Json permissionsInFake() { return fake.State()["files"][0]["permissions"]; }
  // A running total of requests other than GET; each comparison adds 0 or 1. Reads, such as
  // looking up the file's name, do not count, so tests compare the total before and after a call.
  std::size_t changesSent() {
    std::size_t n = 0;
    for (const auto& r : fake.Requests()) n += r["method"] != "GET";
    return n;
  }

  fake_google::FakeGoogle fake;
  // Shared with the host: a test queues the answers here and reads back what was shown.
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  Host host{AppPlatform{dialogs,
                        std::make_shared<platform::RecordingUrlOpener>(),
                        std::make_shared<testing::RecordingEvents>(),
                        {},
                        {},
                        std::make_shared<platform::MemorySecretStore>()},
            AppTimings{}};
  vault::PermissionsConfig permissions;
  GoogleAPI frame{GoogleAPI::Deps{[this] { return permissions; }, {}}};
  fs::path vault;  // the open vault's folder; none by default
  GoogleSharingApi api{frame, host, [this] { return vault; }};
  Context ctx = Context::Background();
};

// Each answer is queued before the call that asks, because the dialog is answered inside that
// call.
TEST_F(Sharing, AddingAPermissionAsksWithTheFileNameAndOnlyShareOrYesConsents) {
  seed("Plan", Json::array({kOwner}));
  dialogs->Queue({"Share"});
  // The spaces around the address are deliberate: the message checked below shows it trimmed. The
  // role reader appears there as Viewer.
  auto added = api.GoogleDriveAddPermission(ctx, "f1", " ann@example.com ", "reader", false, "");
  ASSERT_TRUE(added) << added.error().Message();
  ASSERT_EQ(dialogs->Shown().size(), 1u);
  const auto d = dialogs->Shown()[0];
  EXPECT_EQ(d.kind, "question");
  EXPECT_EQ(d.title, "Share \u201cPlan\u201d?");
  EXPECT_EQ(d.message, "ann@example.com will be able to open it as Viewer.");
  EXPECT_EQ(d.buttons, (std::vector<std::string>{"Share", "Cancel"}));
  EXPECT_EQ(d.defaultButton, "Share");
  EXPECT_EQ(d.cancelButton, "Cancel");
  EXPECT_EQ(permissionsInFake().size(), 2u);

  // Yes is accepted although the dialog's own buttons are Share and Cancel.
  dialogs->Queue({"Yes"});
  ASSERT_TRUE(api.GoogleDriveAddPermission(ctx, "f1", "bo@example.com", "writer", false, ""));
  EXPECT_EQ(dialogs->Shown().back().message, "bo@example.com will be able to open it as Editor.");
  // Anything else refuses, a closed dialog (the cancel label) included.
  for (const char* answer : {"Cancel", "share", "Share ", "OK"}) {
    // The answer must match exactly: a lower-case share or one with a trailing space refuses just
    // as Cancel does.
    dialogs->Queue({answer});
    const std::size_t sent = changesSent();
    auto r = api.GoogleDriveAddPermission(ctx, "f1", "cy@example.com", "commenter", false, "");
    ASSERT_FALSE(r) << answer;
    EXPECT_TRUE(r.error().Is(ErrSharingCancelled)) << answer;
    EXPECT_EQ(r.error().Message(), "sharing was cancelled");
    // A refusal must stop the call before it sends a change, not undo one afterwards.
    EXPECT_EQ(changesSent(), sent) << answer;
  }
  // The owner, ann and bo; the four refused calls added nobody.
  EXPECT_EQ(permissionsInFake().size(), 3u);
  // The address is checked by Drive's side, after the consent.
  dialogs->Queue({"Share"});
  auto bad = api.GoogleDriveAddPermission(ctx, "f1", "Ann <ann@example.com>", "reader", false, "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), R"("Ann <ann@example.com>" is not a valid email address)");
}

TEST_F(Sharing, TheTitleNamesTheFileSafely) {
  struct Case {
    std::string name, title;
  };
  // With the mark in front the name has 101 characters, and the title must keep 80 of the n's. The
  // mark is therefore dropped before the cut; the other way round, only 79 would remain.
  const std::string hundred(100, 'n');
  // U+202E makes the text after it display right to left, so the third name would look like
  // abcexe.txt to the user. The title drops that mark and the line break, trims spaces, and falls
  // back to general wording when nothing is left.
  const std::vector<Case> cases = {
      {"  Plan  ", "Share \u201cPlan\u201d?"},
      {"   ", "Share this file?"},
      {"abc\u202Etxt.exe", "Share \u201cabctxt.exe\u201d?"},
      {"\u202E" + hundred, "Share \u201c" + std::string(80, 'n') + "\u201d?"},
      {"line\nbreak", "Share \u201clinebreak\u201d?"},
  };
  for (const auto& c : cases) {
    seed(c.name, Json::array({kOwner}));
    // Refusing is enough here, since the title has been recorded by then. It also leaves the
    // seeded file unshared.
    dialogs->Queue({"Cancel"});
    (void)api.GoogleDriveAddPermission(ctx, "f1", "ann@example.com", "reader", false, "");
    EXPECT_EQ(dialogs->Shown().back().title, c.title) << c.name;
  }
  // A file that cannot be read.
  dialogs->Queue({"Cancel"});
  (void)api.GoogleDriveAddPermission(ctx, "missing", "ann@example.com", "reader", false, "");
  EXPECT_EQ(dialogs->Shown().back().title, "Share this file?");
}

// Covers who the dialog names for each kind of holder, and which role changes reach the server
// without asking.
TEST_F(Sharing, ChangingARoleAsksOnlyWhenItWidens) {
  // The holders differ in what can name them: r has a padded address, w only a display name, dom a
  // domain, and odd nothing, which gives the wording This person.
  seed("Plan", Json::array({kOwner,
                            {{"id", "r"}, {"type", "user"}, {"role", "reader"}, {"emailAddress", " ann@example.com "}},
                            {{"id", "w"}, {"type", "user"}, {"role", "writer"}, {"displayName", "Bo"}},
                            {{"id", "dom"}, {"type", "domain"}, {"role", "reader"}, {"domain", "example.com"}},
                            {{"id", "anyoneWithLink"}, {"type", "anyone"}, {"role", "reader"}},
                            {{"id", "odd"}, {"type", "user"}, {"role", "reader"}}}));
  struct Case {
    std::string permission, role;
    std::string asked;  // the dialog's message, empty when none is shown
  };
  // Order matters, because the cases share one file. Both r cases expect a dialog, which works
  // since refusing the first leaves r a reader. The w cases show none and go through. An unknown
  // permission, nobody, has no role to compare with, so it is asked about even for reader.
  const std::vector<Case> cases = {
      {"r", "writer", "ann@example.com will be able to open it as Editor."},
      {"r", "commenter", "ann@example.com will be able to open it as Commenter."},
      {"w", "writer", ""},
      {"w", "reader", ""},
      {"dom", "writer", "Anyone at example.com will be able to open it as Editor."},
      {"anyoneWithLink", "commenter", "Anyone with the link will be able to open it as Commenter."},
      {"odd", "owner", "This person will be able to open it as owner."},
      {"nobody", "reader", "This person will be able to open it as Viewer."},
  };
  for (const auto& c : cases) {
    const std::size_t shown = dialogs->Shown().size();
    // An answer is queued only where a dialog is expected, so that none is left over for a later
    // case.
    if (!c.asked.empty()) dialogs->Queue({"Cancel"});
    auto r = api.GoogleDriveUpdatePermission(ctx, "f1", c.permission, c.role);
    if (c.asked.empty()) {
      EXPECT_EQ(dialogs->Shown().size(), shown) << c.permission << " " << c.role;
      EXPECT_TRUE(r) << c.permission << ": " << r.error().Message();
    } else {
      ASSERT_EQ(dialogs->Shown().size(), shown + 1) << c.permission << " " << c.role;
      EXPECT_EQ(dialogs->Shown().back().message, c.asked);
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(ErrSharingCancelled));
    }
  }
  // Both r cases were cancelled, so no update for that permission may have gone out.
  EXPECT_EQ(requestsTo(fake.Requests(), "PATCH", "/drive/v3/files/f1/permissions/r").size(), 0u);
  dialogs->Queue({"Share"});
  ASSERT_TRUE(api.GoogleDriveUpdatePermission(ctx, "f1", "r", "writer"));
  EXPECT_EQ(permissionsInFake()[1]["role"], "writer");

  // Widening the public link is link sharing: with the setting off it is
  // refused before any dialog.
  permissions.allowExternalShareLinks = false;
  // Taken after the earlier dialogs, so the check below sees only whether the refused link change
  // opened one.
  const std::size_t shown = dialogs->Shown().size();
  auto link = api.GoogleDriveUpdatePermission(ctx, "f1", "anyoneWithLink", "writer");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().Message(), "external public link sharing is turned off (Settings → Permissions & Privacy)");
  EXPECT_EQ(dialogs->Shown().size(), shown);
  // Narrowing it still works, and other holders are not link sharing.
  ASSERT_TRUE(api.GoogleDriveUpdatePermission(ctx, "f1", "w", "reader"));
  // The answer pairs the name shown for the holder with whether the role widens. It is true here
  // with link sharing still off, so the setting is not part of this answer.
  EXPECT_EQ(api.permissionChangeWidens(ctx, "f1", "anyoneWithLink", "writer"),
            (std::pair<std::string, bool>{"Anyone with the link", true}));
  // The unasked updates above have already made w a reader, so this compares equal roles, which
  // does not widen.
  EXPECT_EQ(api.permissionChangeWidens(ctx, "f1", "w", "reader"), (std::pair<std::string, bool>{"Bo", false}));
}

TEST_F(Sharing, LinkSharingAndRemovalFollowTheSettings) {
  seed("Plan", Json::array({kOwner, {{"id", "anyoneWithLink"}, {"type", "anyone"}, {"role", "reader"}}}));
  // Off never asks, whatever the link setting.
  permissions.allowExternalShareLinks = false;
  // An empty role turns link sharing off by removing the anyone entry: the count goes from 2 to 1.
  ASSERT_TRUE(api.GoogleDriveSetLinkSharing(ctx, "f1", ""));
  EXPECT_EQ(permissionsInFake().size(), 1u);
  auto on = api.GoogleDriveSetLinkSharing(ctx, "f1", "reader");
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().Message(), "external public link sharing is turned off (Settings → Permissions & Privacy)");
  // Neither turning the link off nor the refused attempt to turn it on may have opened a dialog.
  EXPECT_TRUE(dialogs->Shown().empty());

  permissions.allowExternalShareLinks = true;
  dialogs->Queue({"Cancel"});
  EXPECT_TRUE(api.GoogleDriveSetLinkSharing(ctx, "f1", "commenter").error().Is(ErrSharingCancelled));
  EXPECT_EQ(dialogs->Shown().back().message, "Anyone with the link will be able to open it as Commenter.");
  // Still the owner alone: cancelling created no link entry.
  EXPECT_EQ(permissionsInFake().size(), 1u);
  dialogs->Queue({"Share"});
  ASSERT_TRUE(api.GoogleDriveSetLinkSharing(ctx, "f1", "commenter"));
  EXPECT_EQ(permissionsInFake()[1]["role"], "commenter");

  // Removing access needs no consent, so the dialog count must stay the same. The id is read from
  // the server's state, where the entry was created.
  const std::size_t shown = dialogs->Shown().size();
  ASSERT_TRUE(api.GoogleDriveRemovePermission(ctx, "f1", permissionsInFake()[1]["id"].get<std::string>()));
  EXPECT_EQ(dialogs->Shown().size(), shown);

  // The write permission closes every change, before any dialog or request.
  permissions.googleWriteAllowed = false;
  // Counts all requests, reads included, unlike changesSent: the gate must answer even before the
  // file's name is looked up.
  const std::size_t sent = fake.Requests().size();
  // The add call returns a different result type, so its error is wrapped again to fit the list.
  // All four calls run while the list is built, before the first check.
  for (auto r : {Result<>(api.GoogleDriveAddPermission(ctx, "f1", "a@b.c", "reader", false, "").error()),
                 api.GoogleDriveUpdatePermission(ctx, "f1", "p-owner", "reader"),
                 api.GoogleDriveRemovePermission(ctx, "f1", "p-owner"), api.GoogleDriveSetLinkSharing(ctx, "f1", "")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "google workspace write access is turned off (Settings → Permissions & Privacy)");
  }
  EXPECT_EQ(fake.Requests().size(), sent);
  // Listing who has access is a read and stays open with write access off.
  EXPECT_TRUE(api.GoogleDriveListPermissions(ctx, "f1"));
}

// Without a ready window nobody can be asked, and that must count as a refusal even with a
// consenting answer waiting in the queue.
TEST_F(Sharing, BeforeStartUpFinishedNothingIsShownOrSent) {
  seed("Plan", Json::array({kOwner}));
  // This host never gets markReady. It shares the fixture's dialogs, so a dialog shown by mistake
  // would be recorded and answered with Share.
  Host early{AppPlatform{dialogs,
                         nullptr,
                         std::make_shared<testing::RecordingEvents>(),
                         {},
                         {},
                         std::make_shared<platform::MemorySecretStore>()},
             AppTimings{}};
  GoogleSharingApi notReady{frame, early};
  dialogs->Queue({"Share"});
  EXPECT_TRUE(
      notReady.GoogleDriveAddPermission(ctx, "f1", "a@b.c", "reader", false, "").error().Is(ErrSharingCancelled));
  EXPECT_EQ(notReady.GoogleDriveExportFile(ctx, "f1", "pdf", "Plan").error().Message(),
            "the application window is not ready yet");
  EXPECT_TRUE(dialogs->Shown().empty());
  // Covers the add call; the check on the export address below shows that the export did not fetch
  // the content either.
  EXPECT_EQ(changesSent(), 0u);
  EXPECT_TRUE(requestsTo(fake.Requests(), "GET", "/drive/v3/files/f1/export").empty());
}

TEST(ExportFileName, MakesASafeNameWithTheExtension) {
  struct Case {
    std::string suggested, ext, want;
  };
  // An extension already present is matched without regard to case and kept as typed, while a
  // different one stays and the new one is added after it. Each forbidden character becomes its
  // own dash: the six between z and q give six dashes. A blank name becomes Untitled.
  const std::vector<Case> cases = {
      {"Plan", ".pdf", "Plan.pdf"},
      {"Plan.PDF", ".pdf", "Plan.PDF"},
      {"notes.Md", ".md", "notes.Md"},
      {" a/b:c ", ".txt", "a-b-c.txt"},
      {"x\\y*z?\"<>|\tq", ".docx", "x-y-z------q.docx"},
      {"", ".pdf", "Untitled.pdf"},
      {"   ", ".md", "Untitled.md"},
      {"Plan.pdf", ".docx", "Plan.pdf.docx"},
  };
  for (const auto& c : cases) EXPECT_EQ(exportFileName(c.suggested, c.ext), c.want) << c.suggested;
}

// The save dialog's answer decides the path, so each queued string below stands for a location
// picked by the user.
TEST_F(Sharing, ExportSavesWhereTheUserPicks) {
  seed("Plan", Json::array({kOwner}));
  base::testing::TempDir dir;
  vault = dir.path() / "vault";
  // The folders exist beforehand, so a refusal below comes from the location rule and not from a
  // missing directory.
  fs::create_directories(vault / ".keys");
  fs::create_directories(vault / zz::vault::kMetaDirName / "templates");
  fs::create_directories(dir.path() / "out");

  const fs::path target = dir.path() / "out" / "Plan.pdf";
  // The old text is longer than the 14 bytes exported, so a write that did not cut the file would
  // leave a tail and fail the comparison. The temporary stream closes at the end of this
  // statement, which puts the text on disk before the export runs.
  std::ofstream(target) << "an older and much longer file that the export replaces whole";
  dialogs->Queue({target.string()});
  auto saved = api.GoogleDriveExportFile(ctx, "f1", "pdf", "Plan");
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(*saved, target.string());
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "%PDF-1.7 bytes");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner may write, everyone
  // else may only read.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const auto d = dialogs->Shown().back();
  EXPECT_EQ(d.kind, "save");
  EXPECT_EQ(d.title, "Download");
  EXPECT_EQ(d.defaultFilename, "Plan.pdf");
  ASSERT_EQ(d.filters.size(), 1u);
  EXPECT_EQ(d.filters[0].displayName, "PDF (*.pdf)");
  EXPECT_EQ(d.filters[0].pattern, "*.pdf");
  EXPECT_FALSE(d.showHiddenFiles);
  EXPECT_FALSE(d.canCreateFolders);

  // Cancelling saves nothing and is no error.
  dialogs->Queue({""});
  // An empty path is the dialog's answer for cancelling. The call succeeds with an empty string,
  // so a caller has to test for that before treating the result as a saved file.
  auto cancelled = api.GoogleDriveExportFile(ctx, "f1", "pdf", "Plan");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");

  // The link's target does not exist. Writing through the link would create elsewhere.pdf, which
  // is what the check after the loop looks for.
  fs::create_symlink(dir.path() / "elsewhere.pdf", dir.path() / "out" / "link.pdf");
  struct Case {
    std::string path, error;
  };
  // Inside the vault both .keys and the metadata folder are closed, but the templates folder below
  // the metadata folder is open, so the last case must save.
  const std::vector<Case> cases = {
      {"relative/Plan.pdf", "the download location must be an absolute path"},
      {(vault / ".keys" / "Plan.pdf").string(), "can't save into the vault's internal data folder"},
      {(vault / zz::vault::kMetaDirName / "Plan.pdf").string(), "can't save into the vault's internal data folder"},
      {(dir.path() / "out" / "link.pdf").string(), "can't save over a symbolic link"},
      {(vault / zz::vault::kMetaDirName / "templates" / "Plan.pdf").string(), ""},
  };
  for (const auto& c : cases) {
    dialogs->Queue({c.path});
    auto r = api.GoogleDriveExportFile(ctx, "f1", "pdf", "Plan");
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.path << ": " << r.error().Message();
      EXPECT_TRUE(fs::exists(c.path));
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.pdf"));
  EXPECT_FALSE(fs::exists(vault / ".keys" / "Plan.pdf"));

  // The format name is matched with its case, unlike the extension in a file name, and an unknown
  // one is refused before the user is asked for a location.
  const std::size_t shown = dialogs->Shown().size();
  EXPECT_EQ(api.GoogleDriveExportFile(ctx, "f1", "PDF", "Plan").error().Message(),
            R"(unsupported export format "PDF")");
  EXPECT_EQ(dialogs->Shown().size(), shown);
}

}  // namespace
}  // namespace zz::app
