/*
 * Keeps the catalogue of built-in dashboards and serves it as a list of summaries or as the text
 * of one template. The texts are linked in as C symbols, and the catalogue pairs each with its id,
 * description, category and services. Title and widget count are parsed from the text on each
 * call, so they follow edits of the template. Templates and Template pass the built-in catalogue
 * to templatesOf and templateOf, which accept any other catalogue as well.
 */
#include "internal/dashboard/templates.h"

#include "base/text.h"
#include "internal/dashboard/parse.h"

extern "C" {
// C linkage keeps these names unmangled so the linker finds the assembler's symbols. The arrays
// have no declared size, so a text's length is known only from its terminating NUL.
extern const char zz_template_daily_digest[];
extern const char zz_template_metrics_observability[];
extern const char zz_template_daily_brief[];
extern const char zz_template_projects[];
extern const char zz_template_productivity[];
extern const char zz_template_habits_and_health[];
extern const char zz_template_reading[];
extern const char zz_template_knowledge_hub[];
extern const char zz_template_google_workspace_today[];
extern const char zz_template_apple_reminders_focus[];
extern const char zz_template_tech_and_research_pulse[];
}

namespace zz::dashboard {

void to_json(Json& j, const TemplateInfo& t) {
  j = Json{{"id", t.ID},
           {"title", t.Title},
           {"description", t.Description},
           {"widgets", t.Widgets},
           {"category", t.Category}};
  // An entry without services has no "services" key at all, rather than an empty list.
  if (!t.Services.empty()) j["services"] = t.Services;
}

// Built once, on the first call, and alive until the program ends, so the reference may be kept.
// The order here is the order of the list, and the tests pick entries by position.
const std::vector<templateEntry>& templateCatalogue() {
  // Each text is NUL-terminated by the assembler source.
  static const std::vector<templateEntry> kCatalogue = {
      {"daily-digest",
       zz_template_daily_digest,
       "Your evening look back: open backlog, completion, writing velocity, reminders and the notes you touched this "
       "week.",
       "knowledge",
       {"vault", "reminders"}},
      {"metrics-observability",
       zz_template_metrics_observability,
       "Telemetry panels for your vault: radial gauges, sparkline KPIs, time-series throughput and backlog health.",
       "knowledge",
       {"vault"}},
      {"daily-brief",
       zz_template_daily_brief,
       "A morning planner for one day: intentions, today's schedule, what is due and a scratchpad.",
       "knowledge",
       {"vault", "reminders"}},
      {"projects",
       zz_template_projects,
       "Open checklist items per project note and the projects you changed this week.",
       "knowledge",
       {"vault"}},
      {"productivity",
       zz_template_productivity,
       "Open tasks, this week's reminders and a pomodoro timer.",
       "knowledge",
       {"vault", "reminders"}},
      {"habits-and-health",
       zz_template_habits_and_health,
       "Daily movement goals, sleep stages, steps, active energy and resting heart rate from your health data, plus "
       "Daily/ notes. Private: never sent to AI.",
       "knowledge",
       {"health", "vault"}},
      {"reading",
       zz_template_reading,
       "Books in progress, reading goal and recently finished notes.",
       "knowledge",
       {"vault"}},
      {"knowledge-hub",
       zz_template_knowledge_hub,
       "Vault note counts, top knowledge tags, saved web clips (#clip) and recent activity.",
       "knowledge",
       {"vault", "web-clipper"}},
      {"google-workspace-today",
       zz_template_google_workspace_today,
       "Today's Google Calendar agenda, 7-day events, open Google Tasks and notes touched today.",
       "service",
       {"google.calendar", "google.tasks"}},
      {"apple-reminders-focus",
       zz_template_apple_reminders_focus,
       "Open macOS Apple Reminders, 7-day due dates and a focus sprint timer.",
       "service",
       {"apple.reminders"}},
      {"tech-and-research-pulse",
       zz_template_tech_and_research_pulse,
       "Live feeds of a technology news site, a software changelog and the AI section of a preprint server.",
       "service",
       {"web.rss"}},
  };
  return kCatalogue;
}

std::vector<TemplateInfo> templatesOf(const std::vector<templateEntry>& catalogue) {
  std::vector<TemplateInfo> out;
  for (const templateEntry& e : catalogue) {
    auto d = Parse(e.File);
    // A text that does not parse is left out of the list without an error; templateOf reports the
    // same text as a failure.
    if (!d) continue;
    // The title goes out as written, outer blanks included; templateOf trims it.
    out.push_back({e.ID, (*d)->Title, e.Description, static_cast<int>((*d)->Widgets.size()), e.Category, e.Services});
  }
  return out;
}

std::vector<TemplateInfo> Templates() { return templatesOf(templateCatalogue()); }

Result<TemplateText> templateOf(const std::vector<templateEntry>& catalogue, std::string_view id) {
  for (const templateEntry& e : catalogue) {
    // The match is exact and case-sensitive: "Daily-Digest" does not find "daily-digest".
    if (e.ID != id) continue;
    // A known id with a broken text returns the parser's error, not ErrUnknownTemplate.
    auto d = TRY(Parse(e.File));
    return TemplateText{std::string(base::TrimSpace(d->Title)), std::string(e.File)};
  }
  // The message gains the quoted id, as in unknown dashboard template "Daily-Digest", while
  // Is(ErrUnknownTemplate) still holds.
  return Error(ErrUnknownTemplate).WrapAs(std::string(ErrUnknownTemplate.text) + " " + base::Quote(id));
}

Result<TemplateText> Template(std::string_view id) { return templateOf(templateCatalogue(), id); }

}  // namespace zz::dashboard
