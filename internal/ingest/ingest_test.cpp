/*
 * Runs clips through Ingest against a temporary vault and checks what lands on disk: the notes
 * byte for byte, the attachments, the ledger and settings, and file modes. The IngestTest fixture
 * builds a vault and a sample clip, and tests change that clip before handing it over; plain TEST
 * cases call the lower helpers directly with tables of input and expected output. FakeCrypto
 * stands in for the application's encryption hooks, while the last test has GnuPG decrypt a note
 * sealed without hooks. Failures are injected through setBeforeWriteForTest, whose returned
 * previous hook must be put back before any assertion can leave the test.
 */
#include "internal/ingest/ingest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/pool.h"
#include "base/testing/temp_dir.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "base/yaml.h"
#include "internal/ingest/contained.h"
#include "internal/ingest/filename.h"
#include "internal/ingest/frontmatter_merge.h"
#include "internal/vaultcrypto/test_support.h"
#include "platform/process.h"

namespace zz::ingest {
namespace {

using base::testing::TempDir;

constexpr std::string_view kURL = "https://example.test/a";
// The first line that marks a note as sealed. It is 27 bytes long, and the offsets in FakeCrypto
// and the armor checks are derived from its size.
constexpr std::string_view kArmor = "-----BEGIN PGP MESSAGE-----";

// Reads bytes unchanged, so line endings take part in comparisons. A file that cannot be opened
// reads as an empty string and raises no error.
std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// The stream is a temporary, so it is flushed and closed when the statement ends and a read right
// after sees the whole text. An existing file is replaced.
void writeFile(const fs::path& p, std::string_view s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}
// lstat reports a link itself and not its target. The mask drops the file type and keeps the nine
// permission bits; when lstat fails, the zeroed struct makes the result 0.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}
// Counts the direct entries of any kind without descending. A folder that was never made counts as
// 0, so callers need not check for it first.
std::size_t filesIn(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Writes an encrypted note as the application would: an armored stand-in
// whose "decryption" strips the armor line; ReadNote fails while "locked".
struct FakeCrypto {
  // Can be switched after hooks() was called, because ReadNote looks at it on each call. Writing
  // does not depend on it.
  bool locked = false;
  // ReadNote captures this object's address, so the FakeCrypto must outlive the hooks it returns.
  IngestHooks hooks() {
    IngestHooks h;
    // The plain text stays readable below the armor line, which lets a test search a "sealed" note
    // for its front matter.
    h.WriteEncryptedNote = [](const fs::path& p, std::string_view plain) -> Result<> {
      writeFile(p, std::string(kArmor) + "\n" + std::string(plain));
      return {};
    };
    h.ReadNote = [this](const fs::path& p) -> Result<std::string> {
      if (locked) return Error("vault is locked -- unlock with your passphrase to view this note");
      // Skips the 27 armor bytes and the newline, 28 in all. The file must be at least that long,
      // since substr throws when it starts past the end.
      return readFile(p).substr(kArmor.size() + 1);
    };
    return h;
  }
};

// GoogleTest builds a new fixture object for each test, so each starts with its own vault and no
// ledger.
class IngestTest : public ::testing::Test {
 protected:
  std::string root() const { return vault_.path().string(); }
  fs::path at(const fs::path& rel) const { return vault_ / rel; }
  // The html goes only into the dedup key, never into the body. Calling page with other html
  // therefore gives a different page with the same title and address.
  ClipItem page(std::string html = "<p>x</p>") const {
    ClipItem c;
    c.Source = "web-clipper";
    c.Title = "Page";
    c.CanonicalURL = std::string(kURL);
    // Differs from the canonical address by its query, so an expected source of kURL shows that
    // the canonical one was chosen.
    c.URL = std::string(kURL) + "?utm=1";
    c.Kind = "article";
    c.ClippedAt = "2024-05-01T10:00:00Z";
    c.DedupKey = LedgerKey(html, kURL);
    c.Markdown = "Body";
    return c;
  }
  // A ledger that cannot be decoded is reported as a failure but returned empty, so a following
  // at() on it throws std::out_of_range.
  Ledger ledger() const {
    auto l = decodeLedger(readFile(at(".zedizedu/ingest-ledger.json")));
    EXPECT_TRUE(l) << l.error().Message();
    return l ? *l : Ledger{};
  }
  // Without hooks, Ingest gets a null pointer, as when the application lends none.
  Result<IngestResult> ingest(const ClipItem& c, const IngestHooks* hooks = nullptr) {
    return Ingest(root(), hooks, c);
  }

  TempDir vault_;
};

TEST_F(IngestTest, AFirstClipWritesTheNoteItsAttachmentsTheLedgerAndTheSettings) {
  ClipItem c = page();
  c.SiteName = "Site";
  c.PublishedAt = "2024-05-01";
  // The hash is stripped first, which makes the first two tags equal and drops one. The comparison
  // heeds case, so "work" stays beside "Work".
  c.Tags = {"#Work", "Work", "work"};
  // The blank line between the paragraphs has to become a bare ">" line, or the quote would end
  // there and "this" would fall out of it.
  c.Remark = "Why\r\n\r\nthis";
  c.Markdown = "Body ![](cid:img1)\r\n\r\n![](cid:img1)";
  // The second attachment has neither an ID nor data. It must be passed over without failing the
  // clip, leaving no entry in AttachmentMap.
  c.Attachments = {{"img1", "image/png", "", "PNGDATA"}, {"", "image/png", "", ""}};
  auto r = ingest(c);
  ASSERT_TRUE(r) << r.error().Message();
  const std::string img = AttachmentRelPath("img1", "image/png", "", "PNGDATA");
  EXPECT_EQ(r->NoteRelPath, "Clippings/Page.md");
  EXPECT_EQ(r->NotePath, at("Clippings/Page.md"));
  EXPECT_EQ(r->ID, c.DedupKey);
  EXPECT_FALSE(r->Updated);
  EXPECT_EQ(r->AttachmentMap, (std::map<std::string, std::string>{{"img1", img}}));
  // Compared whole, so key order, quoting and blank lines are all fixed here. The two dates are
  // quoted because YAML readers may take a bare date for a timestamp and not a string. Image paths
  // are relative to the note's folder, not to the vault.
  EXPECT_EQ(readFile(r->NotePath),
            "---\nsource: https://example.test/a\nclipped: \"2024-05-01T10:00:00Z\"\nsite: Site\npublished: "
            "\"2024-05-01\"\nclip_kind: article\ntags:\n  - Work\n  - work\n---\n\n> Why\n>\n> this\n\nBody ![](" +
                img + ")\n\n![](" + img + ")\n");
  EXPECT_EQ(readFile(at("Clippings") / img), "PNGDATA");
  EXPECT_EQ(readFile(at(".zedizedu/clipper.json")), "{\n  \"defaultFolder\": \"Clippings\"\n}\n");
  const Ledger l = ledger();
  ASSERT_EQ(l.size(), 1u);
  const LedgerEntry& e = l.at(c.DedupKey);
  EXPECT_EQ(e.noteRelPath, "Clippings/Page.md");
  EXPECT_EQ(e.source, kURL);
  EXPECT_EQ(e.tags, (std::vector<std::string>{"Work", "work"}));
  EXPECT_FALSE(e.encrypted);
  // Notes and attachments in a plain folder are readable by others, while the .zedizedu folder and
  // its files are open to the owner only.
  EXPECT_EQ(modeOf(r->NotePath), 0644u);
  EXPECT_EQ(modeOf(at("Clippings/attachments")), 0755u);
  EXPECT_EQ(modeOf(at("Clippings") / img), 0644u);
  EXPECT_EQ(modeOf(at(".zedizedu")), 0700u);
  EXPECT_EQ(modeOf(at(".zedizedu/ingest-ledger.json")), 0600u);
  EXPECT_EQ(modeOf(at(".zedizedu/clipper.json")), 0600u);

  // The ID is passed in upper case to show that the lookup does not depend on the case of the key.
  auto found = LookupClip(root(), base::ToUpper(r->ID));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->noteRelPath, "Clippings/Page.md");
}

TEST_F(IngestTest, ASecondClipOfThePageUpdatesOnlyClippedAndTags) {
  ClipItem c = page();
  c.Tags = {"a"};
  c.Attachments = {{"img1", "image/png", "", "ONE"}};
  auto first = ingest(c);
  ASSERT_TRUE(first);
  const std::string before = readFile(first->NotePath);

  // DedupKey is left alone, which is what makes this the same page. The other fields set here
  // change so that the comparison below can show which of them reach the note.
  c.ClippedAt = "2024-06-01T08:00:00Z";
  c.Tags = {"b", "a"};
  c.Markdown = "Another body";
  c.Remark = "new remark";
  c.Attachments = {{"img2", "image/png", "", "TWO"}};
  auto second = ingest(c);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_TRUE(second->Updated);
  EXPECT_EQ(second->ID, first->ID);
  EXPECT_EQ(second->NotePath, first->NotePath);
  EXPECT_TRUE(second->AttachmentMap.empty());
  EXPECT_EQ(filesIn(at("Clippings/attachments")), 1u) << "the update stores no attachment";
  // The expected note is the old one with two edits, so a change to the body, the remark or
  // another key would show up as a difference.
  std::string want = before;
  // 20 is the length of the timestamp being replaced.
  want.replace(want.find("2024-05-01T10:00:00Z"), 20, "2024-06-01T08:00:00Z");
  // Replaces the 6 bytes of the "a" line with two lines. Tags already in the note keep their place
  // and new ones follow, so {"b", "a"} merged into {"a"} gives a, b.
  want.replace(want.find("  - a\n"), 6, "  - a\n  - b\n");
  EXPECT_EQ(readFile(first->NotePath), want);
  EXPECT_EQ(ledger().at(first->ID).clippedAt, "2024-06-01T08:00:00Z");
  EXPECT_EQ(ledger().at(first->ID).tags, (std::vector<std::string>{"a", "b"}));
}

TEST_F(IngestTest, EachFolderKeepsItsOwnNoteOfAPage) {
  ClipItem c = page();
  c.DestFolder = "A";
  auto a = ingest(c);
  // The trailing slash must not make another folder: the loop below asks for plain "B" and has to
  // find this note.
  c.DestFolder = "B/";
  auto b = ingest(c);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(b->Updated);
  // Both clips carry the same DedupKey, so the second folder's entry needs an ID of its own or it
  // would overwrite the first in the ledger.
  EXPECT_NE(a->ID, b->ID);
  EXPECT_EQ(b->NoteRelPath, "B/Page.md");
  EXPECT_EQ(ledger().size(), 2u);
  // The pairs hold pointers into a and b, which outlive the loop. Clipping again must update the
  // note of that folder and add no third entry.
  for (const auto& [folder, want] : {std::pair{"A", &*a}, std::pair{"B", &*b}}) {
    c.DestFolder = folder;
    auto again = ingest(c);
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_TRUE(again->Updated) << folder;
    EXPECT_EQ(again->ID, want->ID);
    EXPECT_EQ(again->NotePath, want->NotePath);
  }
  EXPECT_EQ(ledger().size(), 2u);
}

TEST_F(IngestTest, ADeletedNoteIsWrittenAgainAndTheEntryFollows) {
  auto first = ingest(page());
  ASSERT_TRUE(first);
  fs::remove(first->NotePath);
  // The ledger still holds the entry at this point; the lookup comes back empty because the note
  // it names is gone.
  EXPECT_FALSE(LookupClip(root(), first->ID));
  // A neighbour whose name merely begins with the note's name, which must not be mistaken for the
  // note.
  fs::create_directories(at("Clippings/Page.md.d"));
  auto second = ingest(page());
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_FALSE(second->Updated);
  EXPECT_EQ(second->ID, first->ID);
  EXPECT_TRUE(fs::exists(second->NotePath));
  EXPECT_EQ(ledger().at(first->ID).noteRelPath, second->NoteRelPath);

  // Another page of the same title takes the next free name.
  auto other = ingest(page("<p>other</p>"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->NoteRelPath, "Clippings/Page (2).md");
}

TEST(SanitizeFilenameTitle, MakesAFileNameOfAnyTitle) {
  // 120 characters of 4 bytes each, 480 bytes in all: within the limit of 120 characters but over
  // the one of 200 bytes.
  const std::string emoji120 = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s += "\U0001F600";
    return s;
  }();
  // Characters unfit for a file name turn into spaces, runs of spaces shrink to one, and dots and
  // spaces at the ends go; if nothing is left, the fallback title is used. The last two rows show
  // both limits: 300 letters are cut to 120, and the emoji title to 200 bytes, which is 50 whole
  // emoji with none split.
  const struct {
    std::string title, want;
  } cases[] = {
      {"What: is/this?  <b>", "What is this b"},
      {"a\\b|c*d\"e", "a b c d e"},
      {" . .. . ", "Untitled Clip"},
      {"", "Untitled Clip"},
      {"..hidden..", "hidden"},
      {"tab\there\u202e", "tab here"},
      {std::string(300, 'x'), std::string(120, 'x')},
      {emoji120, emoji120.substr(0, 200)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeFilenameTitle(c.title), c.want) << c.title;
  }
}

TEST_F(IngestTest, AttachmentsAreCappedNamedByContentAndStoredOnce) {
  // Exactly 8388608 bytes still passes; the clip below, one byte larger, is refused.
  EXPECT_TRUE(validateAttachmentSizes({{"a", "", "", std::string(kMaxAttachmentBytes, 'x')}}));
  ClipItem c = page();
  c.Attachments = {{"big", "application/pdf", "pdf", std::string(kMaxAttachmentBytes + 1, 'x')}};
  auto big = ingest(c);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Is(ErrAttachmentTooLarge));
  EXPECT_EQ(big.error().Message(), "attachment exceeds size limit: image size 8388609 exceeds 8388608 bytes");
  // The size check has to come before any write of the clip's content, so a refused clip leaves
  // neither a note nor an attachments folder.
  EXPECT_FALSE(fs::exists(at("Clippings/attachments")));
  EXPECT_FALSE(fs::exists(at("Clippings/Page.md")));

