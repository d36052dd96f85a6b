/*
 * Turns a page title into a file name and finds a free variant of it in a folder. The cleaned
 * title is meant as the name nextAvailableNoteName extends with ".md" or a number. Finding a name
 * reserves nothing, so it can be taken before the note is written.
 */
#include "internal/ingest/filename.h"

#include <re2/re2.h>

#include "base/text.h"
#include "internal/ingest/frontmatter_merge.h"

namespace zz::ingest {

namespace {

const RE2& unsafeRuns() {
  static const RE2 re(R"([<>:"/\\|?*\x00-\x1f]+)");
  return re;
}

std::string_view trimDotsAndSpaces(std::string_view s) {
  const std::size_t b = s.find_first_not_of(". ");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(". ") - b + 1);
}

}  // namespace

std::string sanitizeFilenameTitle(std::string_view title) {
  std::string s = sanitizeScalar(title);
  RE2::GlobalReplace(&s, unsafeRuns(), " ");
  std::string name(trimDotsAndSpaces(base::CollapseSpace(s)));
  if (name.empty()) name = std::string(kUntitledClip);
  name = std::string(base::TruncateRunes(name, kTitleMaxChars));
  // Both limits are needed: 120 characters of three bytes each take 360 bytes.
  name = std::string(base::TruncateBytes(name, kTitleMaxBytes));
  // A cut can leave a space at the end.
  name = std::string(base::TrimSpace(name));
  if (name.empty()) name = std::string(kUntitledClip);
  return name;
}

Result<std::string> nextAvailableNoteName(const base::Dir& dir, std::string_view name) {
  auto isFree = [&](const std::string& candidate) {
    // lstat does not follow links, so a dangling link counts as taken.
    auto st = dir.lstat(candidate);
    return st && !*st;
  };
  std::string plain = std::string(name) + ".md";
  if (isFree(plain)) return plain;
  for (int i = 2; i <= 9999; ++i) {
    std::string candidate = fmt::format("{} ({}).md", name, i);
    if (isFree(candidate)) return candidate;
  }
  return Error("could not find available filename for clipped note");
}

}  // namespace zz::ingest
