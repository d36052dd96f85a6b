// 500 slides of 12 elements: read (target ≤ 150 ms) and written (≤ 150 ms),
// the read beside zipfile + lxml parsing the same slide parts.

#include <fstream>

#include <benchmark/benchmark.h>

#include "bench/peer.h"
#include "internal/interchange/ooxml/pptx.h"

namespace {

using namespace zz::interchange;

// Built once, on the first call, and shared: the write benchmark encodes this deck, and bigFile()
// encodes it for the read benchmark and the lxml peer. A change here therefore moves the figures
// of all three.
const model::Deck& bigDeck() {
  static const model::Deck deck = [] {
    model::Deck d;
    for (int s = 0; s < 500; ++s) {
      model::Slide slide;
      slide.layout = s % 2 ? "titleAndContent" : "title";
      // Notes on every slide would pass the package part limit (four parts a
      // slide), so one slide in five has them.
      if (s % 5 == 0) slide.notes = "Notes of slide " + std::to_string(s);
      for (int e = 0; e < 12; ++e) {
        model::SlideElement el;
        el.xEmu = e * 100000;
        el.yEmu = e * 50000;
        el.widthEmu = 2000000;
        el.heightEmu = 400000;
        // Elements 2, 5, 8 and 11 become shapes and the other eight text boxes, so the deck holds
        // 500 * 8 * 3 = 12,000 paragraphs.
        if (e % 3 == 2) {
          el.kind = "shape";
          el.shapeType = "ellipse";
          el.fillColor = "3366FF";
          el.strokeWidthPt = 1;
        } else {
          el.kind = "textBox";
          for (int p = 0; p < 3; ++p) {
            model::Paragraph para;
            model::Run r;
            r.text = "Slide " + std::to_string(s) + " element " + std::to_string(e) + " line " + std::to_string(p);
            r.bold = p == 0;
            r.fontSize = 18;
            para.runs.push_back(r);
            // Paragraph 0 is a bold line outside a list; the two after it are plain bullets.
            para.listKind = p ? "bullet" : "";
            el.paragraphs.push_back(para);
          }
        }
        slide.elements.push_back(el);
      }
      d.slides.push_back(slide);
    }
    return d;
  }();
  return deck;
}

// The input is made by our own writer, so a change in what WriteDeck emits also changes what the
// read benchmark and the peer have to parse.
const std::string& bigFile() {
  static const std::string bytes = *ooxml::WriteDeck(&bigDeck(), "", ooxml::DefaultCaps);
  return bytes;
}

void BM_PptxRead500Slides(benchmark::State& state) {
  for (auto _ : state) {
    auto d = ooxml::ReadDeck(bigFile(), ooxml::DefaultCaps);
    if (!d) state.SkipWithError(d.error().Message().c_str());
    // Keeps the compiler from dropping a result that nothing else uses.
    benchmark::DoNotOptimize(d);
  }
  // Printed beside the measured time for comparison; a slower run does not fail.
  state.counters["target_ms"] = 150;
}
BENCHMARK(BM_PptxRead500Slides)->Unit(benchmark::kMillisecond);

void BM_PptxWrite500Slides(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = ooxml::WriteDeck(&bigDeck(), "", ooxml::DefaultCaps);
    if (!bytes) state.SkipWithError(bytes.error().Message().c_str());
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["target_ms"] = 150;
}
BENCHMARK(BM_PptxWrite500Slides)->Unit(benchmark::kMillisecond);

void BM_PeerZipfileLxmlSlides(benchmark::State& state) {
  auto dir = zz::bench::PeerDir("pptx");
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // Python opens it.
  std::ofstream(dir / "deck.pptx", std::ios::binary) << bigFile();
  for (auto _ : state) {
    // The script starts its clock after its imports, so interpreter start-up and module loading
    // stay out of the peer's figure.
    state.SetIterationTime(zz::bench::RunPythonPeer(dir, R"PY(
import sys, time, zipfile
from lxml import etree
start = time.perf_counter()
z = zipfile.ZipFile(sys.argv[1])
n = 0
for name in z.namelist():
    if name.startswith('ppt/slides/slide') and name.endswith('.xml'):
        n += len(etree.fromstring(z.read(name)))
print('seconds=%f' % (time.perf_counter() - start))
)PY",
                                                    {(dir / "deck.pptx").string()}));
  }
}
// Manual time makes the library report the seconds handed to SetIterationTime instead of the time
// spent launching the process.
BENCHMARK(BM_PeerZipfileLxmlSlides)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
