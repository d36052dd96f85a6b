#pragma once
// The Markdown task line: a checkbox item with optional bracket attributes
// and a hidden sync-id marker at its end,
//   - [ ] Call Bob [due: 2024-05-02 09:30] [repeat: every week] [flag] <!-- zariva:tsk_… -->
// read into a CanonicalTask, written back, listed per note, and rewritten
// in place. All functions are pure.
//
// A rewrite keeps the line as the user wrote it: only the fields the edit
// changed are written in canonical form, in place of the attributes that set
// them; the title, other text and the other attributes stay byte for byte.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/tasksync/model.h"

namespace zz::tasksync {

struct ParsedNoteTask {
  int LineNumber = 0;  // 1-based; 0 for a lone line
  std::string Indent;  // white space before the bullet, as written
  std::string Bullet;  // "-" or "*"
  std::string SyncID;  // from the marker; empty without one
  CanonicalTask Task;

  // Whether the line takes part in task sync under the note-checklist
  // filter ("due_or_flagged", the default, or "all").
  bool ShouldSync(std::string_view filter) const;
};

// The line read as a task, or nothing when it is not a task line.
std::optional<ParsedNoteTask> ParseMarkdownTaskLine(std::string_view line);

// The canonical line of a record, without a line ending.
std::string SerializeMarkdownTaskLine(const ParsedNoteTask& task);

// Every task line that markdown-it reads as a list item (none in fenced or
// indented code, in an HTML comment, or continuing a paragraph), in line
// order, with the note path and the line number set.
std::vector<ParsedNoteTask> ExtractNoteTasks(std::string_view relPath, std::string_view content);

// Receives the parsed target line and returns the record to write.
using TaskLineEdit = std::function<ParsedNoteTask(ParsedNoteTask)>;

struct LineRewrite {
  std::string Content;  // the note, changed or not
  bool Changed = false;
  bool Found = false;   // a target line was found
  int LineNumber = 0;   // of the target
  ParsedNoteTask Line;  // the target as it reads after the rewrite
};

// Rewrites one task line of a note. The target is the first line outside a
// fence whose marker carries syncID; failing that (or with an empty syncID)
// the line with the given number, but only when it reads as a task line,
// lies outside a fence, carries no marker of its own and, when expectedHash
// is given, still hashes (note capabilities) to it. Without a target the
// content comes back unchanged.
LineRewrite RewriteNoteTaskLine(std::string_view content, int lineNumber, std::string_view syncID,
                                const std::optional<std::string>& expectedHash, const TaskLineEdit& edit);

// Rewrites the task line with this number (outside a fence) whatever its
// marker says; for a caller that has just read that content.
LineRewrite RewriteTaskLineAt(std::string_view content, int lineNumber, const TaskLineEdit& edit);

// Internal steps, exposed for the tests.
bool isValidISODate(std::string_view date);
std::string cleanTaskText(std::string_view text);
RepeatInterval parseRepeatLabel(std::string_view value);
std::string formatDueBracket(const CanonicalTask& t);
std::string formatRepeatLabel(const CanonicalTask& t);
std::string formatPriorityBracket(const CanonicalTask& t);

}  // namespace zz::tasksync
