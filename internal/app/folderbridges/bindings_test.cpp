// The bindings file and the rules every folder bridge stands on, and the
// detection of cloud drives, on a temporary home folder and vault.
#include "internal/app/folderbridges/bindings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <optional>

#include "base/fs.h"
#include "base/text.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "internal/app/folderbridges/clouddrives.h"
#include "internal/vault/atomic.h"

namespace zz::app {
namespace {

using base::testing::ScopedEnv;

// A home folder (with its configuration and cache folders) and a vault
// beside it, both below one temporary folder.
struct Places {
  // Members are built in the order they are declared, so tmp has to stay first: home and vault are
  // paths below it, and the three environment values below are made from home.
  base::testing::TempDir tmp{"zz-folderbridges"};
  fs::path home = tmp / "home";
  fs::path vault = tmp / "vault";
  ScopedEnv h{"HOME", home.string()};
  ScopedEnv c{"XDG_CONFIG_HOME", (home / ".config").string()};
  ScopedEnv k{"XDG_CACHE_HOME", (home / ".cache").string()};
  Places() {
    // Only the home and vault folders exist at the start. The configuration and cache folders
    // named in the environment are missing until a test makes them, and so are the drive folders.
    fs::create_directories(home);
    fs::create_directories(vault);
  }
  // Takes a full path, not one relative to the places, and hands it back, so a folder can be made
  // right inside a table of cases.
  fs::path dir(const fs::path& p) const {
    fs::create_directories(p);
    return p;
  }
};

// A fatal assertion leaves only the function it stands in, so after a failed write the calling
// test still runs on.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(base::atomicWriteFile(p, text, 0600));
}

TEST(VaultSubfolder, TextsAreCheckedToLieStrictlyInsideTheVaultOutsideItsProgramFolders) {
  Places p;
  p.dir(p.vault / "Real");
  // The link points at a folder inside the vault. "Linked/sub" is therefore refused because a link
  // is on the way, not because of where it leads.
  fs::create_symlink(p.vault / "Real", p.vault / "Linked");
  p.dir(p.vault / ".zedizedu" / "templates");
  struct Case {
    std::string text;
    std::string rel;  // expected, or empty when refused
    std::string err;
  };
  const std::string outside = "path is outside the vault";
  const std::string guarded = "path is inside a protected vault directory (.keys or .zedizedu)";
  // Blank text and a lone "." become "Inbox", while "./" and "Inbox/.." are read as paths that
  // name the vault root and are refused. An absolute text is accepted when it lies below the vault
  // and is stored relative to it. The guarded names are matched without case, as ".KEYS/x" and
  // ".Zedizedu" show, and .zedizedu/templates is the one place below a guarded folder that this
  // table expects to be accepted.
  const std::vector<Case> cases = {
      {"", "Inbox", ""},
      {"   ", "Inbox", ""},
      {".", "Inbox", ""},
      {"Projects/Plans", "Projects/Plans", ""},
      {" Real/x ", "Real/x", ""},
      {(p.vault / "Notes").string(), "Notes", ""},
      {".zedizedu/templates/t", ".zedizedu/templates/t", ""},
      {"../x", "", outside},
      {"Inbox/../../x", "", outside},
      {(p.tmp / "elsewhere").string(), "", outside},
      // Each of these names the vault root itself.
      {p.vault.string(), "", outside},
      {"Inbox/..", "", outside},
      {"./", "", outside},
      {"Linked/sub", "", outside},
      {".zedizedu/x", "", guarded},
      {".KEYS/x", "", guarded},
      {".Zedizedu", "", guarded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = validateSyncHubVaultSubfolder(p.vault, c.text);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->rel, c.rel);
      // The absolute path has to be the vault root joined with the relative one, so callers may
      // use either form for the same folder.
      EXPECT_EQ(r->abs, p.vault / c.rel);
    } else {
      ASSERT_FALSE(r) << r->rel;
      EXPECT_EQ(r.error().Message(), c.err);
    }
  }
  EXPECT_FALSE(fs::exists(p.vault / "Projects"));  // nothing is created
  // The text is a good one here, so the refusal comes from the empty vault path alone.
  EXPECT_EQ(validateSyncHubVaultSubfolder("", "Inbox").error().Message(), "no vault is open");
}

