/*
 * Checks the tagged-note export on two levels: first the matching and folder-writing functions on
 * plain temporary folders, then the bound operation through a fixture that joins a connector to
 * fake crypto, scripted dialogs and a temporary home. The expected PDFs come from the same
 * renderer the export uses, so the tests compare whole files byte for byte and judge only which
 * notes are chosen, what title they get and where they land. The date is passed in or injected,
 * which keeps the file names fixed.
 */
#include "internal/app/folderbridges/pdf_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "base/fs.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "internal/app/folderbridges/folderbridges.h"
#include "internal/app/host/host_control.h"
#include "internal/app/host/test_support.h"
#include "internal/synchub/pdfexport/pdfexport.h"
#include "internal/vault/test_support.h"
#include "platform/url_opener.h"

namespace zz::app {
namespace {

namespace fs = std::filesystem;
namespace pdfexport = synchub::pdfexport;
using Files = std::map<std::string, std::string>;

// Writes the files, making their folders and replacing what is there, so a later call can change a
// note between two exports. A failed assertion leaves this helper only; the calling test goes on.
void put(const fs::path& root, const Files& files) {
  for (const auto& [rel, text] : files) {
    fs::create_directories((root / rel).parent_path());
    ASSERT_TRUE(base::atomicWriteFile(root / rel, text, 0600)) << rel;
  }
}

// Maps file names to contents, so that one comparison also catches a PDF too many. The folder must
// be flat and hold readable files only, because each read result is dereferenced without a check.
Files treeOf(const fs::path& root) {
  Files out;
  for (const auto& e : fs::directory_iterator(root)) out[e.path().filename().string()] = *base::readWholeFile(e.path());
  return out;
}

// The title is the note's file name without its extension, as the export passes it: "Upper.MD" is
// rendered as "Upper".
std::string pdfOf(std::string_view title, std::string_view text) { return *pdfexport::RenderNotePDF(title, text); }

// 23:00 UTC on the given day of March 2026. The late hour matters: a name built from local time in
// a zone an hour or more ahead of UTC would already carry the next day, and the expected names
// would not match.
base::SysTime day(int d) {
  return base::SysTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / d).time_since_epoch()) +
         std::chrono::hours(23);
}

// The negative cases fix the edges of the match: "# work" has a space after the mark, and "-work"
// lacks the one a list item needs.
TEST(NoteContainsTag, Cases) {
  struct Case {
    const char* content;
    bool tagged;
  } cases[] = {
      {"an inline #work tag", true},       {"in CAPITALS #WORK", true}, {"a longer #workshop tag", true},
      {"---\ntags:\n- work\n---\n", true}, {"- Work items", true},      {"work without a mark", false},
      {"# work is a heading", false},      {"#home only", false},       {"-work", false},
  };
  for (const Case& c : cases) EXPECT_EQ(noteContainsTag(c.content, "work"), c.tagged) << c.content;
}

TEST(RenderTaggedNotesToDir, ExportsEachTaggedNoteOnce) {
  base::testing::TempDir vault("zz-pdf-vault"), dest("zz-pdf-dest"), outside("zz-pdf-outside");
  // Six bytes over the cap ("#work" and a line break on top of the full size), so the note is
  // tagged and only its size keeps it out.
  const std::string big = "#work\n" + std::string(pdfexport::kMaxMarkdownBytes, 'x');
  // Four of these notes qualify: Plan, Upper and the two called Same Title. Upper.MD shows that
  // the case of the extension does not matter, while Notes.markdown carries the tag and still
  // yields nothing. Signed.md has a readable tag, so it is the armor further down that excludes
  // it.
  put(vault.path(), {
                        {"Work/Plan.md", "# Plan\n#work item (a)\n"},
                        {"Upper.MD", "Tagged #WORK here"},
                        {"Notes.markdown", "#work"},
                        {"Other.md", "#home"},
                        {"A/Same Title.md", "#work first"},
                        {"B/Same Title.md", "#work second"},
                        {".keys/key.md", "#work"},
                        {".zedizedu/state.md", "#work"},
                        {".zedizedu/templates/Template.md", "#work"},
                        {"Encrypted.md", "-----BEGIN PGP MESSAGE-----\n\nwcBMA\n-----END PGP MESSAGE-----\n"},
                        {"Signed.md", "#work\n-----BEGIN PGP SIGNATURE-----\nabc\n"},
                        {"Big.md", big},
                    });
  put(outside.path(), {{"Secret.md", "#work outside the vault"}});
  // Both kinds of link lead to a tagged note outside the vault; following either would add a PDF
  // and raise the count.
  fs::create_symlink(outside / "Secret.md", vault / "Linked.md");
  fs::create_directory_symlink(outside.path(), vault / "LinkedFolder");
  // Opening a pipe for reading blocks until a writer comes, so a walk that opened everything named
  // ".md" would hang here.
  ASSERT_EQ(::mkfifo((vault / "Pipe.md").c_str(), 0600), 0);

  auto n = renderTaggedNotesToDir(Context::Background(), vault.path(), "work", dest.path().string(), day(5));
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, 4);  // Same Title twice
  // Names are lower-cased with a hyphen for the space. The text of B/Same Title.md is expected
  // because B is walked after A and replaces the first PDF.
  EXPECT_EQ(treeOf(dest.path()), (Files{
                                     {"2026-03-05-plan.pdf", pdfOf("Plan", "# Plan\n#work item (a)\n")},
                                     {"2026-03-05-upper.pdf", pdfOf("Upper", "Tagged #WORK here")},
                                     {"2026-03-05-same-title.pdf", pdfOf("Same Title", "#work second")},
                                 }));

  // The same day again replaces those files; another day adds new ones.
  put(vault.path(), {{"Work/Plan.md", "#work changed"}});
  ASSERT_TRUE(renderTaggedNotesToDir(Context::Background(), vault.path(), "work", dest.path().string(), day(5)));
  EXPECT_EQ(treeOf(dest.path()).at("2026-03-05-plan.pdf"), pdfOf("Plan", "#work changed"));
  ASSERT_TRUE(renderTaggedNotesToDir(Context::Background(), vault.path(), "work", dest.path().string(), day(6)));
  // Three names dated the 5th and three dated the 6th.
  EXPECT_EQ(treeOf(dest.path()).size(), 6u);
}

