// Conversions, Takeout archives and Word files against the fake Google server.
#include <gtest/gtest.h>

#include "base/text.h"
#include "internal/googledrive/service.h"
#include "internal/googlehttp/test_support.h"
#include "platform/http_client.h"
#include "tests/fake_google/fake_google.h"

namespace zz::googledrive {
namespace {

using googlehttp::testing::requestsTo;

constexpr const char* kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// Gives each test its own fake server and a Service pointed at it, with separate roots for API
// calls and uploads. The service is declared after the server, so it is destroyed first.
class InterchangeAgainstFake : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server has to be running first, since the service is built from its token and base
    // address.
    ASSERT_TRUE(fake_.Start());
    svc_ = std::make_shared<Service>(std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()),
                                     fake_.BaseURL() + "/drive/v3", fake_.BaseURL() + "/upload/drive/v3");
  }
  void seed(Json files) { ASSERT_TRUE(fake_.Seed({{"files", std::move(files)}})); }
  std::vector<Json> uploads() { return requestsTo(fake_.Requests(), "", "/upload/drive/v3/files/w"); }
  // Takes a fresh snapshot of the server state on each call, so it shows the latest write; an
  // unknown ID gives null. The snapshot is held in a local because the loop refers into it.
  Json stored(const std::string& id) {
    const Json state = fake_.State();
    for (const auto& f : state["files"]) {
      if (f["id"] == id) return f;
    }
    return nullptr;
  }
  Context ctx_ = Context::Background();
  fake_google::FakeGoogle fake_;
  std::shared_ptr<Service> svc_;
};

// Checks both sides of the export limit: exactly kMaxExportBytes passes, one byte more fails.
// Scripted error replies then show which failures become a sentinel.
TEST_F(InterchangeAgainstFake, ExportsUpToTheLimit) {
  seed({{{"id", "d"},
         {"name", "Doc"},
         {"mimeType", kGoogleDocMimeType},
         {"exports",
          {{kDocx, std::string(kMaxExportBytes, 'x')}, {"text/plain", std::string(kMaxExportBytes + 1, 'y')}}}}});
  auto exact = svc_->ExportOOXML(ctx_, "d", kDocx);
  ASSERT_TRUE(exact) << exact.error().Message();
  EXPECT_EQ(exact->size(), kMaxExportBytes);
  EXPECT_EQ(requestsTo(fake_.Requests(), "GET", "/drive/v3/files/d/export").back()["query"]["mimeType"], kDocx);
  auto over = svc_->ExportOOXML(ctx_, "d", "text/plain");
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Is(ErrExportTooLarge)) << over.error().Message();

  // A null want means the failure must come through as a plain HttpStatus. Too-large is recognised
  // by the reason or the message, whatever the letter case; a bare 413 is not turned into
  // ErrExportTooLarge.
  struct Case {
    int status;
    std::string body;
    const Sentinel* want;
  } cases[] = {
      {403, R"({"error":{"errors":[{"reason":"EXPORTSIZELIMITEXCEEDED"}]}})", &ErrExportTooLarge},
      {400, R"({"error":{"message":"This file is Too Large To Be Exported."}})", &ErrExportTooLarge},
      {413, R"({"error":{"message":"payload"}})", nullptr},
      {404, R"({"error":{}})", &ErrFileNotFound},
  };
  for (const auto& c : cases) {
    // Each case scripts the reply to the single export call that follows it.
    fake_.Script({.method = "GET", .path = "/drive/v3/files/d/export", .status = c.status, .body = c.body});
    auto r = svc_->ExportOOXML(ctx_, "d", kDocx);
    ASSERT_FALSE(r) << c.status;
    if (c.want) {
      EXPECT_TRUE(r.error().Is(*c.want)) << c.status << ": " << r.error().Message();
    } else {
      // The pointer is checked before the next line dereferences it.
      ASSERT_NE(r.error().As<platform::HttpStatus>(), nullptr) << r.error().Message();
      EXPECT_EQ(r.error().As<platform::HttpStatus>()->code, c.status);
    }
  }
  // An ID of blanks counts as missing.
  EXPECT_EQ(svc_->ExportOOXML(ctx_, " ", kDocx).error().Message(), "fileID and ooxmlMime are required");
}

