/*
 * Checks the record envelope from its JSON form and back: text is parsed, read with
 * RecordFromJson, changed through the field methods and turned into Json again, and the result is
 * compared with the input or with an expected dump. The other tests build records by hand or feed
 * in malformed documents.
 */
#include "internal/ckenvelope/record.h"

#include <gtest/gtest.h>

namespace zz::ckenvelope {
namespace {

TEST(CKRecord, UnknownFieldsAndMembersGoBackUnchanged) {
  const Json in = Json::parse(R"({
    "recordName": "doc-1", "recordType": "CD_Document", "recordChangeTag": "t1",
    "fields": {
      "title": {"value": "Plan", "type": "STRING"},
      "parent": {"value": {"recordName": "f-1", "action": "NONE", "zoneID": {"zoneName": "_defaultZone"}}, "type": "REFERENCE"},
      "CD_extra": {"value": [1, {"deep": true}], "type": "INT64_LIST"},
      "untyped": {"value": null}
    },
    "modified": {"timestamp": 1700000000500, "userRecordName": "_u"},
    "created": {"timestamp": 1}
  })");
  auto r = RecordFromJson(in);
  // Stops the test on failure, since the lines below dereference r.
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->StringField("title"), "Plan");
  EXPECT_EQ(r->ReferenceField("parent"), "f-1");
  EXPECT_EQ(r->Modified->Timestamp, 1700000000500);
  // SetField replaces the whole Field, its type as well as its value.
  r->SetField("title", Field::String("Plan B"));
  Json out = *r;
  EXPECT_EQ(out["fields"]["parent"], in["fields"]["parent"]);
  EXPECT_EQ(out["fields"]["CD_extra"], in["fields"]["CD_extra"]);
  // Comparing the text shows both halves: the null value is still written, and no "type" appears
  // for a field that came without one.
  EXPECT_EQ(out["fields"]["untyped"].dump(), R"({"value":null})");
  EXPECT_EQ(out["fields"]["title"].dump(), R"({"value":"Plan B","type":"STRING"})");
  // The record's own unknown members and the timestamp's others are dropped.
  EXPECT_FALSE(out.contains("created"));
  EXPECT_EQ(out["modified"].dump(), R"({"timestamp":1700000000500})");
}

TEST(CKRecord, AccessorsReadOnlyTheirKindOfValue) {
  Record r;
  EXPECT_EQ(Json(r).dump(), "{}");  // every empty member left out
  r.SetField("parent", {Json("f-1"), "REFERENCE"});
  r.SetField("count", {Json(3), "INT64"});
  r.SetField("ref", {Json{{"recordName", 7}}, "REFERENCE"});
  EXPECT_EQ(r.ReferenceField("parent"), "");  // not an object
  EXPECT_EQ(r.ReferenceField("ref"), "");     // its recordName is no text
  EXPECT_EQ(r.StringField("count"), "");
  EXPECT_EQ(r.StringField("missing"), "");
  EXPECT_TRUE(r.HasField("parent"));
  r.ClearField("parent");
  // Clearing a name the record does not hold changes nothing.
  r.ClearField("never");
  EXPECT_FALSE(r.HasField("parent"));
  r.SetField("parent", Field::Ref("f-2"));
  EXPECT_EQ(Json(r)["fields"]["parent"].dump(),
            R"({"value":{"recordName":"f-2","action":"NONE"},"type":"REFERENCE"})");
}

TEST(CKRecord, MembersOfTheWrongTypeAreRefused) {
  // One wrong member per document, from the root itself down to the timestamp inside "modified".
  for (const char* bad : {R"([])", R"({"recordName": 1})", R"({"fields": []})", R"({"fields": {"a": 1}})",
                          R"({"modified": {"timestamp": "x"}})"}) {
    EXPECT_FALSE(RecordFromJson(Json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace zz::ckenvelope
