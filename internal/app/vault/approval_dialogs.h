#pragma once
// The vault approval's dialogs, shown through the host's native dialogs.

#include "internal/app/host/host.h"
#include "internal/vault/approvals.h"

namespace zz::app {

class ApprovalDialogsAdapter final : public vault::ApprovalDialogs {
 public:
  explicit ApprovalDialogsAdapter(Host& host) : host_(host) {}
  bool windowReady() const override { return host_.runtimeReady(); }
  Result<std::string> selectFolder(const std::string& title) override;
  Result<std::string> askQuestion(const vault::QuestionDialogOptions& options) override;

 private:
  Host& host_;
};

}  // namespace zz::app