// A trashed file is a successful read here, so callers have to look at Trashed themselves; only an
// unknown ID is an error. Size arrives as the text "12" and is parsed to a number.
TEST_F(InterchangeAgainstFake, MetadataOfMissingAndTrashedFiles) {
  seed({{{"id", "t"}, {"name", "Old"}, {"mimeType", kDocx}, {"trashed", true}, {"size", "12"}}});
  auto gone = svc_->GetInterchangeFile(ctx_, "nope");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(ErrFileNotFound));
  // The message is the bare sentinel text, with nothing wrapped around it.
  EXPECT_EQ(gone.error().Message(), ErrFileNotFound.text);
  auto trashed = svc_->GetInterchangeFile(ctx_, "t");
  ASSERT_TRUE(trashed) << trashed.error().Message();
  EXPECT_TRUE(trashed->Trashed);
  EXPECT_EQ(trashed->Size, 12);
  EXPECT_EQ(requestsTo(fake_.Requests(), "GET", "/drive/v3/files/t").back()["query"],
            Json({{"fields", "id,name,mimeType,parents,headRevisionId,modifiedTime,size,trashed"},
                  {"supportsAllDrives", "true"}}));
  EXPECT_EQ(svc_->GetInterchangeFile(ctx_, "  ").error().Message(), "fileID is required");
}

// An empty parent ID puts the new file in "root". The metadata part names the Google type wanted
// and the content part the type of the bytes sent; that difference asks Drive for the conversion.
TEST_F(InterchangeAgainstFake, CreateConverted) {
  seed(Json::array());
  auto made = svc_->CreateConverted(ctx_, "Report", "", kGoogleDocMimeType, kDocx, "PK-bytes");
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(made->Parents, std::vector<std::string>{"root"});
  auto up = requestsTo(fake_.Requests(), "POST", "/upload/drive/v3/files").back();
  EXPECT_EQ(up["body"][0]["body"], Json({{"name", "Report"}, {"mimeType", kGoogleDocMimeType}, {"parents", {"root"}}}));
  EXPECT_EQ(up["body"][1]["headers"]["content-type"], kDocx);
  EXPECT_EQ(up["query"]["uploadType"], "multipart");

  // A blank name or empty data is refused locally, so the request count must stay the same.
  const std::size_t before = fake_.Requests().size();
  EXPECT_EQ(svc_->CreateConverted(ctx_, "   ", "", kGoogleDocMimeType, kDocx, "x").error().Message(),
            "name, targetGoogleMime, and sourceOOXMLMime are required");
  EXPECT_EQ(svc_->CreateConverted(ctx_, "R", "", kGoogleDocMimeType, kDocx, "").error().Message(),
            "ooxml data is required");
  EXPECT_EQ(fake_.Requests().size(), before);
}