  // A given extension wins over the MIME type, as with "png" against "image/gif". It is
  // lowercased, gets one leading dot and loses path separators. Without one, the MIME type
  // decides, ignoring parameters after the semicolon. An overlong extension, or a type such as
  // SVG, ends as ".bin".
  const struct {
    std::string ext, mime, want;
  } exts[] = {
      {"", "image/jpeg", ".jpg"},
      {"", "image/svg+xml", ".bin"},
      {"PDF", "application/pdf", ".pdf"},
      {".JPEG", "", ".jpeg"},
      {"png", "image/gif", ".png"},
      {"", "image/webp; q=1", ".webp"},
      {"x", "", ".x"},
      {"tar.gz", "", ".tar.gz"},
      {"a/b\\c", "", ".abc"},
      {"verylongextension", "", ".bin"},
  };
  for (const auto& e : exts) EXPECT_EQ(normalizeAttachmentExt(e.ext, e.mime), e.want) << e.ext << " " << e.mime;

  // Two IDs with equal bytes share one stored file, and both IDs map to its path.
  c.Attachments = {{"one", "image/png", "", "same"}, {"two", "image/png", "", "same"}};
  auto r = ingest(c);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(filesIn(at("Clippings/attachments")), 1u);
  EXPECT_EQ(r->AttachmentMap.at("one"), r->AttachmentMap.at("two"));
}

TEST(PrepareClipBody, RewritesReferencesAndPutsTheRemarkOnTopOnce) {
  const std::map<std::string, std::string> att = {{"a1", "attachments/1.png"}, {"a10", "attachments/10.png"}};
  // "a1" is a prefix of "a10", so the longer ID has to be matched first; otherwise "cid:a10" would
  // become "attachments/1.png0". The last reference has no attachment of its own, so "a10" matches
  // and the final 0 is left over.
  EXPECT_EQ(prepareClipBody("![](cid:a1) ![](cid:a10) cid:a100", "", att),
            "![](attachments/1.png) ![](attachments/10.png) attachments/10.png0");
  // A body that already opens with the quoted remark comes back unchanged, so preparing it twice
  // does not stack remarks.
  EXPECT_EQ(prepareClipBody("> r\n\nBody", "r", {}), "> r\n\nBody");
  EXPECT_EQ(prepareClipBody("\n Body \n", "one\n\ntwo", {}), "> one\n>\n> two\n\nBody\n");
  // A blank body leaves just the remark, with no empty paragraph after it.
  EXPECT_EQ(prepareClipBody("  ", "r", {}), "> r\n");
}

TEST(NormalizeClippedAt, KeepsRFC3339AndReplacesAnythingElse) {
  // Only the surrounding whitespace goes. The offset is kept as sent and not converted to UTC.
  EXPECT_EQ(normalizeClippedAt(" 2024-05-01T10:00:00+02:00\n"), "2024-05-01T10:00:00+02:00");
  // "2024-05-01" is a valid date but lacks the time that RFC 3339 requires, so it is replaced as
  // well.
  for (const char* bad : {"", "yesterday", "2024-05-01"}) {
    const std::string now = normalizeClippedAt(bad);
    EXPECT_TRUE(base::ParseRFC3339(now)) << now;
    EXPECT_EQ(now.back(), 'Z');
    // 20 characters is the form 2024-05-01T10:00:00Z: whole seconds, with no fraction.
    EXPECT_EQ(now.size(), 20u) << now;
  }
}

TEST_F(IngestTest, SourceFallsBackAndTheVaultRootIsAFolder) {
  ClipItem c = page();
  // With both addresses gone, the source falls back to the clip's Source field.
  c.CanonicalURL.clear();
  c.URL.clear();
  c.DestFolder = ".";
  auto r = ingest(c);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->NoteRelPath, "Page.md");
  // 24 bytes cover the opening "---" line (4) and "source: web-clipper" with its newline (20).
  EXPECT_EQ(readFile(r->NotePath).substr(0, 24), "---\nsource: web-clipper\n");
  EXPECT_TRUE(fs::is_directory(at("Clippings"))) << "the default folder is made all the same";

