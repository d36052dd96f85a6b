// The package layer and the strict decoder on large inputs, each beside the
// reference interpreter doing the same work in the same run:
//   - Open of an archive just under the 64 MiB package cap holding about
//     400 MiB of XML (target ≤ 1.5 s, and not slower than zipfile reading
//     every member);
//   - Bytes of that package (not slower than zipfile's Deflate write);
//   - the decoder over a 32 MiB part (target ≥ 150 MB/s; peer: lxml).

#include <algorithm>
#include <fstream>
#include <map>
#include <random>

#include <benchmark/benchmark.h>

#include "bench/peer.h"
#include "internal/interchange/ooxml/package.h"
#include "internal/interchange/ooxml/xml.h"

namespace {

using namespace zz::interchange::ooxml;

// Sheet-like XML whose random digits compress about nine times, as real
// sheets with varied values do.
std::string sheetXML(std::size_t bytes, std::mt19937_64& rng) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  s.reserve(bytes + 256);
  static const char* cols[] = {"A", "B", "C", "D", "E", "F", "G", "H"};
  // The size is checked only before a row, and the closing tags come after the loop, so the result
  // is a little longer than asked.
  for (std::size_t r = 1; s.size() < bytes; ++r) {
    s += "<row r=\"" + std::to_string(r) + "\">";
    for (const char* c : cols) {
      // Row 1 begins with a cell such as <c r="A1" s="1"><v>7</v></c>, where only the 7 is random.
      s += "<c r=\"";
      s += c;
      s += std::to_string(r) + "\" s=\"1\"><v>" + std::to_string(rng() % 10) + "</v></c>";
    }
    s += "</row>";
  }
  s += "</sheetData></worksheet>";
  return s;
}

// The same content in the forms its users need: the package for Bytes, the archive for Open, and a
// folder with the archive as a file for the Python peers. xmlBytes is the uncompressed size of the
// sheets alone.
struct Big {
  Package pkg;
  std::string archive;
  std::filesystem::path dir;
  std::size_t xmlBytes = 0;
};

const Big& big() {
  static const Big b = [] {
    Big out;
    // A fixed seed gives the same sheets, and so the same archive size, on every run.
    std::mt19937_64 rng(5);
    out.pkg.Put(
        "[Content_Types].xml",
        "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
    // As many 30 MiB sheets as fit in nine tenths of the archive cap, judged
    // by the first one's compressed size: a larger archive is refused.
    auto first = sheetXML(30u << 20, rng);
    Package one;
    one.Put("xl/worksheets/sheet1.xml", first);
    // The size of a whole archive holding one sheet, so it includes the container's own overhead.
    const auto perSheet = static_cast<std::int64_t>(one.Bytes()->size());
    // With a cap of 64 MiB, nine tenths is 57.6 MiB; at 4 MiB a sheet, integer division gives 14
    // sheets, or 420 MiB of XML. The lower bound of 1 keeps the package from having no sheet.
    const std::int64_t sheets = std::max<std::int64_t>(1, DefaultCaps.MaxArchiveBytes * 9 / 10 / perSheet);
    for (std::int64_t i = 1; i <= sheets; ++i) {
      // The sample is reused as sheet 1 and is empty once moved, so no later turn may read it. The
      // other sheets continue the same random sequence and therefore differ.
      auto xml = i == 1 ? std::move(first) : sheetXML(30u << 20, rng);
      out.xmlBytes += xml.size();
      out.pkg.Put("xl/worksheets/sheet" + std::to_string(i) + ".xml", std::move(xml));
    }
    out.archive = *out.pkg.Bytes();
    out.dir = zz::bench::PeerDir("package");
    std::ofstream(out.dir / "big.zip", std::ios::binary) << out.archive;
    return out;
  }();
  return b;
}

void BM_OpenLargePackage(benchmark::State& state) {
  // Fetched before the loop, so generating and compressing the sheets is not timed.
  const Big& b = big();
  for (auto _ : state) {
    auto pkg = Open(b.archive, DefaultCaps);
    if (!pkg) state.SkipWithError(pkg.error().Message().c_str());
    benchmark::DoNotOptimize(pkg);
  }
  state.counters["archive_MiB"] = static_cast<double>(b.archive.size()) / (1 << 20);
  state.counters["cap_MiB"] = static_cast<double>(DefaultCaps.MaxArchiveBytes) / (1 << 20);
  state.counters["xml_MiB"] = static_cast<double>(b.xmlBytes) / (1 << 20);
  state.counters["target_ms"] = 1500;
}
BENCHMARK(BM_OpenLargePackage)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PeerZipfileReadEveryMember(benchmark::State& state) {
  const Big& b = big();
  for (auto _ : state) {
    // The clock starts before the archive is opened, so reading its directory counts as well as
    // inflating each member, as it does for Open above.
    state.SetIterationTime(zz::bench::RunPythonPeer(b.dir, R"PY(
import sys, time, zipfile
start = time.perf_counter()
z = zipfile.ZipFile(sys.argv[1])
total = sum(len(z.read(n)) for n in z.namelist())
print('seconds=%f' % (time.perf_counter() - start))
)PY",
                                                    {(b.dir / "big.zip").string()}));
  }
}
BENCHMARK(BM_PeerZipfileReadEveryMember)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Starts from parts already in memory, so only producing the archive is timed.
void BM_BytesLargePackage(benchmark::State& state) {
  const Big& b = big();
  for (auto _ : state) {
    auto bytes = b.pkg.Bytes();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BytesLargePackage)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PeerZipfileDeflateWrite(benchmark::State& state) {
  const Big& b = big();
  for (auto _ : state) {
    // All members are read before the clock starts, to match. The with block closes the output
    // before the time is printed, so writing the archive's directory is included.
    state.SetIterationTime(zz::bench::RunPythonPeer(b.dir, R"PY(
import sys, time, zipfile
z = zipfile.ZipFile(sys.argv[1])
parts = [(n, z.read(n)) for n in z.namelist()]
start = time.perf_counter()
with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as out:
    for n, data in parts:
        out.writestr(n, data)
print('seconds=%f' % (time.perf_counter() - start))
)PY",
                                                    {(b.dir / "big.zip").string(), (b.dir / "out.zip").string()}));
  }
}
BENCHMARK(BM_PeerZipfileDeflateWrite)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