// Follows the guard of UpdateConverted: with an expected time the file's metadata is checked
// before the upload, without one the upload goes out directly.
TEST_F(InterchangeAgainstFake, UpdateConvertedGuardsAndKeepsTheName) {
  seed({{{"id", "w"}, {"name", "Plan.docx"}, {"mimeType", kDocx}, {"content", "old"}},
        {{"id", "gone"}, {"name", "Gone.docx"}, {"mimeType", kDocx}, {"trashed", true}}});
  // The time comes from the server, so the matching save below passes the guard while the year
  // 2000 does not.
  const std::string at = svc_->GetInterchangeFile(ctx_, "w")->ModifiedTime;

  // Stale, then trashed: nothing uploaded.
  auto stale = svc_->UpdateConverted(ctx_, "w", "2000-01-01T00:00:00Z", kDocx, kDocx, "new");
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().Is(ErrFileModified));
  auto trashed = svc_->UpdateConverted(ctx_, "gone", "2000-01-01T00:00:00Z", kDocx, kDocx, "new");
  ASSERT_FALSE(trashed);
  EXPECT_TRUE(trashed.error().Is(ErrFileNotFound));
  EXPECT_TRUE(requestsTo(fake_.Requests(), "PATCH").empty());

  // Word onto Word: no conversion, the name stays, only the type is sent.
  auto saved = svc_->UpdateConverted(ctx_, "w", at, kDocx, kDocx, "new");
  ASSERT_TRUE(saved) << saved.error().Message();
  // The save moves the modified time, so "at" is stale from here on and a further guarded save
  // would need the new value.
  EXPECT_NE(saved->ModifiedTime, at);
  auto up = uploads().back();
  EXPECT_EQ(up["method"], "PATCH");
  EXPECT_EQ(up["body"][0]["body"], Json({{"mimeType", kDocx}}));
  EXPECT_EQ(stored("w")["name"], "Plan.docx");
  EXPECT_EQ(stored("w")["mimeType"], kDocx);
  EXPECT_EQ(stored("w")["content"], "new");

  // No expected time: no guard read, straight to the upload.
  auto unguarded = svc_->UpdateConverted(ctx_, "gone", "", kDocx, kDocx, "again");
  ASSERT_TRUE(unguarded) << unguarded.error().Message();

  // The expected time is left empty so that the status comes from the upload itself and not from
  // the guard: 412 maps to a modified file, 404 to a missing one.
  struct Case {
    int status;
    const Sentinel* want;
  } cases[] = {{412, &ErrFileModified}, {404, &ErrFileNotFound}};
  for (const auto& c : cases) {
    fake_.Script({.method = "PATCH", .path = "/upload/drive/v3/files/w", .status = c.status, .body = "{}"});
    auto r = svc_->UpdateConverted(ctx_, "w", "", kDocx, kDocx, "x");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(*c.want)) << c.status << ": " << r.error().Message();
  }
  // This time the target type is the empty argument.
  EXPECT_EQ(svc_->UpdateConverted(ctx_, "w", "", "", kDocx, "x").error().Message(),
            "fileID, targetGoogleMime, and sourceOOXMLMime are required");
}

// Expected order: "b" from March, then "e" and "f", which share a time and keep their seeded
// order, then "a" from January, and "d" last because its time cannot be parsed. "c" does not begin
// with "takeout-", "g" is not a zip and "h" is trashed. "b" also shows that a capital T, a
// fraction of a second and the second zip type are accepted.
TEST_F(InterchangeAgainstFake, TakeoutArchivesNewestFirst) {
  auto zip = [](std::string id, std::string name, std::string at, std::string type = "application/zip") {
    return Json{{"id", id}, {"name", name}, {"mimeType", type}, {"modifiedTime", at}};
  };
  seed({zip("a", "takeout-20240101.zip", "2024-01-01T00:00:00Z"),
        zip("b", "Takeout-2024.zip", "2024-03-01T00:00:00.5Z", "application/x-zip-compressed"),
        zip("c", "my-takeout-1.zip", "2024-05-01T00:00:00Z"),
        zip("d", "takeout-bad.zip", "not a time"),
        zip("e", "takeout-tie-1.zip", "2024-02-01T00:00:00Z"),
        zip("f", "takeout-tie-2.zip", "2024-02-01T00:00:00Z"),
        zip("g", "takeout-x.txt", "2024-06-01T00:00:00Z", "text/plain"),
        {{"id", "h"}, {"name", "takeout-old.zip"}, {"mimeType", "application/zip"}, {"trashed", true}}});
  auto list = svc_->ListTakeoutArchives(ctx_);
  ASSERT_TRUE(list) << list.error().Message();
  std::vector<std::string> ids;
  for (const auto& f : *list) ids.push_back(f.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "e", "f", "a", "d"}));
  const Json q = requestsTo(fake_.Requests(), "GET", "/drive/v3/files").back()["query"];
  EXPECT_EQ(q["q"],
            "name contains 'takeout-' and 'me' in owners and (mimeType = 'application/zip' or mimeType = "
            "'application/x-zip-compressed') and trashed = false");
  EXPECT_EQ(q["orderBy"], "modifiedTime desc");
  EXPECT_EQ(q["pageSize"], "20");
  EXPECT_EQ(q["fields"], "files(id,name,mimeType,modifiedTime,size)");
}

