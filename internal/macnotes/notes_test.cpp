/*
 * Checks the reading of notes from outside the vault along both of its ways in. For the live way,
 * made-up script output goes straight to the parser, and a runner that plays back a set text shows
 * which script, arguments and deadline the service hands over. For the export way, real files are
 * laid out in a temporary folder, some written as they are and some turned into HTML by the cmark
 * program, which must be installed. Titles, Markdown and hashes are compared exactly, and so is
 * the order of the notes.
 */
#include "internal/macnotes/notes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/digest.h"
#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/macnotes/markdown.h"
#include "platform/process.h"

namespace zz::macnotes {
namespace {

namespace fs = std::filesystem;

// The separator goes in only once out holds something, so the first field must not be empty. Later
// ones may be: the empty name of id6 still counts as a field.
std::string rec(std::initializer_list<std::string_view> fields) {
  std::string out;
  for (auto f : fields) {
    if (!out.empty()) out += kFieldSeparator;
    out += f;
  }
  return out;
}

TEST(ParseAppleScriptNotes, Cases) {
  const std::string RS(1, kRecordSeparator);
  struct Want {
    std::string id, title, markdown;
  };
  // In the id6 case both the h2 and the blank h1 are passed over before "Heading" is taken. The
  // id8 name gives its length, 6, because a plain literal would end at the NUL: the two line-break
  // bytes become two blanks and the NUL goes, which leaves "a  bc".
  struct Case {
    const char* name;
    std::string output;
    std::vector<Want> notes;
  } cases[] = {
      {"nothing", " \n", {}},
      {"one record", rec({"x-coredata://1", "Title", "<div>Body</div>"}), {{"x-coredata://1", "Title", "Body"}}},
      {"records in order, ids trimmed, empty records skipped",
       rec({" id1 ", "A", "<div>a</div>"}) + RS + "\n" + RS + rec({"\nid2", "B", "<div>b</div>\n"}),
       {{"id1", "A", "a"}, {"id2", "B", "b"}}},
      {"a record of two parts is skipped", rec({"id3", "Only"}) + RS + rec({"id4", "T", "x"}), {{"id4", "T", "x"}}},
      {"a field separator inside a body stays there", rec({"id5", "T", "part1", "part2"}),
       {{"id5", "T", HTMLToMarkdown(rec({"part1", "part2"}))}}},
      {"an empty name takes the first heading, else Untitled Note",
       rec({"id6", "", "<h2>Sub</h2><h1> </h1><h1>Heading</h1>"}) + RS + rec({"id7", " \r\n", "<div>plain</div>"}),
       {{"id6", "Heading", "## Sub\n# Heading"}, {"id7", "Untitled Note", "plain"}}},
      {"line breaks and NULs leave a name", rec({"id8", std::string("a\r\nb\0c", 6), ""}), {{"id8", "a  bc", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto notes = parseAppleScriptNotes("Work", c.output);
    // A wrong count ends the test here, so the loop below cannot index past the shorter list.
    ASSERT_EQ(notes.size(), c.notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
      EXPECT_EQ(notes[i].ID, c.notes[i].id);
      EXPECT_EQ(notes[i].Title, c.notes[i].title);
      EXPECT_EQ(notes[i].Markdown, c.notes[i].markdown);
      EXPECT_EQ(notes[i].Folder, "Work");
      // Recomputed from the cleaned title and Markdown, which ties the hash to what the note holds
      // and not to the raw record.
      EXPECT_EQ(notes[i].ContentHash, ComputeContentHash(notes[i].Title, notes[i].Markdown));
      EXPECT_EQ(notes[i].SourcePath, "");
    }
  }
}

TEST(ComputeContentHash, HashesTheTrimmedTitleAndMarkdown) {
  EXPECT_EQ(ComputeContentHash(" T \n", "\n body \n"), "sha256:" + base::Sha256Hex("T\n\nbody"));
  // An empty folder keeps its key in the JSON, while an empty SourcePath leaves no key at all.
  EXPECT_EQ(DumpJson(Json(Note{"i", "", "T", "m", "h", ""})),
            R"({"id":"i","folder":"","title":"T","markdown":"m","contentHash":"h"})");
}

// Gives back output whatever script it is handed, and keeps what it was asked for the test to look
// at afterwards.
class ScriptedRunner final : public ScriptRunner {
 public:
  Result<std::string> RunScript(const Context& ctx, const std::string& script,
                                const std::vector<std::string>& args) override {
    scripts.push_back(script);
    lastArgs = args;
    // The tests pass the background context, so a deadline seen here comes from the service's own
    // time-out.
    hadDeadline = ctx.Deadline().has_value();
    return output;
  }
  std::string output;
  std::vector<std::string> scripts;
  std::vector<std::string> lastArgs;
  bool hadDeadline = false;
};

TEST(Service, ListsFoldersAndReadsOneThroughItsRunner) {
  auto runner = std::make_shared<ScriptedRunner>();
  Service svc(runner);
  const std::string RS(1, kRecordSeparator);
  // Four entries go in and three names come out: the blank one is dropped, the line feed after the
  // last is trimmed, and the second "Work" stays because names may repeat.
  runner->output = "Work" + RS + "Home" + RS + " \n" + RS + "Work\n";
  auto folders = svc.ListFolders(Context::Background());
  ASSERT_TRUE(folders) << folders.error().Message();
  EXPECT_EQ(*folders, (std::vector<std::string>{"Work", "Home", "Work"}));
  EXPECT_EQ(runner->scripts.back(), listFoldersScript());
  EXPECT_TRUE(runner->lastArgs.empty());
  EXPECT_TRUE(runner->hadDeadline);

  runner->output = rec({"id1", "Plan", "<div>x</div>"});
  // The trimmed name must reach both the script's argument and the Folder of the notes.
  auto notes = svc.ReadFolderNotes(Context::Background(), " Work\n");
  ASSERT_TRUE(notes) << notes.error().Message();
  ASSERT_EQ(notes->size(), 1u);
  EXPECT_EQ((*notes)[0].Folder, "Work");
  EXPECT_EQ(runner->lastArgs, (std::vector<std::string>{"Work"}));
  EXPECT_EQ(runner->scripts.back(), readFolderNotesScript());

  // The count is taken first to show that a blank name is refused before the runner is called at
  // all.
  const std::size_t runs = runner->scripts.size();
  auto unnamed = svc.ReadFolderNotes(Context::Background(), std::string(" \r\n\0", 4));
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().Message(), "notes folder name is required");
  EXPECT_EQ(runner->scripts.size(), runs);
}

// Uses the real runner, so these expectations hold only on a system without osascript.
TEST(Service, FailsAtOnceWhereThereIsNoOsascript) {
  Service svc(std::make_shared<osascriptRunner>());
  auto folders = svc.ListFolders(Context::Background());
  ASSERT_FALSE(folders);
  EXPECT_EQ(folders.error().Message(), "live Apple Notes osascript bridge is supported only on macOS");
  auto notes = svc.ReadFolderNotes(Context::Background(), "Work");
  ASSERT_FALSE(notes);
  EXPECT_TRUE(notes.error().Is(ErrUnsupportedPlatform));
}

TEST(NotesRunnerFailure, TellsTheRefusalApart) {
  const Error exit1("exit status 1");
  const Error denied = notesRunnerFailure("0:5: execution error: Not authorized to send Apple events to Notes. (-1743)\n",
                                          exit1);
  EXPECT_TRUE(denied.Is(ErrNotesAccessDenied)) << denied.Message();
  // Any other number keeps the trimmed script message, followed by the message of the failed run.
  const Error other = notesRunnerFailure("0:5: execution error: boom (-2753)", exit1);
  EXPECT_FALSE(other.Is(ErrNotesAccessDenied));
  EXPECT_EQ(other.Message(), "osascript failed: 0:5: execution error: boom (-2753): exit status 1");
}

// An exported folder made by a real converter: cmark turns Markdown notes
// into the HTML files of the export.
class ExportFolder : public ::testing::Test {
 protected:
  // Makes the parent folders too, so a test can name a nested path at once. A failed assertion
  // here leaves only this helper, not the test that called it.
  void put(const std::string& rel, std::string_view text) {
    fs::create_directories((root_ / rel).parent_path());
    ASSERT_TRUE(base::atomicWriteFile(root_ / rel, text, 0644));
  }
  // Feeds the Markdown to cmark's standard input and stores what it prints. A failed run returns
  // before put, so no file is written.
  void cmark(const std::string& rel, std::string_view markdown) {
    platform::ProcessSpec spec;
    spec.program = "cmark";
    spec.input = std::string(markdown);
    auto run = platform::NewProcessRunner()->Run(Context::Background(), spec);
    ASSERT_TRUE(run) << run.error().Message();
    ASSERT_EQ(run->exitCode, 0) << run->output;
    put(rel, run->output);
  }
  // Must stay above root_, which is built from it: members are initialized in the order they are
  // declared.
  base::testing::TempDir tmp_{"zz-macnotes-export"};
  fs::path root_ = tmp_ / "export";
};

TEST_F(ExportFolder, ReadsMarkdownAndHTMLNotesBelowTheFolder) {
  cmark("Groceries.html",
        "# Groceries\n\n- milk\n- *eggs*\n\nSee [the shop](https://shop.example) **now**.\n\n## Later\n\n"
        "1. one\n2. two\n");
  cmark("Trips/Lisbon.htm", "Tram *28* and **pastéis**.\n\n> a quote\n");
  put("Trips/Rome.md", "# Roma\n\nCiao\n");
  // The upper-case extension must be accepted like the lower-case one.
  put("Trips/Paris.MARKDOWN", "no heading\n");
  put("Trips/notes.txt", "text files are not exported notes");
  put(".hidden/Secret.md", "# Hidden");
  put("Trips/.draft.md", "# Draft");
  put("empty.md", "");
  // Lands beside the export folder, as a readable note for the links below to point at.
  put("../outside.md", "# Outside");
  fs::create_symlink(tmp_ / "outside.md", root_ / "linked.md");
  // This link leads to the parent of the export folder, so a walk that followed it would meet the
  // export again inside itself.
  fs::create_directory_symlink(tmp_.path(), root_ / "LinkedFolder");

  auto notes = ImportExportFolder(Context::Background(), root_.string());
  ASSERT_TRUE(notes) << notes.error().Message();
  std::vector<std::string> paths;
  for (const auto& n : *notes) paths.push_back(n.SourcePath);
  // The order is by bytes: capitals sort before small letters, which puts "empty.md" last.
  EXPECT_EQ(paths, (std::vector<std::string>{"Groceries.html", "Trips/Lisbon.htm", "Trips/Paris.MARKDOWN",
                                              "Trips/Rome.md", "empty.md"}));
  const Note& g = (*notes)[0];
  EXPECT_EQ(g.Title, "Groceries");
  // The link keeps only its text, and the numbered items come out with dashes.
  EXPECT_EQ(g.Markdown, "# Groceries\n\n- milk\n- *eggs*\n\nSee the shop **now**.\n\n## Later\n\n- one\n- two");
  EXPECT_EQ(g.Folder, "");
  EXPECT_EQ(g.ID, "export:Groceries.html");
  EXPECT_EQ(g.ContentHash, ComputeContentHash(g.Title, g.Markdown));
  // Without a heading the title is the file's name less its extension; an empty file is named the
  // same way.
  EXPECT_EQ((*notes)[1].Title, "Lisbon");
  EXPECT_EQ((*notes)[1].Markdown, "Tram *28* and **pastéis**.\n\na quote");
  EXPECT_EQ((*notes)[2].Title, "Paris");
  const Note& rome = (*notes)[3];
  EXPECT_EQ(rome.Title, "Roma");
  EXPECT_EQ(rome.Folder, "Trips");
  EXPECT_EQ(rome.ID, "export:Trips/Rome.md");
  EXPECT_EQ(rome.Markdown, "# Roma\n\nCiao");
  EXPECT_EQ((*notes)[4].Title, "empty");
}

TEST_F(ExportFolder, AFileOverTheCapOrABadFolderFailsTheWholeImport) {
  put("a.md", "# A");
  // One byte past the cap is enough, and the good a.md beside it does not save the import.
  put("b.md", std::string(kExportFileCap + 1, 'x'));
  EXPECT_FALSE(ImportExportFolder(Context::Background(), root_.string()));
  EXPECT_FALSE(ImportExportFolder(Context::Background(), "relative/folder"));
  EXPECT_FALSE(ImportExportFolder(Context::Background(), (root_ / "a.md").string()));
  EXPECT_FALSE(ImportExportFolder(Context::Background(), (tmp_ / "missing").string()));
}

}  // namespace
}  // namespace zz::macnotes
