#pragma once
// The shell family: the save dialog of a note, and the window's runtime
// operations (full screen, environment, opening a URL).

#include <string>

#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "platform/webview.h"

namespace zz::app {

class ShellFeature final : public Feature {
 public:
  explicit ShellFeature(Host& host) : host_(host) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // The "runtime" table over the window's full-screen state.
  void BindRuntime(bridge::Registry& runtime, platform::WindowControl& window);

  // The chosen path ("" when cancelled).
  Result<std::string> SaveAsDialog(std::string defaultFilename);

 private:
  Host& host_;
};

}  // namespace zz::app