TEST(ExternalFolder, IsRefusedWhenItIsALinkTheVaultHomeAProgramFolderOrASystemFolder) {
  Places p;
  const fs::path dropbox = p.dir(p.home / "Dropbox");
  p.dir(p.tmp / "real" / "Docs");
  // The two links test different rules. "via" stands above the picked folder and is resolved away,
  // so the stored path is the real one. "linkToDropbox" is itself the picked folder and is
  // refused, although its target is accepted when picked directly.
  fs::create_symlink(p.tmp / "real", p.tmp / "via");
  fs::create_symlink(dropbox, p.tmp / "linkToDropbox");
  write(p.tmp / "file.txt", "x");
  // The program's folders are really created, so their refusal below cannot come from the rule
  // that a folder must exist.
  const fs::path config = p.dir(p.home / ".config" / "zariva-zedizedu");
  const fs::path cache = p.dir(p.home / ".cache" / "zariva-zedizedu");
  struct Case {
    fs::path path;
    std::optional<fs::path> accepted;
  };
  // Overlap is tested in both directions: a folder inside the vault and the folder that contains
  // it, a folder below the program's configuration and the .config folder above it. The home
  // folder is refused but home/Dropbox is not, so being below home is no reason for a refusal.
  const std::vector<Case> cases = {
      {dropbox, dropbox},
      {p.tmp / "via" / "Docs", p.tmp / "real" / "Docs"},  // a link above it is resolved
      {p.tmp / "linkToDropbox", std::nullopt},
      {p.tmp / "missing", std::nullopt},
      {p.tmp / "file.txt", std::nullopt},
      {"relative/Dropbox", std::nullopt},
      {p.vault, std::nullopt},
      {p.dir(p.vault / "Inside"), std::nullopt},
      {p.tmp.path(), std::nullopt},  // contains the vault
      {p.home, std::nullopt},
      {p.dir(p.home / "Library"), std::nullopt},
      {config, std::nullopt},
      {p.dir(config / "bin"), std::nullopt},
      {p.home / ".config", std::nullopt},  // contains the settings folder
      {cache, std::nullopt},
      {"/", std::nullopt},
      {"/proc", std::nullopt},
      {"/usr/share", std::nullopt},
      {"/etc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto r = validateApprovedExternalFolder(p.vault, c.path);
    if (c.accepted) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(*r, *c.accepted);
    } else {
      ASSERT_FALSE(r) << r->string();
      // The identity and the text are both checked, as the causes in the table share one error and
      // callers can tell it only by that identity.
      EXPECT_TRUE(r.error().Is(ErrExternalFolderRefused));
      EXPECT_EQ(r.error().Message(),
                "selected folder cannot be the vault, an ancestor/child of the vault, home root, or a system directory");
    }
  }
}

TEST(VaultSubfolderOverlap, FoldersBelowEachOtherOverlapWithoutRegardToCase) {
  // A parent overlaps its child whatever the case of the letters, so "Docs" already covers
  // "docs/Work".
  EXPECT_TRUE(vaultSubfoldersOverlap("Docs", "docs/Work"));
  EXPECT_TRUE(vaultSubfoldersOverlap("/Docs/", "DOCS"));
  // The comparison goes by whole components: "Docs2" begins with the letters of "Docs" but is a
  // sibling, not a folder below it.
  EXPECT_FALSE(vaultSubfoldersOverlap("Docs", "Docs2"));
  // The fifth value is the vault subfolder and the seventh the label; the others play no part in
  // the overlap check.
  const std::vector<DrivePairRecord> pairs = {{"pair_1", "", "", "", "Notes", "", "Notes folder", ""},
                                              {"pair_2", "", "", "", "docs/Work", "", "Work", ""}};
  // Success means that the subfolder is free.
  EXPECT_TRUE(vaultSubfolderTaken(pairs, "Docs2"));
  // The asked folder is the parent of the one in use. The message names the stored subfolder in
  // its stored spelling and the label of that pair, not the text that was asked for.
  EXPECT_EQ(vaultSubfolderTaken(pairs, "Docs").error().Message(),
            "the Zedizedu folder docs/Work already syncs with Work; pick another Zedizedu folder");
  // A trailing slash is cleaned away first, and it does not matter which of the two is the outer
  // folder.
  EXPECT_TRUE(pathsOverlap("/a/b/", "/a"));
  EXPECT_FALSE(pathsOverlap("/a/bc", "/a/b"));
  EXPECT_EQ(normalizeExportMode(" PDF "), "pdf");
  EXPECT_EQ(normalizeExportMode("odt"), "docx");
}

