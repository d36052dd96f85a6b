#pragma once
// Keeps one Reminders list and one checklist note in step through a small
// snapshot of its own: {"items": {key: {reminderId, title, completed}}},
// keyed by the normalised title. Lines removed from the note delete their
// reminders (unless most of the synced items would go at once), reminders
// deleted in Reminders are forgotten once, new lines make reminders, new
// reminders become lines, and ticks travel both ways, Reminders winning
// when both sides changed. Nothing is ever removed from the note.

#include <filesystem>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "internal/macreminders/client.h"
#include "internal/macreminders/engine.h"

namespace zz::macreminders {

// The note's text; empty when it does not exist.
using NoteReader = std::function<Result<std::string>()>;
using NoteWriter = std::function<Result<>(const std::string& text)>;

// One pass. A refused automation permission ends it at once, writing
// neither the note nor the snapshot; other failures of single reminders
// land in Errors. An error after the note was read carries the result so
// far as its SyncResult detail. The caller has checked that the note may
// be synced (in the vault, plain, not in the program's folders).
//
// A note that is missing or empty is not read as every line removed: no
// reminder is deleted, the pairs are kept and the note is written afresh.
Result<SyncResult> SyncChecklistNoteOnce(const Context& ctx, RemindersClient& client, const std::string& listName,
                                         const std::filesystem::path& snapshotPath, const NoteReader& readNote,
                                         const NoteWriter& writeNote);

}  // namespace zz::macreminders
