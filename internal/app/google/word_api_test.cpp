// The Word-file operations over the fake Google server's Drive and a
// scripted editor: pictures, the view-only and modified-time guards, and
// the gates before anything else.
#include "internal/app/google/word_api.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "internal/googlehttp/test_support.h"
#include "tests/fake_google/fake_google.h"

namespace zz::app {
namespace {

using googlehttp::testing::requestsTo;
namespace ooxml = interchange::ooxml;

// Seeded Word files carry this MIME type. The PDF entry carries another one and is turned down as
// not being a Word document.
constexpr const char* kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// Packages and documents by the file bytes they stand for; a write keeps
// the document under the new bytes it returns.
class ScriptedEditor final : public WordEditor {
 public:
  // Both maps are keyed by the complete file bytes, so the short string "docx-0" serves as file
  // content in the fake Drive and as lookup key here.
  std::map<std::string, std::map<std::string, std::string>> packages;
  std::map<std::string, Json> docs;
  // Counts successful writes and supplies the number in the next file's bytes, so the content
  // found in Drive tells how many writes got through.
  int writes = 0;

  Result<std::map<std::string, std::string>> Open(std::string_view docx, const ooxml::Caps&) override {
    auto it = packages.find(std::string(docx));
    if (it == packages.end()) return Error("not an Office Open XML package");
    return it->second;
  }
  // Looks in docs and not in packages, so a test can make reading the blocks fail while the
  // package still opens.
  Result<Json> ReadEditable(std::string_view docx, const ooxml::Caps&) override {
    auto it = docs.find(std::string(docx));
    if (it == docs.end()) return Error("not an Office Open XML package: missing word/document.xml");
    return it->second;
  }
  // Checks the whole list of edits before storing anything, so a refused list leaves writes and
  // both maps as they were. Edits are validated but not applied: the new bytes get a copy of the
  // old document. The source bytes must be registered in docs, since at() throws on an unknown
  // key.
  Result<std::string> WriteEdits(std::string_view docx, const std::vector<Json>& edits, const ooxml::Caps&) override {
    const Json& doc = docs.at(std::string(docx));
    for (const auto& e : edits) {
      if (!e.contains("keepId")) continue;
      bool known = false;
      // Ids are compared with the blocks of the bytes passed in. With b0 and b1 in the document,
      // keepId b1 passes and b9 is refused.
      for (const auto& b : doc["blocks"]) known = known || b["id"] == e["keepId"];
      if (!known)
        return Errorf("docx edit does not match the file: unknown block \"{}\"", e["keepId"].get<std::string>());
    }
    // The first write returns "docx-1", the second "docx-2". Registering the document and package
    // under that name lets a later open or save start from the written file.
    std::string next = "docx-" + std::to_string(++writes);
    docs[next] = doc;
    packages[next] = packages[std::string(docx)];
    return next;
  }
};

Json imageBlock(const std::string& id, const std::string& part, const std::string& type) {
  return {{"id", id}, {"image", {{"partName", part}, {"contentType", type}, {"widthEmu", 1}, {"heightEmu", 1}}}};
}

class WordOperations : public ::testing::Test {
 protected:
  // The server has to run first, because the service takes its token and base URL from it. The
  // service is only built here; the frame receives it when a test calls serve().
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    ASSERT_TRUE(fake_.Seed({{"files",
                             {word("w", true),
                              word("viewer", false),
                              {{"id", "pdf"}, {"name", "a.pdf"}, {"mimeType", "application/pdf"}}}}}));
    svc_ = std::make_shared<googledrive::Service>(
        std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()), fake_.BaseURL() + "/drive/v3",
        fake_.BaseURL() + "/upload/drive/v3");
    // The key must equal the content given by word(), or the downloaded bytes would match nothing
    // in the editor.
    editor_->packages["docx-0"] = {{"word/document.xml", "<w:document/>"}};
    editor_->docs["docx-0"] = {{"blocks",
                                {{{"id", "b0"}, {"paragraph", {{"runs", {{{"text", "Hello"}}}}}}},
                                 {{"id", "b1"}, {"locked", "complexTable"}, {"text", "a b"}}}}};
  }
  // Every file made here has the same content and modified time; the size is the length of
  // "docx-0", six bytes, written as a string. Only the id, the name and the edit right differ.
  static Json word(const std::string& id, bool canEdit) {
    return {{"id", id},
            {"name", id + ".docx"},
            {"mimeType", kDocx},
            {"content", "docx-0"},
            {"size", "6"},
            {"modifiedTime", "2026-01-01T00:00:00.000Z"},
            {"capabilities", {{"canEdit", canEdit}}}};
  }
  // Kept out of SetUp so that a test can also call the operations while the frame has no Drive
  // service.
  void serve() {
    GoogleClients s;
    s.drive = svc_;
    frame_.setServices(s);
  }
  // Saves reach the fake server as PATCH requests, so the length of this list is the number of
  // uploads.
  std::vector<Json> uploads() { return requestsTo(fake_.Requests(), "PATCH"); }
  // Reads the server's own state and not a reply, which shows what was really stored. An unknown
  // id and a file without content both give an empty string.
  std::string content(const std::string& id) {
    const Json state = fake_.State();
    for (const auto& f : state["files"]) {
      if (f["id"] == id) return f.value("content", "");
    }
    return "";
  }

