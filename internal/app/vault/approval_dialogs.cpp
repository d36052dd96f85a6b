/*
 * Translates the vault's dialog requests into the platform's option types and returns the host's
 * answer, errors included, unchanged.
 */
#include "internal/app/vault/approval_dialogs.h"

namespace zz::app {

Result<std::string> ApprovalDialogsAdapter::selectFolder(const std::string& title) {
  // Only the title is set; the other options keep their defaults.
  platform::DirectoryDialogOptions o;
  o.title = title;
  return host_.selectDirectory(o);
}

Result<std::string> ApprovalDialogsAdapter::askQuestion(const vault::QuestionDialogOptions& options) {
  platform::QuestionDialogOptions o;
  o.title = options.title;
  o.message = options.message;
  o.buttons = options.buttons;
  o.defaultButton = options.defaultButton;
  o.cancelButton = options.cancelButton;
  return host_.question(o);
}

}  // namespace zz::app
