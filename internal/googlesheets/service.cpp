#include <charconv>
#include <stdexcept>
#include <system_error>

#include "base/text.h"
#include "base/url_escape.h"
#include "internal/aitools/tool_args.h"
#include "internal/googlehttp/json_call.h"
#include "internal/googlesheets/googlesheets.h"

namespace zz::googlesheets {

namespace {

constexpr googlehttp::ClientNames kNames{"google sheets", "Sheets"};

// One row more than a preview keeps, so that a longer tab shows itself.
const std::string kPreviewColumns = "A1:ZZ" + std::to_string(kMaxPreviewRows + 1);

// A text member of obj: empty when absent or null; a decode failure when
// it holds another kind.
std::string textAt(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::runtime_error(std::string(key) + ": want a string, got " + it->type_name());
  return it->get<std::string>();
}

const Json* objectAt(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  if (!it->is_object()) throw std::runtime_error(std::string(key) + ": want an object, got " + it->type_name());
  return &*it;
}

const Json* arrayAt(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  if (!it->is_array()) throw std::runtime_error(std::string(key) + ": want a list, got " + it->type_name());
  return &*it;
}

struct Metadata {
  std::string title;
  std::vector<std::string> sheets;
};

Result<Metadata> decodeMetadata(const Json& reply) {
  Metadata m;
  try {
    if (!reply.is_object()) throw std::runtime_error(std::string("want an object, got ") + reply.type_name());
    if (const Json* props = objectAt(reply, "properties")) m.title = textAt(*props, "title");
    if (const Json* sheets = arrayAt(reply, "sheets")) {
      for (const auto& sheet : *sheets) {
        if (!sheet.is_object())
          throw std::runtime_error(std::string("sheet: want an object, got ") + sheet.type_name());
        const Json* props = objectAt(sheet, "properties");
        m.sheets.push_back(props ? textAt(*props, "title") : std::string());
      }
    }
  } catch (const std::exception& e) {
    return Error(e.what()).Wrap("failed to decode response");
  }
  return m;
}

// The rows of a value range, each cell as text; at most maxRows rows and
// maxColumns cells of each (0: no cap on cells).
Result<std::vector<std::vector<std::string>>> decodeRows(const Json& reply, std::size_t maxRows,
                                                         std::size_t maxColumns) {
  std::vector<std::vector<std::string>> rows;
  try {
    if (!reply.is_object()) throw std::runtime_error(std::string("want an object, got ") + reply.type_name());
    const Json* values = arrayAt(reply, "values");
    if (!values) return rows;
    for (const auto& row : *values) {
      if (rows.size() == maxRows) break;
      std::vector<std::string> cells;
      if (!row.is_null()) {
        if (!row.is_array()) throw std::runtime_error(std::string("row: want a list, got ") + row.type_name());
        for (const auto& cell : row) {
          if (maxColumns && cells.size() == maxColumns) break;
          cells.push_back(formatSheetCell(cell));
        }
      }
      rows.push_back(std::move(cells));
    }
  } catch (const std::exception& e) {
    return Error(e.what()).Wrap("failed to decode response");
  }
  return rows;
}

std::string valuesPath(const std::string& spreadsheetId, const std::string& range) {
  return "/spreadsheets/" + base::PathEscape(spreadsheetId) + "/values/" + base::PathEscape(range) +
         "?valueRenderOption=FORMATTED_VALUE&dateTimeRenderOption=FORMATTED_STRING";
}

}  // namespace

void to_json(Json& j, const Preview& p) {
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
    case Json::value_t::number_unsigned: return std::to_string(cell.get<unsigned long long>());
    case Json::value_t::number_float: {
      // The fixed format without a precision is the shortest text that
      // reads back as the same double; 1e21 needs 22 digits, 5e-324 about
      // 330 characters.
      char buf[400];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, cell.get<double>(), std::chars_format::fixed);
      if (ec != std::errc()) return DumpJson(cell);
      return std::string(buf, end);
    }
    default: return DumpJson(cell);
  }
}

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

Result<Json> Service::values(const Context& ctx, const std::string& spreadsheetId, const std::string& range) {
  Json reply;
  TRY(get(ctx, valuesPath(spreadsheetId, range), &reply));
  return reply;
}

Result<Preview> Service::GetPreview(const Context& ctx, const std::string& spreadsheetId,
                                    const std::string& sheetTitle) {
  if (spreadsheetId.empty()) return Error(ErrSpreadsheetIDRequired);
  Json reply;
  TRY(get(ctx,
          "/spreadsheets/" + base::PathEscape(spreadsheetId) + "?fields=properties(title),sheets(properties(title))",
          &reply));
  auto meta = TRY(decodeMetadata(reply));
  Preview p;
  p.Title = std::move(meta.title);
  p.SheetTitles = std::move(meta.sheets);
  if (p.SheetTitles.empty()) return p;
  p.ActiveSheet = sheetTitle.empty() ? p.SheetTitles.front() : sheetTitle;
  auto range = TRY(values(ctx, spreadsheetId, quotedRange(p.ActiveSheet, kPreviewColumns)));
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
  if (a1.empty()) {
    auto p = TRY(GetPreview(ctx, spreadsheetId, sheetTitle));
    return std::move(p.Rows);
  }
  if (spreadsheetId.empty()) return Error(ErrSpreadsheetIDRequired);
  if (!sheetTitle.empty() && a1.find('!') == std::string::npos) a1 = quotedRange(sheetTitle, a1);
  auto reply = TRY(values(ctx, spreadsheetId, a1));
  return decodeRows(reply, kMaxPreviewRows, kMaxRangeColumns);
}

std::vector<aitools::Tool> Service::Tools() {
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
             TRY(aitools::RequireFields({{"spreadsheetId", id}}));
             auto preview = TRY(self->GetPreview(ctx, id, sheet));
             return aitools::MarshalResult(preview);
           },
           true}};
}

}  // namespace zz::googlesheets