  // This folder would lie below the vault root, yet it is refused with the same error as a path
  // outside, because .zedizedu holds the ledger and settings.
  c.DestFolder = ".zedizedu/x";
  EXPECT_TRUE(ingest(c).error().Is(ErrPathOutsideVault));
}

// What a page sends can hold YAML syntax, other types or line breaks: it
// reads back as the cleaned text and never adds a key.
TEST_F(IngestTest, PageTextCannotAddFrontMatterKeys) {
  // The counter gives each value its own html and so its own key. With a shared key, later rounds
  // would update the first note and not write a new one.
  int n = 0;
  for (const std::string v : {"\"\n- x", ": y", "#z", "---", "yes", "2024-05-01", "a\u2028b: c", "x\n---\nk: v"}) {
    SCOPED_TRACE(v);
    ClipItem c = page("<p>" + std::to_string(n++) + "</p>");
    // The title shapes the file name but gets no front matter key, which is why six keys are
    // expected below and not seven.
    c.Title = c.SiteName = c.Author = v;
    c.Tags = {v};
    auto r = ingest(c);
    ASSERT_TRUE(r) << r.error().Message();
    const std::string text = readFile(r->NotePath);
    // Starts at the newline that ends the opening "---" line, so the opening marker itself cannot
    // match. The first match must be the real end, or a value holding "---" would have closed the
    // block early.
    const std::size_t end = text.find("\n---\n", 3);
    ASSERT_NE(end, std::string::npos) << text;
    // Begins after the 4 bytes of the opening line. The length end - 3 runs up to and including
    // the newline at end.
    auto doc = base::yaml::Parse(text.substr(4, end - 3));
    ASSERT_TRUE(doc) << text;
    const Json fm = *base::yaml::ToJson(*doc, doc->root);
    const std::string clean = sanitizeScalar(v);
    EXPECT_EQ(fm.size(), 6u) << text;  // source, clipped, site, author, clip_kind, tags
    // Comparing with a string also checks the type: an unquoted "yes" could come back as a boolean
    // and would not be equal.
    EXPECT_EQ(fm["site"], clean) << text;
    EXPECT_EQ(fm["author"], clean) << text;
    // Tags pass through their own cleaning, so the expected value comes from sanitizeTags and not
    // from sanitizeScalar.
    EXPECT_EQ(fm["tags"], Json::array({sanitizeTags({v}).at(0)})) << text;
  }
}

