// The Sheets client and its tool against the fake Google server.
#include <gtest/gtest.h>

#include "base/url_escape.h"
#include "internal/googlehttp/test_support.h"
#include "internal/googlesheets/googlesheets.h"
#include "tests/fake_google/fake_google.h"

namespace zz::googlesheets {
namespace {

using googlehttp::testing::requestsTo;

// n rows of one cell each: "r1", "r2", ...
Json rows(int n) {
  Json out = Json::array();
  for (int i = 1; i <= n; ++i) out.push_back(Json::array({"r" + std::to_string(i)}));
  return out;
}

// One tab in the form the fake's seed data takes: the title sits under "properties", the cells
// beside it as a list of rows.
Json sheet(const std::string& title, Json values) {
  return {{"properties", {{"title", title}}}, {"values", std::move(values)}};
}

class SheetsAgainstFake : public ::testing::Test {
 protected:
  // The server starts first because the service is built from its base URL and a token it grants.
  // A fatal failure here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    svc_ = std::make_shared<Service>(std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()),
                                     fake_.BaseURL() + "/v4");
  }
  // A failed ASSERT leaves only this helper; the calling test is marked failed but carries on.
  void seed(Json sheets, const std::string& id = "s1") {
    ASSERT_TRUE(fake_.Seed(
        {{"spreadsheets", {{{"spreadsheetId", id}, {"properties", {{"title", "Budget"}}}, {"sheets", sheets}}}}}));
  }
  // Later reads only.
  void mark() { mark_ = fake_.Requests().size(); }
  // The decoded ranges of the value reads since the mark, in order.
  std::vector<std::string> rangesRead() {
    std::vector<std::string> out;
    const Json log = fake_.Requests();
    for (std::size_t i = mark_; i < log.size(); ++i) {
      const Json& r = log[i];
      const std::string path = r.value("path", "");
      // The search finds value reads alone, so metadata reads in the log are skipped. "/values/"
      // is 8 characters long, hence the offset; a range that cannot be unescaped shows up as "?"
      // instead of being dropped.
      const auto at = path.find("/values/");
      if (at != std::string::npos) out.push_back(base::PathUnescape(path.substr(at + 8)).value_or("?"));
    }
    return out;
  }
  Context ctx_ = Context::Background();
  fake_google::FakeGoogle fake_;
  std::shared_ptr<Service> svc_;
  // Zero until mark() is called, so a test that never calls it sees the value reads of its whole
  // run.
  std::size_t mark_ = 0;
};

TEST_F(SheetsAgainstFake, PreviewKeepsAThousandRowsAndTellsALongerTab) {
  // The two tabs sit on either side of the limit: 1000 rows are kept whole, 1001 are cut.
  seed({sheet("Exact", rows(1000)), sheet("Longer", rows(1001))});
  auto exact = svc_->GetPreview(ctx_, "s1", "");
  ASSERT_TRUE(exact) << exact.error().Message();
  EXPECT_EQ(exact->Title, "Budget");
  EXPECT_EQ(exact->SheetTitles, (std::vector<std::string>{"Exact", "Longer"}));
  // An empty tab title selects the first tab.
  EXPECT_EQ(exact->ActiveSheet, "Exact");
  EXPECT_EQ(exact->Rows.size(), 1000u);
  EXPECT_FALSE(exact->Truncated);

  auto longer = svc_->GetPreview(ctx_, "s1", "Longer");
  ASSERT_TRUE(longer) << longer.error().Message();
  EXPECT_EQ(longer->Rows.size(), 1000u);
  // The cut takes rows off the end: r1001 is dropped and r1000 is the last one left.
  EXPECT_EQ(longer->Rows.back(), std::vector<std::string>{"r1000"});
  EXPECT_TRUE(longer->Truncated);
  // Each preview asks for 1001 rows, one more than it keeps. That extra row tells a longer tab
  // from one of exactly 1000 without a second value read.
  EXPECT_EQ(rangesRead(), (std::vector<std::string>{"'Exact'!A1:ZZ1001", "'Longer'!A1:ZZ1001"}));

  const Json j = *longer;
  for (const char* key : {"title", "sheetTitles", "activeSheet", "rows", "truncated"}) EXPECT_TRUE(j.contains(key));
}

