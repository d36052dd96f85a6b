/*
 * Keeps a task's note path inside its notes text, with one shared pattern used both to strip the
 * marker and to read it back.
 */
#include "internal/tasksync/google/client.h"

#include <re2/re2.h>

#include "base/text.h"

namespace zz::tasksync::google {

namespace {

const RE2& noteRefRE() {
  static const RE2 re(R"(\[zariva:note=([^\]]+)\])");
  return re;
}

std::string stripNoteRefs(const std::string& notes) {
  std::string s = notes;
  RE2::GlobalReplace(&s, noteRefRE(), "");
  return std::string(base::TrimSpace(s));
}

}  // namespace

std::optional<SysTime> DueTime(const Task& t) {
  if (t.due.empty()) return std::nullopt;
  auto r = ParseRFC3339(t.due);
  if (!r) return std::nullopt;
  return *r;
}

Task WithoutNoteRef(const Task& t) {
  Task out = t;
  out.notes = stripNoteRefs(t.notes);
  return out;
}

Task WithNoteRef(const Task& t, const std::string& path) {
  // Stripping first means a second call replaces the old marker: "Buy milk" with path a.md becomes
  // "Buy milk", a blank line and [zariva:note=a.md], however often it is set.
  Task out = WithoutNoteRef(t);
  std::string marker = "[zariva:note=" + path + "]";
  out.notes = out.notes.empty() ? marker : out.notes + "\n\n" + marker;
  return out;
}

std::string NoteRefOf(const std::string& notes) {
  std::string path;
  if (RE2::PartialMatch(notes, noteRefRE(), &path)) return path;
  return "";
}

}  // namespace zz::tasksync::google
