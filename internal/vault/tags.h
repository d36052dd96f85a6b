#pragma once
// Tags across the vault: renaming a tag in every note that carries it,
// merging tags into one, and adding tags to one note. Tags compare as exact
// text.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::vault {

// The refusal to rewrite an encrypted note.
inline constexpr Sentinel ErrNoteEncrypted{"note is encrypted -- excluded from embeddings and AI features"};

// The tag search asks for at most this many notes per source tag.
inline constexpr int kTagSearchLimit = 100000;

struct TagOpResult {
  int updated = 0;  // notes rewritten, or matched without needing a change
  int skipped = 0;  // encrypted notes carrying a source tag
};
void to_json(Json& j, const TagOpResult& r);

// The trimmed, non-empty tags.
std::set<std::string> normalizeTagSet(const std::vector<std::string>& tags);

// The note's tags with every source tag replaced by the target, duplicates
// collapsed onto their first place; nullopt when no source tag is there.
std::optional<std::vector<std::string>> renamedTagList(const std::vector<std::string>& tags,
                                                       const std::set<std::string>& sources, const std::string& target);

// The existing tags unchanged (duplicates stay), then each given tag trimmed,
// when not empty and not there already.
std::vector<std::string> addedTagList(const std::vector<std::string>& existing, const std::vector<std::string>& given);

enum class Rewrite { kNotFound, kChanged };

struct TagRenamePorts {
  // Paths of the notes the index lists under the tag.
  std::function<Result<std::vector<std::string>>(const std::string& tag, int limit)> searchByTag;
  // Rewrites one note; ErrNoteEncrypted for an encrypted one.
  std::function<Result<Rewrite>(const std::string& path, const std::set<std::string>& sources,
                                const std::string& target)>
      rewrite;
};

// Sorted paths of every note carrying one of the tags, without duplicates.
Result<std::vector<std::string>> collectTaggedNotePaths(const TagRenamePorts& ports, const std::set<std::string>& tags);

// Renames or merges the sources into the target over the notes the index
// lists, in path order; stops at the first note that fails, keeping the
// notes rewritten before it. searchByTag empty: no search index.
Result<TagOpResult> renameOrMergeTags(const TagRenamePorts& ports, const std::vector<std::string>& sources,
                                      const std::string& target);

}  // namespace zz::vault
