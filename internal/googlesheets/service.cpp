/*
 * Reads spreadsheet cells as text, either as a preview of one tab or as a chosen range. GetPreview
 * first fetches the workbook's titles, because the tab to read may depend on them, and then that
 * tab's cells; GetRange needs only the cell request, unless a blank range sends it to the preview.
 * Both go through values and decodeRows, which apply the row and column limits. The assistant's
 * tool returns the preview as JSON.
 */
#include <charconv>
#include <system_error>

#include "base/text.h"
#include "base/url_escape.h"
#include "internal/aitools/tool_args.h"
#include "internal/googlehttp/json_call.h"
#include "internal/jsonio/jsonio.h"
#include "internal/googlesheets/googlesheets.h"

namespace zz::googlesheets {

using jsonio::JsonReader;

namespace {

constexpr googlehttp::ClientNames kNames{"google sheets", "Sheets"};

// One row more than a preview keeps, so that a longer tab shows itself.
const std::string kPreviewColumns = "A1:ZZ" + std::to_string(kMaxPreviewRows + 1);

struct Metadata {
  std::string title;
  std::vector<std::string> sheets;
};

// Takes the workbook title and one title for each tab, in the order of the reply; the first of
// them is the default tab.
Result<Metadata> decodeMetadata(const Json& reply) {
  auto m = jsonio::Decode([&] {
    Metadata m;
    JsonReader top(reply);
    if (auto props = top.Obj("properties")) props->Str("title", m.title);
    top.Each("sheets", [&](const Json* sheet, const std::string& at) {
      JsonReader r(sheet, at);
      std::string title;
      if (auto props = r.Obj("properties")) props->Str("title", title);
      m.sheets.push_back(std::move(title));
    });
    return m;
  });
  if (!m) return m.error().Wrap("failed to decode response");
  return m;
}

// The rows of a value range, each cell as text; at most maxRows rows and
// maxColumns cells of each (0: no cap on cells).
Result<std::vector<std::vector<std::string>>> decodeRows(const Json& reply, std::size_t maxRows,
                                                         std::size_t maxColumns) {
  auto rows = jsonio::Decode([&] {
    std::vector<std::vector<std::string>> rows;
    JsonReader top(reply);
    top.Each("values", [&](const Json* row, const std::string& at) {
      // Returning false tells the reader that enough rows are held; later rows are not decoded.
      if (rows.size() == maxRows) return false;
      std::vector<std::string> cells;
      // A null row becomes an empty row, so the rows after it keep their positions.
      if (!row->is_null()) {
        if (!row->is_array()) jsonio::Fail(at, "expected a list");
        for (const auto& cell : *row) {
          // Tests maxColumns first, because 0 stands for no limit and not for zero cells.
          if (maxColumns && cells.size() == maxColumns) break;
          cells.push_back(formatSheetCell(cell));
        }
      }
      rows.push_back(std::move(cells));
      return true;
    });
    return rows;
  });
  if (!rows) return rows.error().Wrap("failed to decode response");
  return rows;
}

// Both values are escaped as path segments, so a "/" or "?" in a tab title does not change the
// shape of the URL.
std::string valuesPath(const std::string& spreadsheetId, const std::string& range) {
  return "/spreadsheets/" + base::PathEscape(spreadsheetId) + "/values/" + base::PathEscape(range) +
         "?valueRenderOption=FORMATTED_VALUE&dateTimeRenderOption=FORMATTED_STRING";
}

}  // namespace

void to_json(Json& j, const Preview& p) {
  // Starting from an empty array makes a preview without rows write "rows" as [] and not as null.
  Json rows = Json::array();
  for (const auto& r : p.Rows) rows.push_back(r);
  j = Json{{"title", p.Title},
           {"sheetTitles", p.SheetTitles},
           {"activeSheet", p.ActiveSheet},
           {"rows", rows},
           {"truncated", p.Truncated}};
}

std::string formatSheetCell(const Json& cell) {
  switch (cell.type()) {
    case Json::value_t::null: return {};
    case Json::value_t::string: return cell.get<std::string>();
    case Json::value_t::boolean: return cell.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer: return std::to_string(cell.get<long long>());
    // Has its own case because unsigned values above the range of long long would not survive the
    // signed conversion.
    case Json::value_t::number_unsigned: return std::to_string(cell.get<unsigned long long>());
    case Json::value_t::number_float: {
      // The fixed format without a precision is the shortest text that
      // reads back as the same double; 1e21 needs 22 digits, 5e-324 about
      // 330 characters.
      char buf[400];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, cell.get<double>(), std::chars_format::fixed);
      // Text that does not fit the buffer falls back to the cell's JSON form. Ordinary values end
      // below: 3.0 gives "3" and 0.1 gives "0.1".
      if (ec != std::errc()) return DumpJson(cell);
      return std::string(buf, end);
    }
    default: return DumpJson(cell);
  }
}

