#pragma once
// The user's consent before a Drive file is opened to more people: a native
// question that names the file and says who gains which access. Only the
// answer "Share" (or "Yes") agrees; closing the dialog, any other answer, a
// dialog failure and a window not ready yet all refuse.

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace zz::platform {
struct QuestionDialogOptions;
}

namespace zz::app {

class Host;

inline constexpr Sentinel ErrSharingCancelled{"sharing was cancelled"};

// How the consent reaches the user.
struct ShareConsent {
  // True once start-up has finished and the window can show dialogs.
  std::function<bool()> ready;
  // The native question; its chosen button's label.
  std::function<Result<std::string>(const platform::QuestionDialogOptions&)> ask;
  // A Drive file's name, for the title of the question.
  std::function<Result<std::string>(const Context&, const std::string& fileId)> fileName;

  // The host's dialogs; file names from fileName (empty: "this file").
  static ShareConsent ofHost(Host& host,
                             std::function<Result<std::string>(const Context&, const std::string&)> fileName);

  // "Share <label>?" with detail as the message.
  Result<> confirmShareNamed(const std::string& label, const std::string& detail) const;
  // The file named by its Drive name between typographic quotes, or "this
  // file" when the name cannot be read or is blank.
  Result<> confirmShare(const Context& ctx, const std::string& fileId, const std::string& detail) const;
};

// A name between typographic quotes as the question shows it: control and
// format characters (bidirectional overrides among them) removed, trimmed,
// cut to 80 code points. Empty when nothing is left.
std::string shareLabel(const std::string& name);

}  // namespace zz::app
