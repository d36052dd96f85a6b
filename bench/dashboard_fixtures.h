/*
 * Builds dashboard text in memory, with the same output on every run, so timings from different
 * benchmarks rest on equal input. Blocks are made first, either forty from five repeating kinds or
 * as many text widgets as a byte count needs, and then wrapped into a note. Callers depend on the
 * details: they name widgets by kind and index, expect exactly forty, and cut the heading out by
 * its exact text. A change to any of these has to be made in the benchmarks too.
 */
#pragma once
// Dashboard notes the dashboard benchmarks share: forty typical widget
// blocks (about 16 KiB), text widgets up to a size, and the note around
// blocks.

#include <string>
#include <vector>

namespace zz::bench {

inline std::vector<std::string> typicalBlocks() {
  // Each kind holds one {} where the index goes. Their order fixes which ids exist, since block i
  // uses kind i % 5.
  const std::string kinds[] = {
      "# Steps against the daily goal, with the week's trend.\n"
      "id: steps-{}\ntype: stat\ntitle: Steps today\nunit: steps\ndelta: true\ndeltaBase: average\ndeltaGood: up\n"
      "sparkline: true\nreduce: last\nicon: footprints\naccent: green\nwarnAt: 3000\ncritAt: 1000\n"
      "invertThresholds: true\nspan: 3\nsource:\n  kind: health.daily\n  range: 7d\n  metrics: [steps, active_kcal]\n"
      "  field: steps\n  aggregate: last\n",
      "# Words written per week over the last month.\n"
      "id: words-{}\ntype: chart\ntitle: Words written\nchart: bar\nxField: key\nyField: value\nshowGrid: true\n"
      "showLegend: true\nunit: words\nthreshold: 5000\nspan: 6\nrows: 2\nicon: bar-chart\nsource:\n"
      "  kind: vault.metrics\n  metric: words_modified_daily\n  range: 30d\n  query: 'folder:Writing'\n"
      "  groupBy: {field: date, by: week}\n  aggregate: sum\n  field: words\n  sort:\n    - {field: key}\n",
      "# Everything open at work, soonest first.\n"
      "id: open-{}\ntype: table\ntitle: Open tasks\ncolumns: [title, due, project, owner]\nspan: 12\nrows: 2\n"
      "accent: indigo\nsource:\n  kind: vault.notes\n  query: 'tag:#work folder:Projects'\n"
      "  fields: [title, due, project, status, owner]\n  dateField: due\n  range: 30d\n"
      "  filter:\n    - {field: status, op: '!=', value: done}\n    - {field: due, op: '<=', value: '2024-06-01'}\n"
      "  sort:\n    - {field: due}\n    - {field: title, dir: desc}\n  limit: 20\n",
      "# A short plan for the week.\n"
      "id: note-{}\ntype: text\ntitle: Focus\nspan: 4\nmarkdown: |\n  ## This week\n  - Ship the parser and its tests\n"
      "  - Review the schema tables with the team\n  - Write the **release notes** and plan the next steps\n"
      "  - Tidy the backlog before Friday\n",
      "# Places I open every day.\n"
      "id: links-{}\ntype: links\ntitle: Bookmarks\nspan: 4\naccent: sky\nlinks:\n"
      "  - {label: Docs, url: 'https://docs.example.com/', note: the team handbook}\n"
      "  - {label: Plan, note: Projects/plan.md}\n  - {label: Mail, url: 'mailto:team@example.com'}\n"
      "  - {label: Board, url: 'https://board.example.com/team/weekly'}\n",
  };
  std::vector<std::string> out;
  for (int i = 0; i < 40; ++i) {
    std::string b = kinds[i % 5];
    // Only the first {} is replaced, which is the one in the id. Block 7 becomes open-7, so ids
    // stay unique although the kinds repeat.
    b.replace(b.find("{}"), 2, std::to_string(i));
    out.push_back(b);
  }
  return out;
}

// Adds whole blocks until their sum reaches the total, so the result may exceed it by less than
// one block; a total of 0 gives none.
inline std::vector<std::string> textBlocks(std::size_t total) {
  std::vector<std::string> out;
  std::size_t size = 0;
  for (int i = 0; size < total; ++i) {
    std::string b = "id: t" + std::to_string(i) + "\ntype: text\nmarkdown: |\n";
    // The two leading spaces keep the line inside the literal block scalar opened by "markdown:
    // |".
    for (int l = 0; l < 12; ++l) b += "  Line " + std::to_string(l) + " of a longer note with some **bold** words.\n";
    // The size must be read before the move on the next line, which leaves the string unspecified.
    size += b.size();
    out.push_back(std::move(b));
  }
  return out;
}

inline std::string noteOf(const std::vector<std::string>& blocks) {
  std::string note = "---\ntype: dashboard\ntitle: Week\ndashboard:\n  columns: 12\n  refresh: 5m\n---\n# Week\n\n";
  // Each block must end with a newline, because the closing fence is appended directly and has to
  // start its own line.
  for (const std::string& b : blocks) note += "```widget\n" + b + "```\n\n";
  return note;
}

}  // namespace zz::bench