TEST_F(IngestTest, EncryptedFoldersKeepTheirNotesSealed) {
  fs::create_directories(at("Private"));
  // An empty marker file is enough to make the folder an encrypted one.
  writeFile(at("Private/.encrypted"), "");
  FakeCrypto crypto;
  const IngestHooks hooks = crypto.hooks();
  ClipItem c = page();
  c.DestFolder = "Private";
  c.Tags = {"t"};
  c.Attachments = {{"img", "image/png", "", "IMG"}};
  auto r = ingest(c, &hooks);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->Encrypted);
  EXPECT_EQ(readFile(r->NotePath).substr(0, kArmor.size()), kArmor);
  const LedgerEntry e = ledger().at(r->ID);
  EXPECT_TRUE(e.encrypted);
  // The ledger is plain JSON, so for a sealed note it must not repeat the source or tags that the
  // note hides.
  EXPECT_TRUE(e.source.empty());
  EXPECT_TRUE(e.tags.empty());
  EXPECT_NE(readFile(at(".zedizedu/ingest-ledger.json")).find("\"encrypted\": true"), std::string::npos);
  EXPECT_EQ(readFile(at("Private") / r->AttachmentMap.at("img")), "IMG") << "attachments stay plain";
  // Attachments are not encrypted here, so they get owner-only modes, where a plain folder has
  // 0755 and 0644.
  EXPECT_EQ(modeOf(at("Private/attachments")), 0700u);
  EXPECT_EQ(modeOf(at("Private") / r->AttachmentMap.at("img")), 0600u);

  // An update has to read the note through ReadNote, merge the tags and seal it again through
  // WriteEncryptedNote. Finding both tags shows that the old ones were read and not replaced.
  c.Tags = {"u"};
  auto again = ingest(c, &hooks);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_TRUE(again->Updated);
  EXPECT_NE(readFile(r->NotePath).find("  - t\n  - u\n"), std::string::npos);

  // The existing hooks see this at once. Ingest must now fail before writing, since the old front
  // matter cannot be read for the merge.
  crypto.locked = true;
  const std::string sealed = readFile(r->NotePath);
  auto locked = ingest(c, &hooks);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().Is(ErrEncryptedFolderNeedsKey));
  EXPECT_EQ(locked.error().Message(),
            "encrypted zedizedu requires vault public key: cannot read the existing clip to update it");
  EXPECT_EQ(readFile(r->NotePath), sealed);
}

