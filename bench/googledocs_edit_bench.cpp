// Docs writes built in memory: the fills of the tables a body replacement
// inserts, and the plan of targeted edits around locked content.

#include <benchmark/benchmark.h>

#include "internal/googledocs/segments.h"
#include "internal/googledocs/table_fill.h"

namespace {

using namespace zz::googledocs;

// 20 new tables of 50 rows by 10 cells. The time is the call's; freeing the
// result (as long again, for this many small objects) is left out.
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
        // A header row in bold and centred; the other cells plain text,
        // a number column right-aligned.
        Paragraph para;
        para.Style = "NORMAL_TEXT";
        if (r == 0) para.Alignment = "CENTER";
        if (r > 0 && c == 9) para.Alignment = "END";
        para.Runs.push_back(
            TextRun{.Text = r == 0 ? "Column " + std::to_string(c) : "value " + std::to_string(r * c), .Bold = r == 0});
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
    // Freeing the result is the caller's and is not timed.
    state.PauseTiming();
    batch = zz::Json();
    state.ResumeTiming();
  }
  state.counters["requests"] = static_cast<double>(requests);
}
BENCHMARK(BM_TableFillBatch)->Unit(benchmark::kMillisecond);

// 500 paragraph replacements over a body of 20,000 elements (every 50th a
// paragraph holding a footnote, every 400th a table).
void BM_PlanSegmentBatch(benchmark::State& state) {
  rawDocument body;
  std::int64_t at = 1;
  rawStructuralElement sb;
  sb.endIndex = 1;
  sb.sectionBreak = true;
  body.body.push_back(sb);
  for (int i = 1; i < 20000; ++i) {
    rawStructuralElement el;
    el.startIndex = at;
    if (i % 400 == 200) {
      el.table = rawTable{};
      at += 8;
    } else {
      rawParagraph p;
      rawParagraphElement run;
      run.textRun = rawTextRun{};
      run.textRun->content = "paragraph text\n";
      p.elements.push_back(run);
      if (i % 50 == 25) {
        rawParagraphElement fn;
        fn.footnoteReference = true;
        p.elements.push_back(fn);
        at += 1;
      }
      el.paragraph = std::move(p);
      at += 15;
    }
    el.endIndex = at;
    body.body.push_back(std::move(el));
  }
  std::vector<SegmentEdit> edits;
  for (std::size_t i = 1; edits.size() < 500 && i < body.body.size(); i += 37) {
    const auto& el = body.body[i];
    if (!el.paragraph || el.paragraph->elements.size() > 1) continue;
    SegmentEdit e;
    e.Start = el.startIndex;
    e.End = el.endIndex;
    e.Requests = zz::Json::array(
        {{{"insertText", {{"location", {{"index", 1}}}, {"text", "new text\n"}}}},
         {{"updateTextStyle",
           {{"range", {{"startIndex", 1}, {"endIndex", 4}}}, {"textStyle", {{"bold", true}}}, {"fields", "bold"}}}}});
    edits.push_back(std::move(e));
  }
  std::size_t requests = 0;
  for (auto _ : state) {
    auto batch = planSegmentBatch(edits, body);
    if (!batch) {
      state.SkipWithError(batch.error().Message().c_str());
      return;
    }
    requests = batch->size();
    benchmark::DoNotOptimize(batch);
  }
  state.counters["segments"] = static_cast<double>(edits.size());
  state.counters["requests"] = static_cast<double>(requests);
}
BENCHMARK(BM_PlanSegmentBatch)->Unit(benchmark::kMillisecond);

}  // namespace
