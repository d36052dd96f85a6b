#pragma once
// The vault side of task sync over a folder, for tests: every *.md note
// below it (dot-folders skipped), a write that compares the note with the
// content its edit was computed from, notes that can be hidden as if
// encrypted, a hook between listing and writing, and injected failures.

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "internal/tasksync/ports.h"

namespace zz::tasksync::testsupport {

class DirScanner final : public VaultScanner {
 public:
  explicit DirScanner(std::filesystem::path root);

  Result<std::vector<VaultNote>> ListUnencryptedNotes(const Context& ctx) override;
  Result<std::optional<VaultNote>> ReadNote(const Context& ctx, const std::string& relPath) override;
  Result<> WriteNoteAtomic(const Context& ctx, const std::string& relPath, const std::string& expected,
                           const std::string& content) override;

  // A hidden note is left out of listings and refused by writes.
  void Hide(const std::string& relPath);
  void Show(const std::string& relPath);
  // Runs before each write is made, with the note's path.
  void SetBeforeWrite(std::function<void(const std::string& relPath)> hook);
  // The next n writes fail.
  void FailWrites(int n);

  int Listings() const;
  int Writes() const;  // writes made

 private:
  const std::filesystem::path root_;
  // Guards the members below. Leaf lock; the hook runs without it.
  mutable std::mutex mu_;
  std::set<std::string> hidden_;
  std::function<void(const std::string&)> beforeWrite_;
  int failWrites_ = 0;
  int listings_ = 0;
  int writes_ = 0;
};

}  // namespace zz::tasksync::testsupport