TEST(LocalBindings, FileIsReadLeniently_WrittenWithNullListsAndNeverOverwrittenWhenDamaged) {
  Places p;
  std::mutex lock;
  const fs::path file = vault::metaPath(p.vault, kLocalBindingsFile);
  // A file that does not exist yet is an empty manifest, not an error, so a fresh vault needs no
  // setup.
  auto empty = loadLocalSyncBindings(p.vault);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->drivePairs.empty());
  // Without a vault, loading still answers with an empty manifest while a change fails, as there
  // is nowhere to write it.
  EXPECT_TRUE(loadLocalSyncBindings("")->drivePairs.empty());
  EXPECT_EQ(mutateLocalSyncBindings("", lock, [](auto&) -> Result<> { return {}; }).error().Message(),
            "no vault is open");

  // A list may be null, importedHashes may be absent, and a record may lack fields; none of this
  // makes the file invalid.
  write(file, R"({"drivePairs": null, "watchedFolders": [{"id": "watch_1", "externalRoot": "/x"}]})");
  auto read = loadLocalSyncBindings(p.vault);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_TRUE(read->drivePairs.empty());
  ASSERT_EQ(read->watchedFolders.size(), 1u);
  EXPECT_TRUE(read->importedHashes.empty());

  // Removing an id that is not there rewrites the file in the usual form.
  ASSERT_TRUE(mutateLocalSyncBindings(p.vault, lock, [](LocalBindingsManifest& m) -> Result<> {
    // No pair matches, so this erases nothing; the change still counts as a success and leads to a
    // rewrite.
    std::erase_if(m.drivePairs, [](const auto& d) { return d.ID == "pair_none"; });
    m.watchedFolders.clear();
    return {};
  }));
  // Empty lists become null but the empty hash map stays an object, and importedPaths is left out.
  // The whole text is compared, so indentation, key order and the missing final newline are part
  // of what is checked.
  EXPECT_EQ(*base::readWholeFile(file),
            "{\n  \"drivePairs\": null,\n  \"watchedFolders\": null,\n  \"importedHashes\": {}\n}");
  ASSERT_TRUE(mutateLocalSyncBindings(p.vault, lock, [](LocalBindingsManifest& m) -> Result<> {
    // The direction and the last sync time are empty here, and the expected text has no key for
    // either of them.
    m.drivePairs.push_back({"pair_0123456789ab", "dropbox", "md", "", "Notes", "/d/Notes", "Notes", ""});
    m.importedHashes["inbox:a.md"] = "sha256:00";
    return {};
  }));
  EXPECT_EQ(*base::readWholeFile(file),
            "{\n  \"drivePairs\": [\n    {\n      \"id\": \"pair_0123456789ab\",\n      \"provider\": \"dropbox\",\n"
            "      \"exportMode\": \"md\",\n      \"vaultSubfolder\": \"Notes\",\n      \"secondaryRoot\": "
            "\"/d/Notes\",\n      \"folderLabel\": \"Notes\"\n    }\n  ],\n  \"watchedFolders\": null,\n"
            "  \"importedHashes\": {\n    \"inbox:a.md\": \"sha256:00\"\n  }\n}");
  // The path each key wrote, once there is one.
  ASSERT_TRUE(mutateLocalSyncBindings(p.vault, lock, [](LocalBindingsManifest& m) -> Result<> {
    // The change starts from what the file holds now, so the hash stored by the change before this
    // one is still there in the expected text.
    m.drivePairs.clear();
    m.importedPaths["inbox:a.md"] = "Inbox/a.md";
    return {};
  }));
  EXPECT_EQ(*base::readWholeFile(file),
            "{\n  \"drivePairs\": null,\n  \"watchedFolders\": null,\n  \"importedHashes\": {\n    \"inbox:a.md\": "
            "\"sha256:00\"\n  },\n  \"importedPaths\": {\n    \"inbox:a.md\": \"Inbox/a.md\"\n  }\n}");
  EXPECT_EQ(loadLocalSyncBindings(p.vault)->importedPaths.at("inbox:a.md"), "Inbox/a.md");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type, which st_mode carries beside the permission bits. After the
  // rewrites only the owner may read and write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Three kinds of damage: text that is not JSON, an object where a list belongs, and a number
  // where a hash string belongs. The last two parse as JSON and fail only by their shape.
  for (const char* damaged : {"{not json", R"({"drivePairs": {"id": 1}})", R"({"importedHashes": {"k": 1}})"}) {
    SCOPED_TRACE(damaged);
    write(file, damaged);
    auto bad = loadLocalSyncBindings(p.vault);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(base::HasPrefix(bad.error().Message(), "invalid synchub local bindings: ")) << bad.error().Message();
    // Stays false because the load fails before the change is called, so a change never sees a
    // half-read manifest.
    bool ran = false;
    EXPECT_FALSE(mutateLocalSyncBindings(p.vault, lock, [&](auto&) -> Result<> {
      ran = true;
      return {};
    }));
    EXPECT_FALSE(ran);
    // The damaged bytes are still there unchanged, so nothing that could be recovered from them is
    // lost.
    EXPECT_EQ(*base::readWholeFile(file), damaged);
  }
}

