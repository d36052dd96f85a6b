/*
 * Backs the vault side of the tests with a real folder on disk. Listing walks the tree and reads
 * each visible note; writing re-reads the note and replaces it only while it still equals the
 * content the caller expected. Hidden paths, the write hook, the count of failures to inject and
 * the counters share one mutex, which is not held during the walk or the hook.
 */
#include "internal/tasksync/testsupport/scanner.h"

#include <algorithm>

#include "base/fs.h"

namespace zz::tasksync::testsupport {

namespace fs = std::filesystem;

DirScanner::DirScanner(fs::path root) : root_(std::move(root)) {}

Result<std::vector<VaultNote>> DirScanner::ListUnencryptedNotes(const Context& ctx) {
  TRY(ctx.Check());
  std::set<std::string> hidden;
  {
    // The walk and the file reads run unlocked on this copy, so a note hidden meanwhile can still
    // be listed.
    std::lock_guard lk(mu_);
    ++listings_;
    hidden = hidden_;
  }
  std::vector<VaultNote> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (it->is_directory() && !name.empty() && name[0] == '.') {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || it->path().extension() != ".md") continue;
    std::string rel = fs::relative(it->path(), root_).generic_string();
    if (hidden.count(rel)) continue;
    auto content = TRY(base::readWholeFile(it->path()));
    out.push_back({rel, std::move(content)});
  }
  // A missing root or a failed step ends the loop with ec set; returning it keeps a partial
  // listing from passing as complete.
  if (ec) return Error("list notes: " + ec.message());
  std::sort(out.begin(), out.end(), [](const VaultNote& a, const VaultNote& b) { return a.RelPath < b.RelPath; });
  return out;
}

Result<std::optional<VaultNote>> DirScanner::ReadNote(const Context& ctx, const std::string& relPath) {
  TRY(ctx.Check());
  {
    std::lock_guard lk(mu_);
    if (hidden_.count(relPath)) return std::optional<VaultNote>();
  }
  auto content = base::readWholeFile(root_ / relPath);
  if (!content) {
    // A missing note reads like a hidden one: an empty optional, not an error.
    if (base::isNotExist(content.error())) return std::optional<VaultNote>();
    return content.error();
  }
  return std::optional<VaultNote>(VaultNote{relPath, std::move(*content)});
}

Result<> DirScanner::WriteNoteAtomic(const Context& ctx, const std::string& relPath, const std::string& expected,
                                     const std::string& content) {
  TRY(ctx.Check());
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lk(mu_);
    hook = beforeWrite_;
  }
  // Called unlocked, so the hook may use Hide or FailWrites, and the checks below see what it
  // changed, the file included.
  if (hook) hook(relPath);
  std::lock_guard lk(mu_);
  if (hidden_.count(relPath)) return Error("refusing to sync tasks into an encrypted note");
  // A write refused for a hidden note does not use up an injected failure.
  if (failWrites_ > 0) {
    --failWrites_;
    return Error("write " + relPath + ": no space left on device");
  }
  const fs::path path = root_ / relPath;
  auto current = TRY(base::readWholeFile(path));
  if (current != expected) return ErrNoteChanged;
  TRY(base::atomicWriteFile(path, content, 0644));
  ++writes_;
  return {};
}

void DirScanner::Hide(const std::string& relPath) {
  std::lock_guard lk(mu_);
  hidden_.insert(relPath);
}

void DirScanner::Show(const std::string& relPath) {
  std::lock_guard lk(mu_);
  hidden_.erase(relPath);
}

void DirScanner::SetBeforeWrite(std::function<void(const std::string&)> hook) {
  std::lock_guard lk(mu_);
  beforeWrite_ = std::move(hook);
}

void DirScanner::FailWrites(int n) {
  std::lock_guard lk(mu_);
  failWrites_ = n;
}

int DirScanner::Listings() const {
  std::lock_guard lk(mu_);
  return listings_;
}

int DirScanner::Writes() const {
  std::lock_guard lk(mu_);
  return writes_;
}

}  // namespace zz::tasksync::testsupport
