// The Keep reader over archives built here by real tools: Python's zipfile
// (/usr/bin/python3), which can also patch the headers afterwards, and
// Info-ZIP's zip for a stored symbolic link.
#include "internal/synchub/keeptakeout/keeptakeout.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_dir.h"
#include "platform/process.h"

namespace zz::synchub::keeptakeout {
namespace {

namespace fs = std::filesystem;

// The script's z is a new ZIP_DEFLATED archive at `out`; note(name, **keys)
// writes a Keep note; `after` runs once z is closed, where patch(entry,
// size=, crc=) rewrites an entry's local and central headers.
constexpr const char* kPrelude = R"PY(
import json, struct, sys, zipfile
out = sys.argv[1]
z = zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED)
def note(name, **keys):
    z.writestr(name, json.dumps(keys))
def patch(entry, size=None, crc=None):
    d = bytearray(open(out, 'rb').read())
    want = entry.encode()
    for sig, lenat, nameat, crcat, sizeat in ((b'PK\x03\x04', 26, 30, 14, 22), (b'PK\x01\x02', 28, 46, 16, 24)):
        i = d.find(sig)
        while i >= 0:
            n = struct.unpack_from('<H', d, i + lenat)[0]
            if d[i + nameat:i + nameat + n] == want:
                if crc is not None: struct.pack_into('<I', d, i + crcat, crc)
                if size is not None: struct.pack_into('<I', d, i + sizeat, size)
            i = d.find(sig, i + 4)
    open(out, 'wb').write(d)
)PY";

// Fails the test when the program cannot be run or exits with a code other than 0, showing its
// output. ASSERT_* returns only from this helper, so after a failure the calling test goes on and
// meets an absent or incomplete archive.
void run(const std::string& program, std::vector<std::string> args, const fs::path& dir = {}) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.dir = dir;
  auto r = platform::NewProcessRunner()->Run(Context::Background(), spec);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->exitCode, 0) << program << ": " << r->output;
}

// Builds this test's archives in one temporary folder, which also holds the files a test makes by
// hand.
class Archives {
 public:
  // Runs the prelude, then body, then z.close(), then after. The order matters: zipfile writes the
  // central directory on close, and patch() rereads the finished file to change both copies of a
  // header.
  fs::path python(const std::string& body, const std::string& after = "") {
    // The counter gives a1.zip, a2.zip and so on, so a table of cases never overwrites an earlier
    // archive.
    const fs::path out = tmp_ / ("a" + std::to_string(++n_) + ".zip");
    run("/usr/bin/python3", {"-c", std::string(kPrelude) + body + "\nz.close()\n" + after, out.string()});
    return out;
  }
  fs::path folder() const { return tmp_.path(); }

 private:
  base::testing::TempDir tmp_{"zz-keep"};
  int n_ = 0;
};

// Keeps the order of the notes, so comparing with a list also checks the sorting.
std::vector<std::string> entries(const std::vector<ImportedNote>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.SourceEntry);
  return out;
}

