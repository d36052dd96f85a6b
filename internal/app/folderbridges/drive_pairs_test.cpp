// The drive-pair operations on a temporary home folder, vault and drive
// folders, with the real file service (over a stand-in cipher), the
// window's dialogs scripted and its events recorded.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/fs.h"
#include "base/text.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "internal/app/folderbridges/folderbridges.h"
#include "internal/app/host/host_control.h"
#include "internal/app/host/test_support.h"
#include "internal/vault/atomic.h"
#include "internal/vault/test_support.h"
#include "platform/url_opener.h"

namespace zz::app {
namespace {

using base::testing::ScopedEnv;
using vault::vaulttest::FakeCrypto;
namespace twodrive = synchub::twodrive;

// Accepts every call and counts only the captures, so a test can tell how many versions were taken
// before notes were overwritten.
struct CountingHistory final : vault::HistoryPort {
  Result<> captureHistory(const fs::path&, std::string_view, bool, std::string_view, bool) override {
    ++captures;
    return {};
  }
  void sealHistory(const fs::path&) override {}
  void dropHistory(const fs::path&, bool) override {}
  std::atomic<int> captures{0};
};

std::string slurp(const fs::path& p) {
  auto t = base::readWholeFile(p);
  // An unreadable file gives a marker text, so a comparison fails with a readable message instead
  // of reading an empty result.
  return t ? *t : "<missing>";
}

void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(base::atomicWriteFile(p, text, 0644));
}

class DrivePairs : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(vault_);
    fs::create_directories(home_);
    files_.SetVaultPath(vault_);
    // The switch is on for every test unless the test turns it off. The host is not marked ready
    // here, so a test that needs the folder dialog calls ready() first.
    setSwitch(true);
  }

  void ready() { HostControl(host_).markReady(); }
  void setSwitch(bool on) {
    // Held from the load to the write, so that no other change of the settings can fall in between
    // and be lost.
    std::lock_guard lock(integrations_.lock());
    auto c = integrations_.loadIntegrationsLocked();
    ASSERT_TRUE(c) << c.error().Message();
    c->twoDriveSync.enabled = on;
    ASSERT_TRUE(vault::writeIntegrationsFile(*integrations_.integrationsPath(), *c));
  }
  FolderBridgesDeps deps() {
    FolderBridgesDeps d;
    // These are addresses of fixture members, so the members have to outlive the connector that
    // gets them.
    d.host = &host_;
    d.files = &files_;
    d.integrations = &integrations_;
    d.hubLock = std::make_shared<std::mutex>();
    // Looks up beforePass_ when a pass starts, not when the connector is built, so a test can set
    // it later; while it is empty nothing happens.
    d.beforePass = [this](const DrivePairRecord& p) {
      if (beforePass_) beforePass_(p);
    };
    return d;
  }
  // Adds the pair of a folder picked in the dialog.
  DrivePairView add(const fs::path& picked, std::string sub = "", std::string provider = "dropbox") {
    // The folder must exist before it is picked, as a missing one is refused.
    fs::create_directories(picked);
    dialogs_->Queue({picked.string()});
    // Two fields are left empty, and the pair then comes out as "docx" and "two_way". On a failure
    // the test is marked failed and goes on with an empty view.
    auto v = bridges_.SyncHubAddDrivePair({provider, "", sub, ""});
    EXPECT_TRUE(v) << v.error().Message();
    return v ? *v : DrivePairView{};
  }
  twodrive::SyncReport run(const std::string& id) {
    auto r = bridges_.SyncHubRunDrivePairSync(Context::Background(), id);
    EXPECT_TRUE(r) << r.error().Message();
    return r ? *r : twodrive::SyncReport{};
  }

  // The order of the members matters: the paths need tmp_, the environment values need home_, and
  // bridges_ comes last because deps() takes the addresses of the services above it. Being last,
  // it is also destroyed before them.
  base::testing::TempDir tmp_{"zz-drivepairs"};
  fs::path home_ = tmp_ / "home";
  fs::path vault_ = tmp_ / "vault";
  ScopedEnv envHome_{"HOME", home_.string()};
  ScopedEnv envConfig_{"XDG_CONFIG_HOME", (home_ / ".config").string()};
  ScopedEnv envCache_{"XDG_CACHE_HOME", (home_ / ".cache").string()};
  FakeCrypto crypto_;
  CountingHistory history_;
  vault::FileService files_{{&crypto_, &history_, {}}};
  vault::IntegrationsService integrations_{nullptr, nullptr, home_ / ".config" / "zariva-zedizedu"};
  std::shared_ptr<platform::ScriptedDialogs> dialogs_ = std::make_shared<platform::ScriptedDialogs>();
  std::shared_ptr<testing::RecordingEvents> events_ = std::make_shared<testing::RecordingEvents>();
  Host host_{{dialogs_, std::make_shared<platform::RecordingUrlOpener>(), events_}, {}};
  std::function<void(const DrivePairRecord&)> beforePass_;
  FolderBridgesConnector bridges_{deps()};
};