const std::string& documentPart() {
  static const std::string doc = [] {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:document "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>";
    // Stopping 4096 bytes early leaves room for the last paragraph, which is under 1 KiB, and the
    // closing tags, so the part ends just below 32 MiB.
    for (int i = 0; s.size() < (32u << 20) - 4096; ++i) {
      s += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/><w:spacing w:before=\"120\" w:after=\"60\"/></w:pPr>";
      for (int r = 0; r < 5; ++r) {
        // The bold value alternates between 0 and 1 from run to run, and the &amp; gives the
        // decoder an entity to resolve in each text.
        s += "<w:r><w:rPr><w:b w:val=\"" + std::to_string((i + r) % 2) +
             "\"/><w:sz w:val=\"22\"/></w:rPr><w:t xml:space=\"preserve\">Paragraph " + std::to_string(i) +
             " run text &amp; more </w:t></w:r>";
      }
      s += "</w:p>";
    }
    s += "<w:sectPr/></w:body></w:document>";
    return s;
  }();
  return doc;
}

void BM_DecodeLargePart(benchmark::State& state) {
  const std::string& doc = documentPart();
  for (auto _ : state) {
    // A new decoder for each pass, so each one starts at the beginning of the text.
    auto tree = newStrictXMLDecoder(doc).Decode();
    if (!tree) state.SkipWithError(tree.error().Message().c_str());
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["target_MBps"] = 150;
}
BENCHMARK(BM_DecodeLargePart)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PeerLxmlFromstring(benchmark::State& state) {
  auto dir = zz::bench::PeerDir("decode");
  std::ofstream(dir / "document.xml", std::ios::binary) << documentPart();
  for (auto _ : state) {
    // The file is read before the clock starts, so only parsing is timed, from memory as in the
    // C++ benchmark.
    state.SetIterationTime(zz::bench::RunPythonPeer(dir, R"PY(
import sys, time
from lxml import etree
data = open(sys.argv[1], 'rb').read()
start = time.perf_counter()
root = etree.fromstring(data)
print('seconds=%f' % (time.perf_counter() - start))
)PY",
                                                    {(dir / "document.xml").string()}));
  }
  // Uses the same byte count as the decoder's benchmark, so the two rates can be compared
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * documentPart().size()));
}
BENCHMARK(BM_PeerLxmlFromstring)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Hostile archives are refused at once (target: each within 1 s): 100,000
// entries, a part past the per-part limit, and parts of zeros past the
// decompression budget.
const std::string& hostile(int which) {
  static std::map<int, std::string> made;
  // Looking up a new key inserts an empty string, which here means not built yet; a finished
  // archive is never empty. References into a std::map stay valid when other keys are added, so
  // returned strings stay usable.
  auto& zip = made[which];
  if (!zip.empty()) return zip;
  Package p;
  p.Put("[Content_Types].xml", "<Types/>");
  if (which == 0) {
    // The parts are empty, so the load lies in the number of entries and not in their size.
    for (int i = 0; i < 100000; ++i) p.Parts["p/" + std::to_string(i)] = "";
  } else if (which == 1) {
    // 40 MiB in one part, against the 30 MiB sheets that the large package expects Open to accept.
    p.Parts["xl/worksheets/sheet1.xml"] = std::string(40u << 20, '\0');
  } else {
    // Each part is no larger than one of those sheets, so the size of a single part is not the
    // point. Together they are 90 MiB of zeros, which Deflate shrinks to a tiny archive, so it is
    // the expansion that is out of proportion.
    for (int i = 0; i < 3; ++i) p.Parts["zeros" + std::to_string(i)] = std::string(30u << 20, '\0');
  }
  zip = *p.Bytes();
  return zip;
}

void BM_OpenHostile(benchmark::State& state) {
  // Built before the loop, so only the refusal is timed. The arguments 0, 1 and 2 select the three
  // archives.
  const std::string& zip = hostile(static_cast<int>(state.range(0)));
  std::string error;
  for (auto _ : state) {
    auto pkg = Open(zip, DefaultCaps);
    // Success and failure are swapped here: an archive that opens is the error.
    if (pkg) state.SkipWithError("a hostile archive was accepted");
    error = pkg ? "" : pkg.error().Message();
  }
  // The last refusal's message becomes the label, so the output shows which limit stopped each
  // archive.
  state.SetLabel(error);
  state.counters["target_ms"] = 1000;
}
BENCHMARK(BM_OpenHostile)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
