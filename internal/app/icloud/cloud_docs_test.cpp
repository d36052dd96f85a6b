// The CloudKit documents and folders operations through their bound names,
// against the fake CloudKit and the vault's real key pair: the write gate,
// encryption of the stored content, and change tags deciding concurrent
// writes.
#include "internal/app/icloud/cloud_docs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <thread>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "internal/app/vault/feature.h"
#include "internal/bridge/bridge.h"
#include "internal/vaultcrypto/pgp.h"
#include "internal/vaultcrypto/test_support.h"
#include "tests/fake_cloudkit/signed_in.h"

namespace zz::app {
namespace {

// Compared as a whole, so a change to the wording of vault::ErrICloudWriteOff must be made here
// too.
constexpr const char* kWriteOff = "icloud write access is turned off (Settings → Permissions & Privacy)";
constexpr std::string_view kArmor = vaultcrypto::kArmorMessageHeader;

Json doc(const std::string& name, const std::string& title, const std::string& content, const std::string& tag = "t1") {
  Json r{{"recordName", name},
         {"recordType", "CD_Document"},
         {"recordChangeTag", tag},
         {"fields", {{"title", {{"value", title}, {"type", "STRING"}}}}}};
  // Empty content leaves the field out altogether, so the record has no "content" key instead of
  // one holding "".
  if (!content.empty()) r["fields"]["content"] = {{"value", content}, {"type", "STRING"}};
  return r;
}

// Runs two ICloudDocsApi objects on the same vault and the same write_ switch. SetUp gives
// services to api_ only; bare_ keeps null ones, which shows what each operation answers in a
// session without CloudKit.
class ICloudDocsOps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    auto auth = fake_cloudkit::signedInService(fake_);
    // Both services share one signed-in auth, as documents and folders belong to the same account.
    api_.setServices(std::make_shared<icloudclouddocs::Service>(auth), std::make_shared<icloudclouddrive::Service>(auth));
    api_.bind(app_);
    bare_.bind(bareApp_);
  }

  // The vault opened with the shared test key, unlocked unless asked not to.
  void openVault(bool unlocked = true) { vaultcrypto::testing::openVaultWithSharedKey(files(), vault_, unlocked); }
  // Starts from the fake's current state and replaces only its records, so the rest of that state
  // is kept.
  void seed(Json records) {
    Json s = fake_.State();
    s["records"] = std::move(records);
    ASSERT_TRUE(fake_.Seed(s));
  }
  // The record's stored content as CloudKit holds it.
  std::string stored(const std::string& id) const {
    // Kept in a local because the loop runs over a part of it: looping over a part of a temporary
    // would leave a dangling reference before C++23.
    const Json state = fake_.State();
    for (const auto& r : state["records"]) {
      // A missing content field reads as an empty object and then as "", so a record without
      // content and one with empty content look the same here.
      if (r["recordName"] == id) return r["fields"].value("content", Json::object()).value("value", "");
    }
    // Text that no test stores, so a lost record cannot pass for an empty one.
    return "<no record " + id + ">";
  }
  std::string tagOf(const std::string& id) const {
    const Json state = fake_.State();
    for (const auto& r : state["records"]) {
      if (r["recordName"] == id) return r["recordChangeTag"].get<std::string>();
    }
    return "";
  }
  // Counts the requests whose path ends in the suffix. Every string ends with "", so the default
  // counts them all.
  std::size_t requests(const std::string& suffix = "") const {
    std::size_t n = 0;
    for (const auto& r : fake_.Requests()) n += r["path"].get<std::string>().ends_with(suffix);
    return n;
  }
  std::string armorOf(std::string_view plain) { return vaultcrypto::encryptWithVaultKey(keys(), plain).value(); }
  Result<Json> call(const std::string& op, Json args) { return app_.Call(op, std::move(args)); }
  // Gives a success back as text too: a call that should have failed then shows its result in the
  // failed comparison, and error() is not asked of a success.
  std::string failure(const bridge::Registry& r, const std::string& op, Json args) {
    auto out = r.Call(op, std::move(args));
    return out ? "succeeded: " + out->dump() : out.error().Message();
  }
  std::string failure(const std::string& op, Json args) { return failure(app_, op, std::move(args)); }
  vault::FileService& files() { return vaultFeature_.vault().files(); }
  vaultcrypto::KeyHolder& keys() { return vaultFeature_.vault().keyHolder(); }

