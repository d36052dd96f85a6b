/*
 * Checks the folder names a user picks for backup against the vault on disk and turns them into
 * rclone filter rules. A list of names goes through cleanBackupFolders, which checks each name
 * segment by segment and sorts the result; filterArgs then takes that list as its scope. An empty
 * scope stands for the whole vault, less a fixed set of excluded paths.
 */
#include "internal/backup/folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/text.h"
#include "internal/backup/split.h"
#include "internal/vault/atomic.h"

namespace zz::backup {

namespace {

std::string_view trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

Error notRegular(std::string_view whole) {
  return Errorf("backup folder {} is not a regular folder in your vault", base::Quote(whole));
}

}  // namespace

Result<std::vector<std::string>> listBackupFolders(const fs::path& vault) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(vault, ec);
  if (ec) return Errorf("open {}: {}", vault.string(), ec.message());
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code sec;
    // symlink_status does not follow links, so a link to a directory is left out, matching the
    // lstat check in cleanBackupFolder.
    auto st = entry.symlink_status(sec);
    if (sec || !fs::is_directory(st)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

Result<> checkBackupSegment(std::string_view segment, std::string_view whole) {
  if (segment.empty() || segment == "." || segment == ".." || segment.front() == '.') return notRegular(whole);
  // Unsigned matters: where char is signed, the bytes of non-ASCII UTF-8 letters would be negative
  // and fail the test below 32.
  for (unsigned char c : segment) {
    if (c < 32 || c == 127) return Errorf("backup folder {} has a character that is not allowed", base::Quote(whole));
  }
  return {};
}

Result<std::string> cleanBackupFolder(const fs::path& vault, std::string_view name) {
  std::string slashed(name);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const std::string cleaned(trimSlashes(base::TrimSpace(slashed)));
  if (cleaned.empty()) return Error("a backup folder name is empty");
  // Counts bytes, not characters, so a name in a non-Latin script reaches the limit sooner.
  if (cleaned.size() > 240) return Error("a backup folder name is too long");
  auto segments = splitAt(cleaned, '/');
  if (segments.size() > 4) return Errorf("backup folder {} is nested too deeply", base::Quote(cleaned));
  fs::path at = vault;
  // lstat refuses to follow only the last part of a path, so each prefix is checked in turn: for
  // "Work/Plans" first Work, then Work/Plans. Testing the full path alone would let a link at Work
  // pass.
  for (std::string_view raw : segments) {
    std::string_view segment = base::TrimSpace(raw);
    TRY(checkBackupSegment(segment, cleaned));
    at /= std::string(segment);
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        return Error(ErrBackupFolderMissing).WrapAs(std::string(ErrBackupFolderMissing.text) + " (" + cleaned + ")");
      }
      return notRegular(cleaned);
    }
    if (!S_ISDIR(st.st_mode)) return notRegular(cleaned);
  }
  return cleaned;
}

Result<std::vector<std::string>> cleanBackupFolders(const fs::path& vault, const std::vector<std::string>& names) {
  if (names.size() > kMaxBackupFolders) {
    return Errorf("too many backup folders (the limit is {})", kMaxBackupFolders);
  }
  std::vector<std::string> cleaned;
  cleaned.reserve(names.size());
  for (const auto& n : names) cleaned.push_back(TRY(cleanBackupFolder(vault, n)));
  // std::unique removes only neighbouring equals, so the sort must come first.
  std::sort(cleaned.begin(), cleaned.end());
  cleaned.erase(std::unique(cleaned.begin(), cleaned.end()), cleaned.end());
  std::vector<std::string> kept;
  for (auto& n : cleaned) {
    if (!kept.empty() && base::HasPrefix(n, kept.back() + "/")) continue;
    kept.push_back(std::move(n));
  }
  return kept;
}

std::string escapeRcloneGlob(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Without the backslash a folder named "Notes [old]" would be read as a character class and
    // miss its own files; it becomes "Notes \[old\]".
    if (std::string_view("*?[\\]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::vector<std::string> excludedBackupPaths() {
  return {"/.keys/**",
          "/.zedizedu/" + std::string(vault::kTextIndexDir) + "/**",
          "/.zedizedu/bin/**",
          "/.zedizedu/embeddings.json",
          "/.zedizedu/docscache.json",
          "/.zedizedu/dashboard-hosts.json",
          "/.zedizedu/history/**",
          "/.zedizedu/rclone.conf*",
          "/.zedizedu/vault-identity.json"};
}

// With a scope the order decides: rclone takes the first matching rule, so the fixed exclusions
// come before the chosen folders. Two folders give 9 exclusions, 2 inclusions and the closing
// rule, 12 rules or 24 arguments.
std::vector<std::string> filterArgs(const std::vector<std::string>& scope) {
  std::vector<std::string> args;
  if (scope.empty()) {
    for (auto& p : excludedBackupPaths()) {
      args.emplace_back("--exclude");
      args.push_back(std::move(p));
    }
    return args;
  }
  for (auto& p : excludedBackupPaths()) {
    args.emplace_back("--filter");
    args.push_back("- " + p);
  }
  for (const auto& folder : scope) {
    args.emplace_back("--filter");
    args.push_back("+ /" + escapeRcloneGlob(folder) + "/**");
  }
  // Must stay last: it rejects whatever no earlier rule matched, and placed sooner it would shut
  // out the folders after it.
  args.emplace_back("--filter");
  args.emplace_back("- **");
  return args;
}

}  // namespace zz::backup
