// Dashboards: resolving widgets over a fake vault port that holds 5,000
// synthetic notes (handed over ready, so the walk of a real vault is not
// measured), the health.daily source and the six vault metrics.
//
// Targets: nine vault widgets shaped like the daily-digest template
// <= 40 ms; health.daily over a 366-day window with 732 day notes inside a
// 5,000-note snapshot <= 15 ms; each vault metric over 5,000 notes <= 20 ms.

#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <date/tz.h>

#include "internal/dashboard/parse.h"
#include "internal/dashboard/resolve_run.h"
#include "internal/dashboard/resolver.h"
#include "internal/dashboard/source_health.h"
#include "internal/dashboard/source_metrics.h"
#include "internal/health/day.h"
#include "internal/health/note.h"
#include "internal/vault/frontmatter.h"

namespace {

namespace db = zz::dashboard;
using namespace std::chrono_literals;

// A fixed day instead of the clock: note dates, due markers and ranges are all counted from it, so
// every run resolves the same rows.
const date::local_days kToday{date::year(2024) / 5 / 10};

db::Now benchNow() {
  const date::time_zone* tz = date::locate_zone("Europe/Berlin");
  // 15:00 is local time in Berlin; with summer time in May, two hours ahead, to_sys turns it into
  // 13:00 UTC.
  return db::Now{tz->to_sys(date::local_seconds(kToday.time_since_epoch()) + 15h), tz};
}

// Builds a note from its text through the front matter parser, so its fields have the types the
// parser gives them. A title that is not a string, or tags that are not a list, leave the matching
// member empty while the raw value stays in Fields.
db::Note fromText(std::string path, const std::string& text) {
  zz::vault::ParsedNote parsed = zz::vault::ParseFrontMatter(text);
  db::Note n;
  n.Path = std::move(path);
  n.Body = parsed.body;
  n.Fields = zz::Json::object();
  for (auto& [k, v] : parsed.frontMatter) n.Fields[k] = v;
  if (auto it = n.Fields.find("title"); it != n.Fields.end() && it->is_string()) n.Title = *it;
  if (auto it = n.Fields.find("tags"); it != n.Fields.end() && it->is_array()) {
    for (const auto& t : *it) n.Tags.push_back(t);
  }
  // All notes share this one value, so the hash cannot tell them apart here.
  n.Hash = std::string(64, 'f');
  return n;
}

// Notes of about 1.2 KiB: dated front matter, tags, prose, and a checklist
// with due markers in every fourth note.
std::vector<db::Note> syntheticVault(std::size_t count) {
  const char* folders[] = {"Projects/Alpha", "Projects/Beta", "Journal", "Reference", "Archive/2023", "Reading"};
  const char* tags[] = {"work", "home", "#review", "project", "Reading", "ideas"};
  std::vector<db::Note> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Dates go back from today over 400 days and then start again, so 5,000 notes give 12 or 13
    // for each day and a short range selects only a small part.
    const date::local_days day = kToday - date::days(static_cast<int>(i % 400));
    std::string text = "---\ntitle: Note " + std::to_string(i) + "\ndate: " + date::format("%F", day) + "\ntags: [" +
                       tags[i % 6] + ", " + tags[(i / 6) % 6] + "]\nrating: " + std::to_string(i % 5) +
                       "\n---\n# Note " + std::to_string(i) + "\n\n";
    for (int p = 0; p < 8; ++p) {
      text += "Paragraph " + std::to_string(p) + " talks about planning, reviews and the roadmap of the team.\n";
    }
    // With 5,000 notes this gives 1,250 checklists of eight items, 10,000 in all. Items 0, 3 and 6
    // are done, so three in eight are complete.
    if (i % 4 == 0) {
      text += "\n## Tasks\n";
      for (int t = 0; t < 8; ++t) {
        // Due days run from ten days before today to ten after, so overdue, current and coming
        // items all occur. The cast comes before the subtraction because the sum is unsigned and
        // would wrap below zero. For i = 4 and t = 5, 9 - 10 = -1 gives 2024-05-09.
        const date::local_days due = kToday + date::days(static_cast<int>((i + t) % 21) - 10);
        text += std::string(t % 3 == 0 ? "- [x] " : "- [ ] ") + "Follow up item " + std::to_string(t) +
                (t % 2 ? " [due: " + date::format("%F", due) + "]" : "") + (t == 5 ? " [flag]" : "") + "\n";
      }
    }
    db::Note n = fromText(std::string(folders[i % 6]) + "/note-" + std::to_string(i) + ".md", text);
    // The modification time falls on the same day as the front matter date, so ordering by either
    // gives the same sequence of days. The local day is carried over by its day count, without a
    // time zone lookup.
    n.Modified = db::ZonedTime{date::sys_days(day.time_since_epoch()) + 9h, 2h};
    out.push_back(std::move(n));
  }
  return out;
}

