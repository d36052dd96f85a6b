/*
 * Drives the file operations through the bridge registry, as the UI does, and compares whole JSON
 * envelopes, so binding names, argument counts and error texts are checked along with the results.
 * One fixture with a real temporary vault serves the whole test, and each step builds on the files
 * the earlier ones left. The host starts out not ready and is made ready only at the end, so the
 * file picker is seen both refusing and answering.
 */
#include "internal/app/vault/files_api.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_dir.h"
#include "internal/app/host/host_control.h"
#include "internal/app/vault/feature.h"
#include "internal/bridge/bridge.h"
#include "internal/vault/file_service.h"

namespace zz::app {
namespace {

struct Fixture {
  Fixture() {
    root = tmp.path();
    vault = root / "vault";
    fs::create_directories(vault / ".keys");
    fs::create_directories(root / "outside");
    std::ofstream(root / "outside" / "report.pdf") << "PDF";
    // Sets the path on the file service directly instead of through OpenVault::open, so no
    // approval is asked for and no search service exists; the operations run without an index.
    feature.vault().files().SetVaultPath(vault);
    feature.Bind(reg, google);
  }
  std::string call(const std::string& op, Json args) { return bridge::Envelope(reg.Call(op, args)); }

  base::testing::TempDir tmp{"bind-files"};
  fs::path root, vault;
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  std::shared_ptr<platform::RecordingUrlOpener> urls = std::make_shared<platform::RecordingUrlOpener>();
  // The members from here on depend on the order: the host takes the scripted dialogs and URL
  // opener declared above it, and the feature keeps a reference to the host.
  Host host{{dialogs, urls, nullptr}, {}};
  VaultFeature feature{host};
  bridge::Registry reg{"App"}, google{"GoogleAPI"};
};

TEST(FilesApi, AnswersAsTheUIExpects) {
  Fixture f;
  const std::string v = f.vault.string();
  const std::string note = v + "/Notes/a.md";
  struct Case {
    const char* op;
    Json args;
    std::string envelope;
  };
  // The rows run in order on one vault. The second write expects "hello", finds it and stores
  // "hello again"; the third expects "hello" too and is refused, which the next read confirms.
  // After the rename to b.md the attachment is imported beside that note, and deleting b.md leaves
  // only the attachments folder in Notes.
  const std::vector<Case> cases = {
      {"VaultPath", Json::array(), R"({"ok":true,"r":")" + v + R"("})"},
      {"WriteFile", {"Notes/a.md", "hello"}, R"({"ok":true,"r":null})"},
      {"ReadFile", {"Notes/a.md"}, R"({"ok":true,"r":"hello"})"},
      // With the text last read: written only while the note still holds it.
      {"WriteFile", {"Notes/a.md", "hello again", "hello"}, R"({"ok":true,"r":null})"},
      {"WriteFile",
       {"Notes/a.md", "lost?", "hello"},
       R"({"ok":false,"e":"the note changed since it was read -- reload it and try again"})"},
      {"ReadFile", {"Notes/a.md"}, R"({"ok":true,"r":"hello again"})"},
      {"CreateFile", {"Notes/a.md"}, R"({"ok":false,"e":"cannot create )" + note + R"(: already exists"})"},
      {"CreateDir", {"Empty"}, R"({"ok":true,"r":null})"},
      {"Rename", {"Notes/a.md", "Notes/b.md"}, R"({"ok":true,"r":null})"},
      {"Delete", {""}, R"({"ok":false,"e":"the vault root cannot be deleted, renamed or recreated"})"},
      {"Rename", {".", "x"}, R"({"ok":false,"e":"the vault root cannot be deleted, renamed or recreated"})"},
      {"ReadFile",
       {".keys/private.key"},
       R"x({"ok":false,"e":"path is inside a protected vault directory (.keys or .zedizedu)"})x"},
      {"ListFiles", {"../"}, R"({"ok":false,"e":"path is outside the vault"})"},
      {"ImportAttachment",
       {(f.root / "outside" / "report.pdf").string(), "Notes/b.md"},
       R"({"ok":true,"r":")" + v + R"(/Notes/attachments/report.pdf"})"},
      {"OpenVaultFile", {"Notes/attachments/report.pdf"}, R"({"ok":true,"r":null})"},
      {"OpenVaultFile", {"Notes"}, R"({"ok":false,"e":"the attachment must be a regular file"})"},
      {"SelectAttachmentFile", Json::array(), R"({"ok":false,"e":"the application window is not ready yet"})"},
      {"Delete", {"Notes/b.md"}, R"({"ok":true,"r":null})"},
      {"WriteFile", {"Notes/c.md"}, R"({"ok":false,"e":"App.WriteFile: argument 2 is missing"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.call(c.op, c.args), c.envelope) << c.op << " " << c.args.dump();
  }
  // Exactly one URL was opened: the call for the Notes folder was refused before it reached the
  // opener.
  EXPECT_EQ(f.urls->Opened(), std::vector<std::string>{"file://" + v + "/Notes/attachments/report.pdf"});

  auto listed = f.reg.Call("ListFiles", {""});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);  // Empty/ and Notes/; .keys is hidden
  EXPECT_EQ((*listed)[0]["name"], "Empty");
  EXPECT_EQ((*listed)[0]["isDir"], true);
  auto tree = f.reg.Call("GetFileTree", {"Notes"});
  ASSERT_TRUE(tree);
  EXPECT_EQ((*tree)["entry"]["name"], "Notes");
  EXPECT_EQ((*tree)["children"][0]["entry"]["name"], "attachments");
  EXPECT_EQ((*tree)["children"][0]["depth"], 1);
  auto folder = f.reg.Call("GetFolder", {"Notes"});
  ASSERT_TRUE(folder);
  // Depth is 1 for Notes itself here, while in the GetFileTree answer above it is 1 for the
  // attachments folder inside Notes.
  EXPECT_EQ((*folder)["depth"], 1);
  EXPECT_EQ((*folder)["children"][0]["entry"]["name"], "attachments");
  EXPECT_EQ((*folder)["children"][0]["hasChildren"], true);
  // GetFolder answers one level only: a subfolder says that it has children but does not carry
  // them.
  EXPECT_FALSE((*folder)["children"][0].contains("children"));
  EXPECT_EQ(f.call("GetFolder", {"/"}), R"({"ok":false,"e":"path is outside the vault"})");
  // With b.md deleted, c.md is the only note, so the listing also shows that report.pdf is not
  // counted as one.
  ASSERT_TRUE(f.reg.Call("WriteFile", {"Notes/c.md", "c"}));
  EXPECT_EQ(f.call("ListNotePaths", Json::array()), R"({"ok":true,"r":[")" + v + R"(/Notes/c.md"]})");

  // The same picker call failed in the table above; these two steps make the host ready to show
  // dialogs.
  HostControl(f.host).begin(Context::Background());
  HostControl(f.host).markReady();
  f.dialogs->Queue({"/home/u/picked.pdf"});
  EXPECT_EQ(f.call("SelectAttachmentFile", Json::array()), R"({"ok":true,"r":"/home/u/picked.pdf"})");
  EXPECT_EQ(f.dialogs->Asked(), std::vector<std::string>{"open: Attach a file to this note"});
}

}  // namespace
}  // namespace zz::app
