/*
 * Stands in for a user by answering dialogs from a queue. The four dialog methods turn their
 * options into a record and hand it to next(), which stores it and takes the oldest answer. A
 * question may wait there until Queue or HoldQuestions wakes it.
 */
#include "platform/dialogs.h"

namespace zz::platform {

void ScriptedDialogs::Queue(std::vector<std::string> answers) {
  {
    std::lock_guard lk(mu_);
    for (auto& a : answers) answers_.push_back(std::move(a));
  }
  // Several questions may be waiting, so all are woken; each checks its condition again under mu_.
  answered_.notify_all();
}

void ScriptedDialogs::HoldQuestions(bool hold) {
  {
    std::lock_guard lk(mu_);
    hold_ = hold;
  }
  answered_.notify_all();
}

std::vector<std::string> ScriptedDialogs::Asked() const {
  std::vector<std::string> out;
  // Shown() takes mu_ itself and returns a copy; holding mu_ here would deadlock.
  for (const ShownDialog& d : Shown()) out.push_back(d.kind + ": " + d.title);
  return out;
}

std::vector<ShownDialog> ScriptedDialogs::Shown() const {
  std::lock_guard lk(mu_);
  return shown_;
}

std::string ScriptedDialogs::next(ShownDialog shown, bool holdable) {
  std::unique_lock lk(mu_);
  // Recorded before the wait, so Shown() already lists a question that is still open.
  shown_.push_back(std::move(shown));
  if (holdable) answered_.wait(lk, [&] { return !hold_ || !answers_.empty(); });
  if (answers_.empty()) return "";
  std::string a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

Result<std::string> ScriptedDialogs::SelectDirectory(const DirectoryDialogOptions& o) {
  return next({"directory", o.title, "", {}, "", {}, "", "", false, false});
}
Result<std::string> ScriptedDialogs::OpenFile(const OpenDialogOptions& o) {
  return next({"open", o.title, "", o.filters, "", {}, "", "", false, false});
}
Result<std::string> ScriptedDialogs::SaveFile(const SaveDialogOptions& o) {
  return next({"save", o.title, o.defaultFilename, o.filters, "", {}, "", "", o.showHiddenFiles, o.canCreateFolders});
}
Result<std::string> ScriptedDialogs::Question(const QuestionDialogOptions& o) {
  std::string a =
      next({"question", o.title, "", {}, o.message, o.buttons, o.defaultButton, o.cancelButton, false, false}, true);
  return a.empty() ? o.cancelButton : a;
}

}  // namespace zz::platform
