// Dashboards: decoding and validating widget blocks (PyYAML's C loader on
// the same blocks printed beside), parsing whole notes, refusing an alias
// bomb, row transforms and the note query.
//
// Targets: decode + validate of 40 typical blocks (about 16 KiB) <= 2 ms
// and of 64 KiB of text widgets <= 3 ms; Parse of a 40-widget note of about
// 16 KiB <= 2.5 ms and of a 64 KiB note <= 3.5 ms; the alias bomb <= 50 ms;
// Transform of 2,000 rows (two filters, group by week, two sort keys)
// <= 0.5 ms; a three-term query over 5,000 notes <= 3 ms, with one free
// word <= 25 ms (every body lowered once, as in one resolution).

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <date/date.h>

#include "bench/dashboard_fixtures.h"
#include "bench/stats.h"
#include "internal/dashboard/parse.h"
#include "internal/dashboard/query.h"
#include "internal/dashboard/schema.h"
#include "internal/dashboard/transform.h"

namespace {

namespace db = zz::dashboard;
using zz::bench::noteOf;
using zz::bench::textBlocks;
using zz::bench::typicalBlocks;

// Sums the blocks alone, without the fences and front matter that noteOf adds, so a KiB counter
// built on it is YAML text only.
std::size_t bytes(const std::vector<std::string>& blocks) {
  std::size_t n = 0;
  for (const auto& b : blocks) n += b.size();
  return n;
}

// PyYAML's C loader over the same blocks, in milliseconds per set.
double pyyamlMs(const std::vector<std::string>& blocks) {
  // The path must be a writable array, because mkstemp replaces the six X characters in place; the
  // stream, the command and unlink then all use the name it chose.
  char path[] = "/tmp/zz-dashboard-bench-XXXXXX";
  const int fd = mkstemp(path);
  // Without a temporary file the comparison is given up and -1 is reported, while the benchmark's
  // own timing still stands.
  if (fd < 0) return -1;
  close(fd);
  {
    // The braces around the stream matter: its destructor flushes and closes the file before
    // Python opens it.
    std::ofstream f(path, std::ios::binary);
    // A separator follows every block, the last one too, so splitting 40 blocks gives 41 pieces
    // and the script's [:-1] drops the empty tail.
    for (const auto& b : blocks) f << b << "\n\x1e\n";
  }
  // The script sits in single quotes for the shell and so uses double quotes only. The path after
  // the closing quote arrives as sys.argv[1]. One number is printed: the average over 50 passes of
  // the whole set, with reading and splitting left out of the time.
  const std::string cmd = std::string("/usr/bin/python3 -c '") +
                          "import sys,time,yaml\n"
                          "blocks=open(sys.argv[1]).read().split(\"\\n\\x1e\\n\")[:-1]\n"
                          "n=50\nt=time.perf_counter()\n"
                          "for _ in range(n):\n  [yaml.load(b,Loader=yaml.CSafeLoader) for b in blocks]\n"
                          "print((time.perf_counter()-t)*1000/n)' " +
                          path;
  const double ms = zz::bench::firstNumberOf(cmd);
  unlink(path);
  return ms;
}

// One iteration handles the whole set, so the reported time compares directly with pyyaml_ms,
// which is also per set. Python runs after the loop and adds nothing to the measured time.
void decodeAndValidate(benchmark::State& state, const std::vector<std::string>& blocks) {
  for (auto _ : state) {
    for (const std::string& b : blocks) {
      auto d = db::decodeBlock(b);
      // The order of the test matters: a failed decode ends it before the result is dereferenced.
      if (!d || !db::validateWidget(*d)) state.SkipWithError("a block did not validate");
    }
  }
  state.counters["KiB"] = static_cast<double>(bytes(blocks)) / 1024;
  state.counters["pyyaml_ms"] = pyyamlMs(blocks);
}

void BM_DecodeValidate40Blocks(benchmark::State& state) { decodeAndValidate(state, typicalBlocks()); }
BENCHMARK(BM_DecodeValidate40Blocks)->Unit(benchmark::kMillisecond);

void BM_DecodeValidate64KiBText(benchmark::State& state) { decodeAndValidate(state, textBlocks(64 * 1024)); }
BENCHMARK(BM_DecodeValidate64KiBText)->Unit(benchmark::kMillisecond);

void parseNote(benchmark::State& state, const std::string& note, std::size_t widgets) {
  for (auto _ : state) {
    auto d = db::Parse(note);
    // Comparing the widget count makes a parse that loses a block fail instead of looking fast.
    if (!d || (*d)->Widgets.size() != widgets) state.SkipWithError("the note did not parse");
    benchmark::DoNotOptimize(d);
  }
  state.counters["KiB"] = static_cast<double>(note.size()) / 1024;
}

void BM_Parse40WidgetNote(benchmark::State& state) { parseNote(state, noteOf(typicalBlocks()), 40); }
BENCHMARK(BM_Parse40WidgetNote)->Unit(benchmark::kMillisecond);

void BM_Parse64KiBNote(benchmark::State& state) {
  // 62 KiB leaves room for what noteOf adds. The loop stops at 97 blocks of 63,719 bytes; 15 bytes
  // of fence around each and 83 of front matter and heading bring the note to 65,257, just under
  // 65,536.
  auto blocks = textBlocks(62 * 1024);
  parseNote(state, noteOf(blocks), blocks.size());
}
BENCHMARK(BM_Parse64KiBNote)->Unit(benchmark::kMillisecond);

// Each list holds nine aliases to the one before it, so a few hundred bytes of front matter would
// expand to 9^9 = 387,420,489 scalars at a8.
void BM_RefuseAliasBomb(benchmark::State& state) {
  std::string note = "---\ntype: dashboard\na0: &a0 [x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    const std::string p = "*a" + std::to_string(i - 1);
    note += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 9; ++k) note += (k ? ", " : "") + p;
    note += "]\n";
  }
  note += "---\n";
  for (auto _ : state) {
    auto d = db::Parse(note);
    // The check is turned round here: a parsed result is the failure and an error is what is
    // wanted.
    if (d) state.SkipWithError("the bomb was read");
  }
}
BENCHMARK(BM_RefuseAliasBomb)->Unit(benchmark::kMillisecond);