// CPU time of every thread of the process, in milliseconds.
double processCPUms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // User and system time are added; seconds are multiplied by 1,000 and microseconds divided by
  // 1,000, so 1 s and 250,000 us give 1,250 ms.
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Hands out one prepared list, as a cached read does.
class ReadyVault : public db::VaultReader {
 public:
  // The list is moved into shared, constant storage once. Every later read hands out that same
  // snapshot, so no notes are copied and no reader can change what the next iteration sees.
  explicit ReadyVault(std::vector<db::Note> notes)
      : notes_(std::make_shared<const std::vector<db::Note>>(std::move(notes))) {}
  zz::Result<db::NoteSnapshot> Notes(const zz::Context&) override { return notes_; }

 private:
  db::NoteSnapshot notes_;
};

// Builds and parses the nine-widget board; the result is null if the note does not parse.
std::shared_ptr<const db::Dashboard> digestBoard() {
  const char* blocks[] = {
      "id: due-today\ntype: checklist\ntitle: Due today\nspan: 4\nrows: 2\nsource:\n  kind: vault.checklist\n"
      "  show: items\n  due: today\n  limit: 8\n",
      "id: open-items\ntype: stat\ntitle: Open action items\nspan: 4\nunit: open\nsource:\n  kind: vault.checklist\n"
      "  show: open\n  field: open\n  aggregate: sum\n",
      "id: completion-gauge\ntype: gauge\ntitle: Task completion\nspan: 4\nmin: 0\nmax: 100\nunit: '%'\nsource:\n"
      "  kind: vault.metrics\n  metric: checklist_completion_pct\n",
      "id: notes-touched\ntype: stat\ntitle: Notes touched (14d)\nspan: 4\nreduce: sum\ndelta: true\nsparkline: true\n"
      "source:\n  kind: vault.metrics\n  metric: notes_modified_daily\n  range: 14d\n",
      "id: backlog\ntype: checklist\ntitle: Open backlog\nspan: 12\nrows: 2\nsource:\n  kind: vault.checklist\n"
      "  show: items\n  filter:\n    - {field: done, op: '=', value: false}\n  limit: 100\n",
      "id: writing-velocity\ntype: chart\ntitle: Writing velocity\nspan: 8\nrows: 2\nchart: area\nsource:\n"
      "  kind: vault.metrics\n  metric: words_modified_daily\n  range: 14d\n",
      "id: changed-notes\ntype: list\ntitle: Notes touched this week\nspan: 4\nrows: 2\ntitleField: title\n"
      "subtitleField: date\nsource:\n  kind: vault.notes\n  range: 7d\n  sort:\n    - {field: modified, dir: desc}\n"
      "  limit: 10\n",
      "id: top-tags\ntype: table\ntitle: Top tags\ncolumns: [tag, count]\nsource:\n  kind: vault.tags\n  limit: 8\n",
      "id: ratings\ntype: chart\ntitle: Ratings\nsource:\n  kind: vault.fields\n  field: rating\n  range: 30d\n",
  };
  std::string note = "---\ntype: dashboard\ntitle: Daily Digest\ndashboard:\n  columns: 12\n  refresh: 5m\n---\n";
  for (const char* b : blocks) note += "\n```widget\n" + std::string(b) + "```\n";
  auto d = db::Parse(note);
  return d ? *d : nullptr;
}