// Covers the cap, a refusing destination, a missing file and a blank ID. In each download n
// reports how many bytes the destination took, also when the call fails.
TEST_F(InterchangeAgainstFake, DownloadToStopsPastTheCap) {
  seed({{{"id", "z"}, {"name", "takeout-1.zip"}, {"mimeType", "application/zip"}, {"contentLength", 300000}}});
  std::string sink;
  auto into = [&](std::string_view chunk) -> Result<> {
    sink.append(chunk);
    return {};
  };
  std::uint64_t n = 0;
  // A cap equal to the file's size is still enough.
  ASSERT_TRUE(svc_->DownloadTo(ctx_, "z", into, 300000, n));
  EXPECT_EQ(n, 300000u);
  EXPECT_EQ(sink.size(), 300000u);
  EXPECT_EQ(sink.substr(0, 3), "abc");

  sink.clear();
  // The file is one byte over this cap. The error comes after the bytes were handed on: the sink
  // holds all 300000, so a failed call can leave data behind.
  auto over = svc_->DownloadTo(ctx_, "z", into, 299999, n);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Is(ErrDownloadTooLarge));
  EXPECT_EQ(n, 300000u);
  EXPECT_EQ(sink.size(), 300000u);

  // The destination's refusal comes back as it is, with what it took.
  std::uint64_t taken = 0;
  // The destination takes the first chunk and refuses the second, so n must equal the size of that
  // first chunk.
  auto refused = svc_->DownloadTo(
      ctx_, "z",
      [&](std::string_view chunk) -> Result<> {
        if (taken > 0) return Error("disk full");
        taken += chunk.size();
        return {};
      },
      1 << 30, n);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "disk full");
  EXPECT_EQ(n, taken);
  // Three downloads made three requests, so neither the cap error nor the refusal led to another
  // attempt.
  EXPECT_EQ(requestsTo(fake_.Requests(), "GET", "/drive/v3/files/z").size(), 3u);

  auto missing = svc_->DownloadTo(ctx_, "nope", into, 10, n);
  ASSERT_FALSE(missing);
  // Unlike the metadata read, a download leaves a 404 as an HttpStatus and does not turn it into
  // ErrFileNotFound. n is back at 0, so no count from the call before remains.
  EXPECT_FALSE(missing.error().Is(ErrFileNotFound));
  ASSERT_NE(missing.error().As<platform::HttpStatus>(), nullptr);
  EXPECT_EQ(missing.error().As<platform::HttpStatus>()->code, 404);
  EXPECT_EQ(n, 0u);
  const std::size_t before = fake_.Requests().size();
  EXPECT_EQ(svc_->DownloadTo(ctx_, "   ", into, 10, n).error().Message(), "fileID is required");
  EXPECT_EQ(fake_.Requests().size(), before);
}