TEST(CloudFolderName, IsCleanedToOneToSixComponentsInsideTheDrive) {
  struct Case {
    std::string in, out, err;
  };
  // Blank text gives the default folder, but "/" is refused as a full path. Two backslashes become
  // "//" and are refused in the same way. "a// b /" splits into "a", an empty part, " b " and
  // another empty part; trimming and dropping the empty ones leaves "a/b". The limits are
  // inclusive: six components and 240 bytes pass, seven and 241 do not.
  const std::vector<Case> cases = {
      {"", "Zarovarazuvu", ""},
      {"   ", "Zarovarazuvu", ""},
      {"/", "", "choose a folder inside your drive, not a full path"},
      {"~/Notes", "", "choose a folder inside your drive, not a full path"},
      {"\\\\", "", "choose a folder inside your drive, not a full path"},
      {"a// b /", "a/b", ""},
      {"Work\\Docs", "Work/Docs", ""},
      {"1/2/3/4/5/6", "1/2/3/4/5/6", ""},
      {"1/2/3/4/5/6/7", "", "the drive folder is nested too deeply"},
      {"../x", "", "the drive folder cannot contain \"..\""},
      {"a/./b", "", "the drive folder cannot contain \".\""},
      {"C:/Docs", "", "the drive folder name has a character that is not allowed"},
      {"a\tb", "", "the drive folder name has a character that is not allowed"},
      {std::string(240, 'x'), std::string(240, 'x'), ""},
      {std::string(241, 'x'), "", "the drive folder name is too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = cleanCloudFolder(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().Message(), c.err);
    }
  }
}

