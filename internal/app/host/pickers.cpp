/*
 * Opens the host's folder and file dialogs and returns their result as it is, except that the
 * window-not-ready error is replaced by the picker's own sentinel, which callers can test for
 * without knowing the platform's error.
 */
#include "internal/app/host/pickers.h"

namespace zz::app {

Result<std::string> pickExternalDir(Host& host, std::string_view title) {
  platform::DirectoryDialogOptions o;
  o.title = std::string(title);
  auto picked = host.selectDirectory(o);
  if (!picked && picked.error().Is(ErrWindowNotReady)) return ErrDirPickerUnavailable;
  return picked;
}

Result<std::string> pickExternalFile(Host& host, std::string_view title, std::string_view pattern) {
  platform::OpenDialogOptions o;
  o.title = std::string(title);
  o.filters = {{"Archives", std::string(pattern)}};
  auto picked = host.openFileDialog(o);
  if (!picked && picked.error().Is(ErrWindowNotReady)) return ErrFilePickerUnavailable;
  return picked;
}

}  // namespace zz::app
