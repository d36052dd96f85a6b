#pragma once
// Whole dashboards generated for one service: the live-data wizard's
// choices in, a complete dashboard note out. The choices are checked and
// cleaned (query tokens, field and column names, addresses) before any of
// them is written. Text in, text out: no files, no network.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::dashboard {

inline constexpr Sentinel ErrUnsupportedService{"unsupported dashboard service"};

// The wizard's choices; every member but Service may be empty.
struct ServiceSpec {
  std::string Service;
  std::string Title;
  std::string Calendar, CalendarLabel;
  std::string TaskList, TaskListLabel;
  std::string Spreadsheet, Sheet, Range;
  std::vector<std::string> Columns;
  std::string LabelField, ValueField;
  std::string ReminderList;
  std::string URL, JSONPath;
  std::string QueryFolder, QueryTag;
  std::string MetricField;
};
void from_json(const Json& j, ServiceSpec& s);
void to_json(Json& j, const ServiceSpec& s);

struct ServiceDashboard {
  std::string Title;
  std::string Markdown;
  std::vector<std::string> AllowHosts;
};

// The note for the spec, or an error fit to show the user; nothing is
// partly built.
Result<ServiceDashboard> BuildServiceDashboard(const ServiceSpec& spec);

// The workbook id of a Google Sheets address or a bare id.
Result<std::string> ExtractSpreadsheetID(std::string_view address);

// "folder:<token> tag:<token>", each part only when its token is set.
std::string buildVaultQuery(std::string_view folder, std::string_view tag);
// A folder or tag that cannot break out of a query: no control
// characters, quotes or backquotes, at most 80 characters, quoted when it
// holds a blank.
std::string sanitizeQueryToken(std::string_view s);
// The trimmed text when it is a safe field name, else empty.
std::string sanitizeSingleField(std::string_view s);
// At most 12 distinct safe names in their first order; the defaults when
// every given name is blank; an error when names were given and none is safe.
Result<std::vector<std::string>> sanitizeColumnNames(const std::vector<std::string>& columns,
                                                     const std::vector<std::string>& defaults);

// A `list` widget; an empty title or subtitle field is left out.
Json listBlk(std::string_view id, std::string_view title, int span, int rows, std::string_view titleField, Json source,
             std::string_view subtitleField);

// The whole note: front matter with the settings, then one block per
// widget, read back through Parse before it is returned.
Result<std::string> marshalDashboardMarkdown(std::string_view title, std::string_view refresh,
                                             const std::vector<std::string>& hosts, const std::vector<Json>& widgets);

}  // namespace zz::dashboard