TEST_F(IngestTest, TheLedgerIsReadInBothLayoutsAndWrittenInOne) {
  auto first = ingest(page());
  ASSERT_TRUE(first);
  // The other layout, with entries at the top level and no "entries" object. The unknown "extra"
  // key must not make it fail.
  writeFile(at(".zedizedu/ingest-ledger.json"),
            "{\"" + first->ID + "\": {\"noteRelPath\": \"Clippings/Page.md\", \"clippedAt\": \"x\", \"extra\": 1}}");
  auto again = ingest(page());
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_TRUE(again->Updated);
  // 17 bytes is the length of the expected opening, so the check covers the layout and not the
  // entries.
  EXPECT_EQ(readFile(at(".zedizedu/ingest-ledger.json")).substr(0, 17), "{\n  \"entries\": {\n");

  Ledger l;
  // Inserted before "aa" to show that the output is sorted by key.
  l["bb"] = {"B/n.md", "t2", "https://x.test/?a=<b>&c", {"x&y"}, false};
  l["aa"] = {"A/n.md", "t1", "", {}, true};
  EXPECT_EQ(
      encodeLedger(l),
      "{\n  \"entries\": {\n    \"aa\": {\n      \"noteRelPath\": \"A/n.md\",\n      \"clippedAt\": \"t1\",\n"
      "      \"encrypted\": true\n    },\n    \"bb\": {\n      \"noteRelPath\": \"B/n.md\",\n      \"clippedAt\": "
      "\"t2\",\n      \"source\": \"https://x.test/?a=\\u003cb\\u003e\\u0026c\",\n      \"tags\": [\n        "
      "\"x\\u0026y\"\n      ]\n    }\n  }\n}\n");
  EXPECT_EQ(decodeLedger(encodeLedger(l))->at("bb").source, "https://x.test/?a=<b>&c");
  EXPECT_EQ(decodeLedger("{\"entries\": null}")->size(), 0u);
  // Rejected in turn: a top level that is not an object, wrong types for "entries" and for a
  // field, and cut-off JSON. rfind from position 0 tests that the message starts with the prefix.
  for (const char* bad : {"[1]", "{\"entries\": 5}", "{\"k\": {\"noteRelPath\": 3}}", "{"}) {
    auto d = decodeLedger(bad);
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error().Message().rfind("read ingest ledger: ", 0), 0u) << d.error().Message();
  }
}