TEST_F(SheetsAgainstFake, PreviewEdges) {
  seed({sheet("Bob's sheet", {{"a"}})});
  auto p = svc_->GetPreview(ctx_, "s1", "");
  ASSERT_TRUE(p) << p.error().Message();
  // An apostrophe inside a quoted tab name is doubled, so Bob's sheet is asked for as 'Bob''s
  // sheet'.
  EXPECT_EQ(rangesRead(), std::vector<std::string>{"'Bob''s sheet'!A1:ZZ1001"});
  // The metadata read asks for the titles only.
  auto meta = requestsTo(fake_.Requests(), "GET", "/v4/spreadsheets/s1");
  ASSERT_EQ(meta.size(), 1u);
  EXPECT_EQ(meta[0]["query"].value("fields", ""), "properties(title),sheets(properties(title))");

  // A tab the workbook does not have: Google's refusal is the answer.
  auto missing = svc_->GetPreview(ctx_, "s1", "Nope");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("google sheets API returned HTTP 400"), std::string::npos)
      << missing.error().Message();

  // No tabs: the title alone, one request.
  mark();
  // Seeded directly, not through seed(), because this workbook must have no "sheets" key at all.
  ASSERT_TRUE(fake_.Seed({{"spreadsheets", {{{"spreadsheetId", "e"}, {"properties", {{"title", "Empty"}}}}}}}));
  auto empty = svc_->GetPreview(ctx_, "e", "");
  ASSERT_TRUE(empty) << empty.error().Message();
  // Even with nothing to show, each key is written: lists come out as [] and the active tab as "",
  // not as null.
  EXPECT_EQ(Json(*empty), Json::parse(R"({"title":"Empty","sheetTitles":[],"activeSheet":"","rows":[],
                                          "truncated":false})"));
  EXPECT_TRUE(rangesRead().empty());

  // The count is taken before the calls with an empty id, to show that they fail without reaching
  // the server.
  const auto before = fake_.Requests().size();
  EXPECT_EQ(svc_->GetPreview(ctx_, "", "").error().Message(), "spreadsheetID is required");
  EXPECT_EQ(svc_->GetRange(ctx_, "", "", "A1:B2").error().Message(), "spreadsheetID is required");
  EXPECT_EQ(fake_.Requests().size(), before);
}

TEST_F(SheetsAgainstFake, RangesAndTheirTabs) {
  // Cells c0 to c69 make the first row wider than the limit of a range read; the two short rows
  // below give the small ranges something easy to tell apart.
  Json wide = Json::array();
  for (int i = 0; i < 70; ++i) wide.push_back("c" + std::to_string(i));
  Json grid = {wide, {"x", "y", "z"}, {"1", "2", "3"}};
  seed({sheet("Sheet1", grid), sheet("Q1 Data", grid), sheet("Sheet2", grid)});

  // How the tab is chosen: a bare range gets the given tab as a quoted prefix, a range that names
  // its own tab wins over the argument and loses its outer spaces, and with no tab given the range
  // is sent as it stands.
  struct Case {
    std::string sheet, range, read;
  } cases[] = {
      {"Q1 Data", "B2:C10", "'Q1 Data'!B2:C10"},
      {"Q1 Data", " Sheet2!B2:C10 ", "Sheet2!B2:C10"},
      {"", "B2:C3", "B2:C3"},
  };
  for (const auto& c : cases) {
    mark();
    auto got = svc_->GetRange(ctx_, "s1", c.sheet, c.range);
    ASSERT_TRUE(got) << c.range << ": " << got.error().Message();
    EXPECT_EQ(rangesRead(), std::vector<std::string>{c.read}) << c.range;
    // B2:C10 reaches past the three seeded rows, yet gives the same two rows as B2:C3: no blank
    // rows are added to fill the range.
    EXPECT_EQ(*got, (std::vector<std::vector<std::string>>{{"y", "z"}, {"2", "3"}})) << c.range;
  }

  // A row of 70 cells: 60 by a range read, whole in the preview.
  auto cut = svc_->GetRange(ctx_, "s1", "Sheet1", "A1:ZZ1");
  ASSERT_TRUE(cut) << cut.error().Message();
  ASSERT_EQ(cut->size(), 1u);
  EXPECT_EQ((*cut)[0].size(), 60u);
  // Numbering starts at c0, so the 60th cell is c59: the cut drops cells from the right end.
  EXPECT_EQ((*cut)[0].back(), "c59");

  // A blank range gives the preview's rows of that tab.
  mark();
  auto blank = svc_->GetRange(ctx_, "s1", "Q1 Data", "  ");
  ASSERT_TRUE(blank) << blank.error().Message();
  EXPECT_EQ(rangesRead(), std::vector<std::string>{"'Q1 Data'!A1:ZZ1001"});
  ASSERT_EQ(blank->size(), 3u);
  EXPECT_EQ((*blank)[0].size(), 70u);
}

