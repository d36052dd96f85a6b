#pragma once
// The ready-made dashboards built into the program: the catalogue and the
// two readers of it. Each template is a valid dashboard note.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::dashboard {

inline constexpr Sentinel ErrUnknownTemplate{"unknown dashboard template"};

struct TemplateInfo {
  std::string ID;
  std::string Title;  // as written in the front matter
  std::string Description;
  int Widgets = 0;
  std::string Category;  // "knowledge" or "service"
  std::vector<std::string> Services;
};
void to_json(Json& j, const TemplateInfo& t);

struct templateEntry {
  std::string ID;
  std::string_view File;  // the built-in text
  std::string Description;
  std::string Category;
  std::vector<std::string> Services;
};

// The eleven templates in catalogue order.
const std::vector<templateEntry>& templateCatalogue();

// One entry per catalogue entry whose text parses as a dashboard.
std::vector<TemplateInfo> Templates();
std::vector<TemplateInfo> templatesOf(const std::vector<templateEntry>& catalogue);

struct TemplateText {
  std::string Title;  // trimmed
  std::string Markdown;
};
// The template with exactly this id; ErrUnknownTemplate quoting the id.
Result<TemplateText> Template(std::string_view id);
Result<TemplateText> templateOf(const std::vector<templateEntry>& catalogue, std::string_view id);

}  // namespace zz::dashboard
