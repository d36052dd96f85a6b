// Docs writes built in memory: the fills of the tables a body replacement
// inserts.

#include <benchmark/benchmark.h>

#include "internal/googledocs/table_fill.h"

namespace {

using namespace zz::googledocs;

// 20 new tables of 50 rows by 10 cells, each cell filled with a styled
// paragraph of two runs.
void BM_TableFillBatch(benchmark::State& state) {
  std::vector<rawTable> tables(20);
  std::vector<TableFill> fills;
  std::int64_t at = 2;
  for (int t = 0; t < 20; ++t) {
    TableFill fill{t, {}};
    ++at;
    for (int r = 0; r < 50; ++r) {
      tables[t].rows.emplace_back();
      fill.Rows.emplace_back();
      ++at;
      for (int c = 0; c < 10; ++c) {
        rawTableCell cell;
        cell.startIndex = at++;
        rawStructuralElement p;
        p.startIndex = at++;
        p.endIndex = at;
        p.paragraph = rawParagraph{};
        cell.content.push_back(std::move(p));
        tables[t].rows.back().push_back(std::move(cell));
        Paragraph para;
        para.Style = c == 0 ? "HEADING_3" : "NORMAL_TEXT";
        para.Alignment = c % 3 == 0 ? "CENTER" : "";
        para.Runs.push_back(TextRun{.Text = "row " + std::to_string(r), .Bold = true});
        para.Runs.push_back(TextRun{.Text = " cell text", .ForegroundColor = "#336699"});
        fill.Rows.back().push_back({{para}});
      }
    }
    at += 2;
    fills.push_back(std::move(fill));
  }
  std::vector<const rawTable*> ptrs;
  for (const auto& t : tables) ptrs.push_back(&t);
  std::size_t requests = 0;
  for (auto _ : state) {
    auto batch = tableFillBatch(ptrs, fills);
    if (!batch) {
      state.SkipWithError(batch.error().Message().c_str());
      return;
    }
    requests = batch->size();
    benchmark::DoNotOptimize(batch);
  }
  state.counters["requests"] = static_cast<double>(requests);
}
BENCHMARK(BM_TableFillBatch)->Unit(benchmark::kMillisecond);

}  // namespace