// A clip's rewrite of the ledger file gives the bytes that decoding the file
// whole, setting the entry and encoding it all again give: for a file in the
// written layout (kept as its bytes), for one that differs from it in any
// byte though it decodes alike, and for any other (decoded whole), with the
// entry first, last, between others or replacing one; and it fails alike.
TEST(LedgerFile, RewritesAsTheWholeLedgerWould) {
  Ledger l;
  l["b1"] = {"A/one.md", "t1", "https://x.test/?a=<b>&c", {"x&y", "z"}, false};
  l["b3"] = {"A/three.md", "t3", "", {}, true};
  l["b5"] = {"B/five.md", "t5", "https://y.test/", {}, false};
  // Gathers what string escaping must handle: control characters, U+2028, a four-byte character,
  // quotes, a backslash, a tab and an empty tag.
  l["b7"] = {"A/s\x1f\b\xe2\x80\xa8\xf0\x9f\x93\x8e.md", "t7", "", {"", "q\"\\\t"}, false};
  const std::string written = encodeLedger(l);
  // The same ledger in other bytes: each edit is made once, at its first
  // place.
  auto edited = [&](std::string_view from, std::string_view to) {
    std::string out = written;
    const std::size_t at = out.find(from);
    // Guards the table below: an edit that found nothing would test the unchanged file a second
    // time.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) out.replace(at, from.size(), to);
    return out;
  };
  const std::string entry = R"({"noteRelPath": "A/one.md", "clippedAt": "t1"})";
  // A large file, read as its bytes.
  Ledger big;
  for (int i = 0; i < 2500; ++i) {
    // The zero-padded keys sort in numeric order. Sources and the encrypted flag vary between
    // entries, so their lengths differ through the file.
    big[fmt::format("c{:04}", i)] = {fmt::format("N/{}.md", i), "t", i % 2 ? "https://z.test/<" : "", {"t"}, i % 3 == 0};
  }
  const std::string bigFile = encodeLedger(big);
  std::string bigEdited = bigFile;
  // The lone differing escape sits in the last quarter, so a check that looked only at the start
  // of the file would miss it.
  bigEdited.replace(bigEdited.find("\\u003c", bigEdited.size() * 3 / 4), 6, "\\u003C");
  // Each edited copy decodes to the same ledger as written but is not the text encodeLedger gives,
  // so keeping its bytes would yield a different file. After those come the other layout, null and
  // duplicate entries, unknown keys and ledgers with nothing in them.
  const std::string files[] = {
      written,
      bigFile,
      bigEdited,
      edited("\\u003c", "\\u003C"),
      edited("\\u001f", "\\u001F"),
      edited("A/one.md", "A/\\u006fne.md"),
      edited("x.test/", "x.test\\/"),
      edited("\\b", "\\u0008"),
      edited("\xe2\x80\xa8", "\\u2028"),
      edited("\"b5\"", "\"b\\u0035\""),
      edited("\"https://y.test/\"", "\"https://y.test/\",\n      \"encrypted\": false"),
      edited("\"t3\"", "\"t3\",\n      \"source\": \"\""),
      edited("\"https://y.test/\"", "\"https://y.test/\",\n      \"tags\": []"),
      edited("\n    \"b3\"", "\n   \"b3\""),
      edited("\n  }\n}\n", "\n  }\n}"),
      edited("\n  }\n}\n", "\n  }\n}\n\n"),
      R"({"entries": {"b3": {"noteRelPath": "A/three.md", "clippedAt": "t3"}, "b1": )" + entry + "}}",
      R"({"b1": )" + entry + "}",
      R"({"entries": {"b0": null, "b1": )" + entry + R"(, "b2": {"clippedAt": "t2", "extra": [1]}}, "other": 1})",
      R"({"entries": {"b1": {"noteRelPath": "old.md"}, "b1": )" + entry + "}}",
      R"({"entries": null})",
      "null",
      "{}",
      "",  // no file
  };
  const LedgerEntry set{"N/new.md", "t9", "https://n.test/<x>", {"n"}, false};
  auto same = [](const LedgerEntry& a, const LedgerEntry& b) {
    return a.noteRelPath == b.noteRelPath && a.clippedAt == b.clippedAt && a.source == b.source &&
           a.tags == b.tags && a.encrypted == b.encrypted;
  };
  for (const std::string& file : files) {
    TempDir dir;
    // The empty string stands for a missing file, which has to behave like an empty ledger.
    if (!file.empty()) writeFile(dir / std::string(kLedgerFile), file);
    auto folder = base::Dir::Open(dir.path());
    ASSERT_TRUE(folder);
    const Ledger whole = file.empty() ? Ledger{} : decodeLedger(file).value();
    auto read = LedgerFile::Read(*folder);
    ASSERT_TRUE(read) << file << ": " << read.error().Message();
    // In the small ledger, "a" sorts before all entries, "b4" between two and "b9" after them; b1,
    // b3, b5 and b7 replace one. In the big file, "c1024" exists and "c1500x" falls between c1500
    // and c1501.
    for (const char* key : {"a", "b1", "b3", "b4", "b5", "b7", "b9", "c1024", "c1500x"}) {
      auto found = read->find(key);
      auto it = whole.find(key);
      ASSERT_EQ(found.has_value(), it != whole.end()) << file << " " << key;
      if (found) {
        EXPECT_TRUE(same(*found, it->second)) << file << " " << key;
      }
      Ledger want = whole;
      want[key] = set;
      // The same read object serves all the keys in turn, so preparing one rewrite must not
      // disturb the next.
      auto rewrite = read->rewriteWithout(key);
      ASSERT_TRUE(rewrite) << rewrite.error().Message();
      EXPECT_EQ(rewrite->encode(set), encodeLedger(want)) << file << " " << key;
    }
  }
  std::string bigBad = bigFile;
  // Turns the note path of two entries deep in the big file into a number. The quotes are part of
  // the search, so only the whole value matches.
  for (const char* note : {"\"N/1500.md\"", "\"N/2200.md\""}) bigBad.replace(bigBad.find(note), std::strlen(note), "3");
  // c_str() makes the last item a const char* like the literals, which the braced list needs to
  // have a single element type.
  for (const std::string bad : {"[1]", R"({"entries": 5})", R"({"entries": {"a": {}, "k": {"noteRelPath": 3}}})",
                                R"({"entries": {"a": {}, "k": 7}})", R"({"k": {"tags": "x"}})", "{", bigBad.c_str()}) {
    TempDir dir;
    writeFile(dir / std::string(kLedgerFile), bad);
    auto folder = base::Dir::Open(dir.path());
    ASSERT_TRUE(folder);
    const std::string want = decodeLedger(bad).error().Message();
    std::string got;
    // A bad entry may come to light on reading or only when the rewrite is prepared. Either is
    // accepted, as long as the message is the one decodeLedger gives.
    if (auto read = LedgerFile::Read(*folder); !read) {
      got = read.error().Message();
    } else {
      auto rewrite = read->rewriteWithout("k");
      ASSERT_FALSE(rewrite) << bad;
      got = rewrite.error().Message();
    }
    EXPECT_EQ(got, want);
  }
}

TEST_F(IngestTest, AFailureLeavesWhatThePartialWorkImplies) {
  // The ledger write fails after the note was written: the note stays
  // without an entry, so the next clip writes a second note.
  auto previous = setBeforeWriteForTest([](const fs::path& p) -> Result<> {
    if (p.filename() == kLedgerFile) return Error("disk full");
    return {};
  });
  auto failed = ingest(page());
  // Restored before the assertions: ASSERT_FALSE returns from the test on failure and would leave
  // the hook in place for later tests.
  setBeforeWriteForTest(previous);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "disk full");
  EXPECT_TRUE(fs::exists(at("Clippings/Page.md")));
  auto next = ingest(page());
  ASSERT_TRUE(next);
  // The orphaned Page.md still occupies its name, and with no ledger entry it is not recognised as
  // this page's note.
  EXPECT_EQ(next->NoteRelPath, "Clippings/Page (2).md");

  // A failing update leaves the old note as it was.
  const std::string before = readFile(next->NotePath);
  previous = setBeforeWriteForTest([](const fs::path& p) -> Result<> {
    if (p.extension() == ".md") return Error("write refused");
    return {};
  });
  ClipItem c = page();
  c.Tags = {"new"};
  auto update = ingest(c);
  setBeforeWriteForTest(previous);
  ASSERT_FALSE(update);
  EXPECT_EQ(readFile(next->NotePath), before);

  // So does an update whose front matter cannot be merged.
  writeFile(next->NotePath, "---\n- a list\n---\nbody");
  // The merge needs a mapping to put keys into; a list parses as YAML but is refused before
  // anything is written.
  EXPECT_EQ(ingest(c).error().Message(), "frontmatter is not a YAML mapping");
  EXPECT_EQ(readFile(next->NotePath), "---\n- a list\n---\nbody");
}

// A clip with two images, into the default folder.
ClipItem twoImageClip() {
  // DedupKey is left unset, so a test that needs the ledger key takes it from the result's ID.
  ClipItem c;
  c.Title = "Page";
  c.URL = std::string(kURL);
  c.Markdown = "![](cid:a) ![](cid:b)";
  c.Attachments = {{"a", "image/png", "", "AAA"}, {"b", "image/png", "", "BBB"}};
  return c;
}

