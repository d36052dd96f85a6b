/*
 * Collects notes by two routes, from the Notes application through AppleScript and from a folder
 * of exported HTML and Markdown files. The Service methods run a script under a time limit and
 * split its output at control characters; ImportExportFolder walks the folder and reads the files
 * one by one. On both routes the Markdown is made first, then a title is settled, and the content
 * hash is computed last from those two. Scripts and parsing code depend on each other: the
 * separators a script writes must be those the parser looks for.
 */
#include "internal/macnotes/notes.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/fs.h"
#include "base/text.h"
#include "internal/interchange/vaultfs.h"
#include "internal/macnotes/markdown.h"

namespace zz::macnotes {

namespace fs = std::filesystem;

void to_json(Json& j, const Note& n) {
  j = Json{{"id", n.ID},
           {"folder", n.Folder},
           {"title", n.Title},
           {"markdown", n.Markdown},
           {"contentHash", n.ContentHash}};
  // Notes read through AppleScript have no path, and for them the key is left out instead of
  // written empty.
  if (!n.SourcePath.empty()) j["sourcePath"] = n.SourcePath;
}

osascriptRunner::osascriptRunner(std::shared_ptr<platform::Osascript> osascript)
    : osascript_(std::move(osascript)) {}

// A missing osascript object and an unavailable osascript give the same error, so callers have one
// unsupported case to handle. Other failures are sorted out by notesRunnerFailure.
Result<std::string> osascriptRunner::RunScript(const Context& ctx, const std::string& script,
                                               const std::vector<std::string>& args) {
  if (!osascript_) return Error(ErrUnsupportedPlatform);
  platform::OsascriptRun run = osascript_->Run(ctx, script, args);
  if (!run.failure) return std::move(run.output);
  if (run.failure->Is(platform::ErrOsascriptUnavailable)) return Error(ErrUnsupportedPlatform);
  return notesRunnerFailure(run.errorOutput, *run.failure);
}

// Tells a refusal of access from other script failures by the number that ends the message. The
// pattern captures the digits without the minus sign, so a message ending in "(-1743)" gives 1743
// and becomes ErrNotesAccessDenied. A message with no such ending, or with a number too large for
// an int, does not match and is wrapped as a general failure.
Error notesRunnerFailure(std::string_view errorOutput, const Error& failure) {
  // osascript ends its message with the error number in brackets.
  static const RE2 code(R"(\(-(\d+)\)\s*$)");
  std::string detail(base::TrimSpace(errorOutput));
  if (detail.empty()) detail = failure.Message();
  int number = 0;
  if (RE2::PartialMatch(detail, code, &number) && number == 1743) {
    return Error::Because(ErrNotesAccessDenied, detail);
  }
  return failure.Wrap(fmt::format("osascript failed: {}", detail));
}

Service::Service(std::shared_ptr<ScriptRunner> runner, std::chrono::milliseconds timeout)
    : runner_(std::move(runner)), timeout_(timeout) {}

std::shared_ptr<Service> NewService() { return std::make_shared<Service>(std::make_shared<osascriptRunner>()); }

// The names come back as one text joined by character 30, which has to agree with the
// kRecordSeparator that ListFolders splits on.
std::string listFoldersScript() {
  return "set folderNames to {}\n"
         "tell application \"Notes\"\n"
         "\trepeat with f in folders\n"
         "\t\tset end of folderNames to (name of f as text)\n"
         "\tend repeat\n"
         "end tell\n"
         "set AppleScript's text item delimiters to (character id 30)\n"
         "return folderNames as text\n";
}

// The folder name arrives as an argument and is not pasted into the source, so a name with quotes
// needs no escaping. Each record is id, name and body with character 31 between them, in the order
// parseAppleScriptNotes expects, and character 30 joins the records.
std::string readFolderNotesScript() {
  return "on run argv\n"
         "\tset folderName to item 1 of argv\n"
         "\tset noteRecords to {}\n"
         "\ttell application \"Notes\"\n"
         "\t\trepeat with n in notes of folder folderName\n"
         "\t\t\tset end of noteRecords to ((id of n as text) & (character id 31) & (name of n as text) & "
         "(character id 31) & (body of n as text))\n"
         "\t\tend repeat\n"
         "\tend tell\n"
         "\tset AppleScript's text item delimiters to (character id 30)\n"
         "\treturn noteRecords as text\n"
         "end run\n";
}

Result<std::vector<std::string>> Service::ListFolders(const Context& ctx) const {
  auto [limited, cancel] = Context::WithTimeout(ctx, timeout_);
  ScopedCancel end(cancel);
  const std::string output = TRY(runner_->RunScript(limited, listFoldersScript(), {}));
  std::vector<std::string> names;
  const std::string_view text = base::TrimSpace(output);
  if (text.empty()) return names;
  std::size_t at = 0;
  // With the separator shown as "|", "Work|Home" gives "Work", moves to 5, finds no further
  // separator and takes "Home" up to the end; the position is then 10, past the size of 9, and the
  // loop stops. A closing separator only adds an empty name, which is dropped.
  while (at <= text.size()) {
    std::size_t end = text.find(kRecordSeparator, at);
    if (end == std::string_view::npos) end = text.size();
    std::string name = sanitizeTitle(text.substr(at, end - at));
    at = end + 1;
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

Result<std::vector<Note>> Service::ReadFolderNotes(const Context& ctx, std::string_view folder) const {
  const std::string name = sanitizeTitle(folder);
  // Checked after cleaning, so a name of only blanks or line ends is refused before any script
  // runs.
  if (name.empty()) return Error(ErrFolderNameRequired);
  auto [limited, cancel] = Context::WithTimeout(ctx, timeout_);
  ScopedCancel end(cancel);
  const std::string output = TRY(runner_->RunScript(limited, readFolderNotesScript(), {name}));
  return parseAppleScriptNotes(name, output);
}

// Each CR and LF becomes a space of its own, so "a\r\nb" gives two spaces between the letters.
// Trimming comes last because line ends at the edges have turned into spaces by then.
std::string sanitizeTitle(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (char c : title) {
    if (c == '\0') continue;
    out += c == '\r' || c == '\n' ? ' ' : c;
  }
  return std::string(base::TrimSpace(out));
}

// Only a first-level heading counts: "## Part" does not start with "# " and is passed over. Lines
// are trimmed first, so an indented heading is found too.
std::string firstHeadingOrDefault(std::string_view markdown, std::string_view fallback) {
  std::size_t at = 0;
  while (at <= markdown.size()) {
    std::size_t end = markdown.find('\n', at);
    if (end == std::string_view::npos) end = markdown.size();
    const std::string_view line = base::TrimSpace(markdown.substr(at, end - at));
    at = end + 1;
    if (!base::HasPrefix(line, "# ")) continue;
    std::string title = sanitizeTitle(line.substr(2));
    if (!title.empty()) return title;
  }
  return std::string(fallback);
}

// Folder, ID and path play no part, so a note that moves with its title and text unchanged keeps
// its hash. Title " Shop " with text "milk" hashes "Shop\n\nmilk"; a change to this layout would
// change the hashes of existing notes.
std::string ComputeContentHash(std::string_view title, std::string_view markdown) {
  std::string text(base::TrimSpace(title));
  text += "\n\n";
  text += base::TrimSpace(markdown);
  return "sha256:" + base::Sha256Hex(text);
}

std::vector<Note> parseAppleScriptNotes(std::string_view folder, std::string_view output) {
  std::vector<Note> notes;
  if (base::TrimSpace(output).empty()) return notes;
  std::size_t at = 0;
  while (at <= output.size()) {
    std::size_t end = output.find(kRecordSeparator, at);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view record = output.substr(at, end - at);
    at = end + 1;
    if (base::TrimSpace(record).empty()) continue;
    // For "id7|Shop|<div>Milk</div>", with "|" for the field separator, f1 is 3 and f2 is 8: the
    // title is the 4 characters from 4, and the body starts at 9. Further separators stay in the
    // body, and a record with fewer than two is skipped.
    const std::size_t f1 = record.find(kFieldSeparator);
    if (f1 == std::string_view::npos) continue;
    const std::size_t f2 = record.find(kFieldSeparator, f1 + 1);
    if (f2 == std::string_view::npos) continue;
    Note n;
    n.ID = std::string(base::TrimSpace(record.substr(0, f1)));
    n.Title = sanitizeTitle(record.substr(f1 + 1, f2 - f1 - 1));
    n.Markdown = HTMLToMarkdown(record.substr(f2 + 1));
    if (n.Title.empty()) n.Title = firstHeadingOrDefault(n.Markdown, kUntitledNote);
    n.Folder = std::string(folder);
    n.ContentHash = ComputeContentHash(n.Title, n.Markdown);
    notes.push_back(std::move(n));
  }
  return notes;
}

namespace {

// Expects the extension in lower case already and with its dot.
bool exportedExtension(const std::string& lower) {
  return lower == ".html" || lower == ".htm" || lower == ".md" || lower == ".markdown";
}

struct Listed {
  std::string name;
  bool folder = false;
};

// The entries of one folder to visit, by the bytes of their names: hidden
// names and links are left out.
Result<std::vector<Listed>> listFolder(const fs::path& dir) {
  std::vector<Listed> out;
  std::error_code ec;
  // The error_code forms report a failure in ec instead of throwing. The loop ends on one, and the
  // check after it turns a partly read folder into an error.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::error_code sec;
    // Asks about the entry itself and does not follow a link, so a link to a parent folder is seen
    // as a link and cannot send the walk round in circles.
    const fs::file_status st = it->symlink_status(sec);
    if (sec) return base::pathError("lstat", it->path(), sec.value());
    if (fs::is_symlink(st)) continue;
    out.push_back({std::move(name), fs::is_directory(st)});
  }
  if (ec) return base::pathError("open", dir, ec.value());
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return out;
}

}  // namespace

// An unreadable folder, a failed read or a cancelled context ends the whole import with an error;
// no partial list is returned.
Result<std::vector<Note>> ImportExportFolder(const Context& ctx, const std::string& root) {
  const interchange::ConfinedDir dir = TRY(interchange::ConfinedDir::New(root, kExportFileCap, true));
  const fs::path base = dir.CanonRoot();
  std::vector<Note> notes;
  // Depth first: each folder's entries in name order, a folder entered
  // where it sorts.
  struct Level {
    std::string rel;  // "" for the root
    std::vector<Listed> entries;
    std::size_t next = 0;
  };
  std::vector<Level> stack;
  std::vector<Listed> top = TRY(listFolder(base));
  stack.push_back({"", std::move(top), 0});
  while (!stack.empty()) {
    if (auto err = ctx.Err()) return *err;
    // This reference points into the stack, and a push may move the stack's elements. The folder
    // branch therefore continues straight after pushing and does not touch level again.
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before a folder is entered, so when that folder's level is popped the
    // walk resumes with the next entry.
    const Listed e = level.entries[level.next++];
    const std::string rel = level.rel.empty() ? e.name : level.rel + "/" + e.name;
    if (e.folder) {
      std::vector<Listed> inner = TRY(listFolder(base / rel));
      stack.push_back({rel, std::move(inner), 0});
      continue;
    }
    // For "Shop.final.HTML" the extension is ".html" and the name left for the title is
    // "Shop.final". A file without a dot gets an empty extension and is skipped, so dot is a real
    // position wherever it is used below.
    const std::size_t dot = e.name.find_last_of('.');
    const std::string ext = dot == std::string::npos ? std::string() : base::ToLower(e.name.substr(dot));
    if (!exportedExtension(ext)) continue;
    const std::string text = TRY(dir.ReadFile(ctx, rel));
    Note n;
    n.Markdown = ext == ".html" || ext == ".htm" ? HTMLToMarkdown(text) : SanitizeMarkdown(text);
    // A heading in the text wins over the file name here, whereas parseAppleScriptNotes looks for
    // a heading only when Notes gave no title.
    n.Title = firstHeadingOrDefault(n.Markdown, "");
    if (n.Title.empty()) n.Title = sanitizeTitle(e.name.substr(0, dot));
    if (n.Title.empty()) n.Title = kUntitledNote;
    n.Folder = level.rel;
    n.ID = "export:" + rel;
    n.ContentHash = ComputeContentHash(n.Title, n.Markdown);
    n.SourcePath = rel;
    notes.push_back(std::move(n));
  }
  // The walk's order is not path order: it enters folder "a" before reading "a.md", yet "a.md"
  // sorts before "a/b.md" because "." comes before "/".
  std::sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.SourcePath < b.SourcePath; });
  return notes;
}

}  // namespace zz::macnotes