  Context ctx_ = Context::Background();
  fake_google::FakeGoogle fake_;
  std::shared_ptr<googledrive::Service> svc_;
  std::shared_ptr<ScriptedEditor> editor_ = std::make_shared<ScriptedEditor>();
  // The frame's callback reads this flag through the fixture whenever it is asked, so a test can
  // flip it after the frame has been built.
  bool googleWrite_ = true;
  GoogleAPI frame_{{[this] {
                      vault::PermissionsConfig p;
                      p.googleWriteAllowed = googleWrite_;
                      return p;
                    },
                    {}}};
  // Must stay below frame_ and editor_: members are initialized in declaration order, and this one
  // takes a reference to the first and the pointer held by the second.
  GoogleWordApi api_{frame_, editor_};
};

TEST_F(WordOperations, PicturesInDocumentOrderWithinTheBudget) {
  // 12 MiB and 10 MiB make 22 MiB, over the 20 MiB of kMaxWordImageBytes. The first picture fits,
  // the second is passed over, and the few bytes of c.gif and f.webp still fit afterwards.
  const std::string big(12 << 20, 'a'), bigger(10 << 20, 'b');
  auto& parts = editor_->packages["docx-0"];
  parts["word/media/a.png"] = big;
  parts["word/media/b.jpeg"] = bigger;
  parts["word/media/c.gif"] = "GIF89a";
  parts["word/media/d.emf"] = "emf";
  parts["word/media/e.tiff"] = "tiff";
  parts["word/media/f.webp"] = "RIFF";
  // b3 repeats the part of b0 and must not add a second entry; b4 and b5 have types that are not
  // shown; b6 names a part absent from the package, which must not fail the opening.
  editor_->docs["docx-0"]["blocks"] = {
      imageBlock("b0", "word/media/a.png", "image/png"),    imageBlock("b1", "word/media/b.jpeg", "image/jpeg"),
      imageBlock("b2", "word/media/c.gif", "image/gif"),    imageBlock("b3", "word/media/a.png", "image/png"),
      imageBlock("b4", "word/media/d.emf", "image/x-emf"),  imageBlock("b5", "word/media/e.tiff", "image/tiff"),
      imageBlock("b6", "word/media/gone.png", "image/png"), imageBlock("b7", "word/media/f.webp", "image/webp")};
  serve();
  auto opened = api_.GoogleDriveOpenWord(ctx_, "w");
  ASSERT_TRUE(opened) << opened.error().Message();
  std::vector<std::string> names;
  // Images is a map, so the names come out sorted by part name, whatever the block order.
  for (const auto& [name, url] : opened->Images) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"word/media/a.png", "word/media/c.gif", "word/media/f.webp"}));
  EXPECT_EQ(opened->Images["word/media/c.gif"], "data:image/gif;base64," + base::Base64Encode("GIF89a"));
  // Base64 turns each started group of three bytes into four characters: 12582912 bytes become
  // 16777216, after a prefix of 22.
  EXPECT_EQ(opened->Images["word/media/a.png"].size(),
            std::string("data:image/png;base64,").size() + (big.size() + 2) / 3 * 4);
  Json j = *opened;
  EXPECT_EQ(j["file"]["canEdit"], true);
  // All eight blocks stay in the document, including those whose picture was not sent.
  EXPECT_EQ(j["doc"]["blocks"].size(), 8u);

  // An unreadable file, a PDF and a missing picture part's package.
  auto unreadable = [&](const char* id) { return api_.GoogleDriveOpenWord(ctx_, id).error().Message(); };
  ASSERT_TRUE(fake_.Seed({{"files", {word("w", true), {{"id", "pdf"}, {"mimeType", "application/pdf"}}}}}));
  EXPECT_EQ(unreadable("pdf"), "this file is not a Word document");
  // The package stays registered, so the failure comes from reading the blocks, and its message
  // must arrive behind the operation's own prefix.
  editor_->docs.clear();
  EXPECT_EQ(unreadable("w"),
            "could not read this Word file: not an Office Open XML package: missing word/document.xml");
}

