#pragma once
// Native dialogs: folder, open, save and question. Each call blocks the
// calling worker while the dialog runs on the GTK main thread; a cancelled
// dialog gives empty text, not an error.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace zz::platform {

struct FileFilter {
  std::string displayName;  // "Markdown Files (*.md)"
  std::string pattern;      // "*.md", several separated by ';'
};

struct DirectoryDialogOptions {
  std::string title;
  std::string defaultDirectory;
};

struct OpenDialogOptions {
  std::string title;
  std::string defaultDirectory;
  std::vector<FileFilter> filters;
};

struct SaveDialogOptions {
  std::string title;
  std::string defaultDirectory;
  std::string defaultFilename;
  std::vector<FileFilter> filters;
  // Whether files and folders whose names begin with "." are listed.
  bool showHiddenFiles = false;
  // Whether the dialog offers to make a new folder.
  bool canCreateFolders = true;
};

struct QuestionDialogOptions {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // labels, left to right
  std::string defaultButton;
  std::string cancelButton;  // the answer when the dialog is closed
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen folder, or "" when cancelled.
  virtual Result<std::string> SelectDirectory(const DirectoryDialogOptions& o) = 0;
  // The chosen file, or "" when cancelled.
  virtual Result<std::string> OpenFile(const OpenDialogOptions& o) = 0;
  // The chosen file, or "" when cancelled.
  virtual Result<std::string> SaveFile(const SaveDialogOptions& o) = 0;
  // The label of the chosen button; the cancel button's label (or "") when
  // the dialog was closed.
  virtual Result<std::string> Question(const QuestionDialogOptions& o) = 0;
};

// GTK dialogs, transient for the window that parent() gives (a GtkWindow*,
// or nullptr); parent is called on the main thread.
std::shared_ptr<Dialogs> NewGtkDialogs(std::function<void*()> parent);

// One dialog as the scripted fake saw it. kind is directory, open, save or
// question; the default file name and the filters are those of open and
// save dialogs, the two switches those of save dialogs, the message and the
// buttons those of question dialogs.
struct ShownDialog {
  std::string kind;
  std::string title;
  std::string defaultFilename;
  std::vector<FileFilter> filters;
  std::string message;
  std::vector<std::string> buttons;
  std::string defaultButton;
  std::string cancelButton;
  bool showHiddenFiles = false;
  bool canCreateFolders = false;
};

// A fake for tests and the test host: answers from a queue (a path, "" for
// cancel, or a button label), "" when the queue is empty, and records every
// dialog asked.
class ScriptedDialogs : public Dialogs {
 public:
  void Queue(std::vector<std::string> answers);
  // While on, a question with no answer queued stays open (its caller
  // waits) until one is queued or holding ends, as a user who has not
  // answered yet.
  void HoldQuestions(bool hold);
  // "kind: title" of every dialog shown, in order.
  std::vector<std::string> Asked() const;
  // Every dialog shown, in order.
  std::vector<ShownDialog> Shown() const;

  Result<std::string> SelectDirectory(const DirectoryDialogOptions& o) override;
  Result<std::string> OpenFile(const OpenDialogOptions& o) override;
  Result<std::string> SaveFile(const SaveDialogOptions& o) override;
  Result<std::string> Question(const QuestionDialogOptions& o) override;

 private:
  std::string next(ShownDialog shown, bool holdable = false);
  // Guards answers_, shown_ and hold_. Leaf lock.
  mutable std::mutex mu_;
  std::condition_variable answered_;
  std::deque<std::string> answers_;
  std::vector<ShownDialog> shown_;
  bool hold_ = false;
};

}  // namespace zz::platform