// The board and the notes are prepared before the loop, so an iteration measures resolution alone.
void BM_ResolveDigestNineVaultWidgets5000Notes(benchmark::State& state) {
  const auto board = digestBoard();
  auto vault = std::make_shared<ReadyVault>(syntheticVault(5000));
  db::Resolver r;
  r.Vault = vault;
  const db::Now now = benchNow();
  // The captured copy keeps the time constant, so "today" and the ranges cannot shift between
  // iterations.
  r.Now = [now] { return now; };
  std::size_t rows = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double before = processCPUms();
    const db::ResolveResult res = r.Resolve(zz::Context::Background(), board, "Dashboards/Digest.md");
    // The difference is taken before the rows are counted, which keeps the checking below out of
    // the CPU figure.
    cpu += processCPUms() - before;
    rows = 0;
    for (const auto& w : res.Widgets) {
      // Errors are reported per widget, so each one is looked at; otherwise a widget that failed
      // early would make the run look faster.
      if (!w.Error.empty()) state.SkipWithError(w.Error.c_str());
      rows += w.Rows.size() + w.Peek.size();
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
  // All threads' CPU time: on a busy machine the wall time says more about
  // the other processes than about the resolver.
  state.counters["cpu_ms_all_threads"] = cpu / static_cast<double>(state.iterations());
}
// Wall time drives the measurement because the library's default counts only the main thread's CPU
// time and would miss work done on others.
BENCHMARK(BM_ResolveDigestNineVaultWidgets5000Notes)->Unit(benchmark::kMillisecond)->UseRealTime();

// 732 health day notes (two sources a day over 366 days) among 5,000.
std::vector<db::Note> healthSnapshot() {
  // 4,268 ordinary notes and 732 day notes make exactly 5,000, the same size as in the other
  // benchmarks.
  std::vector<db::Note> out = syntheticVault(5000 - 732);
  // The days run back from 2024-05-10 to 2023-05-11, 366 with both ends counted.
  for (int i = 0; i < 366; ++i) {
    const std::string day = date::format("%F", kToday - date::days(i));
    for (const char* source : {"google_health", "apple_health_export"}) {
      zz::health::Day d;
      d.Date = day;
      d.Source = source;
      // Steps rise from 4,000 today to 7,650 on the oldest day. Both sources of a day carry the
      // same values, so each day has two notes to be brought together.
      d.Metrics = {{"steps", 4000 + i * 10}, {"sleep_hours", 7.5}, {"resting_hr_bpm", 58}, {"active_kcal", 420}};
      d.Workouts = {{"Running", day + "T07:00:00Z", 30, 310}};
      d.UpdatedAt = date::sys_days(kToday.time_since_epoch());
      // The day is rendered to note text and parsed again, so the benchmark reads fields exactly
      // as the renderer writes them.
      out.push_back(fromText(*zz::health::FilePath(source, day), *zz::health::Render(d)));
    }
  }
  return out;
}

void BM_HealthDaily366Days(benchmark::State& state) {
  auto vault = std::make_shared<ReadyVault>(healthSnapshot());
  db::Resolver r;
  r.Vault = vault;
  const db::Now now = benchNow();
  // One run serves all iterations, with its notes loaded ahead of the loop, so only the source
  // itself is timed.
  db::resolveRun run(r, db::Dashboard{}, "Dashboards/Health.md", now, zz::Context::Background());
  (void)run.vaultNotes();  // the snapshot, read once as a resolution does
  db::Source s;
  s.Kind = "health.daily";
  // The window is as long as the series built above, so the day notes are in use over its whole
  // length.
  s.Range = "366d";
  s.Field = "steps";
  std::size_t rows = 0;
  for (auto _ : state) {
    auto built = db::healthDaily(run, s);
    if (!built) state.SkipWithError(built.error().Message().c_str());
    // The check avoids dereferencing a failed result after the error has been recorded.
    rows = built ? built->rows.size() : 0;
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_HealthDaily366Days)->Unit(benchmark::kMillisecond);

void BM_VaultMetric5000Notes(benchmark::State& state, const char* metric) {
  // Static, so the six metrics share one set of notes, generated on the first call only.
  static const std::vector<db::Note> notes = syntheticVault(5000);
  std::vector<const db::Note*> all;
  // The loop must bind by reference: the pointers refer to the static vector's own elements, which
  // stay in place because it is constant.
  for (const db::Note& n : notes) all.push_back(&n);
  db::Source s;
  s.Kind = "vault.metrics";
  s.Metric = metric;
  // A year is shorter than the 400 days the dates cover, so a metric bounded by date has notes to
  // leave out.
  s.Range = "1y";
  const db::Now now = benchNow();
  for (auto _ : state) {
    auto built = db::vaultMetricsRows(all, s, now);
    if (!built) state.SkipWithError("metric failed");
    benchmark::DoNotOptimize(built);
  }
}
// The second argument only names the case in the output; the string after it is what the function
// receives as its metric.
BENCHMARK_CAPTURE(BM_VaultMetric5000Notes, notes_modified_daily, "notes_modified_daily")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VaultMetric5000Notes, words_modified_daily, "words_modified_daily")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VaultMetric5000Notes, checklist_completion_pct, "checklist_completion_pct")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VaultMetric5000Notes, checklist_by_note, "checklist_by_note")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VaultMetric5000Notes, tag_distribution, "tag_distribution")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VaultMetric5000Notes, vault_totals, "vault_totals")->Unit(benchmark::kMillisecond);

}  // namespace