  base::testing::TempDir tmp_{"icloud-docs"};
  base::testing::ScopedEnv config_{"XDG_CONFIG_HOME", (tmp_.path() / "config").string()};
  fs::path vault_ = tmp_.path() / "vault";
  fake_cloudkit::FakeCloudKit fake_;
  Host host_{AppPlatform{nullptr, nullptr, nullptr}, {}};
  // Members are built in the order they are declared. config_ must redirect the configuration
  // directory before this line, and this member must exist before api_ and bare_, whose deps()
  // take pointers into it.
  VaultFeature vaultFeature_{host_};
  bool write_ = true;
  ICloudDocsApi::Deps deps() {
    // Reads write_ on each call, so a test can flip it midway and the next operation sees the new
    // value.
    return {[this] {
              vault::PermissionsConfig p;
              p.icloudWriteAllowed = write_;
              return p;
            },
            &files(), &keys()};
  }
  ICloudDocsApi api_{deps()};
  // The same operations with no CloudKit services in this session.
  ICloudDocsApi bare_{deps()};
  // One registry for each object, since both bind the same operation names.
  bridge::Registry app_{"App"}, bareApp_{"App"};
};

TEST_F(ICloudDocsOps, WithWritesOffTheGatedOperationsSendNothingWhileReadsWork) {
  openVault();
  seed(Json::array({doc("d1", "Plan", "text")}));
  // Switched off after the setup, with no rebuilding of api_: the gate has to notice it on the
  // next call.
  write_ = false;
  const std::vector<std::pair<std::string, Json>> gated = {
      {"ICloudDocsCreate", {"New", ""}},   {"ICloudDocsRename", {"d1", "Other"}},
      {"ICloudDocsMove", {"d1", "f1"}},    {"ICloudDocsUpdateContent", {"d1", "new"}},
      {"ICloudDocsTrash", {"d1"}},         {"EncryptICloudDoc", {"d1"}},
      {"DecryptICloudDoc", {"d1"}},        {"ICloudDriveCreateFolder", {"Work", ""}},
  };
  for (const auto& [op, args] : gated) {
    EXPECT_EQ(failure(op, args), kWriteOff) << op;
    // The same message without services shows that the permission is tested before the service is
    // looked up.
    EXPECT_EQ(failure(bareApp_, op, args), kWriteOff) << op << " without CloudKit";
  }
  // Counts reads as well. ICloudDocsUpdateContent and the two encryption calls begin with GetDoc,
  // so a gate placed after that read would show up here.
  EXPECT_EQ(requests(), 0u);

  EXPECT_EQ((*call("ICloudDocsGet", {"d1"}))["content"], "text");
  EXPECT_EQ(call("ICloudDocsList", {""})->size(), 1u);
  EXPECT_EQ(*call("IsICloudDocEncrypted", {"d1"}), Json(false));
  EXPECT_EQ(*call("ICloudDriveListChildren", {""}), Json::array());
  EXPECT_EQ(stored("d1"), "text");

  // Without the services the rest say which one is missing.
  write_ = true;
  EXPECT_EQ(failure(bareApp_, "ICloudDocsGet", {"d1"}), "iCloud docs is unavailable in this session");
  EXPECT_EQ(failure(bareApp_, "EncryptICloudDoc", {"d1"}), "iCloud docs is unavailable in this session");
  EXPECT_EQ(failure(bareApp_, "ICloudDriveCreateFolder", {"Work", ""}), "iCloud drive is unavailable in this session");
  // The one document operation that does not report the missing service: it can only answer false.
  EXPECT_EQ(*bareApp_.Call("IsICloudDocEncrypted", {"d1"}), Json(false));
}

