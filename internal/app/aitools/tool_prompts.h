#pragma once
// The plain-language content of a consent dialog: a tool's name and JSON
// arguments turned into a title (a question such as Create the note
// “Groceries”?), a lead sentence, summary rows, an optional warning, a
// careful mark, and a details block listing every other argument. Sixteen
// tools have a prompt of their own; every other tool gets the generic one.
// Text from the arguments is shown only through printableLine or
// printableCode, so no argument can fake a line or reorder the text.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::app {

struct ToolPrompt {
  std::string title;
  std::string lead;
  std::vector<std::string> rows;
  std::string warning;  // may be empty
  // On macOS a careful prompt makes the deny button the default.
  bool careful = false;
  // Argument keys the rows already show; left out of the details.
  std::set<std::string> covered;
  // Argument keys shown in the details as this sentence instead of the value.
  std::map<std::string, std::string> omitted;
};

// What the dashboard prompt reads of a parsed dashboard note.
struct DashboardOutline {
  struct Widget {
    std::string type;
    std::string title;
    std::string sourceKind;  // empty for a widget without a source
    std::string error;       // not empty when the widget block has a problem
  };
  std::string title;
  std::vector<Widget> widgets;
};

// The dashboards' parser of a dashboard note.
class DashboardParser {
 public:
  virtual ~DashboardParser() = default;
  virtual Result<DashboardOutline> Parse(std::string_view markdown) const = 0;
};

// The dashboards library's parser.
const DashboardParser& dashboardNoteParser();

// The prompt of a tool for the display payload, and its details text. A
// payload that is not a JSON object (a summary, say) gets the generic prompt
// with the payload as its details. `dashboards` may be null.
std::pair<ToolPrompt, std::string> buildToolPrompt(std::string_view tool, std::string_view payload,
                                                   const DashboardParser* dashboards);

ToolPrompt genericToolPrompt(std::string_view tool);

// A tool name in words: mcp__acme_crm__createLead reads Create lead (acme crm).
std::string humanToolName(std::string_view name);
// A space between a lower-case letter and the upper-case one after it.
std::string splitCamel(std::string_view text);
// Stripped of control and format characters, white space collapsed, cut to
// 48 code points and "…"; "untitled" when empty.
std::string shortTitle(std::string_view text);
// The last element of a path ("\" read as "/"), without a final ".md".
std::string noteName(std::string_view path);
// The label of an argument key in the details.
std::string argLabel(std::string_view key);

}  // namespace zz::app
