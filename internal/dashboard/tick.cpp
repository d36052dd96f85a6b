/*
 * Hashes a note's text and sets one checklist box in it. SetChecklistItem finds the line, compares
 * it with the expected text, and only then changes one character in a copy of the body.
 */
#include "internal/dashboard/tick.h"

#include "base/digest.h"
#include "internal/dashboard/checklist.h"

namespace zz::dashboard {

std::string ContentHash(std::string_view text) { return base::Sha256Hex(text); }

Result<std::string> SetChecklistItem(std::string_view body, int line, std::string_view expected, bool done) {
  // Find the line's span without splitting the whole body.
  if (line < 1) return Errorf("line {} is out of range", line).Wrap(ErrNoteChanged);
  std::size_t start = 0;
  for (int n = 1; n < line; ++n) {
    const std::size_t nl = body.find('\n', start);
    if (nl == std::string_view::npos) return Errorf("line {} is out of range", line).Wrap(ErrNoteChanged);
    start = nl + 1;
  }
  std::size_t end = body.find('\n', start);
  if (end == std::string_view::npos) end = body.size();
  std::string_view text = body.substr(start, end - start);
  // The "\r" is left out of the comparison only; the body keeps it.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (text != expected) return Error(ErrNoteChanged);
  const std::optional<std::size_t> box = checklistBox(text);
  if (!box) return Errorf("line {} is not a checklist item", line).Wrap(ErrNoteChanged);
  // Any character but a blank counts as ticked, so ticking "[X]" leaves the capital as it is.
  const bool ticked = text[*box] != ' ';
  std::string out(body);
  if (ticked == done) return out;
  out[start + *box] = done ? 'x' : ' ';
  return out;
}

}  // namespace zz::dashboard
