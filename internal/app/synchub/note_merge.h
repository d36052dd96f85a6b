#pragma once
// The one way the sync hub's connectors merge lines into a plain vault note:
// read, merge, and write only while the note still holds what was read; a
// save made in between (by the user, or by another merge) is kept, and the
// merge is redone over it.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/vault/file_service.h"

namespace zz::app {

// Merges that find the note changed since their read are redone this many
// times in all before giving up.
inline constexpr int kNoteMergeAttempts = 4;

// The note's new text from its current text (empty for a missing note);
// returning the text unchanged writes nothing.
using NoteMergeFn = std::function<std::string(const std::string& current)>;

// Merges into the note at `note` (already resolved and checked) and writes
// it conditionally, kNoteMergeAttempts times at most; then "note <shown>
// changed during the sync; try again". Merges of this process run one at a
// time, so that syncs running at once never use up each other's attempts.
// True when the note was written. beforeWrite (a test seam) runs between
// each read and its write.
Result<bool> mergeIntoNote(vault::FileService& files, const std::filesystem::path& note, std::string_view shown,
                           const NoteMergeFn& merge,
                           const std::function<void(const std::filesystem::path&)>& beforeWrite = {});

}  // namespace zz::app
