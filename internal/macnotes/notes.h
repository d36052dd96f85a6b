#pragma once
// Notes kept outside the vault, read as Markdown records ready for import:
// the folders and notes of Apple Notes, read live through its automation
// scripts (macOS only), and a folder of exported notes on disk (Markdown or
// HTML files in any number of subfolders). Nothing here knows the vault.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/osascript.h"

namespace zz::macnotes {

inline constexpr Sentinel ErrUnsupportedPlatform{"live Apple Notes osascript bridge is supported only on macOS"};
inline constexpr Sentinel ErrNotesAccessDenied{"not authorized to access Notes.app (Automation permission denied)"};
inline constexpr Sentinel ErrFolderNameRequired{"notes folder name is required"};

inline constexpr char kRecordSeparator = 30;
inline constexpr char kFieldSeparator = 31;
// The most bytes one exported file may hold.
inline constexpr std::int64_t kExportFileCap = std::int64_t{16} << 20;
inline constexpr const char* kUntitledNote = "Untitled Note";

struct Note {
  std::string ID;        // Notes' id; "export:" and the relative path for a file
  std::string Folder;    // the Notes folder, or the file's relative folder ("" at the top)
  std::string Title;     // never empty
  std::string Markdown;  // cleaned
  std::string ContentHash;
  std::string SourcePath;  // a file's relative path, "/" separated; "" for Apple Notes
};
void to_json(Json& j, const Note& n);

// Runs one automation script with its arguments; the script's standard
// output.
class ScriptRunner {
 public:
  virtual ~ScriptRunner() = default;
  virtual Result<std::string> RunScript(const Context& ctx, const std::string& script,
                                        const std::vector<std::string>& args) = 0;
};

// The runner over the system's osascript. Where there is none (every system
// but macOS) each run fails at once with ErrUnsupportedPlatform.
class osascriptRunner final : public ScriptRunner {
 public:
  explicit osascriptRunner(std::shared_ptr<platform::Osascript> osascript = platform::NewOsascript());
  Result<std::string> RunScript(const Context& ctx, const std::string& script,
                                const std::vector<std::string>& args) override;

 private:
  std::shared_ptr<platform::Osascript> osascript_;
};

// A failed run in this package's terms: the Automation refusal (the
// error number -1743 at the end of the runner's message) is, or wraps,
// ErrNotesAccessDenied; anything else "osascript failed: DETAIL".
Error notesRunnerFailure(std::string_view errorOutput, const Error& failure);

class Service {
 public:
  explicit Service(std::shared_ptr<ScriptRunner> runner,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The names of Notes' folders, in Notes' order (names may repeat).
  Result<std::vector<std::string>> ListFolders(const Context& ctx) const;
  // The notes of one folder, in Notes' order; malformed records skipped.
  Result<std::vector<Note>> ReadFolderNotes(const Context& ctx, std::string_view folder) const;

 private:
  std::shared_ptr<ScriptRunner> runner_;
  std::chrono::milliseconds timeout_;
};

// The service over this system's osascript, with a 30-second time-out.
std::shared_ptr<Service> NewService();

// The two scripts.
std::string listFoldersScript();
std::string readFolderNotesScript();

// Carriage returns and line feeds made blanks, NULs removed, trimmed.
std::string sanitizeTitle(std::string_view title);
// The text of the first "# " heading that is not empty after clean-up, else
// fallback.
std::string firstHeadingOrDefault(std::string_view markdown, std::string_view fallback);
// "sha256:" and the digest of the trimmed title, two line feeds and the
// trimmed Markdown.
std::string ComputeContentHash(std::string_view title, std::string_view markdown);
// The notes of a folder listing's output: records split at U+001E, fields
// at the first two U+001F (one later in the body stays there); a record of
// fewer than three fields is skipped.
std::vector<Note> parseAppleScriptNotes(std::string_view folder, std::string_view output);

// The ".html", ".htm", ".md" and ".markdown" files below an exported-notes
// folder (absolute), hidden names and links left out with all below them,
// read through a confined reader capped at kExportFileCap per file; any
// read error fails the whole import. Sorted by SourcePath.
Result<std::vector<Note>> ImportExportFolder(const Context& ctx, const std::string& root);

}  // namespace zz::macnotes