TEST(CloudDrives, DetectionTriesEachClientFolderInOrderAndSkipsLinks) {
  Places p;
  // Puts the result into one string, "+" for a drive that is found and "-" for one that is not, so
  // each comparison checks the order of the providers too.
  auto available = [&] {
    std::string out;
    for (const auto& d : discoverLocalCloudDrives(p.vault)) out += d.provider + (d.available ? "+ " : "- ");
    return out;
  };
  EXPECT_EQ(available(), "icloud- onedrive- dropbox- proton- googledrive- ");
  p.dir(p.home / "OneDrive");
  EXPECT_EQ(available(), "icloud- onedrive+ dropbox- proton- googledrive- ");

  // A linked ~/Dropbox fails the folder check; the next candidate is found.
  p.dir(p.tmp / "elsewhere");
  // The link leads to a folder that exists, so the refusal is about the link and not about a
  // missing target.
  fs::create_symlink(p.tmp / "elsewhere", p.home / "Dropbox");
  EXPECT_EQ(available(), "icloud- onedrive+ dropbox- proton- googledrive- ");
  // The home folder's Library is itself refused as an outside folder, but folders below it are
  // accepted, which the CloudStorage matches depend on.
  const fs::path storage = p.dir(p.home / "Library" / "CloudStorage");
  p.dir(storage / "Dropbox-Work");
  p.dir(storage / "Dropbox-Home");
  // Two rules meet here. The linked ~/Dropbox comes first and is skipped, then the matches are
  // tried in byte order, so "Dropbox-Home" wins although "Dropbox-Work" was made before it. The
  // provider is trimmed and lower-cased before it is looked up.
  EXPECT_EQ(*resolveDetectedCloudBaseDir(p.vault, " DropBox "), storage / "Dropbox-Home");
  // The base is the "My Drive" folder, not the account folder above it.
  p.dir(storage / "GoogleDrive-ann@example.com" / "My Drive");
  EXPECT_EQ(*resolveDetectedCloudBaseDir(p.vault, "googledrive"), storage / "GoogleDrive-ann@example.com" / "My Drive");
  EXPECT_EQ(available(), "icloud- onedrive+ dropbox+ proton- googledrive+ ");
  // An unknown provider has no candidates. A known one without a usable folder, like icloud below,
  // ends in the shared refusal.
  EXPECT_TRUE(cloudDriveCandidates(p.home, "box").empty());
  EXPECT_TRUE(resolveDetectedCloudBaseDir(p.vault, "icloud").error().Is(ErrExternalFolderRefused));
}

TEST(CloudDrives, PairingMakesTheFolderInsideTheDriveOnceAndRefusesLinksOnTheWay) {
  Places p;
  std::mutex lock;
  const fs::path drive = p.dir(p.home / "Dropbox");
  // The arguments after the provider are the vault subfolder, the export mode, the folder inside
  // the drive and the direction.
  auto first = pairDetectedCloudFolder(p.vault, lock, "dropbox", "Cloud/Work", "PDF", "Work/Docs", "two_way");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_TRUE(first->created);
  EXPECT_EQ(first->pair.SecondaryRoot, (drive / "Work" / "Docs").string());
  EXPECT_EQ(first->pair.FolderLabel, "Work/Docs");
  EXPECT_EQ(first->pair.ExportMode, "pdf");
  struct stat st {};
  // "Work" is only a parent made on the way to "Work/Docs", so this shows that the mode is set on
  // every level created and not just on the last.
  ASSERT_EQ(::stat((drive / "Work").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The same two folders are asked for with another export mode. They alone decide whether a pair
  // exists, so the stored one comes back and "md" is not taken over.
  auto again = pairDetectedCloudFolder(p.vault, lock, "dropbox", "Cloud/Work", "md", "Work/Docs", "two_way");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->pair.ID, first->pair.ID);
  // "cloud" is the parent of the stored "Cloud/Work" once case is ignored, so a different drive
  // folder does not help.
  EXPECT_EQ(pairDetectedCloudFolder(p.vault, lock, "dropbox", "cloud", "md", "Other", "two_way").error().Message(),
            "the Zedizedu folder Cloud/Work already syncs with Work/Docs; pick another Zedizedu folder");

  p.dir(p.tmp / "outside");
  fs::create_symlink(p.tmp / "outside", drive / "Linked");
  // The link is found before a folder is made. Were it followed, "New" would appear outside the
  // drive, which the check on the outside folder rules out.
  auto linked = pairDetectedCloudFolder(p.vault, lock, "dropbox", "L", "md", "Linked/New", "two_way");
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().Is(ErrExternalFolderRefused));
  EXPECT_FALSE(fs::exists(p.tmp / "outside" / "New"));
  EXPECT_EQ(loadLocalSyncBindings(p.vault)->drivePairs.size(), 1u);
}

}  // namespace
}  // namespace zz::app
