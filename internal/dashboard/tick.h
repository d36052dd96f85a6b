#pragma once
// Ticking a checklist item of a note in place. The note's content hash,
// taken when the rows were resolved, and the line's expected text make
// sure the line changed is the one the user saw; a tick changes exactly
// the box's one character.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zz::dashboard {

// Every refusal of a stale tick carries it, so the caller can tell the
// user to refresh.
inline constexpr Sentinel ErrNoteChanged{"the note changed since the dashboard loaded; refresh and try again"};

// SHA-256 of the text as 64 lowercase hexadecimal digits, no prefix.
std::string ContentHash(std::string_view text);

// The body with line `line` (1-based, split at "\n") ticked (done) or
// unticked. The line, without a trailing "\r", must equal `expected` and be
// a checklist item; an item already in that state gives the body back
// unchanged.
Result<std::string> SetChecklistItem(std::string_view body, int line, std::string_view expected, bool done);

}  // namespace zz::dashboard
