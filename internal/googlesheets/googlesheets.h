#pragma once
// The client of Google Sheets (API version 4), read only: a preview of one
// tab (the workbook's title, its tab titles and the first rows) for the
// spreadsheet viewer and the assistant, and a cell range for dashboards.
// Cells are always read as the text the user sees in Sheets.

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/aitools/tool.h"
#include "internal/googlehttp/googlehttp.h"

namespace zz::googlesheets {

// A preview gives at most this many rows of a tab.
inline constexpr std::size_t kMaxPreviewRows = 1000;
// A range read keeps at most this many cells of a row.
inline constexpr std::size_t kMaxRangeColumns = 60;

struct Preview {
  std::string Title;
  std::vector<std::string> SheetTitles;        // every tab, in workbook order
  std::string ActiveSheet;                     // the tab whose rows these are
  std::vector<std::vector<std::string>> Rows;  // as long as Google sends them
  bool Truncated = false;                      // the tab has more than kMaxPreviewRows rows
};
// Every key is always written.
void to_json(Json& j, const Preview& p);

inline constexpr Sentinel ErrSpreadsheetIDRequired{"spreadsheetID is required"};

class Service : public std::enable_shared_from_this<Service> {
 public:
  Service(std::shared_ptr<googlehttp::HTTPClientProvider> auth, std::string baseURL)
      : auth_(std::move(auth)), baseURL_(std::move(baseURL)) {}

  // One tab: sheetTitle, or the first tab when empty. A title the workbook
  // does not have comes back as Google's refusal.
  Result<Preview> GetPreview(const Context& ctx, const std::string& spreadsheetId, const std::string& sheetTitle);
  // The cells of an A1 range: a range without its own tab ("B2:C10") reads
  // sheetTitle's tab; a blank range gives the preview's rows. At most
  // kMaxPreviewRows rows of kMaxRangeColumns cells each.
  Result<std::vector<std::vector<std::string>>> GetRange(const Context& ctx, const std::string& spreadsheetId,
                                                         const std::string& sheetTitle, const std::string& range);

  // The assistant's "read_sheet" tool (made with make_shared).
  std::vector<aitools::Tool> Tools();

  const std::shared_ptr<googlehttp::HTTPClientProvider>& auth() const { return auth_; }
  const std::string& baseURL() const { return baseURL_; }

 private:
  // One GET of baseURL + pathAndQuery, decoded into out when given.
  Result<> get(const Context& ctx, const std::string& pathAndQuery, Json* out);
  Result<Json> values(const Context& ctx, const std::string& spreadsheetId, const std::string& range);

  std::shared_ptr<googlehttp::HTTPClientProvider> auth_;
  std::string baseURL_;
};

// A cell as text: null is empty, a text itself, a number its shortest
// decimal form that reads back the same (never with an exponent), a boolean
// "true" or "false", anything else its JSON text.
std::string formatSheetCell(const Json& cell);
// "'<title>'!<range>" with every apostrophe of the title doubled.
std::string quotedRange(const std::string& sheetTitle, const std::string& range);

}  // namespace zz::googlesheets
