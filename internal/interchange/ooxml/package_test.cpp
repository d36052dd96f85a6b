/*
 * Builds archives in memory with BuildZip, many of them with false headers, odd names or excessive
 * sizes, and checks that Open accepts or refuses each with the exact error text and sentinel. Most
 * cases are table rows that run through openOutcome, which reduces a result to plain values; the
 * hostile archives go through openWithStats instead, to see how much a read held. The writing
 * tests send packages through Bytes and back through Open, comparing order, contents and the
 * limits both sides apply. The tests share no mutable state, so they can run in any order.
 */
#include "internal/interchange/ooxml/package.h"

#include <gtest/gtest.h>

#include "internal/interchange/ooxml/package_internal.h"
#include "internal/interchange/ooxml/testing/zip_writer.h"

namespace zz::interchange::ooxml {
namespace {

using testing::BuildZip;
using testing::ZipRecord;

const char* kTypes =
    "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";

// Put first in nearly every archive: without this part Open refuses the file for lacking it, which
// would hide the fault a case is about.
ZipRecord types() { return ZipRecord("[Content_Types].xml", kTypes); }

// On success the message is empty and sentinel is null. A null sentinel beside ok == false means
// an error that wraps none of the three package sentinels, so comparing the pointer also catches
// an unclassified error.
struct Outcome {
  bool ok;
  std::string message;  // the whole error text on failure
  const Sentinel* sentinel = nullptr;
};

Outcome openOutcome(const std::string& zip, const Caps& caps = DefaultCaps) {
  auto pkg = Open(zip, caps);
  if (pkg) return {true, ""};
  const Sentinel* s = nullptr;
  // Keeps the address of the matching sentinel. The sentinels are inline constants with one
  // address in the whole program, so the tables can compare pointers.
  for (const Sentinel* c : {&ErrTooLarge, &ErrNotOOXML, &ErrMacros}) {
    if (pkg.error().Is(*c)) s = c;
  }
  return {false, pkg.error().Message(), s};
}

TEST(Package, EntryNames) {
  const std::string bad = "not an Office Open XML package: entry ";
  const std::string why = " has a name no Office package uses (absolute, '..', backslash or colon)";
  // The names are stored raw and appear quoted and escaped in the message: one backslash becomes
  // two, and byte 0x01 becomes \x01. A ".." is refused even where it would resolve inside the
  // package, as in "word/../word/x". The macro check ignores case. Duplicates are found after
  // cleaning, so "word//document.xml" collides with "word/document.xml".
  struct Case {
    std::vector<std::string> names;
    std::string want;  // "" for success
    const Sentinel* sentinel;
  } cases[] = {
      {{"/x"}, bad + "\"/x\"" + why, &ErrNotOOXML},
      {{"a\\b"}, bad + "\"a\\\\b\"" + why, &ErrNotOOXML},
      {{"c:"}, bad + "\"c:\"" + why, &ErrNotOOXML},
      {{""}, bad + "\"\"" + why, &ErrNotOOXML},
      {{"a/../b"}, bad + "\"a/../b\"" + why, &ErrNotOOXML},
      {{"word/../word/x"}, bad + "\"word/../word/x\"" + why, &ErrNotOOXML},
      {{"word/a\x01.xml"}, bad + "\"word/a\\x01.xml\"" + why, &ErrNotOOXML},
      {{"word/\xff.xml"}, bad + "\"word/\\xff.xml\"" + why, &ErrNotOOXML},
      {{"xl/VBAPROJECT.BIN"}, "files with macros are not supported", &ErrMacros},
      {{"word/vbaProject.bin"}, "files with macros are not supported", &ErrMacros},
      {{"word/document.xml", "word//document.xml"},
       "not an Office Open XML package: entry \"word/document.xml\" appears twice",
       &ErrNotOOXML},
      {{"word/document.xml", "./word/document.xml"},
       "not an Office Open XML package: entry \"word/document.xml\" appears twice",
       &ErrNotOOXML},
      {{"./word//document.xml", "word/./media/a.png", "word/"}, "", nullptr},
  };
  for (const auto& c : cases) {
    std::vector<ZipRecord> records{types()};
    for (const auto& n : c.names) records.push_back(ZipRecord(n, "<x/>"));
    auto got = openOutcome(BuildZip(records));
    EXPECT_EQ(got.message, c.want) << c.names[0];
    EXPECT_EQ(got.sentinel, c.sentinel) << c.names[0];
  }
  // Order receives the cleaned names, and the directory entry leaves no trace in it, although
  // directories do count towards MaxParts.
  auto pkg = Open(BuildZip({types(), {"./word//document.xml", "a"}, ZipRecord("word/").Directory()}), DefaultCaps);
  ASSERT_TRUE(pkg);
  EXPECT_EQ(pkg->Order, (std::vector<std::string>{"[Content_Types].xml", "word/document.xml"}));
}

TEST(Package, Caps) {
  std::string small = BuildZip({types(), {"a.xml", "hello"}});
  Caps exact = DefaultCaps;
  // The limit is taken from the real archive size, so the two cases sit exactly on the boundary
  // and one byte past it.
  exact.MaxArchiveBytes = static_cast<std::int64_t>(small.size());
  Caps under = exact;
  under.MaxArchiveBytes -= 1;

  std::vector<ZipRecord> parts2000{types()};
  // The count runs from 1 to 1998; with the content types and one directory that makes 2000
  // entries, exactly the cap. The second directory below makes 2001.
  for (int i = 1; i < 1999; ++i) parts2000.push_back({"p/" + std::to_string(i) + ".xml", "x"});
  parts2000.push_back(ZipRecord("dir/").Directory());
  auto parts2001 = parts2000;
  parts2001.push_back(ZipRecord("d2/").Directory());

  Caps tight = DefaultCaps;
  tight.MaxPartBytes = 1000;
  // A ratio this high keeps the budget out of the way, so that the per-part limit of 1000 bytes is
  // what decides.
  tight.MaxRatio = 1000000;

  // A budget of 40,000 bytes (the part limit; the archive times the ratio is
  // less), of which the first part takes 30,000.
  Caps ratio = DefaultCaps;
  ratio.MaxRatio = 1;
  ratio.MaxPartBytes = 40000;
  ZipRecord first("first.xml", std::string(30000, 'b'));
  // After the first part at most 10,000 of the 40,000 bytes are left. With an honest header, the
  // declared 50,000 is refused before reading. With a header claiming 10 bytes, the refusal comes
  // while decompressing, and it names the ratio because the rest of the budget is smaller than the
  // per-part limit.
  std::string budgetZip = BuildZip({types(), first, {"big.xml", std::string(50000, 'a')}});

  // Two rows show that the budget is at least one part's limit, 32 MiB by default. 3 MiB of one
  // letter shrinks to far less than a tenth, yet opens. Two parts of 20 MiB each fit the part
  // limit, but after the first only 12 MiB remain, so b.xml is refused by its declared 20971520
  // bytes.
  struct Case {
    const char* name;
    std::string zip;
    Caps caps;
    std::string want;
    const Sentinel* sentinel;
  } cases[] = {
      {"exactly the archive limit", small, exact, "", nullptr},
      {"one byte over", small, under,
       "file is too large to convert: archive is " + std::to_string(small.size()) + " bytes, the limit is " +
           std::to_string(small.size() - 1),
       &ErrTooLarge},
      {"2000 entries", BuildZip(parts2000), DefaultCaps, "", nullptr},
      {"2001 entries, directories counting", BuildZip(parts2001), DefaultCaps,
       "file is too large to convert: 2001 parts, the limit is 2000", &ErrTooLarge},
      {"a header declaring 40 MiB", BuildZip({types(), ZipRecord("word/document.xml", "<x/>").Declares(40u << 20)}),
       DefaultCaps, "file is too large to convert: part \"word/document.xml\" declares 41943040 bytes", &ErrTooLarge},
      {"exactly the part limit", BuildZip({types(), {"a.xml", std::string(1000, 'a')}}), tight, "", nullptr},
      {"one byte past the part limit (header lies small)",
       BuildZip({types(), ZipRecord("a.xml", std::string(1001, 'a')).Declares(10)}), tight,
       "file is too large to convert: part \"a.xml\" decompresses past the 1000 byte per-part limit", &ErrTooLarge},
      {"the budget crossed, header honest", budgetZip, ratio,
       "file is too large to convert: part \"big.xml\" declares 50000 bytes", &ErrTooLarge},
      {"the budget crossed, header lies",
       BuildZip({types(), first, ZipRecord("big.xml", std::string(50000, 'a')).Declares(10)}), ratio,
       "file is too large to convert: part \"big.xml\" decompresses past the decompression ratio limit", &ErrTooLarge},
      {"a small file over the ratio within one part's limit",
       BuildZip({types(), {"word/styles.xml", std::string(3 << 20, 'a')}}), DefaultCaps, "", nullptr},
      {"a small archive of more than 32 MiB",
       BuildZip({types(), {"a.xml", std::string(20 << 20, 'a')}, {"b.xml", std::string(20 << 20, 'a')}}), DefaultCaps,
       "file is too large to convert: part \"b.xml\" declares 20971520 bytes", &ErrTooLarge},
      {"a plain ZIP", BuildZip({{"a.txt", "x"}}), DefaultCaps, "not an Office Open XML package: no [Content_Types].xml",
       &ErrNotOOXML},
      {"content types in lower case", BuildZip({{"[content_types].xml", kTypes}}), DefaultCaps,
       "not an Office Open XML package: no [Content_Types].xml", &ErrNotOOXML},
      {"a checksum that fails", BuildZip({types(), ZipRecord("a.xml", "hello").Crc(1234)}), DefaultCaps,
       "not an Office Open XML package: reading \"a.xml\": CRC error", &ErrNotOOXML},
      {"not an archive", "this is not a zip file at all", DefaultCaps,
       "not an Office Open XML package: Not a zip archive", &ErrNotOOXML},
  };
  for (const auto& c : cases) {
    auto got = openOutcome(c.zip, c.caps);
    EXPECT_EQ(got.message, c.want) << c.name;
    EXPECT_EQ(got.sentinel, c.sentinel) << c.name;
  }
}

// Each hostile archive is refused with its error, and no read held more than
// its limit plus one byte. (How fast: the package benchmark.)
TEST(Package, HostileArchives) {
  std::vector<ZipRecord> many{types()};
  // Empty stored entries keep this archive cheap to build; with the content types there are
  // 100001.
  for (int i = 0; i < 100000; ++i) many.push_back(ZipRecord("p" + std::to_string(i)).Stored());
  // In the first row the 8 MiB of spaces matter. The archive of about 1 MiB times 10 stays below
  // the 32 MiB floor, so the budget is 32 MiB and about 24 MiB remain for the zeros. That is less
  // than the per-part limit, so the error names the ratio. The declared size of 100 bytes gets the
  // part past the header check.
  struct Case {
    const char* name;
    std::string zip;
    // Compared with the whole message, not just its beginning.
    const char* prefix;
  } cases[] = {
      {"1 GiB of zeros in about 1 MiB",
       BuildZip({types(), ZipRecord("xl/styles.xml", std::string(8 << 20, ' ')),
                 ZipRecord("xl/worksheets/sheet1.xml").Compressed(testing::DeflatedZeros(1ull << 30)).Declares(100)}),
       "file is too large to convert: part \"xl/worksheets/sheet1.xml\" decompresses past the decompression ratio "
       "limit"},
      {"a header declaring 40 MiB", BuildZip({types(), ZipRecord("a.xml", "tiny").Declares(40u << 20)}),
       "file is too large to convert: part \"a.xml\" declares 41943040 bytes"},
      {"100,000 entries", BuildZip(many), "file is too large to convert: 100001 parts, the limit is 2000"},
  };
  for (const auto& c : cases) {
    OpenStats stats;
    auto pkg = openWithStats(c.zip, DefaultCaps, &stats);
    ASSERT_FALSE(pkg) << c.name;
    EXPECT_EQ(pkg.error().Message(), c.prefix) << c.name;
    EXPECT_TRUE(pkg.error().Is(ErrTooLarge)) << c.name;
    // One byte above the limit is enough to tell a part that ends exactly there from one that runs
    // on.
    EXPECT_TRUE(stats.withinLimits) << c.name << ": held " << stats.peakReadBuffer << " for a limit of "
                                    << stats.limitOfPeak;
  }
}

TEST(Package, BytesAreStableAndOrdered) {
  auto zip = BuildZip({types(), {"word/document.xml", "<doc/>"}, {"_rels/.rels", "<r/>"}, {"b.bin", "\x01\x02"}});
  auto pkg = Open(zip, DefaultCaps);
  ASSERT_TRUE(pkg);
  EXPECT_EQ(pkg->Order, (std::vector<std::string>{"[Content_Types].xml", "word/document.xml", "_rels/.rels", "b.bin"}));
  auto first = pkg->Bytes();
  ASSERT_TRUE(first);
  // The first output need not equal the input archive, which another writer made. What must hold
  // is that opening and writing again changes nothing: same order, same parts, same bytes.
  auto again = Open(*first, DefaultCaps);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Order, pkg->Order);
  EXPECT_EQ(again->Parts, pkg->Parts);
  auto second = again->Bytes();
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);