TEST_F(DrivePairs, APickedFolderIsAdded_Synced_TurnedOneWayAndRemovedWithBothSidesKept) {
  const fs::path drive = home_ / "Dropbox" / "Notes";
  put(drive / "a.md", "from the cloud");
  put(drive / "img" / "b.png", "png");
  put(vault_ / "Notes" / "c.md", "from the vault");

  // Asked before ready(), so there is no window to show the picker in.
  auto early = bridges_.SyncHubAddDrivePair({"", "", "", ""});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Message(), "directory picker is unavailable without an active window");
  ready();
  // An empty answer from the dialog stands for a cancelled choice. That is a success with an empty
  // view, and the bindings file is not even created.
  dialogs_->Queue({""});
  auto cancelled = bridges_.SyncHubAddDrivePair({"dropbox", "", "", ""});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(DumpJson(Json(*cancelled)),
            R"({"id":"","provider":"","exportMode":"","direction":"","vaultSubfolder":"","folderLabel":""})");
  ASSERT_EQ(dialogs_->Shown().size(), 1u);
  EXPECT_EQ(dialogs_->Shown()[0].kind, "directory");
  EXPECT_EQ(dialogs_->Shown()[0].title, kDrivePairPickerTitle);
  EXPECT_FALSE(fs::exists(vault::metaPath(vault_, kLocalBindingsFile)));
  // The subfolder text is checked first, so a bad one never costs the user a trip through the
  // dialog.
  EXPECT_EQ(bridges_.SyncHubAddDrivePair({"", "", "../x", ""}).error().Message(), "path is outside the vault");
  EXPECT_EQ(dialogs_->Shown().size(), 1u);  // refused before the dialog

  const DrivePairView pair = add(drive);
  // The 5 characters of "pair_" and 12 hex digits.
  EXPECT_EQ(pair.id.size(), 17u);
  // No vault subfolder was given, so it is named after the picked folder.
  EXPECT_EQ(DumpJson(Json(pair)), R"({"id":")" + pair.id +
                                      R"(","provider":"dropbox","exportMode":"docx","direction":"two_way",)"
                                      R"("vaultSubfolder":"Notes","folderLabel":"Notes"})");
  // Picking the same folder again finds the stored pair instead of adding a second one.
  EXPECT_EQ(add(drive).id, pair.id);
  EXPECT_EQ(bridges_.SyncHubListDrivePairs().size(), 1u);
  EXPECT_FALSE(fs::exists(vault_ / "Notes" / "Inbox"));

  // Before this run each side has files the other lacks, so both directions are seen at once: c.md
  // goes out, a.md and the nested img/b.png come in.
  const twodrive::SyncReport report = run(pair.id);
  EXPECT_EQ(report.PushedToSecondary, std::vector<std::string>{"c.md"});
  EXPECT_EQ(report.PulledToPrimary, (std::vector<std::string>{"a.md", "img/b.png"}));
  EXPECT_EQ(slurp(vault_ / "Notes" / "a.md"), "from the cloud");
  EXPECT_EQ(slurp(vault_ / "Notes" / "img" / "b.png"), "png");
  EXPECT_EQ(slurp(drive / "c.md"), "from the vault");
  const std::string synced = bridges_.SyncHubListDrivePairs().at(0).lastSyncAt;
  // "YYYY-MM-DDThh:mm:ssZ" has 20 characters, so fractions of a second or a numeric offset would
  // show up here.
  EXPECT_EQ(synced.size(), 20u);
  EXPECT_EQ(synced.back(), 'Z');
  // With nothing changed since the last run, nothing is copied again.
  EXPECT_TRUE(run(pair.id).PulledToPrimary.empty());

  // The direction is trimmed but its case counts: "Two_Way" is refused, while " zedizedu_to_cloud
  // " below is accepted.
  EXPECT_EQ(bridges_.SyncHubSetDrivePairDirection(pair.id, "Two_Way").error().Message(),
            "unknown sync direction \"Two_Way\"");
  EXPECT_EQ(bridges_.SyncHubSetDrivePairDirection("pair_nope", "two_way").error().Message(),
            "drive pair \"pair_nope\" not found");
  auto oneWay = bridges_.SyncHubSetDrivePairDirection(" " + pair.id + " ", " zedizedu_to_cloud ");
  ASSERT_TRUE(oneWay) << oneWay.error().Message();
  EXPECT_EQ(oneWay->direction, "zedizedu_to_cloud");
  put(drive / "a.md", "edited in the cloud");
  // An edit on the closed side is reported as skipped rather than dropped silently, and the vault
  // keeps its own text.
  EXPECT_EQ(run(pair.id).SkippedOneWay, std::vector<std::string>{"a.md"});
  EXPECT_EQ(slurp(vault_ / "Notes" / "a.md"), "from the cloud");
  EXPECT_EQ(bridges_.SyncHubRunDrivePairSync(Context::Background(), "pair_nope").error().Message(),
            "drive pair \"pair_nope\" not found");

  ASSERT_TRUE(bridges_.SyncHubRemoveDrivePair(pair.id));
  // Removing a pair that is already gone succeeds, so a repeated request does no harm.
  ASSERT_TRUE(bridges_.SyncHubRemoveDrivePair(pair.id));
  EXPECT_TRUE(bridges_.SyncHubListDrivePairs().empty());
  EXPECT_EQ(slurp(drive / "c.md"), "from the vault");
  EXPECT_EQ(slurp(vault_ / "Notes" / "a.md"), "from the cloud");
  // Removal takes away only the binding. The notes on both sides stay, and so does the pair's own
  // sync state file.
  EXPECT_TRUE(fs::exists(vault::metaPath(vault_, "twodrive-" + pair.id + ".json")));
}