TEST(KeepTakeout, EntryRulesAndCaps) {
  Archives a;
  struct Case {
    std::string name, py, after;
    Options opts;
    std::string want;  // the error text; empty: success, with the entries below
    std::vector<std::string> notes{};
  };
  // The rows around a cap sit close to it or far beyond: 10,000 entries pass and 10,001 fail; 40
  // MiB is above the 32 MiB entry cap even when the patched header claims 1024 bytes, so the real
  // output must be counted. With MaxTotalBytes at 2048 the 3000-byte a.png breaks the total
  // although it is no note. Options a row leaves out stay 0 and so take their defaults.
  const std::vector<Case> cases = {
      {"10,001 entries", "for i in range(10001): z.writestr(f'f{i}.txt', '')", "", {},
       "archive exceeds maximum allowed entry count: 10001 > 10000"},
      {"10,000 entries", "for i in range(10000): z.writestr(f'f{i}.txt', '')", "", {}, ""},
      {"parent", "note('../x.json')", "", {}, R"(unsafe path in Google Keep archive: "../x.json")"},
      {"dot component", "note('Keep/./x.json')", "", {}, R"(unsafe path in Google Keep archive: "Keep/./x.json")"},
      {"drive letter", "note('C:/x.json')", "", {}, R"(unsafe path in Google Keep archive: "C:/x.json")"},
      {"drive letter alone", "note('c:x.json')", "", {}, R"(unsafe path in Google Keep archive: "c:x.json")"},
      {"absolute", "note('/x.json')", "", {}, R"(unsafe path in Google Keep archive: "/x.json")"},
      {"backslash", R"(note('Keep\\x.json'))", "", {}, R"(unsafe path in Google Keep archive: "Keep\\x.json")"},
      {"doubled slash", "note('Keep//x.json')", "", {}, R"(unsafe path in Google Keep archive: "Keep//x.json")"},
      {"folder entry", "z.writestr(zipfile.ZipInfo('Takeout/Keep/'), ''); note('Takeout/Keep/a.json')", "", {}, "",
       {"Takeout/Keep/a.json"}},
      {"40 MiB photo", "note('Keep/a.json'); z.writestr('Takeout/Keep/photo.jpg', bytes(40 << 20))", "", {},
       "archive entry exceeds maximum decompressed size: Takeout/Keep/photo.jpg"},
      {"header declares 1 KiB for 40 MiB", "z.writestr('Keep/photo.jpg', bytes(40 << 20))",
       "patch('Keep/photo.jpg', size=1024)", {}, "archive entry exceeds maximum decompressed size: Keep/photo.jpg"},
      {"attachments count toward the total",
       "note('Keep/a.json', attachments=[{'filePath': 'a.png'}]); z.writestr('Keep/a.png', bytes(3000))", "",
       {.MaxTotalBytes = 2048}, "archive exceeds maximum total decompressed size"},
      {"bad CRC", "note('Keep/a.json', title='A')", "patch('Keep/a.json', crc=1)", {}, "read Keep/a.json: CRC error"},
      {"nested 10,000 deep", "z.writestr('Keep/deep.json', '[' * 10000 + ']' * 10000)", "", {},
       "parse Keep JSON Keep/deep.json: JSON nests deeper than 64 levels"},
      {"not an object", "z.writestr('Keep/a.json', '[1]')", "", {}, "parse Keep JSON Keep/a.json: a Keep note is a JSON object"},
      {"a field of the wrong type", "note('Keep/a.json', title=5)", "", {},
       "parse Keep JSON Keep/a.json: title is not a string"},
      {"unsafe attachment", "note('Keep/a.json', attachments=[{'filePath': ' /etc/passwd'}])", "", {},
       R"(attachment " /etc/passwd": unsafe path in Google Keep archive: "/etc/passwd")"},
      {"Keep folders only", "note('Keep/a.json'); note('Takeout/Keep/b.json'); note('Other/c.json'); note('Keep.json')",
       "", {.KeepFolderOnly = true}, "", {"Keep/a.json", "Takeout/Keep/b.json"}},
      {"every JSON entry", "note('Other/c.JSON'); note('Keep/a.json'); z.writestr('Keep/x.json.txt', '{')", "", {}, "",
       {"Keep/a.json", "Other/c.JSON"}},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message; a failed ASSERT_* ends the whole test, so later rows do
    // not run.
    SCOPED_TRACE(c.name);
    auto got = ImportZipWithOptions(a.python(c.py, c.after), c.opts);
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(entries(*got), c.notes);
    } else {
      ASSERT_FALSE(got);
      // Compares the whole text, so the wording, the quoting and the entry name are all fixed by
      // these rows.
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
  auto missing = ImportZip(a.folder() / "none.zip");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("none.zip"), std::string::npos) << missing.error().Message();
  // The temporary stream is destroyed at the end of this statement, which flushes the text before
  // the import opens the file.
  std::ofstream(a.folder() / "text.zip") << "not an archive";
  EXPECT_FALSE(ImportZip(a.folder() / "text.zip"));
}

// Messages gain entry and attachment names on the way out, but Is() must still find the sentinel,
// because callers tell failures apart by it.
TEST(KeepTakeout, ErrorsKeepTheirIdentity) {
  Archives a;
  // 33 MiB is just above the 32 MiB default for one entry.
  auto big = ImportZip(a.python("z.writestr('Keep/p.jpg', bytes(33 << 20))"));
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Is(ErrEntryTooLarge));
  // The first ".." cancels x and the second climbs out of the archive's root.
  auto bad = ImportZip(a.python("note('Keep/a.json', attachments=[{'filePath': 'x/../../y'}])"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrUnsafePath));
}

TEST(KeepTakeout, SymbolicLinkEntryIsRefused) {
  Archives a;
  const fs::path dir = a.folder() / "t";
  fs::create_directories(dir / "Keep");
  std::ofstream(dir / "Keep" / "a.json") << "{}";
  fs::create_symlink("/etc/passwd", dir / "Keep" / "b.json");
  // The -y option stores the link itself; without it zip would follow the link and pack the
  // target's content as a plain file. Running inside dir makes the entry names start with "Keep/".
  run("zip", {"-q", "-y", "-r", (a.folder() / "links.zip").string(), "Keep"}, dir);
  auto got = ImportZip(a.folder() / "links.zip");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "symlink entries are forbidden in Google Keep archive: Keep/b.json");
  EXPECT_TRUE(got.error().Is(ErrSymlinkEntry));
}