// A clip's files are written side by side but put in place in order: a
// failing write leaves only what comes before it (the attachments, then the
// note, then the ledger), and no temporary file anywhere.
TEST(IngestFailures, AFailedWriteLeavesOnlyTheFilesBeforeIt) {
  const ClipItem c = twoImageClip();
  // Stored names depend on the content, so the name to fail on is computed the same way as Ingest
  // computes it.
  const fs::path second = fs::path(AttachmentRelPath("b", "image/png", "", "BBB")).filename();
  // Each row names the file whose write fails and what must exist afterwards. A false in
  // attachments makes no claim, because the first image may already be in place when the second
  // fails.
  const struct {
    fs::path fails;
    bool note, attachments;
  } cases[] = {
      {second, false, false},
      {"Page.md", false, true},
      {kLedgerFile, true, true},
  };
  for (const auto& tc : cases) {
    TempDir vault;
    auto previous = setBeforeWriteForTest([&](const fs::path& p) -> Result<> {
      if (p.filename() == tc.fails) return Error("disk full");
      return {};
    });
    auto r = Ingest(vault.path().string(), nullptr, c);
    setBeforeWriteForTest(previous);
    ASSERT_FALSE(r) << tc.fails;
    // Looks for the text within the message, so words added around the cause do not matter.
    EXPECT_NE(r.error().Message().find("disk full"), std::string::npos) << r.error().Message();
    EXPECT_EQ(fs::exists(vault / "Clippings/Page.md"), tc.note) << tc.fails;
    if (tc.attachments) {
      EXPECT_EQ(filesIn(vault / "Clippings/attachments"), 2u) << tc.fails;
    }
    EXPECT_FALSE(fs::exists(vault / ".zedizedu" / std::string(kLedgerFile))) << tc.fails;
    // Walks the entire vault, including .zedizedu, since a leftover could lie beside any of the
    // targets.
    for (const auto& e : fs::recursive_directory_iterator(vault.path())) {
      EXPECT_FALSE(base::isAtomicTempName(e.path().filename().string())) << tc.fails << ": " << e.path();
    }
  }
}

// With no helper thread to be had, this thread does every write itself, in
// the same order.
TEST(IngestFailures, WithoutHelperThreadsTheClipIsWrittenAll) {
  const ClipItem c = twoImageClip();
  TempDir vault;
  base::failThreadStartsForTest(true);
  auto r = Ingest(vault.path().string(), nullptr, c);
  // Switched back before the first assertion, so a failure here cannot starve later tests of
  // threads.
  base::failThreadStartsForTest(false);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(filesIn(vault / "Clippings/attachments"), 2u);
  EXPECT_EQ(r->AttachmentMap.size(), 2u);
  auto ledger = decodeLedger(readFile(vault / ".zedizedu" / std::string(kLedgerFile)));
  ASSERT_TRUE(ledger);
  EXPECT_EQ(ledger->at(r->ID).noteRelPath, "Clippings/Page.md");
  EXPECT_NE(readFile(vault / "Clippings/Page.md").find("![](attachments/"), std::string::npos);
}

TEST_F(IngestTest, TheDestinationIsWrittenOnlyWhereItWasChecked) {
  TempDir outside;
  fs::create_directories(at("Dest"));
  auto previous = setBeforeWriteForTest([&](const fs::path& p) -> Result<> {
    // Acts only when the note is about to be written, by which time the destination has already
    // been checked.
    if (p.extension() != ".md") return {};
    // The rename has to come first, as the link can only take the name once it is free. A write
    // that followed the path again would then end up in outside.
    fs::rename(at("Dest"), at("Moved"));
    fs::create_directory_symlink(outside.path(), at("Dest"));
    return {};
  });
  ClipItem c = page();
  c.DestFolder = "Dest";
  auto r = ingest(c);
  setBeforeWriteForTest(previous);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrPathOutsideVault)) << r.error().Message();
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(IngestTest, TheDefaultFolderIsMadeOnlyInsideTheVault) {
  TempDir outside;
  writeFile(at(".zedizedu/clipper.json"), "{\"defaultFolder\": \"a/b\"}");
  // The configured "a/b" looks like a path inside the vault, but its first part leads out. Making
  // "b" through the link would show up in outside.
  fs::create_directory_symlink(outside.path(), at("a"));
  auto r = EnsureClipperConfig(root());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrPathOutsideVault)) << r.error().Message();
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // A folder that climbs out, a reserved one and a blank one each fall back to "Clippings" in the
  // result, while the file keeps what the user wrote.
  for (const char* refused : {"../up", ".keys", "  "}) {
    writeFile(at(".zedizedu/clipper.json"), std::string("{\"defaultFolder\": \"") + refused + "\"}");
    EXPECT_EQ(*EnsureClipperConfig(root()), "Clippings");
    EXPECT_EQ(readFile(at(".zedizedu/clipper.json")).find("Clippings"), std::string::npos) << "never rewritten";
  }
  // An empty settings file counts as having none, so here the default is written out.
  writeFile(at(".zedizedu/clipper.json"), "");
  EXPECT_EQ(*EnsureClipperConfig(root()), "Clippings");
  EXPECT_EQ(readFile(at(".zedizedu/clipper.json")), "{\n  \"defaultFolder\": \"Clippings\"\n}\n");
}

