#pragma once
// A note as a model may see it, and the guarded read before a note's front
// matter is rewritten: cutting a note to a byte budget, framing web clips
// as untrusted clip elements, the privacy refusals of a vault note named by
// its path, and the loader that refuses notes whose front matter or tags
// could not be read faithfully.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/vault/file_service.h"
#include "internal/vault/frontmatter.h"

namespace zz::assistant {

namespace fs = std::filesystem;

inline constexpr std::string_view kTruncationMarker = "\n\n[...note truncated due to length]";

// The front matter marks a web clip: `clip_kind` or `source` holds a value
// whose text is not blank.
bool isClipFrontMatter(const vault::FrontMatter& frontMatter);

// The body framed as <clip source="…" title="…">…</clip> when the front
// matter marks a clip (non-empty `clip_kind` or `source`), with "<" and ">"
// of the body written as "&lt;" and "&gt;"; else the body unchanged. Each
// attribute is one line of text (control and format characters removed,
// line breaks and tabs as spaces), trimmed, its "<" and ">" escaped too,
// and quoted with Go's %q escapes.
std::string WrapClipForModel(const vault::FrontMatter& frontMatter, std::string_view body);

// The text with "<name" and "</name" in any case written as "&lt;name" and
// "&lt;/name", so that text framed in a <name> element cannot close the
// frame or open another.
std::string neutraliseElement(std::string_view text, std::string_view name);

// The leading front matter holds `sensitivity: health` (key and value in any
// case, quoted or not, a comment after it allowed).
bool HasHealthSensitivity(std::string_view text);

struct NoteForModel {
  std::string text;
  bool clip = false;  // the note was framed as a clip element
};
// The note cut to `budget` bytes (none below 1) at a character boundary with
// the truncation marker; a web clip is reduced to its body, cut likewise,
// and framed by WrapClipForModel.
NoteForModel formatNoteForModel(std::string_view content, long long budget);

// The privacy refusals of a vault note before its text goes to a model:
// the file armored on disk, its front matter (or raw front-matter lines)
// marked health-sensitive, or the privacy settings excluding it by folder
// or tag. `excluded` is the settings' test (may be empty).
using ExcludedFromAI = std::function<bool(const std::string& path, const vault::FrontMatter& frontMatter)>;
Result<> refuseNoteForAI(const fs::path& vault, const std::string& path, const ExcludedFromAI& excluded);

// A note read for a rewrite of its front matter.
struct NoteForRewrite {
  fs::path path;  // canonical
  vault::FrontMatter frontMatter;
  std::string body;
  std::string text;               // the whole file
  std::vector<std::string> tags;  // tags already in the note, in order
};
using ReadNote = std::function<Result<std::string>(const fs::path&)>;

// Refuses a path outside the vault or under .keys or .zedizedu (other than
// .zedizedu/templates), an armored note (vault::ErrNoteEncrypted), an
// opened front-matter fence that never closes and a `tags` value that names
// no tag although it is not empty. An empty `tags` value or list is no tags.
Result<NoteForRewrite> loadNoteForSafeRewrite(const fs::path& vault, const fs::path& path, const ReadNote& read);
Result<NoteForRewrite> loadNoteForSafeRewrite(vault::FileService& files, const fs::path& path);

}  // namespace zz::assistant