  // Names listed twice are written once, names Parts lacks are skipped, and
  // parts Order does not name follow sorted by byte value.
  Package p;
  // Filled by hand because Put would keep Order in step with Parts, and this case needs the two to
  // disagree.
  p.Parts = {{"z.xml", "z"}, {"a.xml", "a"}, {"[Content_Types].xml", kTypes}, {"m.xml", "m"}, {"B.xml", "B"}};
  p.Order = {"[Content_Types].xml", "m.xml", "gone.xml", "m.xml"};
  auto bytes = p.Bytes();
  ASSERT_TRUE(bytes);
  auto back = Open(*bytes, DefaultCaps);
  ASSERT_TRUE(back);
  // "B.xml" comes before "a.xml" because byte order places capitals (0x42) before small letters
  // (0x61).
  EXPECT_EQ(back->Order, (std::vector<std::string>{"[Content_Types].xml", "m.xml", "B.xml", "a.xml", "z.xml"}));
}

// Writing under caps refuses exactly the packages Open under the same caps
// would refuse, so a written file always opens again.
TEST(Package, BytesRefuseWhatOpenRefuses) {
  // Bytes that do not compress, so the archive grows with them.
  auto noise = [](std::size_t n) {
    std::string s(n, '\0');
    // The starting value must not be zero, since shifts and XORs would then yield zeros forever.
    // It is the same on each call, so parts of equal length are identical; each is compressed on
    // its own, so that does not shrink the archive.
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      c = static_cast<char>(x);
    }
    return s;
  };
  // The content types and `parts` more parts of `each` bytes.
  auto package = [](int parts, const std::string& each) {
    Package p;
    // This part counts as well: package(4, ...) holds 5 parts, exactly the cap, and package(5,
    // ...) holds 6.
    p.Put("[Content_Types].xml", kTypes);
    for (int i = 1; i <= parts; ++i) p.Put("p" + std::to_string(i), each);
    return p;
  };
  // In field order: archive bytes, ratio, parts, bytes per part. The second set differs only in
  // its archive limit.
  const Caps caps{1 << 20, 10, 5, 100000};
  const Caps smallArchive{4096, 10, 5, 100000};
  // The content types take 98 bytes of the budget. That is why the floor case uses 99,000 zeros,
  // for 99,098 in all, and why the case past it adds up to 200,098, of which the expected text
  // gives the first digits. The noise of 100,000 bytes also exceeds the floor in total, but its
  // archive hardly shrinks, so ten times its size leaves ample room.
  struct Case {
    const char* name;
    Package pkg;
    Caps caps;
    const char* want;  // "" when it is written; else the error's beginning
  } cases[] = {
      {"as many parts as the cap", package(4, "x"), caps, ""},
      {"one part more", package(5, "x"), caps,
       "file is too large to convert: the written file would hold 6 parts, the limit is 5"},
      {"a part of exactly the per-part limit", package(1, noise(100000)), caps, ""},
      {"a part one byte over it", package(1, noise(100001)), caps,
       "file is too large to convert: part \"p1\" would be 100001 bytes, the limit is 100000"},
      // Zeros deflate a thousandfold: a small archive may still hold one
      // part's limit in all, but two such parts are past its budget.
      {"within the one-part floor of the ratio budget", package(1, std::string(99000, '\0')), caps, ""},
      {"past the ratio budget", package(2, std::string(100000, '\0')), caps,
       "file is too large to convert: the written file would decompress to 200"},
      {"an archive under its cap", package(1, noise(3500)), smallArchive, ""},
      {"an archive over its cap", package(2, noise(2000)), smallArchive,
       "file is too large to convert: the written file would be "},
  };
  for (const auto& c : cases) {
    auto written = c.pkg.Bytes(c.caps);
    auto plain = c.pkg.Bytes();
    ASSERT_TRUE(plain) << c.name;
    // Reopens the output written without caps, since a refused write leaves no archive to try.
    // This way each row puts the same package before both the writer and the reader.
    auto reopened = Open(*plain, c.caps);
    if (*c.want == '\0') {
      ASSERT_TRUE(written) << c.name << ": " << written.error().Message();
      EXPECT_EQ(*written, *plain) << c.name;
      EXPECT_TRUE(reopened) << c.name << ": " << reopened.error().Message();
    } else {
      ASSERT_FALSE(written) << c.name;
      // rfind with position 0 can match only at the start, so this tests for a prefix; the total
      // size of an archive is not spelled out in the table.
      EXPECT_EQ(written.error().Message().rfind(c.want, 0), 0u) << c.name << ": " << written.error().Message();
      EXPECT_TRUE(written.error().Is(ErrTooLarge)) << c.name;
      EXPECT_FALSE(reopened) << c.name << ": the reader accepts what the writer refused";
    }
  }
}