TEST(FolderIsEncrypted, AMarkerOrAnArmoredNoteDirectlyInside) {
  TempDir d;
  fs::create_directories(d / "plain/sub");
  writeFile(d / "plain/a.md", "# plain");
  // Sealed, but one level down, so it must not make "plain" encrypted.
  writeFile(d / "plain/sub/b.md", std::string(kArmor) + "\n");
  // Shorter than the armor line, so comparing must cope with a file that ends early.
  writeFile(d / "plain/short.md", "-----BEGIN PGP");
  writeFile(d / "plain/c.txt", std::string(kArmor));
  // Opening a FIFO for reading blocks until a writer appears, so the scan has to pass over it or
  // this test would hang.
  ASSERT_EQ(::mkfifo((d / "plain/fifo.md").c_str(), 0600), 0);
  writeFile(d / "upper/NOTE.MD", std::string(kArmor) + "\n...");
  // The marker is a directory here: its name counts, not its kind.
  fs::create_directories(d / "marked/.encrypted");
  EXPECT_FALSE(FolderIsEncrypted(d / "plain"));
  EXPECT_TRUE(FolderIsEncrypted(d / "upper"));
  EXPECT_TRUE(FolderIsEncrypted(d / "marked"));
  EXPECT_FALSE(FolderIsEncrypted(d / "missing"));

  // A folder of many notes is looked at in pieces: an armored note, or a
  // link to one, is found wherever it lies among them.
  for (int i = 0; i < 400; ++i) writeFile(d / fmt::format("many/n{}.md", i), "# plain");
  // A directory may be named like a note. Neither it nor the armored note inside it may count for
  // "many".
  fs::create_directories(d / "many/sealed.md");
  writeFile(d / "many/sealed.md/x.md", std::string(kArmor) + "\n");
  EXPECT_FALSE(FolderIsEncrypted(d / "many"));
  writeFile(d / "sealed.txt", std::string(kArmor) + "\n");
  // The link's own name ends in .md while its target's does not, so the name is judged on the link
  // and the content on the target.
  fs::create_symlink(d / "sealed.txt", d / "many/link.md");
  EXPECT_TRUE(FolderIsEncrypted(d / "many"));
  // Removed so that the last check rests on n399.md alone.
  fs::remove(d / "many/link.md");
  writeFile(d / "many/n399.md", std::string(kArmor) + "\n");
  EXPECT_TRUE(FolderIsEncrypted(d / "many"));
}

// GnuPG reads what ingestion encrypts to the vault's public key when the
// application lends no hooks.
class IngestGnupgTest : public IngestTest {
 protected:
  // Runs gpg against its own home directory. Loopback mode with --batch takes the passphrase from
  // the arguments, so no prompt can stall the run. A gpg that cannot be started gives exit code
  // -1, which fails the callers' checks for 0.
  platform::ProcessResult gpg(const TempDir& home, std::vector<std::string> args, std::string input = {}) {
    std::vector<std::string> all = {"--batch",         "--quiet",  "--homedir",    home.path().string(),
                                    "--pinentry-mode", "loopback", "--passphrase", ""};
    all.insert(all.end(), args.begin(), args.end());
    platform::ProcessSpec spec;
    spec.program = "gpg";
    spec.args = std::move(all);
    spec.input = std::move(input);
    // Keeps gpg's diagnostics out of the output, which is compared with the note's text.
    spec.separateErrors = true;
    auto r = platform::NewProcessRunner()->Run(Context::Background(), spec);
    if (!r) return platform::ProcessResult{.exitCode = -1, .output = r.error().Message()};
    return *r;
  }
};

TEST_F(IngestGnupgTest, TheNoteIsAMessageToTheVaultKey) {
  const auto& key = vaultcrypto::testing::sharedKey();
  fs::create_directories(at("Private"));
  // No marker is placed, so the folder counts as encrypted through this armored note alone.
  writeFile(at("Private/sealed.md"), std::string(kArmor) + "\n");
  ClipItem c = page();
  c.DestFolder = "Private";
  c.Attachments = {{"img", "image/png", "", "IMG"}};

  auto noKey = ingest(c);
  ASSERT_FALSE(noKey);
  EXPECT_TRUE(noKey.error().Is(ErrEncryptedFolderNeedsKey)) << noKey.error().Message();
  // The error keeps its cause: ENOENT tells a missing key file apart from one that cannot be used.
  const auto* cause = noKey.error().As<std::error_code>();
  ASSERT_NE(cause, nullptr) << noKey.error().Message();
  EXPECT_EQ(cause->value(), ENOENT);

  writeFile(at(".keys/public.key"), key.armoredPublic);
  auto r = ingest(c);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(modeOf(r->NotePath), 0600u);
  // The test never made this marker; ingestion left it while sealing the note.
  EXPECT_EQ(modeOf(at("Private/.encrypted")), 0600u);
  const std::string armored = readFile(r->NotePath);
  ASSERT_EQ(armored.substr(0, kArmor.size()), kArmor);

  TempDir home;
  ::chmod(home.path().c_str(), 0700);
  auto imported = gpg(home, {"--import"}, key.armoredPrivate);
  ASSERT_EQ(imported.exitCode, 0) << imported.errorOutput;
  auto out = gpg(home, {"--decrypt"}, armored);
  ASSERT_EQ(out.exitCode, 0) << out.errorOutput;
  // 35 bytes: 4 for the opening line, 8 for "source: ", 22 for the address and 1 for the newline.
  EXPECT_EQ(out.output.substr(0, 35), "---\nsource: https://example.test/a\n");
  EXPECT_NE(out.output.find("\n\nBody\n"), std::string::npos) << out.output;
  // Decrypting can start a gpg-agent that outlives the gpg process, so it is stopped while its
  // home directory still exists. The result is ignored, as it has no bearing on the test.
  platform::ProcessSpec kill;
  kill.program = "gpgconf";
  kill.args = {"--homedir", home.path().string(), "--kill", "gpg-agent"};
  (void)platform::NewProcessRunner()->Run(Context::Background(), kill);
}

}  // namespace
}  // namespace zz::ingest
