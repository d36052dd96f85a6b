/*
 * Computes new tag lists for single notes and carries a rename or merge across the vault. The
 * vault-wide change cleans the source tags, gathers the paths the index lists under them, and only
 * then rewrites the notes one by one through the ports. The list functions work on their arguments
 * alone.
 */
#include "internal/vault/tags.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"

namespace zz::vault {

namespace {

std::string trimmed(std::string_view s) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

void to_json(Json& j, const TagOpResult& r) { j = Json{{"updated", r.updated}, {"skipped", r.skipped}}; }

std::set<std::string> normalizeTagSet(const std::vector<std::string>& tags) {
  std::set<std::string> out;
  for (const auto& t : tags) {
    if (std::string s = trimmed(t); !s.empty()) out.insert(std::move(s));
  }
  return out;
}

std::optional<std::vector<std::string>> renamedTagList(const std::vector<std::string>& tags,
                                                       const std::set<std::string>& sources,
                                                       const std::string& target) {
  bool found = false;
  std::vector<std::string> out;
  for (const auto& t : tags) {
    // The comma expression records the match and yields the target. With tags {a, b, c}, sources
    // {a, c} and target b, the result is {b}: a becomes b, and the later two are found already
    // there.
    const std::string& next = sources.count(t) ? (found = true, target) : t;
    if (std::find(out.begin(), out.end(), next) == out.end()) out.push_back(next);
  }
  if (!found) return std::nullopt;
  return out;
}

// Checks against the growing result, so repeats among the given tags collapse too: {a, a} plus {"
// b ", "b", ""} gives {a, a, b}.
std::vector<std::string> addedTagList(const std::vector<std::string>& existing, const std::vector<std::string>& given) {
  std::vector<std::string> out = existing;
  for (const auto& g : given) {
    std::string t = trimmed(g);
    if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
  }
  return out;
}

Result<std::vector<std::string>> collectTaggedNotePaths(const TagRenamePorts& ports,
                                                        const std::set<std::string>& tags) {
  // A note carrying two of the tags enters the set once, so a merge rewrites and counts it once.
  std::set<std::string> paths;
  for (const auto& tag : tags) {
    auto hits = ports.searchByTag(tag, kTagSearchLimit);
    if (!hits) return hits.error().Wrap(fmt::format("looking up notes tagged {}", Quote(tag)));
    paths.insert(hits->begin(), hits->end());
  }
  return std::vector<std::string>(paths.begin(), paths.end());
}

Result<TagOpResult> renameOrMergeTags(const TagRenamePorts& ports, const std::vector<std::string>& sources,
                                      const std::string& target) {
  std::string to = trimmed(target);
  if (to.empty()) return Error("the new tag name can't be empty");
  std::set<std::string> from = normalizeTagSet(sources);
  if (from.empty()) return Error("no tag to rename or merge");
  // Calling an empty std::function would throw.
  if (!ports.searchByTag) return Error("search index is unavailable in this session");
  std::vector<std::string> paths = TRY(collectTaggedNotePaths(ports, from));
  TagOpResult res;
  for (const auto& path : paths) {
    auto r = ports.rewrite(path, from, to);
    if (r) {
      if (*r == Rewrite::kChanged) ++res.updated;
      continue;
    }
    if (r.error().Is(ErrNoteEncrypted)) {
      ++res.skipped;
      continue;
    }
    // The counts are lost when an error is returned, so the message carries how many notes were
    // already changed.
    return r.error().Wrap(fmt::format("updated {} note(s) before failing on {}", res.updated, Quote(path)));
  }
  return res;
}

}  // namespace zz::vault
