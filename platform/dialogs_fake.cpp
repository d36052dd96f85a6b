#include "platform/dialogs.h"

namespace zz::platform {

void ScriptedDialogs::Queue(std::vector<std::string> answers) {
  std::lock_guard lk(mu_);
  for (auto& a : answers) answers_.push_back(std::move(a));
}

std::vector<std::string> ScriptedDialogs::Asked() const {
  std::lock_guard lk(mu_);
  return asked_;
}

std::string ScriptedDialogs::next(std::string_view kind, const std::string& title) {
  std::lock_guard lk(mu_);
  asked_.push_back(std::string(kind) + ": " + title);
  if (answers_.empty()) return "";
  std::string a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

Result<std::string> ScriptedDialogs::SelectDirectory(const DirectoryDialogOptions& o) {
  return next("directory", o.title);
}
Result<std::string> ScriptedDialogs::OpenFile(const OpenDialogOptions& o) { return next("open", o.title); }
Result<std::string> ScriptedDialogs::SaveFile(const SaveDialogOptions& o) { return next("save", o.title); }
Result<std::string> ScriptedDialogs::Question(const QuestionDialogOptions& o) {
  std::string a = next("question", o.title);
  return a.empty() ? o.cancelButton : a;
}

}  // namespace zz::platform