// Tab Bob's with range A1:B2 gives 'Bob''s'!A1:B2. The title is quoted even when it has no special
// characters, so spaces need no case of their own.
std::string quotedRange(const std::string& sheetTitle, const std::string& range) {
  std::string quoted;
  for (char c : sheetTitle) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return "'" + quoted + "'!" + range;
}

Result<> Service::get(const Context& ctx, const std::string& pathAndQuery, Json* out) {
  return googlehttp::CallJSON(ctx, *auth_, kNames, "GET", baseURL_ + pathAndQuery, std::nullopt, out);
}

// Returns the undecoded reply, leaving each caller to set its own limits in decodeRows.
Result<Json> Service::values(const Context& ctx, const std::string& spreadsheetId, const std::string& range) {
  Json reply;
  TRY(get(ctx, valuesPath(spreadsheetId, range), &reply));
  return reply;
}

Result<Preview> Service::GetPreview(const Context& ctx, const std::string& spreadsheetId,
                                    const std::string& sheetTitle) {
  if (spreadsheetId.empty()) return Error(ErrSpreadsheetIDRequired);
  Json reply;
  // The fields parameter limits the reply to titles, so no cell data comes with it.
  TRY(get(ctx,
          "/spreadsheets/" + base::PathEscape(spreadsheetId) + "?fields=properties(title),sheets(properties(title))",
          &reply));
  auto meta = TRY(decodeMetadata(reply));
  Preview p;
  p.Title = std::move(meta.title);
  p.SheetTitles = std::move(meta.sheets);
  // Without tabs there is nothing to read: the preview keeps its title, with no active sheet and
  // no second request.
  if (p.SheetTitles.empty()) return p;
  p.ActiveSheet = sheetTitle.empty() ? p.SheetTitles.front() : sheetTitle;
  auto range = TRY(values(ctx, spreadsheetId, quotedRange(p.ActiveSheet, kPreviewColumns)));
  // Asks for one row beyond the limit and sets no limit on cells. With 1001 rows the last is
  // dropped and Truncated set; with exactly 1000 nothing is cut.
  p.Rows = TRY(decodeRows(range, kMaxPreviewRows + 1, 0));
  if (p.Rows.size() > kMaxPreviewRows) {
    p.Rows.resize(kMaxPreviewRows);
    p.Truncated = true;
  }
  return p;
}

Result<std::vector<std::vector<std::string>>> Service::GetRange(const Context& ctx, const std::string& spreadsheetId,
                                                                const std::string& sheetTitle,
                                                                const std::string& range) {
  std::string a1(base::TrimSpace(range));
  // A blank range is handled before the ID check because GetPreview makes the same check itself.
  if (a1.empty()) {
    auto p = TRY(GetPreview(ctx, spreadsheetId, sheetTitle));
    // The explicit move is needed because Rows is a member of a local, which a plain return would
    // copy.
    return std::move(p.Rows);
  }
  if (spreadsheetId.empty()) return Error(ErrSpreadsheetIDRequired);
  // With the tab Q1, "B2:C10" becomes 'Q1'!B2:C10. A range with its own "!" is left alone, so its
  // tab wins over sheetTitle.
  if (!sheetTitle.empty() && a1.find('!') == std::string::npos) a1 = quotedRange(sheetTitle, a1);
  auto reply = TRY(values(ctx, spreadsheetId, a1));
  return decodeRows(reply, kMaxPreviewRows, kMaxRangeColumns);
}

std::vector<aitools::Tool> Service::Tools() {
  // Captured by the tool's function to keep the service alive; the service must already be owned
  // by a shared_ptr.
  std::shared_ptr<Service> self = shared_from_this();
  Json params = {
      {"type", "object"},
      {"properties",
       {{"spreadsheetId", {{"type", "string"}, {"description", "The spreadsheet's Drive file ID."}}},
        {"sheetTitle",
         {{"type", "string"},
          {"description",
           "Tab title to read; omit for the first sheet. The result lists all tab titles for follow-up reads."}}}}},
      {"required", {"spreadsheetId"}}};
  return {{"read_sheet",
           "Read one sheet of a Google Spreadsheet as rows of formatted cell values (what the user sees in Sheets), "
           "plus the workbook's tab titles. Large sheets are truncated after 1000 rows.",
           DumpJson(params),
           [self](const Context& ctx, std::string_view raw) -> Result<std::string> {
             Json args = TRY(aitools::DecodeArguments(raw));
             std::string id = TRY(aitools::TextArgument(args, "spreadsheetId"));
             std::string sheet = TRY(aitools::TextArgument(args, "sheetTitle"));
             // Refuses an empty ID before any request is sent. An empty sheet is allowed and
             // selects the first tab.
             TRY(aitools::RequireFields({{"spreadsheetId", id}}));
             auto preview = TRY(self->GetPreview(ctx, id, sheet));
             return aitools::MarshalResult(preview);
           },
           true}};
}

}  // namespace zz::googlesheets