TEST_F(DrivePairs, ARunReportsTheScanThenEveryTwentyFifthUnit) {
  ready();
  const fs::path drive = home_ / "Dropbox" / "Many";
  // 60 is not a multiple of 25, so the last report has to come from the end of the run and not
  // from the interval.
  for (int i = 0; i < 60; ++i) put(drive / fmt::format("n{:02}.txt", i), fmt::format("note {}", i));
  const DrivePairView pair = add(drive);
  EXPECT_EQ(run(pair.id).PulledToPrimary.size(), 60u);
  std::vector<std::string> seen;
  for (const auto& [name, p] : events_->named(kDriveProgressEvent)) {
    EXPECT_EQ(p["pairId"], pair.id);
    seen.push_back(fmt::format("{} {}/{}", p["stage"].get<std::string>(), p["done"].get<int>(), p["total"].get<int>()));
  }
  // The scan has no total yet and reports 0/0. Applying starts at 0, reports at 25 and 50, and
  // closes with 60.
  EXPECT_EQ(seen, (std::vector<std::string>{"scan 0/0", "apply 0/60", "apply 25/60", "apply 50/60", "apply 60/60"}));
}

TEST_F(DrivePairs, ADriveFolderSwappedForALinkIsNeverFollowed) {
  ready();
  const fs::path drive = home_ / "Dropbox" / "Notes";
  put(drive / "a.md", "cloud");
  const DrivePairView pair = add(drive, "Paired");
  // Lies in the vault but outside the paired subfolder, so it would turn up elsewhere if a link to
  // the vault were followed.
  put(vault_ / "Secret.md", "vault text");
  for (const fs::path& target : {vault_, home_}) {
    SCOPED_TRACE(target.string());
    // The folder was a real one when the pair was added and is swapped only now, so the check made
    // at that time does not help; each run has to look again.
    fs::remove_all(drive);
    fs::create_symlink(target, drive);
    auto r = bridges_.SyncHubRunDrivePairSync(Context::Background(), pair.id);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrExternalFolderRefused));
    // Removes the link and not what it points to, so the vault and the home folder survive for the
    // next round.
    fs::remove(drive);
  }
  // The refusal comes before any work: the paired vault folder is not created and no sync state is
  // written.
  EXPECT_FALSE(fs::exists(vault_ / "Paired"));
  EXPECT_FALSE(fs::exists(home_ / "Secret.md"));
  EXPECT_FALSE(fs::exists(vault::metaPath(vault_, "twodrive-" + pair.id + ".json")));
}