// Takes Word files through download and save: the size limit, the kinds of file refused, and the
// modified-time guard on saving.
TEST_F(InterchangeAgainstFake, WordFilesWithinTheEditorsSize) {
  const std::int64_t max = kMaxWordFileBytes;
  // Builds a Word file whose stated size and served length agree unless extra overrides one. The
  // day comes from the ID's length: "exact" has 5 letters and gets 2026-01-06, "viewer" has 6 and
  // gets 2026-01-07. The remainder plus one stays within 1 to 9, so the "0" in front always makes
  // a valid day.
  auto docx = [&](std::string id, std::int64_t size, Json extra = Json::object()) {
    Json f = {{"id", id},
              {"name", id + ".docx"},
              {"mimeType", kDocx},
              {"size", std::to_string(size)},
              {"contentLength", size},
              {"modifiedTime", "2026-01-0" + std::to_string(id.size() % 9 + 1) + "T00:00:00.000Z"},
              {"capabilities", {{"canEdit", true}}}};
    // A key in extra replaces the whole value, so "capabilities" is swapped and not merged.
    for (auto it = extra.begin(); it != extra.end(); ++it) f[it.key()] = *it;
    return f;
  };
  seed({docx("exact", max),
        docx("big", max + 1),
        docx("huge", 40 << 20),
        docx("lying", 10, {{"contentLength", max + 1}}),
        docx("viewer", 4, {{"capabilities", {{"canEdit", false}}}}),
        docx("bin", 4, {{"trashed", true}}),
        {{"id", "doc"}, {"name", "Doc"}, {"mimeType", kGoogleDocMimeType}},
        {{"id", "pdf"}, {"name", "a.pdf"}, {"mimeType", "application/pdf"}},
        {{"id", "dir"}, {"name", "Folder"}, {"mimeType", kFolderMimeType}}});

  auto exact = svc_->DownloadWordFile(ctx_, "exact");
  ASSERT_TRUE(exact) << exact.error().Message();
  EXPECT_EQ(exact->first.size(), kMaxWordFileBytes);
  EXPECT_TRUE(exact->second.CanEdit);
  // The metadata read comes before the content request, so it is the front entry for this file.
  EXPECT_EQ(requestsTo(fake_.Requests(), "GET", "/drive/v3/files/exact").front()["query"]["fields"],
            "id,name,mimeType,parents,headRevisionId,modifiedTime,size,trashed,webViewLink,capabilities(canEdit)");
  Json j = exact->second;
  EXPECT_EQ(j["canEdit"], true);
  EXPECT_EQ(j["name"], "exact.docx");

  auto viewer = svc_->DownloadWordFile(ctx_, "viewer");
  ASSERT_TRUE(viewer) << viewer.error().Message();
  // A file the user may not edit can still be downloaded; only the flag differs.
  EXPECT_FALSE(viewer->second.CanEdit);

  // "big" is one byte over the limit, so its rounded size reads the same as the limit. "lying"
  // states 10 bytes and passes the metadata check; it is stopped during the download, and its
  // message therefore gives no size. A trashed file is reported as not found.
  struct Case {
    const char* id;
    std::string message;
  } cases[] = {
      {"big", "this Word file is 32 MB, over the 32 MB the app can edit"},
      {"huge", "this Word file is 40 MB, over the 32 MB the app can edit"},
      {"lying", "this Word file is over the 32 MB the app can edit"},
      {"bin", "google drive: file not found"},
      {"doc", "this file is not a Word document"},
      {"pdf", "this file is not a Word document"},
      {"dir", "this file is not a Word document"},
      {" ", "fileID is required"},
  };
  for (const auto& c : cases) {
    auto r = svc_->DownloadWordFile(ctx_, c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().Message(), c.message) << c.id;
  }
  // Refused by the metadata alone: no content was asked for.
  for (const char* id : {"big", "huge", "bin", "doc"}) {
    // A content request carries alt=media. "lying" is not in this list because its content does
    // have to be fetched.
    for (const auto& r : requestsTo(fake_.Requests(), "GET", std::string("/drive/v3/files/") + id)) {
      EXPECT_NE(r["query"].value("alt", ""), "media") << id;
    }
  }

  // The time of "exact" is a day earlier than that of "viewer", so it serves as a stale value
  // here.
  auto saved = svc_->SaveWordFile(ctx_, "viewer", exact->second.ModifiedTime, "x");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().Is(ErrFileModified));
  // A save insists on an expected time, whereas UpdateConverted accepts an empty one and skips the
  // guard.
  EXPECT_EQ(svc_->SaveWordFile(ctx_, "viewer", " ", "x").error().Message(), "expectedModifiedTime is required");
  auto ok = svc_->SaveWordFile(ctx_, "viewer", viewer->second.ModifiedTime, "PK");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(stored("viewer")["mimeType"], kDocx);
}

}  // namespace
}  // namespace zz::googledrive
