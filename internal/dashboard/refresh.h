#pragma once
// Bringing copies of built-in dashboards up to date. A dashboard made from
// an earlier version of the daily digest or the daily brief still holds
// widgets that version had; a refresh swaps exactly those for the
// template's current ones. An older health dashboard shows sample or
// Daily-notes-only health cards; the health upgrade swaps those for the
// health template's cards. Everything the user added or changed keeps its
// bytes and its place. Pure: text in, text out.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/dashboard/parse.h"

namespace zz::dashboard {

inline constexpr Sentinel ErrNothingToRefresh{
    "this dashboard has no built-in widgets from an earlier version to update"};
inline constexpr Sentinel ErrNoHealthWidgets{"this dashboard has no sample or Daily-only health widgets to update"};

struct refreshEntry {
  std::string TemplateID;
  std::map<std::string, std::string> Managed;  // widget id to the type it had
  std::vector<std::string> Markers;            // ids only earlier versions used
  std::map<std::string, std::string> Settings;
};
const std::vector<refreshEntry>& refreshTable();

struct TemplateRefreshStatus {
  std::string TemplateID;  // empty: nothing to refresh
  std::string Title;
  int Replaced = 0;
};
void to_json(Json& j, const TemplateRefreshStatus& s);

struct refreshMatch {
  const refreshEntry* entry = nullptr;
  int managed = 0;
};
// The first entry that has a marker widget in the dashboard.
std::optional<refreshMatch> matchRefresh(const Dashboard& d);

// Never fails: the empty status when nothing can be refreshed.
TemplateRefreshStatus CheckTemplateRefresh(std::string_view note);
Result<std::string> RefreshTemplate(std::string_view note);

bool replaceableHealthWidget(const Widget& w);
bool isLegacyHealthGuide(const Widget& w);
bool NeedsHealthUpgrade(std::string_view note);
Result<std::string> UpgradeHealthDashboard(std::string_view note);

// Joins the pieces of a cut note: one blank line at every seam, the first
// piece as it is, and exactly one line break at the end.
std::string joinNoteSegments(const std::vector<std::string>& segments);

}  // namespace zz::dashboard