TEST_F(DrivePairs, ASecondRunOfAPairWhileOneRunsIsRefused) {
  ready();
  const DrivePairView pair = add(home_ / "Dropbox" / "Notes");
  // "entered" tells the test that the first run is inside its pass, and "release" lets that run
  // finish. This fixes the order without any sleeping.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<bool> once{true};
  beforePass_ = [&](const DrivePairRecord&) {
    // exchange returns the old value, so only the first pass gets through. The later run in this
    // test also calls this hook, and setting "entered" a second time would throw.
    if (!once.exchange(false)) return;
    entered.set_value();
    released.wait();
  };
  // The launch policy is needed: a deferred call would start only at get(), and the wait on
  // "entered" below would never end.
  auto first = std::async(std::launch::async, [&] { return bridges_.SyncHubRunDrivePairSync(Context::Background(), pair.id); });
  entered.get_future().wait();
  // Returns at once with an error instead of waiting for the first run, which is still held.
  auto second = bridges_.SyncHubRunDrivePairSync(Context::Background(), pair.id);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "a sync of this drive pair is already in progress");
  // Must come before first.get(), as the first run waits for it.
  release.set_value();
  EXPECT_TRUE(first.get());
  // The pair is free again once a run has ended.
  EXPECT_TRUE(bridges_.SyncHubRunDrivePairSync(Context::Background(), pair.id));
}

TEST_F(DrivePairs, APullOntoAnEncryptedNoteKeepsItEncryptedWithAVersion_AndWaitsWhileTheVaultIsLocked) {
  ready();
  put(vault_ / ".keys" / "private.key", "key");
  files_.SetPassphrase("pw");
  // The note is stored sealed before pairing, so the first run has an encrypted file to push.
  put(vault_ / "Notes" / "secret.md", FakeCrypto::seal("old text"));
  const fs::path drive = home_ / "Dropbox" / "Notes";
  fs::create_directories(drive);
  const DrivePairView pair = add(drive);
  run(pair.id);
  // Only the armored text leaves the vault.
  EXPECT_EQ(slurp(drive / "secret.md"), FakeCrypto::seal("old text"));

  put(drive / "secret.md", "pulled text");
  // The drive side now holds plain text, and the vault side must not become plain with it: the
  // note is sealed again when it is written.
  EXPECT_EQ(run(pair.id).PulledToPrimary, std::vector<std::string>{"secret.md"});
  const std::string stored = slurp(vault_ / "Notes" / "secret.md");
  EXPECT_TRUE(base::HasPrefix(stored, vault::kArmorHeader));
  EXPECT_EQ(*files_.ReadFile(vault_ / "Notes" / "secret.md"), "pulled text");
  // One version, taken for the overwritten note. The push before it changed nothing in the vault
  // and took none.
  EXPECT_EQ(history_.captures, 1);
  // The two sides now differ in their bytes, one sealed and one plain, yet count as in step.
  // Otherwise they would be copied back and forth on every run.
  const twodrive::SyncReport quiet = run(pair.id);
  EXPECT_TRUE(quiet.PulledToPrimary.empty());
  EXPECT_TRUE(quiet.PushedToSecondary.empty());

  files_.ClearPassphrase();
  put(drive / "secret.md", "edited while locked");
  // Without the passphrase the text cannot be sealed, so the change is held and reported and the
  // stored note stays byte for byte the same.
  EXPECT_EQ(run(pair.id).HeldPaths, std::vector<std::string>{"secret.md"});
  EXPECT_EQ(slurp(vault_ / "Notes" / "secret.md"), stored);
  files_.SetPassphrase("pw");
  // A held change is not recorded as done, so the next run after unlocking still finds it and
  // pulls it.
  EXPECT_EQ(run(pair.id).PulledToPrimary, std::vector<std::string>{"secret.md"});
  EXPECT_EQ(*files_.ReadFile(vault_ / "Notes" / "secret.md"), "edited while locked");
}

