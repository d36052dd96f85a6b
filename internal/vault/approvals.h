#pragma once
// Which folders the user has approved as vaults, the folder picker and the
// confirmation asked before an unknown folder is opened.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zz::vault {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrVaultNotApproved{
    "this folder has not been approved as a vault: choose it with the folder picker, or confirm "
    "it when asked"};

inline constexpr const char* kApprovedVaultsFile = "approved-vaults.json";

// The approved folders, remembered in approved-vaults.json. Paths are
// canonical vault paths compared exactly (case-sensitive).
class vaultApprovalStore {
 public:
  // Answers whether the user confirms opening the canonical folder.
  using ConfirmFunc = std::function<bool(const fs::path& canonical)>;

  // Loads approved-vaults.json from configDir. A missing, unreadable or
  // corrupt file gives an empty store (the last two are logged). An empty
  // configDir gives a store that lives in memory only: every save fails.
  explicit vaultApprovalStore(fs::path configDir);

  bool has(const fs::path& canonical) const;
  // Sorted in ascending byte order.
  std::vector<std::string> list() const;
  // Adds and saves, also when the path was there already. A failed save
  // keeps the change in memory.
  Result<> add(const fs::path& canonical);
  // Removes and saves; an absent path is a no-op that writes nothing.
  Result<> revoke(const fs::path& canonical);

  // Set once while the application is built, before any approval is asked.
  void setConfirm(ConfirmFunc confirm) { confirm_ = std::move(confirm); }
  const ConfirmFunc& confirm() const { return confirm_; }
  const fs::path& filePath() const { return path_; }

 private:
  Result<> persistLocked();

  const fs::path path_;
  // Guards approved_ and the file; held for each whole operation, file write
  // included, and never while a dialog is open. A leaf lock.
  mutable std::mutex mu_;
  std::set<std::string> approved_;
  ConfirmFunc confirm_;
};

std::unique_ptr<vaultApprovalStore> newVaultApprovalStore(const fs::path& configDir);

struct QuestionDialogOptions {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
  std::string defaultButton;
  std::string cancelButton;  // the answer when the dialog is dismissed
};

// The native dialogs the approval shows, run on the window's main thread.
class ApprovalDialogs {
 public:
  virtual ~ApprovalDialogs() = default;
  // True once start-up has returned; before that no dialog may be shown.
  virtual bool windowReady() const = 0;
  // The chosen folder, or empty text when the user cancelled. Fails with the
  // window's "not ready" error before start-up has returned.
  virtual Result<std::string> selectFolder(const std::string& title) = 0;
  // The label of the button taken.
  virtual Result<std::string> askQuestion(const QuestionDialogOptions& options) = 0;
};

// The folder path as shown in the confirmation dialog: every control and
// format character (line breaks, bidirectional overrides, zero-width marks)
// removed, invalid UTF-8 replaced, cut to 300 bytes on a character boundary
// with "…" appended.
std::string displayVaultPath(std::string_view path);

// The approval rule and the dialogs around it. The store may be absent and
// dialogs may be absent (no window): neither makes a folder pass unasked.
class VaultApproval {
 public:
  using DefaultDirFunc = std::function<Result<fs::path>()>;

  VaultApproval(vaultApprovalStore* store, ApprovalDialogs* dialogs, DefaultDirFunc defaultVaultDir);

  // Allowed: a folder in the store, the default vault folder (recorded), or
  // one the user confirms (recorded); otherwise ErrVaultNotApproved.
  Result<> requireApprovedVault(const fs::path& canonical);
  void recordVaultApproval(const fs::path& canonical);
  void approveSelectedDirectory(std::string_view folder);
  bool confirmVaultIfWindowReady(const fs::path& canonical);
  bool confirmVaultRoot(const fs::path& canonical);

  // The folder picker: the chosen folder is approved before the UI opens it.
  Result<std::string> SelectDirectory();

 private:
  vaultApprovalStore* store_;
  ApprovalDialogs* dialogs_;
  DefaultDirFunc defaultVaultDir_;
};

}  // namespace zz::vault
