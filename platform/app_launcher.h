#pragma once
// Opening office applications outside the program's window: a web page in a
// standalone browser window (no tabs, no address bar), and the native office
// applications where the system has them.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zz::platform {

class AppLauncher {
 public:
  virtual ~AppLauncher() = default;
  // Starts a browser that can show the URL as an app window; false when
  // none could be started. Never waits for the window.
  virtual bool OpenAppWindow(const std::string& url) = 0;
  // Starts the native application of an office kind ("pages", "numbers",
  // "keynote", "calendar", "reminders"), handing Pages the title and body as
  // a document; false when the application is not there.
  virtual bool OpenNativeApp(const std::string& kind, const std::string& title, const std::string& body) = 0;
};

// A fake that records the app windows it is asked for and starts nothing.
// Every app window counts as started; no native application is present (as
// on Linux).
class RecordingAppLauncher : public AppLauncher {
 public:
  bool OpenAppWindow(const std::string& url) override;
  bool OpenNativeApp(const std::string& kind, const std::string& title, const std::string& body) override;
  std::vector<std::string> AppWindows() const;

 private:
  // Guards windows_. Leaf lock.
  mutable std::mutex mu_;
  std::vector<std::string> windows_;
};

}  // namespace zz::platform