TEST_F(DrivePairs, FoldersOfADetectedDriveArePairedInOneGo) {
  ready();
  const fs::path drive = home_ / "Dropbox";
  fs::create_directories(drive);
  auto err = [&](AddCloudFolderPairsRequest r) {
    auto v = bridges_.SyncHubAddCloudFolderPairs(std::move(r));
    return v ? std::string("<ok>") : v.error().Message();
  };
  // The 21 names are all the same and still refused, so the limit counts the names as sent, before
  // repeated ones are merged.
  std::vector<std::string> many(21, "f");
  EXPECT_EQ(err({"dropbox", many, "", "", ""}), "choose at most 20 folders at a time");
  EXPECT_EQ(err({"dropbox", {}, "", "", ""}), "choose at least one folder");
  // A blank name is an error here, although cleanCloudFolder alone would turn it into the default
  // folder.
  EXPECT_EQ(err({"dropbox", {"Work", "  "}, "", "", ""}), "folder name is empty");
  // Below a shared parent each folder lands under its last component, so both would become
  // "Cloud/Docs". The outer slashes of "/Cloud/" are gone in the message.
  EXPECT_EQ(err({"dropbox", {"Work/Docs", "Home/Docs"}, "/Cloud/", "", ""}),
            "two folders would both land in \"Cloud/Docs\"; pick a Zedizedu folder for each");
  EXPECT_EQ(err({"icloud", {"Work"}, "", "", ""}),
            "selected folder cannot be the vault, an ancestor/child of the vault, home root, or a system directory");
  EXPECT_TRUE(loadLocalSyncBindings(vault_)->drivePairs.empty());
  // "Work" was named in several refused requests and still does not exist in the drive.
  EXPECT_FALSE(fs::exists(drive / "Work"));

  // Both names clean to "Work/Docs" and give one pair. With a single folder left, "Cloud" itself
  // is the vault subfolder and not a parent for it. The unknown direction "x" falls back to
  // "two_way".
  auto one = bridges_.SyncHubAddCloudFolderPairs({" DropBox ", {" Work/Docs ", "Work\\Docs"}, "Cloud", "md", "x"});
  ASSERT_TRUE(one) << one.error().Message();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].vaultSubfolder, "Cloud");
  EXPECT_EQ((*one)[0].folderLabel, "Work/Docs");
  EXPECT_EQ((*one)[0].direction, "two_way");
  // Without a vault folder each one takes its last component. "Work/Docs" is paired a second time
  // here, which is allowed because its vault subfolder is a different one.
  auto two = bridges_.SyncHubAddCloudFolderPairs({"dropbox", {"Work/Docs", "Photos"}, "", "md", ""});
  ASSERT_TRUE(two) << two.error().Message();
  ASSERT_EQ(two->size(), 1u + 0u + 1u);
  EXPECT_EQ((*two)[0].vaultSubfolder, "Docs");
  EXPECT_EQ((*two)[1].vaultSubfolder, "Photos");
  // One pair from the first request and two from the second.
  EXPECT_EQ(loadLocalSyncBindings(vault_)->drivePairs.size(), 3u);
  // "cloud/x" lies below the stored "Cloud" when case is ignored.
  EXPECT_EQ(err({"dropbox", {"Work/Docs"}, "cloud/x", "", ""}),
            "the Zedizedu folder Cloud already syncs with Work/Docs; pick another Zedizedu folder");
}

