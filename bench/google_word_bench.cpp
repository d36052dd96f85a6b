// Opening a Word file kept in Drive: a 30 MiB DOCX (2,000 paragraphs, 20
// pictures of 1 MiB, 10 MiB of other parts) downloaded from the fake Google
// server, read into the editor's blocks and its pictures turned into data
// URLs. Target: at most 400 ms.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "internal/app/google/word_api.h"
#include "internal/googlehttp/test_support.h"
#include "internal/interchange/ooxml/docx.h"
#include "tests/fake_google/fake_google.h"

namespace {

namespace ooxml = zz::interchange::ooxml;

// Random bytes hardly compress, so a part made of them keeps its size in the packed file. Whole
// 8-byte words are filled and a shorter tail would stay zero; the sizes used here are multiples of
// 8.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

std::string bigDocx() {
  ooxml::Package pkg = ooxml::newEmptyDocxPackage();
  std::vector<ooxml::pkgRelationship> rels;
  std::string body;
  for (int i = 0; i < 2000; ++i) {
    body += "<w:p><w:r><w:t>Paragraph " + std::to_string(i) + " of the report, with a few words.</w:t></w:r></w:p>";
    // True at 50, 150 and so on up to 1950: 20 pictures, numbered 0 to 19 by i / 100, which keeps
    // their ids and part names unique.
    if (i % 100 == 50) {
      const std::string id = "rImg" + std::to_string(i / 100);
      const std::string part = "media/image" + std::to_string(i / 100) + ".png";
      // The relationship target is relative to the word folder, where document.xml lies, while the
      // package's key needs the full path. The id must equal the r:embed value below, or the
      // picture cannot be found.
      rels.push_back({id, std::string(ooxml::kRelTypeImage), part, ""});
      pkg.Parts["word/" + part] = noise(1 << 20, i);
      body +=
          "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"914400\" cy=\"457200\"/><a:graphic><a:graphicData>"
          "<pic:pic><pic:blipFill><a:blip r:embed=\"" +
          id + "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
    }
  }
  // No relationship written here points to this part; it brings the 20 MiB of pictures up to 30
  // MiB to download.
  pkg.Parts["word/embeddings/blob.bin"] = noise(10 << 20, 99);
  // The root declares every prefix the fragments above use (w, r, wp, a and pic); without one of
  // them the XML would not be namespace-valid.
  pkg.Parts["word/document.xml"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>" +
      body + "<w:sectPr/></w:body></w:document>";
  pkg.Parts["word/_rels/document.xml.rels"] = ooxml::marshalRelationships(rels);
  ooxml::ensureDocxContentTypes(pkg);
  auto bytes = pkg.Bytes(ooxml::DefaultCaps);
  // An empty string stands for a failed build, which the benchmark checks before it starts the
  // server.
  return bytes ? *bytes : std::string();
}

void BM_OpenWord30MiB(benchmark::State& state) {
  const std::string docx = bigDocx();
  if (docx.empty()) return state.SkipWithError("the document was not built");
  zz::fake_google::FakeGoogle fake;
  if (!fake.Start()) return state.SkipWithError("the fake did not start");
  // Drive's API gives size as a decimal string, not a number. It is taken from the built bytes, so
  // it agrees with the content served.
  zz::Json file = {{"id", "w"},
                   {"name", "big.docx"},
                   {"mimeType", zz::googledrive::kDocxMimeType},
                   {"size", std::to_string(docx.size())},
                   {"modifiedTime", "2026-01-01T00:00:00.000Z"},
                   {"capabilities", {{"canEdit", true}}},
                   {"content", docx}};
  if (!fake.Seed({{"files", {file}}})) return state.SkipWithError("seed failed");
  auto drive = std::make_shared<zz::googledrive::Service>(
      std::make_shared<zz::googlehttp::testing::BearerProvider>(fake.GrantToken()), fake.BaseURL() + "/drive/v3",
      fake.BaseURL() + "/upload/drive/v3");
  zz::app::GoogleAPI frame({});
  zz::app::GoogleClients s;
  s.drive = drive;
  frame.setServices(s);
  zz::app::GoogleWordApi api(frame);
  const auto ctx = zz::Context::Background();
  std::size_t images = 0;
  for (auto _ : state) {
    // Building the document, seeding the server and wiring up the clients are done by now, so an
    // iteration times only the opening of file "w", the id seeded above.
    auto opened = api.GoogleDriveOpenWord(ctx, "w");
    if (!opened) return state.SkipWithError(opened.error().Message().c_str());
    images = opened->Images.size();
  }
  state.counters["docx_MiB"] = static_cast<double>(docx.size()) / (1 << 20);
  state.counters["images"] = static_cast<double>(images);
  // Reported beside the timing for comparison only; a slower run does not fail the benchmark.
  state.counters["limit_ms"] = 400;
}
BENCHMARK(BM_OpenWord30MiB)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
