#include "internal/app/tasksync/scanner.h"

#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "base/fs.h"
#include "base/text.h"
#include "internal/vault/frontmatter.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_errors.h"

namespace zz::app {

namespace {

Result<fs::path> openVaultRoot(const vault::FileService& files) {
  std::string root(base::TrimSpace(files.VaultPath().string()));
  if (root.empty()) return Error(vault::ErrNoVaultOpen);
  return fs::path(root);
}

bool isMarkdownName(const fs::path& p) { return base::AsciiLower(p.extension().string()) == ".md"; }

// The note at p as a listing gives it, or none. One open and one read: the
// descriptor is checked to be a regular file of at most the cap, and the
// bytes are tested for the armor header before anything else looks at them.
std::optional<tasksync::VaultNote> readListedNote(const fs::path& root, const fs::path& p,
                                                  const TaskSyncVaultScanner::Withhold& withhold) {
  base::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  auto content = base::readWholeFd(fd.get(), p, kTaskSyncMaxNoteBytes);
  if (!content || vault::looksPGPEncrypted(*content)) return std::nullopt;
  auto rel = p.lexically_relative(root);
  if (rel.empty() || rel.native().starts_with("..")) return std::nullopt;
  std::string relPath = rel.generic_string();
  if (withhold && withhold(relPath, *content)) return std::nullopt;
  return tasksync::VaultNote{std::move(relPath), std::move(*content)};
}

struct Walk {
  const Context& ctx;
  const TaskSyncVaultScanner::Withhold& withhold;
  const fs::path& root;
  std::vector<tasksync::VaultNote> notes;
  bool capped = false;

  Result<> folder(const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& e : entries) {
      if (auto err = ctx.Err()) return *err;
      if (capped) return {};
      TRY(walkNoteEntry(e));
    }
    return {};
  }

  Result<> walkNoteEntry(const fs::directory_entry& e) {
    std::error_code ec;
    const auto st = e.symlink_status(ec);  // a link is never followed
    if (ec) return {};
    const std::string name = e.path().filename().string();
    if (st.type() == fs::file_type::directory) {
      if (!name.empty() && name.front() == '.') return {};
      return folder(e.path());
    }
    if (st.type() != fs::file_type::regular || !isMarkdownName(e.path())) return {};
    readCandidate(e.path());
    return {};
  }

  void readCandidate(const fs::path& p) {
    auto note = readListedNote(root, p, withhold);
    if (!note) return;
    if (notes.size() >= kTaskSyncNoteCap) {
      capped = true;
      return;
    }
    notes.push_back(std::move(*note));
  }
};

}  // namespace

Result<std::vector<tasksync::VaultNote>> TaskSyncVaultScanner::ListUnencryptedNotes(const Context& ctx) {
  const fs::path root = TRY(openVaultRoot(files_));
  Walk w{ctx, withhold_, root, {}, false};
  TRY(w.folder(root));
  if (w.capped) hitCap_.store(true);
  return std::move(w.notes);
}

Result<std::optional<tasksync::VaultNote>> TaskSyncVaultScanner::ReadNote(const Context& ctx,
                                                                          const std::string& relPath) {
  TRY(ctx.Check());
  const fs::path root = TRY(openVaultRoot(files_));
  const fs::path p = root / fs::path(relPath).make_preferred();
  // Only a note a listing would give: no link on the way, visible folders,
  // a Markdown name.
  const base::Contained c = vault::vaultRelPath(root, p);
  if (!c.ok || !isMarkdownName(p) || c.rel != fs::path(relPath).lexically_normal()) {
    return std::optional<tasksync::VaultNote>();
  }
  for (const auto& part : c.rel.parent_path()) {
    if (part.native().starts_with(".")) return std::optional<tasksync::VaultNote>();
  }
  return readListedNote(root, p, withhold_);
}

Result<> TaskSyncVaultScanner::WriteNoteAtomic(const Context&, const std::string& relPath, const std::string& expected,
                                               const std::string& content) {
  const fs::path root = TRY(openVaultRoot(files_));
  const fs::path target = TRY(vault::requireDestructiveTarget(root, root / fs::path(relPath).make_preferred()));
  if (vault::hasEncryptedPrefix(target)) return Error(kEncryptedNoteRefused);
  auto w = files_.WriteFileIfUnchanged(target, content, expected);
  if (!w && w.error().Is(vault::ErrNoteChangedOnDisk)) return Error(tasksync::ErrNoteChanged);
  return w;
}

}  // namespace zz::app