void BM_Transform2000Rows(benchmark::State& state) {
  db::Rows rows;
  const auto start = date::sys_days(date::year(2024) / 1 / 1);
  for (int i = 0; i < 2000; ++i) {
    // Row 51 is open with 151 words and passes both filters below; row 50 is open too but stops at
    // 150, which is not above 150. Dates run from 2024-01-01 to 2024-12-30 and then repeat.
    rows.push_back({{"title", "Task " + std::to_string(i)},
                    {"status", i % 4 == 0 ? "done" : "open"},
                    {"words", static_cast<double>(100 + i % 700)},
                    {"date", date::format("%F", start + date::days(i % 365))},
                    {"tags", {"work", i % 3 ? "home" : "ops"}}});
  }
  db::Source s;
  s.Kind = "vault.notes";
  s.Field = "words";
  s.Transforms.Filter = {{"status", "!=", "done"}, {"words", ">", 150}};
  s.Transforms.GroupBy = db::GroupBy{"date", "week"};
  s.Transforms.Aggregate = "sum";
  // The second key settles the order of weeks whose sums are equal.
  s.Transforms.Sort = {{"value", "desc"}, {"key", "asc"}};
  for (auto _ : state) {
    auto out = db::Transform(s, rows);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Transform2000Rows)->Unit(benchmark::kMicrosecond);

std::vector<db::Note> notes() {
  std::vector<db::Note> out;
  const char* folders[] = {"Projects/Alpha", "Projects/Beta", "Journal", "Reference", "Archive/2023"};
  for (int i = 0; i < 5000; ++i) {
    db::Note n;
    n.Path = std::string(folders[i % 5]) + "/note-" + std::to_string(i) + ".md";
    n.Title = "Note " + std::to_string(i);
    n.Tags = {i % 3 ? "#work" : "#home", "review"};
    for (int p = 0; p < 20; ++p) {
      n.Body += "Paragraph " + std::to_string(p) + " of the note talks about Planning, Reviews and the Roadmap.\n";
    }
    // This puts the rare word in 100 of the 5,000 notes, all in Projects/Alpha because 50 is a
    // multiple of 5.
    if (i % 50 == 0) n.Body += "The quarterly budget is due.\n";
    out.push_back(std::move(n));
  }
  return out;
}

void query(benchmark::State& state, const char* text) {
  const auto all = notes();
  // The query is parsed once, outside the loop, so only lowering and matching are timed.
  const db::noteQuery q = db::parseQuery(text);
  std::size_t hits = 0;
  for (auto _ : state) {
    // Resetting here makes the counter report one pass, however many iterations run.
    hits = 0;
    for (const db::Note& n : all) {
      db::LoweredNote low = db::LoweredNote::of(n);  // a fresh resolution each time
      hits += q.matches(n, low);
    }
  }
  state.counters["matches"] = static_cast<double>(hits);
}

// By the generator's arithmetic, 1,333 notes lie under Projects and also carry the work tag.
void BM_QueryThreeTerms5000Notes(benchmark::State& state) { query(state, "folder:Projects tag:work title:note"); }
BENCHMARK(BM_QueryThreeTerms5000Notes)->Unit(benchmark::kMillisecond);

void BM_QueryFreeWord5000Notes(benchmark::State& state) { query(state, "folder:Projects quarterly"); }
BENCHMARK(BM_QueryFreeWord5000Notes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