TEST_F(WordOperations, SavesGuardedByTheEditRightAndTheModifiedTime) {
  serve();
  // This time is kept through the whole test: it is current for the first save and stale for the
  // one after it.
  const std::string opened = api_.GoogleDriveOpenWord(ctx_, "w")->File.ModifiedTime;
  const std::vector<Json> edits = {
      {{"keepId", "b1"}}, {{"block", {{"kind", "paragraph"}, {"paragraph", {{"runs", {{{"text", "New"}}}}}}}}}};

  // A viewer opens the file but never saves it.
  auto viewer = api_.GoogleDriveOpenWord(ctx_, "viewer");
  ASSERT_TRUE(viewer);
  EXPECT_FALSE(viewer->File.CanEdit);
  // The viewer file was seeded with the same modified time, so the refusal can only come from the
  // missing edit right.
  auto refused = api_.GoogleDriveSaveWord(ctx_, "viewer", opened, edits);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrWordViewOnly));

  // An unknown kept block: the editor's refusal, nothing written.
  auto unknown = api_.GoogleDriveSaveWord(ctx_, "w", opened, {{{"keepId", "b9"}}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "docx edit does not match the file: unknown block \"b9\"");
  // The refusal falls between download and upload, so Drive has seen no PATCH and still holds the
  // old bytes.
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(content("w"), "docx-0");

  // The refused edit did not raise the editor's counter, so this save is write number one and
  // stores "docx-1".
  auto first = api_.GoogleDriveSaveWord(ctx_, "w", opened, edits);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(content("w"), "docx-1");
  EXPECT_NE(first->ModifiedTime, opened);
  // Same edits with the old time: the first save moved the file on, so this one has to fail
  // without a second upload.
  auto again = api_.GoogleDriveSaveWord(ctx_, "w", opened, edits);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(googledrive::ErrFileModified));
  EXPECT_EQ(again.error().Message(), "google drive: file was modified elsewhere since it was last read");
  EXPECT_EQ(uploads().size(), 1u);
  // Passing on the time returned by the first save is what lets saves follow each other without
  // reopening. The content "docx-2" also shows that the stale attempt never reached WriteEdits.
  auto second = api_.GoogleDriveSaveWord(ctx_, "w", first->ModifiedTime, edits);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(content("w"), "docx-2");
  EXPECT_EQ(uploads().size(), 2u);
}

TEST_F(WordOperations, TheGatesAnswerFirst) {
  // An empty edit list is enough, since the gates must answer before the edits matter.
  const std::vector<Json> none;
  // No Drive service: both operations say so.
  EXPECT_EQ(api_.GoogleDriveOpenWord(ctx_, "w").error().Message(), "google drive is unavailable in this session");
  EXPECT_EQ(api_.GoogleDriveSaveWord(ctx_, "w", "t", none).error().Message(),
            "google drive is unavailable in this session");
  // The write permission comes before even that, and opening needs none.
  googleWrite_ = false;
  // Drive is still absent here, so the changed message proves that the permission is checked
  // before the service.
  EXPECT_EQ(api_.GoogleDriveSaveWord(ctx_, "w", "t", none).error().Message(),
            "google workspace write access is turned off (Settings → Permissions & Privacy)");
  serve();
  EXPECT_EQ(api_.GoogleDriveSaveWord(ctx_, "w", "t", none).error().Message(),
            "google workspace write access is turned off (Settings → Permissions & Privacy)");
  // Even with Drive in place, the refused save must not send a single request, not even the
  // download.
  EXPECT_TRUE(fake_.Requests().empty());
  EXPECT_TRUE(api_.GoogleDriveOpenWord(ctx_, "w"));
}

}  // namespace
}  // namespace zz::app
