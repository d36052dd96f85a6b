/*
 * Checks the PDF export at three levels: the pure text helpers by tables, the file's bytes by a
 * small structure reader and golden files, and the rendered result through qpdf and the poppler
 * tools. Most rendering tests go through renderChecked, which renders a note, verifies its offsets
 * and stream lengths and then has the external tools judge it. Text, page counts and word boxes
 * are read back from temporary copies of the file. The tools must be installed, since a program
 * that cannot be run fails the test rather than skipping it.
 */
#include "internal/synchub/pdfexport/pdfexport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "base/testing/temp_dir.h"
#include "platform/process.h"

#ifndef ZZ_PDFEXPORT_TESTDATA
#error "ZZ_PDFEXPORT_TESTDATA must name the test data folder"
#endif

namespace zz::synchub::pdfexport {
namespace {

namespace fs = std::filesystem;

// Runs one of the PDF tools; its output, or an error naming the exit.
Result<std::string> runTool(const std::string& program, std::vector<std::string> args) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  // The deadline keeps a hanging tool from blocking the test run.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::seconds(120));
  auto res = platform::NewProcessRunner()->Run(ctx, spec);
  cancel();
  if (!res) return res.error();
  // A non-zero exit counts as an error and carries the tool's output, so the failing assertion
  // shows what the tool complained about.
  if (res->exitCode != 0) return base::Errorf("{} exited {}: {}", program, res->exitCode, res->output);
  return res->output;
}

// An unreadable file is a non-fatal failure and yields an empty string, so the caller runs on and
// its own comparison fails too.
std::string slurp(const fs::path& path) {
  auto bytes = base::readWholeFile(path);
  EXPECT_TRUE(bytes) << path;
  return bytes ? *bytes : std::string();
}

std::string golden(const std::string& name) { return slurp(fs::path(ZZ_PDFEXPORT_TESTDATA) / name); }

// The file's own structure, read back from its bytes: the cross-reference
// table at startxref, every entry pointing at its object's header, every
// stream exactly as long as its /Length says. The number of objects.
std::size_t checkStructure(const std::string& pdf) {
  EXPECT_TRUE(pdf.starts_with("%PDF-1.4\n"));
  EXPECT_TRUE(pdf.ends_with("%%EOF\n"));
  // Searched from the end, because the text of a note could hold the same word; the one that
  // counts stands in the trailer.
  const std::size_t sx = pdf.rfind("startxref\n");
  if (sx == std::string::npos) {
    ADD_FAILURE() << "no startxref";
    return 0;
  }
  // The 10 skipped characters are "startxref" and its line feed.
  const std::size_t xref = std::strtoul(pdf.c_str() + sx + 10, nullptr, 10);
  std::size_t entries = 0;
  // The count includes the free entry 0, so a file of 6 objects says 7 here.
  EXPECT_EQ(std::sscanf(pdf.c_str() + xref, "xref\n0 %zu\n", &entries), 1);
  const std::size_t table = pdf.find("0000000000 65535 f \n", xref);
  // The free entry must begin right after the second line feed, that is after the "xref" line and
  // the "0 N" line; the arithmetic below relies on it.
  EXPECT_EQ(table, pdf.find('\n', pdf.find('\n', xref) + 1) + 1);
  EXPECT_NE(pdf.find(fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\n", entries), xref), std::string::npos);
  for (std::size_t i = 1; i < entries; ++i) {
    // An entry takes exactly 20 bytes: ten digits of offset and the ten characters of " 00000 n "
    // with its line feed. Entry i therefore starts 20 * i bytes after the free one.
    const std::string entry = pdf.substr(table + 20 * i, 20);
    EXPECT_TRUE(entry.ends_with(" 00000 n \n")) << entry;
    const std::size_t off = std::stoul(entry.substr(0, 10));
    EXPECT_TRUE(std::string_view(pdf).substr(off).starts_with(fmt::format("{} 0 obj\n", i))) << "object " << i;
    const std::size_t end = pdf.find("\nendobj\n", off);
    const std::size_t len = pdf.find("<< /Length ", off);
    // The search for /Length runs on into later objects, so a hit belongs to this object only when
    // it comes before its "endobj". For an object without a stream it lies further on or is npos,
    // and the check is skipped.
    if (len < end) {
      const std::size_t n = std::strtoul(pdf.c_str() + len + 11, nullptr, 10);
      const std::size_t body = pdf.find("stream\n", len) + 7;
      // The content stream ends in a line feed that /Length counts, so "endstream" must follow the
      // n bytes directly.
      EXPECT_EQ(pdf.compare(body + n, 9, "endstream"), 0) << "stream of object " << i;
    }
  }
  // Leaves out the free entry, and avoids wrapping below zero when the count could not be read.
  return entries == 0 ? 0 : entries - 1;
}

// What the real tools say of the file: qpdf finds no error and no warning,
// and the first page rendered at 50 dpi is not blank.
void checkWithTools(const std::string& pdf) {
  base::testing::TempDir dir("zz-pdfexport");
  const fs::path file = dir / "note.pdf";
  ASSERT_TRUE(base::atomicWriteFile(file, pdf, 0600));
  auto check = runTool("qpdf", {"--check", file.string()});
  ASSERT_TRUE(check) << check.error().Message();
  EXPECT_EQ(check->find("WARNING"), std::string::npos) << *check;
  ASSERT_TRUE(runTool(
      "pdftoppm", {"-r", "50", "-gray", "-f", "1", "-l", "1", "-singlefile", file.string(), (dir / "page").string()}));
  const std::string pgm = slurp(dir / "page.pgm");
  int w = 0, h = 0, maxv = 0, used = 0;
  // %n stores how many characters were read but does not add to the result, hence 3 and not 4.
  ASSERT_EQ(std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &w, &h, &maxv, &used), 3);
  // One white space character separates the header from the pixels; skipping more would lose
  // pixels whose values happen to look like white space.
  const std::string pixels = pgm.substr(static_cast<std::size_t>(used) + 1);
  ASSERT_EQ(pixels.size(), static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  std::size_t dark = 0;
  // The cast matters where char is signed: a white pixel, 255, would otherwise be -1 and count as
  // dark.
  for (const char p : pixels) dark += static_cast<unsigned char>(p) < 128;
  EXPECT_GT(dark, 0u) << "blank page";
}

// The note rendered, with its structure and the tools' verdict checked.
std::string renderChecked(std::string_view title, std::string_view markdown) {
  // A failed render returns an empty string after the failure is recorded, so callers need no
  // check of their own.
  auto pdf = RenderNotePDF(title, markdown);
  EXPECT_TRUE(pdf) << pdf.error().Message();
  if (!pdf) return {};
  checkStructure(*pdf);
  checkWithTools(*pdf);
  return *pdf;
}

// A poppler tool's output for the PDF; the file's path goes last, and
// pdftotext writes to standard output.
std::string pdfTool(const std::string& pdf, const std::string& program, std::vector<std::string> args) {
  base::testing::TempDir dir("zz-pdfexport");
  const fs::path file = dir / "note.pdf";
  EXPECT_TRUE(base::atomicWriteFile(file, pdf, 0600));
  // The options must already be in args, as the file name closes the list and the "-" for standard
  // output has to come after it.
  args.push_back(file.string());
  if (program == "pdftotext") args.push_back("-");
  auto out = runTool(program, args);
  EXPECT_TRUE(out) << out.error().Message();
  return out ? *out : std::string();
}

std::string pagesOf(const std::string& pdf) {
  const std::string info = pdfTool(pdf, "pdfinfo", {});
  const std::size_t at = info.find("Pages:");
  if (at == std::string::npos) return {};
  // Takes what lies between "Pages:", six characters, and the end of that line, then trims the
  // padding, which leaves "3" for a file of three pages.
  return std::string(base::TrimSpace(info.substr(at + 6, info.find('\n', at) - at - 6)));
}

// The numbers run from `from` to `to` inclusive, joined by line feeds with none at the end; a
// trailing one would add an empty last line to the note's layout.
std::string numberedLines(const char* prefix, int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += fmt::format("{}{}{}", i > from ? "\n" : "", prefix, i);
  return s;
}

TEST(RenderNotePDF, LayoutGoldens) {
  struct Case {
    const char* golden;
    std::string title;
    std::string markdown;
    // Four fixed objects plus a page object and a content stream per page: 4 + 2 * 1 = 6 and 4 + 2
    // * 3 = 10.
    std::size_t objects;
    const char* pages;
  } cases[] = {
      // "Untitled Note", the blank line after the title and the empty body's
      // blank line.
      {"empty.pdf", "", "", 6, "1"},
      // 102 lines: 44, 44 and 14 to a page.
      {"hundred_lines.pdf", "Weekly Review", numberedLines("Line ", 1, 100), 10, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::string pdf = renderChecked(c.title, c.markdown);
    EXPECT_EQ(pdf, golden(c.golden));
    EXPECT_EQ(checkStructure(pdf), c.objects);
    EXPECT_EQ(pagesOf(pdf), c.pages);
  }
  const std::string pdf = renderChecked("Weekly Review", numberedLines("Line ", 1, 100));
  EXPECT_EQ(pdfTool(pdf, "pdftotext", {"-f", "3", "-l", "3"}), numberedLines("Line ", 87, 100) + "\n\n\f");
}

TEST(RenderNotePDF, CharactersComeBackThroughPdftotext) {
  struct Case {
    const char* line;
    const char* text;
  } cases[] = {
      {"a (b) c\\d)", "a (b) c\\d)"},
      {"café crème", "café crème"},
      {"price 5€", "price 5?"},
      {"☐ open ✓ done ☑ done", "[ ] open [x] done [x] done"},
      {"• item — range – end", "* item - range - end"},
      {"“double” ‘single’", "\"double\" 'single'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string pdf = renderChecked("T", c.line);
    // The blank line after the title takes up space but draws nothing, so pdftotext gives the
    // title and the text on adjoining lines.
    EXPECT_EQ(pdfTool(pdf, "pdftotext", {"-enc", "UTF-8"}), fmt::format("T\n{}\n\n\f", c.text));
  }
  // Latin-1 goes into the file as one WinAnsi byte per character.
  EXPECT_NE(renderChecked("T", "café").find("(caf\xE9) Tj"), std::string::npos);
}

// The cases sit on the edges of the ranges: U+001F is dropped, U+007F to U+009F become "?", U+00A0
// and U+00FF stay as one byte, and U+0100 is "?" again. Bytes that are not valid UTF-8 give one
// "?" apiece.
TEST(EscapePDFText, Cases) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\tb", "a    b"},
      {"(x)\\", "\\(x\\)\\\\"},
      {"a\x01\x1f\nb", "ab"},
      {"\x7f|\xC2\x80|\xC2\x9F", "?|?|?"},
      {"\xC2\xA0|\xC3\xBF", "\xA0|\xFF"},
      {"Ā€😀", "???"},
      {"\xFF\xC3", "??"},
      {"☐☑✓•—–“”‘’", "[ ][x][x]*--\"\"''"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapePDFText(c.in), c.out) << c.in;
}

// Covers the cutting, filling and splitting rules. With width 4, "ab cdefghij" first sends out
// "ab" because the next word is too long, then cuts "cdef", and the remaining "ghij" fits as a
// line. In "a b  c d e" the double space forces the line being filled from a view of the source
// into its own buffer, and the next line must start as a view again.
TEST(WrapLine, Cases) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string line;
    int width;
    Lines out;
  } cases[] = {
      {"a long word is cut",
       std::string(200, 'x'),
       80,
       {std::string(80, 'x'), std::string(80, 'x'), std::string(40, 'x')}},
      {"a word of exactly the width", std::string(160, 'x'), 80, {std::string(80, 'x'), std::string(80, 'x')}},
      {"the current line goes first", "ab cdefghij", 4, {"ab", "cdef", "ghij"}},
      {"greedy fill", "aaa bbb ccc", 7, {"aaa bbb", "ccc"}},
      {"white space collapses", " \t a  \t b \r", 80, {"a b"}},
      {"single and wider gaps in one line", "a b  c d e", 5, {"a b c", "d e"}},
      {"no words", " \t\r ", 10, {""}},
      {"empty", "", 10, {""}},
      {"width 0 means 80", std::string(81, 'y'), 0, {std::string(80, 'y'), "y"}},
      {"characters, not bytes", "ééé", 2, {"éé", "é"}},
      {"unicode white space splits",
       "a\xC2\xA0"
       "b\xE2\x80\x83"
       "c",
       80,
       {"a b c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapLine(c.line, c.width), c.out) << c.name;
}

TEST(RenderNotePDF, FrontMatter) {
  struct Case {
    const char* name;
    std::string markdown;
    bool stripped;
  } cases[] = {
      {"closed by ---", "---\ntags: [x]\n---\nbody", true},
      {"closed by ...", "---\ntags: [x]\n...\nbody", true},
      {"carriage returns", "---\r\ntags: [x]\r---\r\nbody", true},
      {"closing line without a line feed", "---\ntags: [x]\n---", false},
      {"not on the first line", "\n---\ntags: [x]\n---\nbody", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = renderChecked("T", c.markdown);
    // The streams are not compressed and brackets need no escape, so a line that was kept can be
    // found literally with its drawing operator.
    EXPECT_EQ(pdf.find("(tags: [x]) Tj") == std::string::npos, c.stripped);
    EXPECT_EQ(pdf.find("(---) Tj") == std::string::npos, c.stripped);
  }
}

TEST(RenderNotePDF, Refusals) {
  // Exactly the cap is laid out; one byte more is refused.
  std::string big;
  big.reserve(kMaxMarkdownBytes + 1);
  while (big.size() + 32 <= kMaxMarkdownBytes) big += "some words of a long note here\n";
  // The loop adds 31 bytes at a time and stops short of the cap; this pads the rest so that the
  // size is exactly the largest one accepted.
  big.resize(kMaxMarkdownBytes, 'z');
  const std::string pdf = renderChecked("Big", big);
  // Some 135,000 lines at 44 to a page make about 3,000 pages with two objects each, so this
  // catches a layout that stops early.
  EXPECT_GT(checkStructure(pdf), 1000u);
  big += 'z';
  auto tooLarge = RenderNotePDF("Big", big);
  ASSERT_FALSE(tooLarge);
  EXPECT_TRUE(tooLarge.error().Is(ErrContentTooLarge));
  EXPECT_EQ(tooLarge.error().Message(), "markdown content exceeds maximum PDF export size");

  // Any armored block, in the title or anywhere in the text, whatever the size.
  struct Case {
    const char* name;
    std::string title, markdown;
  } armored[] = {
      {"message in the title", "-----BEGIN PGP MESSAGE-----", "plain"},
      {"signature at the end", "T", "text\n\n-----BEGIN PGP SIGNATURE-----\nabc"},
      {"key block inside a line", "T", "key: -----BEGIN PGP PUBLIC KEY BLOCK-----"},
      {"over the cap", "T", big + "-----BEGIN PGP MESSAGE-----"},
  };
  // The last row is also too large, and must still be refused as encrypted: the armor check has to
  // run before the size check.
  for (const Case& c : armored) {
    auto r = RenderNotePDF(c.title, c.markdown);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().Is(ErrEncryptedContent)) << c.name;
    EXPECT_EQ(r.error().Message(), "refusing unencrypted PDF export of PGP-encrypted content");
  }
  // Each string misses one part of the header: the fifth dash, the space after PGP (absent, then
  // replaced by a letter), and the capitals.
  for (const char* plain : {"----BEGIN PGP MESSAGE", "-----BEGIN PGP", "-----BEGIN PGPMESSAGE", "-----begin pgp x"}) {
    EXPECT_FALSE(ContainsPGPCiphertext(plain)) << plain;
  }
}

// Headings step 18 points, so the page fills by height before it holds 44 lines. The first heading
// sits at 730 - 24 - 14 = 692 and the 36th at 692 - 35 * 18 = 62; the next would be at 44, below
// the margin of 54, and opens page two.
TEST(RenderNotePDF, HeadingHeavyPagesStayAboveTheBottomMargin) {
  const std::string pdf = renderChecked("Headings", numberedLines("# Heading ", 1, 44));
  EXPECT_EQ(pagesOf(pdf), "2");
  // The title, the blank line and 36 headings fill the first page.
  EXPECT_TRUE(pdfTool(pdf, "pdftotext", {"-f", "2", "-l", "2"}).starts_with("Heading 37\n"));
  const std::string bbox = pdfTool(pdf, "pdftotext", {"-bbox"});
  std::size_t words = 0;
  for (std::size_t at = bbox.find("<word "); at != std::string::npos; at = bbox.find("<word ", at + 1)) {
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    ASSERT_EQ(std::sscanf(bbox.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &xMin, &yMin,
                          &xMax, &yMax),
              4);
    ++words;
    // pdftotext measures y from the top of the 792 pt page.
    EXPECT_GE(xMin, 0);
    EXPECT_LE(xMax, 612);
    EXPECT_GE(yMin, 0);
    EXPECT_LE(yMax, 792 - 54) << bbox.substr(at, 120);
  }
  // One word of title and two in each of the 44 headings; this also proves that the loop above saw
  // words at all.
  EXPECT_EQ(words, 1u + 44 * 2);
}

// The date must have digits and dashes in the right places within its first ten characters, so a
// one-digit month or a missing dash gives "undated". Of the extension one leading dot is removed
// and other characters outside a-z0-9 are filtered out, which turns ".Tar.GZ" into "targz" and "-"
// into the default.
TEST(ExportFileName, Cases) {
  struct Case {
    const char *date, *title, *extension, *name;
  } cases[] = {
      {"2024-03-05T10:30:00Z", "Weekly Review: Q1!", ".PDF", "2024-03-05-weekly-review-q1.pdf"},
      {"", "!!!", "pdf", "undated-note.pdf"},
      {"  2024-03-05  ", "Café au lait", "", "2024-03-05-caf-au-lait.pdf"},
      {"2024-3-05", "x", " .Tar.GZ ", "undated-x.targz"},
      {"20240305", "x", "..md", "undated-x.md"},
      {"2024-03-0x", "x", "-", "undated-x.pdf"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExportFileName(c.date, c.title, c.extension), c.name) << c.title;
}

// Shows that lower-casing comes before filtering and trimming after cutting. In the last row the
// slug is 79 letters, a dash and "bbb"; the cut at 80 bytes leaves the dash at the end, and
// trimming it gives 79.
TEST(SlugifyTitle, Cases) {
  struct Case {
    std::string title, slug;
  } cases[] = {
      {"Café au lait", "caf-au-lait"},
      {"", "note"},
      {"  \t ", "note"},
      {"日本語", "note"},
      {" --Hello,  World-- ", "hello-world"},
      {"Àbc", "bc"},
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin"},  // the Kelvin sign lower-cases to "k"
      {std::string(100, 'a'), std::string(80, 'a')},
      {std::string(79, 'a') + " bbb", std::string(79, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(SlugifyTitle(c.title), c.slug) << c.title;
}

}  // namespace
}  // namespace zz::synchub::pdfexport