TEST_F(ICloudDocsOps, AnEncryptedDocumentStaysEncryptedWhateverIsSaved) {
  openVault();
  // "sealed" starts without a content field, so its first encryption works on the empty text.
  seed(Json::array({doc("plain", "Notes", "old"), doc("sealed", "Plan", "")}));

  // A plain document takes the text as it is and answers its new tag.
  auto tag = call("ICloudDocsUpdateContent", {"plain", "<p>new text</p>"});
  ASSERT_TRUE(tag) << tag.error().Message();
  EXPECT_EQ(stored("plain"), "<p>new text</p>");
  EXPECT_EQ(*tag, Json(tagOf("plain")));

  // An empty document gets a message of the empty text.
  ASSERT_TRUE(call("EncryptICloudDoc", {"sealed"}));
  ASSERT_TRUE(stored("sealed").starts_with(kArmor));
  EXPECT_EQ((*call("ICloudDocsGet", {"sealed"})).value("content", "<none>"), "<none>");  // empty: left out

  // Taken after the first encryption, so the counts below cover only what follows: the save makes
  // it +1, encrypting again adds none, the first decryption makes it +2, and decrypting two plain
  // documents adds none.
  const std::size_t before = requests("/records/modify");
  ASSERT_TRUE(call("ICloudDocsUpdateContent", {"sealed", "secret plan 🙂"}));
  const std::string armored = stored("sealed");
  ASSERT_TRUE(armored.starts_with(kArmor)) << armored;
  // Has to stand before the DecryptICloudDoc call below, which sends the plain text on purpose.
  EXPECT_EQ(fake_.Requests().dump().find("secret plan"), std::string::npos) << "the plain text reached CloudKit";
  EXPECT_EQ((*call("ICloudDocsGet", {"sealed"}))["content"], "secret plan 🙂");
  EXPECT_EQ(*call("IsICloudDocEncrypted", {"sealed"}), Json(true));
  // A second reader besides ICloudDocsGet: a fault shared by the vault's own encryption and
  // decryption would pass a plain round trip.
  auto gnupg = vaultcrypto::testing::gnupgDecrypt(armored);
  ASSERT_TRUE(gnupg) << gnupg.error().Message();
  EXPECT_EQ(*gnupg, "secret plan 🙂");

  // Encrypting again writes nothing; decrypting writes the plain text back.
  ASSERT_TRUE(call("EncryptICloudDoc", {"sealed"}));
  EXPECT_EQ(requests("/records/modify"), before + 1);
  ASSERT_TRUE(call("DecryptICloudDoc", {"sealed"}));
  EXPECT_EQ(stored("sealed"), "secret plan 🙂");
  ASSERT_TRUE(call("DecryptICloudDoc", {"sealed"}));
  ASSERT_TRUE(call("DecryptICloudDoc", {"plain"}));
  EXPECT_EQ(requests("/records/modify"), before + 2);
}

TEST_F(ICloudDocsOps, ALockedVaultKeepsEncryptedContentClosed) {
  openVault(false);
  // armorOf works on the locked vault, since it needs no passphrase.
  seed(Json::array({doc("sealed", "Plan", armorOf("secret")), doc("plain", "Notes", "text")}));
  EXPECT_EQ(failure("ICloudDocsGet", {"sealed"}), "vault is locked -- unlock with your passphrase to view this note");
  EXPECT_EQ(failure("DecryptICloudDoc", {"sealed"}), "vault is locked -- unlock with your passphrase to view this note");
  const std::size_t before = requests();
  EXPECT_EQ(failure("EncryptICloudDoc", {"plain"}), "unlock the vault before encrypting a note");
  // The refusal comes before the document is fetched, so not even a lookup is sent.
  EXPECT_EQ(requests(), before);
  // Saving needs only the public key.
  ASSERT_TRUE(call("ICloudDocsUpdateContent", {"sealed", "more"}));
  // Unlocking is enough to read what was saved while locked; the document itself needs no further
  // step.
  files().SetPassphrase(vaultcrypto::testing::sharedKey().passphrase);
  EXPECT_EQ((*call("ICloudDocsGet", {"sealed"}))["content"], "more");
  EXPECT_EQ(stored("plain"), "text");
}

TEST_F(ICloudDocsOps, OnlyTheExactMarkerAtTheFirstByteCountsAsEncrypted) {
  openVault();
  const std::string marker(kArmor);
  std::string lower = marker;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::vector<std::pair<std::string, bool>> cases = {
      {" " + marker + "\n", false}, {lower + "\n", false}, {marker.substr(0, 26), false}, {marker, true}};
  Json records = Json::array();
  for (std::size_t i = 0; i < cases.size(); ++i) records.push_back(doc("d" + std::to_string(i), "D", cases[i].first));
  seed(records);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "d" + std::to_string(i);
    EXPECT_EQ(*call("IsICloudDocEncrypted", {id}), Json(cases[i].second)) << cases[i].first;
    // A plain one is saved as it is; the marker alone is saved as a message.
    ASSERT_TRUE(call("ICloudDocsUpdateContent", {id, "x"}));
    // For the first three cases the stored text is "x", for the last one it is armored. That save
    // succeeds although the old content is no readable message, because saving tests the prefix
    // and does not decrypt.
    EXPECT_EQ(stored(id) == "x", !cases[i].second) << cases[i].first;
  }
  // A failed lookup gives false, not an error.
  EXPECT_EQ(*call("IsICloudDocEncrypted", {"missing"}), Json(false));
}