TEST(RenderTaggedNotesToDir, Failures) {
  base::testing::TempDir vault("zz-pdf-vault"), dest("zz-pdf-dest");
  put(vault.path(), {{"a.md", "#work a"}, {"b.md", "#work b"}});
  // A destination that does not exist is an error; the export does not create it.
  auto missing = renderTaggedNotesToDir(Context::Background(), vault.path(), "work", (dest / "gone").string(), day(5));
  EXPECT_FALSE(missing);

  // A folder where the second PDF goes: the first stays, the error ends it.
  fs::create_directory(dest / "2026-03-05-b.pdf");
  auto blocked = renderTaggedNotesToDir(Context::Background(), vault.path(), "work", dest.path().string(), day(5));
  ASSERT_FALSE(blocked);
  // Holds only because a.md is walked before b.md.
  EXPECT_TRUE(fs::is_regular_file(dest / "2026-03-05-a.pdf"));
}

// The bound operation on a temporary home, vault and outside folders, with
// the window's dialogs scripted.
class ExportOperation : public ::testing::Test {
 protected:
  // The folders must exist before the vault path is set, and the integration must be on, since the
  // operation refuses to run without it.
  void SetUp() override {
    fs::create_directories(vault_);
    fs::create_directories(outside_);
    files_.SetVaultPath(vault_);
    setSwitch(true);
    HostControl(host_).markReady();
  }
  // Loads, changes and stores the whole configuration under one lock, so the other settings are
  // written back as they were.
  void setSwitch(bool on) {
    std::lock_guard lock(integrations_.lock());
    auto c = integrations_.loadIntegrationsLocked();
    ASSERT_TRUE(c) << c.error().Message();
    c->filesAutomation.enabled = on;
    ASSERT_TRUE(vault::writeIntegrationsFile(*integrations_.integrationsPath(), *c));
  }
  // A null `files` stands for a program with no vault open. The fixed clock gives the exports the
  // date 2026-03-05.
  FolderBridgesDeps deps(vault::FileService* files) {
    FolderBridgesDeps d;
    d.host = &host_;
    d.files = files;
    d.integrations = &integrations_;
    d.now = [] { return day(5); };
    return d;
  }
  // Stores the record directly, without the folder dialog, so a test can also plant a folder the
  // program would refuse. The id is the same on each call.
  std::string pair(const fs::path& secondaryRoot) {
    DrivePairRecord rec;
    rec.ID = "pair_0123456789ab";
    rec.Provider = "dropbox";
    rec.ExportMode = "md";
    rec.VaultSubfolder = "Synced";
    rec.SecondaryRoot = secondaryRoot.string();
    rec.FolderLabel = secondaryRoot.filename().string();
    std::mutex lock;
    EXPECT_TRUE(storeDrivePair(vault_, lock, rec));
    return rec.ID;
  }
  Result<int> exportTo(const std::string& tag, const std::string& pairId) {
    return bridges_.pdfExport().SyncHubExportTaggedNotesPDF(Context::Background(), tag, pairId);
  }

