// The Drive records' JSON rules.
#include "internal/googledrive/records.h"

#include <gtest/gtest.h>

namespace zz::googledrive {
namespace {

// Each case is decoded, checked for its size and encoded again; the result is compared as text, so
// the order of the keys counts as well as their presence.
TEST(DriveFile, SizeNameAndOmittedFields) {
  struct Case {
    std::string read;
    std::int64_t size;
    std::string written;
  };
  // A size of "0" and a missing size both read as 0 and are written as no key at all. The last
  // case shows the same for an empty parent list and a false flag, and the key "unknown" does not
  // survive the round trip.
  const std::vector<Case> cases = {
      {R"({"id":"a","name":"A","size":"0"})", 0, R"({"id":"a","name":"A"})"},
      {R"({"id":"a","name":"A"})", 0, R"({"id":"a","name":"A"})"},
      {R"({"id":"a","name":"A","size":"1234"})", 1234, R"({"id":"a","name":"A","size":"1234"})"},
      {R"({"name":""})", 0, R"({"name":""})"},
      {R"({"name":"F","mimeType":"application/vnd.google-apps.folder","parents":[],"starred":false,"trashed":true,)"
       R"("shortcutDetails":{"targetId":"t"},"appProperties":{"zarivaSpace":"true"},"unknown":1})",
       0,
       R"({"name":"F","mimeType":"application/vnd.google-apps.folder","shortcutDetails":{"targetId":"t"},)"
       R"("trashed":true,"appProperties":{"zarivaSpace":"true"}})"},
  };
  for (const auto& c : cases) {
    auto f = base::JsonTo<File>(Json::parse(c.read));
    // Stops the test on a failed decode, since the lines below dereference f.
    ASSERT_TRUE(f) << c.read << ": " << f.error().Message();
    EXPECT_EQ(f->Size, c.size) << c.read;
    EXPECT_EQ(DumpJson(Json(*f)), c.written) << c.read;
  }
  // The whole string must be a number: "12kB" fails the decode instead of reading as 12.
  EXPECT_FALSE(base::JsonTo<File>(Json::parse(R"({"size":"12kB"})")));
  EXPECT_TRUE(base::JsonTo<File>(Json::parse(R"({"mimeType":"application/vnd.google-apps.folder"})"))->IsFolder());
}

// The match is case-sensitive and tied to one key, so "True", "1" or a "true" under another key
// leave a file an ordinary one.
TEST(DriveFile, OnlyTheExactValueMarksAnEncryptedNote) {
  const std::vector<std::pair<std::map<std::string, std::string>, bool>> cases = {
      {{{"zarivaEncrypted", "true"}}, true},
      {{{"zarivaEncrypted", "True"}}, false},
      {{{"zarivaEncrypted", "1"}}, false},
      {{{"other", "true"}}, false},
      {{}, false},
  };
  for (const auto& [props, want] : cases) {
    File f;
    f.AppProperties = props;
    EXPECT_EQ(f.IsEncryptedNote(), want) << DumpJson(Json(f));
  }
}

// Reply r2 goes because of its deleted flag. Reply r3 keeps its empty content as "content":"",
// while the false "resolved" and "authorIsMe" values are left out.
TEST(DriveComment, DeletedRepliesAreDroppedAndOmittedFieldsStayOut) {
  auto raw = base::JsonTo<rawComment>(Json::parse(R"({
    "id":"c1","author":{"displayName":"Ada","photoLink":"https://p/a","me":true},"content":"Look",
    "quotedFileContent":{"value":"the line"},"resolved":false,"createdTime":"2026-01-01T00:00:00Z",
    "replies":[{"id":"r1","author":{"displayName":"Bo"},"content":"yes"},
               {"id":"r2","author":{"displayName":"Bo"},"content":"gone","deleted":true},
               {"id":"r3","author":{"displayName":"Ada","me":true},"content":"","action":"resolve"}]})"));
  ASSERT_TRUE(raw) << raw.error().Message();
  EXPECT_EQ(Json(toComment(*raw)), Json::parse(R"({"id":"c1","author":"Ada","authorPhoto":"https://p/a",
    "authorIsMe":true,"content":"Look","quotedText":"the line","createdTime":"2026-01-01T00:00:00Z",
    "replies":[{"id":"r1","author":"Bo","content":"yes"},
               {"id":"r3","author":"Ada","authorIsMe":true,"content":"","action":"resolve"}]})"));
}

// An empty change list becomes null, not [], and a false Partial is not written. An absent
// optional list is null too.
TEST(DriveRecords, EmptyListsAsNullOrEmpty) {
  EXPECT_EQ(DumpJson(Json(ChangeFeed{{}, "9", false})), R"({"changes":null,"newStartToken":"9"})");
  EXPECT_EQ(DumpJson(Json(std::optional<std::vector<File>>{})), "null");
}

}  // namespace
}  // namespace zz::googledrive
