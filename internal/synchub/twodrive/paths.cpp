/*
 * Decides what the strings of a sync mean: the direction, the hash that identifies content, which
 * relative paths are acceptable and which file a placeholder stands for. The functions share no
 * state. They treat backslashes differently: ValidateRelPath refuses them, while
 * PlaceholderTargetPath turns them into slashes.
 */
#include <algorithm>

#include "base/digest.h"
#include "base/fs.h"
#include "base/text.h"
#include "internal/interchange/proton/proton.h"
#include "internal/synchub/twodrive/twodrive.h"

namespace zz::synchub::twodrive {

Direction NormalizeDirection(std::string_view d) {
  const std::string_view t = base::TrimSpace(d);
  if (t == kCloudToVault || t == kVaultToCloud) return std::string(t);
  return kTwoWay;
}

std::string ContentHash(std::string_view bytes) { return "sha256:" + base::Sha256Hex(bytes); }

Result<> CheckProtonPath(std::string_view rel) {
  if (!interchange::proton::IsProtonNativePath(rel)) return {};
  return Error::Tagged(ErrProtonPointer, fmt::format("{}: {}", ErrProtonPointer.text, rel));
}

Result<std::string> ValidateRelPath(std::string_view rel) {
  // Runs first, so a path that breaks both rules is reported as ErrProtonPointer.
  TRY(CheckProtonPath(rel));
  auto invalid = [&] {
    return Error::Tagged(ErrInvalidRelPath, fmt::format("{}: {}", ErrInvalidRelPath.text, Quote(rel)));
  };
  // The empty test must stay first, because front() needs at least one character.
  if (rel.empty() || rel.front() == '/' || rel.find('\\') != std::string_view::npos ||
      rel.find('\0') != std::string_view::npos) {
    return invalid();
  }
  // Checks each segment between slashes. For "a/" the second turn starts at 2, the end of the
  // string, and finds an empty segment, so a trailing slash is refused like "a//b".
  std::size_t start = 0;
  while (true) {
    const std::size_t end = rel.find('/', start);
    const std::string_view seg = rel.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (seg.empty() || seg == "." || seg == "..") return invalid();
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::string(rel);
}

bool isPlaceholderPath(std::string_view rel) {
  const std::size_t cut = rel.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? rel : rel.substr(cut + 1);
  auto endsWith = [&](std::string_view tail) {
    return name.size() >= tail.size() && base::EqualFold(name.substr(name.size() - tail.size()), tail);
  };
  return endsWith(".icloud") || endsWith(".proton-placeholder") || endsWith(".part");
}

std::pair<std::string, bool> PlaceholderTargetPath(std::string_view rel) {
  if (!isPlaceholderPath(rel)) {
    std::string path(rel);
    std::replace(path.begin(), path.end(), '\\', '/');
    return {path, false};
  }
  // The result uses slashes even when the input did not.
  std::string path(rel);
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string lower = base::AsciiLower(name);
  std::string target;
  if (lower.size() >= 7 && base::HasSuffix(lower, ".icloud")) {
    target = name.substr(0, name.size() - 7);
    // An iCloud placeholder hides the name behind a leading dot: ".Report.pdf.icloud" is first cut
    // to ".Report.pdf", then to "Report.pdf".
    if (name.front() == '.' && name.size() > 7) target.erase(0, 1);
  } else if (lower.size() > 18 && base::HasSuffix(lower, ".proton-placeholder")) {
    // The suffix is 19 characters long, so the size test above admits a name that is nothing else.
    target = name.substr(0, name.size() - 19);
  } else if (lower.size() >= 5 && base::HasSuffix(lower, ".part")) {
    target = name.substr(0, name.size() - 5);
  } else {
    return {path, false};
  }
  // Nothing is left of names such as ".part" or "..icloud", so the path stands for itself but
  // still counts as a placeholder.
  if (target.empty()) return {path, true};
  return {folder + target, true};
}

bool isSkippedName(std::string_view name) {
  return base::HasPrefix(name, ".twodrive-") || name == ".DS_Store" || base::HasPrefix(name, ".interchange-") ||
         base::isAtomicTempName(name);
}

}  // namespace zz::synchub::twodrive
