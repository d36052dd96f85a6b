#pragma once
// App's side of what the vault's settings services need of the window.

#include "internal/app.h"
#include "internal/vault/approvals.h"

namespace zz::app {

// The vault approval's dialogs, shown through App's native dialogs.
class ApprovalDialogsAdapter final : public vault::ApprovalDialogs {
 public:
  explicit ApprovalDialogsAdapter(App& app) : app_(app) {}
  bool windowReady() const override { return app_.runtimeReady(); }
  Result<std::string> selectFolder(const std::string& title) override;
  Result<std::string> askQuestion(const vault::QuestionDialogOptions& options) override;

 private:
  App& app_;
};

}  // namespace zz::app