TEST(KeepTakeout, GigabyteOfZerosStopsAtTheTotalWithFlatMemory) {
  Archives a;
  // Forty chunks of 26 MiB make 1040 MiB. Each is below the 32 MiB entry cap, so only the total
  // can stop the read: 19 entries come to 494 MiB and the 20th passes 512 MiB.
  const fs::path zip = a.python("chunk = bytes(26 << 20)\nfor i in range(40): z.writestr(f'Keep/{i:02}.bin', chunk)");
  // Confirms that the archive is tiny on disk, so the limit that fires concerns decompressed bytes
  // and not the file's size.
  EXPECT_LT(fs::file_size(zip), 2u << 20);
  ImportStats st;
  auto got = ImportZipWithOptions(zip, {}, &st);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrTotalTooLarge));
  EXPECT_EQ(got.error().Message(), "archive exceeds maximum total decompressed size");
  // The read may go one byte past the total, which is enough to know that it is exceeded.
  EXPECT_LE(st.bytesRead, (512u << 20) + 1);
  // One entry at a time, never more than the entry cap and its one byte.
  EXPECT_LE(st.peakBuffer, static_cast<std::size_t>(kDefaultMaxEntryBytes) + 1);
  // The lower bound shows that the statistic is filled on a failure too; a peakBuffer left at 0
  // would satisfy the check above.
  EXPECT_GE(st.peakBuffer, (26u << 20) + 1);
}

TEST(KeepTakeout, NotesAsKeepWroteThem) {
  Archives a;
  // The C++ raw string leaves escapes such as \r and \x00 for Python to interpret, so no real NUL
  // byte has to pass through a command-line argument.
  const fs::path zip = a.python(R"PY(
note('Keep/b.json', title='Shop\r\nlist', textContent='  ---\r\nfirst\rsecond\x00  ', color='RED', isPinned=True,
     listContent=[{'text': 'Milk', 'isChecked': True}, {'text': ' '}, {'text': 'Eggs'}],
     labels=[{'name': 'Shopping List'}, {'name': 'shopping-list'}, {'name': '   '}, {'name': 'Work / Home'},
             {'name': '--Ünï--'}],
     attachments=[{'filePath': 'Keep/b.png', 'mimeType': 'image/png'}, {'filePath': ' '}],
     createdTimestampUsec=1700000000000001, userEditedTimestampUsec=1700000000000002)
note('Keep/Groceries.json', title='', isArchived=True, listContent=[{'text': 'Milk', 'isChecked': True}, {'text': 'Eggs'}])
note('Keep/a.json', isTrashed=True, title='gone')
z.writestr('Keep/empty.json', '{"other": 1}')
)PY");
  auto got = ImportZip(zip);
  ASSERT_TRUE(got) << got.error().Message();
  // Byte order puts "G" (0x47) before "b" (0x62), where an order that ignores case would put
  // b.json first. The trashed a.json is left out by default.
  ASSERT_EQ(entries(*got), (std::vector<std::string>{"Keep/Groceries.json", "Keep/b.json", "Keep/empty.json"}));
  const ImportedNote& g = (*got)[0];
  // An empty title falls back to the file name without its extension.
  EXPECT_EQ(g.Title, "Groceries");
  EXPECT_EQ(g.Markdown, "- [x] Milk\n- [ ] Eggs");
  EXPECT_TRUE(g.Archived);
  EXPECT_EQ(g.Color, "default");
  EXPECT_TRUE(g.Tags.empty());
  const ImportedNote& b = (*got)[1];
  // CR and LF each become a space, hence the two spaces.
  EXPECT_EQ(b.Title, "Shop  list");
  // The outer blanks and the NUL are gone, CRLF and a lone CR have become line feeds, and "---" is
  // escaped so that Markdown does not read it as a rule. A blank line parts text from list, and
  // the blank list item is dropped.
  EXPECT_EQ(b.Markdown, "\\---\nfirst\nsecond\n\n- [x] Milk\n- [ ] Eggs");
  // Two labels reduce to "shopping-list" and are kept once, and the blank label vanishes.
  // "--Ünï--" loses its outer hyphens and its non-ASCII letters, which leaves "n".
  EXPECT_EQ(b.Tags, (std::vector<std::string>{"shopping-list", "work-/-home", "n"}));
  EXPECT_EQ(b.Color, "red");
  EXPECT_TRUE(b.Pinned);
  EXPECT_FALSE(b.Archived);
  // The blank path is skipped. Keep/b.png is listed although the archive has no such entry.
  EXPECT_EQ(b.Attachments, (std::vector<std::string>{"Keep/b.png"}));
  // The two times differ by one microsecond, so swapped fields or a loss of precision would show.
  EXPECT_EQ(b.CreatedUsec, 1700000000000001);
  EXPECT_EQ(b.EditedUsec, 1700000000000002);
  const ImportedNote& e = (*got)[2];
  // An object without a single known key still becomes a note, titled after its file.
  EXPECT_EQ(e.Title, "empty");
  EXPECT_EQ(e.Markdown, "");

  Options trashed;
  trashed.IncludeTrashed = true;
  auto all = ImportZipWithOptions(zip, trashed);
  ASSERT_TRUE(all) << all.error().Message();
  // The three notes from before plus the trashed a.json.
  EXPECT_EQ(all->size(), 4u);
}

}  // namespace
}  // namespace zz::synchub::keeptakeout