TEST_F(ICloudDocsOps, ChangeTagsDecideConcurrentWrites) {
  openVault();
  seed(Json::array({doc("d1", "Plan", "base", "t1")}));
  // Searched for inside the message, which may say more around it.
  const std::string changed = "changed since it was last fetched";

  // A change between the read and the write: the write's own lookup finds a
  // newer tag and nothing is written.
  ASSERT_TRUE(call("ICloudDocsGet", {"d1"}));
  // Learned from a real read, so the script below matches the path the service uses.
  const std::string lookupPath = fake_.Requests().back()["path"];
  // Only the scripted answer carries t9. The record in the fake stays at t1 with "base", which is
  // why the save with "t1" further down goes through.
  Json newer = doc("d1", "Plan", "from another device", "t9");
  fake_.Script({"POST", lookupPath, 1, 200, Json{{"records", Json::array({newer})}}.dump(), {}, 0, "", 1});
  EXPECT_NE(failure("ICloudDocsUpdateContent", {"d1", "mine"}).find(changed), std::string::npos);
  EXPECT_EQ(stored("d1"), "base");

  // The editor's tag: a stale one is refused, a fresh one gets the new tag,
  // which the next save carries.
  EXPECT_NE(failure("ICloudDocsUpdateContent", {"d1", "mine", "t0"}).find(changed), std::string::npos);
  EXPECT_EQ(stored("d1"), "base");
  auto next = call("ICloudDocsUpdateContent", {"d1", "mine", "t1"});
  ASSERT_TRUE(next) << next.error().Message();
  ASSERT_TRUE(next->is_string());
  EXPECT_EQ(stored("d1"), "mine");
  EXPECT_NE(*next, Json("t1"));
  auto again = call("ICloudDocsUpdateContent", {"d1", "mine again", *next});
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(stored("d1"), "mine again");
  // The save of "mine again" replaced the tag in next, so using it a second time is refused like
  // any stale one.
  EXPECT_NE(failure("ICloudDocsUpdateContent", {"d1", "late", *next}).find(changed), std::string::npos);

  // Of two encryptions racing, one writes; the other finds the content
  // encrypted or the tag changed.
  const std::size_t before = requests("/records/modify");
  // Each thread writes its own element and both are joined before the results are read, so the
  // array needs no lock.
  std::array<Result<Json>, 2> raced{Result<Json>(Json()), Result<Json>(Json())};
  std::thread a([&] { raced[0] = call("EncryptICloudDoc", {"d1"}); });
  std::thread b([&] { raced[1] = call("EncryptICloudDoc", {"d1"}); });
  a.join();
  b.join();
  for (const auto& r : raced) {
    if (!r) {
      EXPECT_NE(r.error().Message().find(changed), std::string::npos) << r.error().Message();
    }
  }
  // Both may succeed: the one that waited on the document's lock finds the content encrypted and
  // returns without writing. The count below is what proves a single write.
  EXPECT_TRUE(raced[0] || raced[1]);
  EXPECT_EQ(requests("/records/modify"), before + 1);
  // One decryption gives the text back, so it was not encrypted twice; a doubled message would
  // show armor here.
  EXPECT_EQ((*call("ICloudDocsGet", {"d1"}))["content"], "mine again");
}

TEST_F(ICloudDocsOps, TheOtherOperationsPassThrough) {
  openVault();
  auto folder = call("ICloudDriveCreateFolder", {"Work", ""});
  ASSERT_TRUE(folder) << folder.error().Message();
  const std::string folderId = (*folder)["id"];
  // ICloudDocsApi passes the empty title on unchanged; the name expected below is filled in
  // beneath it.
  auto made = call("ICloudDocsCreate", {"", folderId});
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ((*made)["title"], "Untitled document");
  const std::string id = (*made)["id"];
  EXPECT_EQ((*call("ICloudDocsRename", {id, "Plan"}))["title"], "Plan");
  EXPECT_EQ(call("ICloudDocsList", {folderId})->size(), 1u);
  EXPECT_EQ((*call("ICloudDriveListChildren", {""}))[0]["name"], "Work");
  // An empty folderId takes the document out of its folder, and the answer then has no "folderId"
  // key. The old folder's list must be empty afterwards.
  EXPECT_FALSE((*call("ICloudDocsMove", {id, ""})).contains("folderId"));
  EXPECT_EQ(call("ICloudDocsList", {folderId})->size(), 0u);
  ASSERT_TRUE(call("ICloudDocsTrash", {id}));
  // A trashed document can no longer be fetched by its id.
  EXPECT_EQ(failure("ICloudDocsGet", {id}), "icloud docs: NOT_FOUND: Record not found");
}

}  // namespace
}  // namespace zz::app