  // The order of the members matters: the paths derive from tmp_, the environment is set before
  // the services and the host are built, and bridges_ comes last because it holds pointers to the
  // members above and must be destroyed before them.
  base::testing::TempDir tmp_{"zz-pdfexport-op"};
  fs::path home_ = tmp_ / "home";
  fs::path vault_ = tmp_ / "vault";
  fs::path outside_ = home_ / "Exports";
  base::testing::ScopedEnv envHome_{"HOME", home_.string()};
  base::testing::ScopedEnv envConfig_{"XDG_CONFIG_HOME", (home_ / ".config").string()};
  base::testing::ScopedEnv envCache_{"XDG_CACHE_HOME", (home_ / ".cache").string()};
  vault::vaulttest::FakeCrypto crypto_;
  vault::FileService files_{{&crypto_, nullptr, {}}};
  vault::IntegrationsService integrations_{nullptr, nullptr, home_ / ".config" / "zariva-zedizedu"};
  // Shared with the host, so that a test can queue answers and look at the dialogs shown
  // afterwards.
  std::shared_ptr<platform::ScriptedDialogs> dialogs_ = std::make_shared<platform::ScriptedDialogs>();
  Host host_{{dialogs_, std::make_shared<platform::RecordingUrlOpener>(), std::make_shared<testing::RecordingEvents>()},
             {}};
  FolderBridgesConnector bridges_{deps(&files_)};
};

TEST_F(ExportOperation, IntoAPairsFolderOrAChosenOne) {
  put(vault_, {{"Work/Plan.md", "#work plan"}, {"Home.md", "#home"}});
  // Encrypted while the vault is unlocked: the file service would read the
  // tag, the export never does.
  put(vault_, {{".keys/private.key", "key"}, {"Secret.md", vault::vaulttest::FakeCrypto::seal("#work secret")}});
  files_.SetPassphrase("pw");
  // Proves that the service can read the tag at this point; without this check, a count of one
  // below could merely mean that the vault was still locked.
  auto plain = files_.ReadFile(vault_ / "Secret.md");
  ASSERT_TRUE(plain) << plain.error().Message();
  ASSERT_EQ(*plain, "#work secret");

  const std::string id = pair(outside_);
  // The tag comes down to "work" and the spaces around the id are ignored.
  auto n = exportTo("#Work ", " " + id + " ");
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(treeOf(outside_), (Files{{"2026-03-05-plan.pdf", pdfOf("Plan", "#work plan")}}));
  // A pair settles the destination, so no dialog may open.
  EXPECT_TRUE(dialogs_->Shown().empty());

  // No pair: the folder dialog, which may be cancelled.
  const fs::path chosen = home_ / "Chosen";
  fs::create_directories(chosen);
  // One answer for each of the two exports below: a folder, then the empty path of a cancelled
  // dialog.
  dialogs_->Queue({chosen.string(), ""});
  EXPECT_EQ(*exportTo("work", ""), 1);
  EXPECT_EQ(treeOf(chosen), treeOf(outside_));
  // An id of blanks counts as no pair: the dialog opens, and cancelling it gives zero rather than
  // an error.
  EXPECT_EQ(*exportTo("work", "  "), 0);
  ASSERT_EQ(dialogs_->Shown().size(), 2u);
  EXPECT_EQ(dialogs_->Shown()[0].kind, "directory");
  EXPECT_EQ(dialogs_->Shown()[0].title, kExportPickerTitle);
}

TEST_F(ExportOperation, Refusals) {
  put(vault_, {{"Plan.md", "#work plan"}});
  // Turns either outcome into text, so an export that wrongly succeeds shows up as "wrote 1" in
  // the failed comparison.
  auto message = [&](const std::string& tag, const std::string& pairId) {
    auto r = exportTo(tag, pairId);
    return r ? "wrote " + std::to_string(*r) : r.error().Message();
  };
  EXPECT_EQ(message("#", ""), "tag is required for outbound PDF filing");
  // No pair "x" exists, yet the tag is what is reported: it is checked before the destination.
  EXPECT_EQ(message(" \t", "x"), "tag is required for outbound PDF filing");
  EXPECT_EQ(message("work", "x"), "drive pair \"x\" not found");
  // The message quotes the id as it was passed, spaces included.
  EXPECT_EQ(message("work", " x"), "drive pair \" x\" not found");

  // A folder of the vault, chosen or stored by editing the bindings file.
  dialogs_->Queue({(vault_ / "Inside").string()});
  fs::create_directories(vault_ / "Inside");
  EXPECT_EQ(message("work", ""), ErrExternalFolderRefused.text);
  // The stored folder is checked again at export time, so a pair record cannot get round the rule
  // that holds for the dialog.
  EXPECT_EQ(message("work", pair(vault_ / "Inside")), ErrExternalFolderRefused.text);
  EXPECT_FALSE(fs::exists(vault_ / "Inside" / "2026-03-05-plan.pdf"));

  FolderBridgesConnector noVault{deps(nullptr)};
  EXPECT_EQ(noVault.pdfExport().SyncHubExportTaggedNotesPDF(Context::Background(), "work", "").error().Message(),
            "no vault is open");
  // Comes last because the checks above need the integration on. The existing connector obeys the
  // change on its next call.
  setSwitch(false);
  EXPECT_EQ(message("work", ""), "this integration is turned off (Settings → Integrations)");
}

}  // namespace
}  // namespace zz::app
