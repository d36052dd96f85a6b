#pragma once
// App: the host of the application's features. One per process, built by
// NewApp before the window opens; startup and shutdown are the window's
// hooks. features.cpp says which features there are, how they are wired and
// in which orders they start and stop.

#include <map>
#include <memory>
#include <typeindex>
#include <vector>

#include "base/context.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "platform/webview.h"

namespace zz::bridge {
class Bridge;
}

namespace zz::app {

class ShellFeature;

// Features a test puts in place of those features.cpp would build, by their
// type (a stand-in subclass that records what it is asked, say).
class Replacements {
 public:
  template <class T>
  void put(std::shared_ptr<T> feature) {
    byType_[std::type_index(typeid(T))] = std::move(feature);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    auto it = byType_.find(std::type_index(typeid(T)));
    return it == byType_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> byType_;
};

class App {
 public:
  App(std::shared_ptr<Host> host, Replacements replacements = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Host& host() { return *host_; }

  // Binds the tables "App", "GoogleAPI" and "runtime", in that order; every
  // call runs under a child of the background context.
  void bind(bridge::Bridge& bridge, platform::WindowControl& window);

  // The window's hooks, each with the shell's context.
  void startup(const Context& ctx);
  void shutdown(const Context& ctx);
  // Set once start-up has returned.
  void markReady() { host_->markReady(); }

  // The window's asset handler: the embedded UI `ui`, with what the
  // features serve in front of it (the open vault's images).
  platform::AssetHandler assets(platform::AssetHandler ui);

  // The built feature of type T, or null.
  template <class T>
  T* feature() const {
    for (const auto& f : features_) {
      if (auto* t = dynamic_cast<T*>(f.get())) return t;
    }
    return nullptr;
  }

 private:
  // Builds and wires the features (features.cpp).
  void build();
  template <class T, class... A>
  std::shared_ptr<T> make(A&&... args) {
    if (auto replaced = replacements_.get<T>()) return replaced;
    return std::make_shared<T>(std::forward<A>(args)...);
  }

  std::shared_ptr<Host> host_;
  Replacements replacements_;
  std::vector<std::shared_ptr<Feature>> features_;  // in binding order
  std::vector<Feature*> startOrder_;
  std::vector<Feature*> stopOrder_;
  ShellFeature* shell_ = nullptr;
};

// Builds App and its host; nothing in it can fail the start.
std::unique_ptr<App> NewApp(AppPlatform p, AppTimings t = {});

}  // namespace zz::app