TEST(Package, Inventory) {
  // Matching is by exact case and place: "XL/charts/" and "Comments1.xml" count for nothing, nor
  // does "comment1.xml", which lacks the "s". "commentsExtended.xml" does count, as its name
  // begins with "comments". In the long row nine names give seven families, because the two charts
  // merge and footnotes and endnotes share one.
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> want;
  } cases[] = {
      {{"xl/drawings/drawing1.xml", "xl/comments1.xml"}, {"comments", "drawing"}},
      {{"word/_rels/comments.xml.rels", "ppt/comments/comment1.xml"}, {}},
      {{"word/commentsExtended.xml"}, {"comments"}},
      {{"xl/charts/chart1.xml", "word/charts/c.xml", "xl/pivotCache/x.xml", "xl/embeddings/o.bin",
        "customXml/item1.xml", "xl/externalLinks/e.xml", "xl/slicerCaches/s.xml", "word/footnotes.xml",
        "word/endnotes.xml"},
       {"chart", "customXml", "embeddedObject", "externalLink", "footnote", "pivotTable", "slicer"}},
      {{"XL/charts/chart1.xml", "word/footnotes2.xml", "Comments1.xml"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    Package p;
    // Empty contents are enough, since the families follow from the part names alone.
    for (const auto& n : c.names) p.Parts[n] = "";
    EXPECT_EQ(p.Inventory(), c.want) << (c.names.empty() ? "empty" : c.names[0]);
  }
}

}  // namespace
}  // namespace zz::interchange::ooxml