// The cases are parsed from text so that integers and floating-point numbers both occur: 1000000
// and 1000000.0 must read the same, and 1e21 is written out with its 21 zeros. Null gives empty
// text, a string loses its quotes, and a list stays as compact JSON.
TEST(FormatSheetCell, NumbersInTheirShortestFormNeverWithAnExponent) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {"3", "3"},
      {"2.25", "2.25"},
      {"1000000", "1000000"},
      {"1000000.0", "1000000"},
      {"0.5", "0.5"},
      {"1e21", "1000000000000000000000"},
      {"1e-7", "0.0000001"},
      {"-12.5", "-12.5"},
      {"0.1", "0.1"},
      {"true", "true"},
      {"false", "false"},
      {"null", ""},
      {"\"x y\"", "x y"},
      {"[1,2]", "[1,2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatSheetCell(Json::parse(c.json)), c.text) << c.json;
}

TEST_F(SheetsAgainstFake, CellsOfAnyKindReadAsText) {
  seed({sheet("Sheet1", {{3, 2.25, 1000000, 0.5, true, nullptr, "Total"}})});
  auto got = svc_->GetRange(ctx_, "s1", "", "A1:G1");
  ASSERT_TRUE(got) << got.error().Message();
  // The null cell keeps its place as an empty string, so "Total" stays in the seventh column.
  EXPECT_EQ(*got, (std::vector<std::vector<std::string>>{{"3", "2.25", "1000000", "0.5", "true", "", "Total"}}));
}

TEST_F(SheetsAgainstFake, ReadSheetTool) {
  seed({sheet("Sheet1", {{"a", "b"}}), sheet("Other", {{"c"}})});
  auto tools = svc_->Tools();
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].Name, "read_sheet");
  EXPECT_TRUE(tools[0].ReadOnly);
  EXPECT_EQ(Json::parse(tools[0].Parameters)["required"], Json::array({"spreadsheetId"}));

  auto out = tools[0].Execute(ctx_, R"({"spreadsheetId":"s1","sheetTitle":"Other"})");
  ASSERT_TRUE(out) << out.error().Message();
  // Both sides are parsed before the comparison, so key order and spacing in the tool's output do
  // not matter.
  EXPECT_EQ(Json::parse(*out), Json::parse(R"({"title":"Budget","sheetTitles":["Sheet1","Other"],
                                               "activeSheet":"Other","rows":[["c"]],"truncated":false})"));

  const auto before = fake_.Requests().size();
  EXPECT_EQ(tools[0].Execute(ctx_, "{}").error().Message(), "missing required argument \"spreadsheetId\"");
  // A wrong type is reported differently from a missing argument. Only the start of the message is
  // compared, since rfind with position 0 matches a prefix; the detail after it is left free.
  EXPECT_EQ(tools[0].Execute(ctx_, R"({"spreadsheetId":7})").error().Message().rfind("invalid arguments: ", 0), 0u);
  EXPECT_EQ(fake_.Requests().size(), before);
}

TEST_F(SheetsAgainstFake, RefusalsAndBadReplies) {
  seed({sheet("Sheet1", {{"a"}})});
  // The rule answers the metadata read, the first request of a preview, so the seeded workbook is
  // not what the client sees.
  fake_google::Rule deny;
  deny.method = "GET";
  deny.path = "/v4/spreadsheets/s1";
  deny.status = 403;
  deny.body = R"({"error":{"code":403,"message":"The caller does not have permission","status":"PERMISSION_DENIED"}})";
  fake_.Script(deny);
  auto denied = svc_->GetPreview(ctx_, "s1", "");
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().Is(googlehttp::ErrNoAccess));
  EXPECT_EQ(googlehttp::UserFacing(denied.error()).Message(), "Your Google account can't open this item in Sheets.");

  // The copy keeps the method and path, so the next preview meets this reply in place of the 403.
  fake_google::Rule bad = deny;
  bad.status = 200;
  // Valid JSON with status 200, but "sheets" is an object where a list belongs. It must end in a
  // decode error, not in a workbook without tabs.
  bad.body = R"({"sheets":{"properties":{}}})";
  fake_.Script(bad);
  auto garbled = svc_->GetPreview(ctx_, "s1", "");
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().Message().rfind("failed to decode response: ", 0), 0u) << garbled.error().Message();
}

}  // namespace
}  // namespace zz::googlesheets