TEST_F(DrivePairs, TheTopFoldersOfADriveAreListedSortedWithoutHiddenOrLinkedOnes) {
  // A drive that is not there gives an empty list and no error.
  EXPECT_TRUE(bridges_.SyncHubListCloudFolders("dropbox").empty());
  const fs::path drive = home_ / "Dropbox";
  // Made from the highest name to the lowest, so an unsorted listing would show, and 250 of them,
  // so the limit of 200 cuts off "d200" and later.
  for (int i = 249; i >= 0; --i) fs::create_directories(drive / fmt::format("d{:03}", i));
  // The hidden folder, the link and the file all sort before "d000", so if one of them were listed
  // it would be the first name.
  fs::create_directories(drive / ".hidden");
  fs::create_directories(tmp_ / "elsewhere");
  fs::create_symlink(tmp_ / "elsewhere", drive / "a-link");
  put(drive / "a-file.txt", "x");
  const auto names = bridges_.SyncHubListCloudFolders("dropbox");
  ASSERT_EQ(names.size(), 200u);
  EXPECT_EQ(names.front(), "d000");
  EXPECT_EQ(names.back(), "d199");
}

TEST_F(DrivePairs, WithTheSwitchOffOnlyListingAndRemovalAnswer) {
  ready();
  // Added while the switch is still on, so there is a stored pair to hide and to remove.
  const DrivePairView pair = add(home_ / "Dropbox" / "Notes");
  setSwitch(false);
  const std::string off = "this integration is turned off (Settings → Integrations)";
  // The list is empty although the pair is still stored; the removal below finds it.
  EXPECT_TRUE(bridges_.SyncHubListDrivePairs().empty());
  EXPECT_EQ(bridges_.SyncHubAddDrivePair({}).error().Message(), off);
  EXPECT_EQ(bridges_.SyncHubAddCloudFolderPairs({"dropbox", {"x"}, "", "", ""}).error().Message(), off);
  EXPECT_EQ(bridges_.SyncHubSetDrivePairDirection(pair.id, "two_way").error().Message(), off);
  EXPECT_EQ(bridges_.SyncHubRunDrivePairSync(Context::Background(), pair.id).error().Message(), off);
  EXPECT_TRUE(bridges_.SyncHubRemoveDrivePair(pair.id));
  EXPECT_TRUE(loadLocalSyncBindings(vault_)->drivePairs.empty());
}

TEST_F(DrivePairs, SimultaneousPairingsOfOneVaultFolderStoreOnePair) {
  const fs::path drive = home_ / "Dropbox";
  fs::create_directories(drive);
  // One mutex for all the threads, as the check and the store exclude each other only when the
  // callers pass the same one.
  std::mutex lock;
  std::vector<std::thread> threads;
  // Sized before the threads start; each thread writes only its own element, so the vector needs
  // no lock.
  std::vector<std::string> ids(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Half ask for the same pairing, half for other drive folders into a
      // vault folder that overlaps it (and each other).
      auto r = i % 2 == 0 ? pairDetectedCloudFolder(vault_, lock, "dropbox", "Team", "md", "Team", "two_way")
                          : pairDetectedCloudFolder(vault_, lock, "dropbox", "team/Sub", "md", fmt::format("T{}", i),
                                                    "two_way");
      // A refused request leaves its id empty.
      if (r) ids[i] = r->pair.ID;
    });
  }
  for (auto& t : threads) t.join();
  const auto pairs = loadLocalSyncBindings(vault_)->drivePairs;
  // Which request wins is open. If "Team" is first, the other equal requests get its ID and the
  // "team/Sub" ones fail. If a "team/Sub" one is first, the rest fail, as their drive folders or
  // vault folders differ. Either way one pair is stored, and an id that was returned is that
  // pair's.
  ASSERT_EQ(pairs.size(), 1u);
  for (const auto& id : ids) {
    if (!id.empty()) {
      EXPECT_EQ(id, pairs[0].ID);
    }
  }
}

}  // namespace
}  // namespace zz::app
