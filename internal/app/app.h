#pragma once
// App: the host of the application's features. One per process, built by
// NewApp before the window opens; startup and shutdown are the window's
// hooks. features.cpp says which features there are, how they are wired and
// in which orders they start and stop.

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "base/context.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/host/host_control.h"
#include "platform/webview.h"

namespace zz::bridge {
class Bridge;
}

namespace zz::app {

class ShellFeature;

// Features a test puts in place of those features.cpp would build, by their
// type: a feature built beforehand (a stand-in subclass that records what it
// is asked, say), or a factory that builds it from the arguments
// features.cpp gives that type, so that it is wired as the real one is:
//   r.put<GoogleFeature>([&](Host& h, const VaultPorts& v) { return std::make_shared<GoogleFeature>(h, v, mods); });
class Replacements {
 public:
  template <class T>
  void put(std::shared_ptr<T> feature) {
    Entry e;
    e.built = std::move(feature);
    byType_.insert_or_assign(std::type_index(typeid(T)), std::move(e));
  }
  template <class T, class F, std::enable_if_t<!std::is_convertible_v<F, std::shared_ptr<T>>, int> = 0>
  void put(F factory) {
    putFactory<T>(std::function(std::move(factory)));
  }

  // The replacement of T built from args, or null without one. A factory
  // taking other arguments than these is a fault of the test: it throws.
  template <class T, class... A>
  std::shared_ptr<T> make(A&... args) const {
    auto it = byType_.find(std::type_index(typeid(T)));
    if (it == byType_.end()) return nullptr;
    const Entry& e = it->second;
    if (e.built) return std::static_pointer_cast<T>(e.built);
    // The factory reads them as it declared them (const or not).
    std::tuple<std::decay_t<A>&...> given{const_cast<std::decay_t<A>&>(args)...};
    if (e.signature != std::type_index(typeid(Signature<std::decay_t<A>...>))) {
      throw std::logic_error(std::string("the replacement of ") + typeid(T).name() +
                             " takes other arguments than features.cpp gives it");
    }
    return std::static_pointer_cast<T>(e.factory(&given));
  }

 private:
  // Names a factory's argument types without building them.
  template <class...>
  struct Signature {};
  struct Entry {
    std::shared_ptr<void> built;
    // Builds from a std::tuple<P&...>* of the arguments.
    std::function<std::shared_ptr<void>(void*)> factory;
    std::type_index signature = std::type_index(typeid(void));
  };

  template <class T, class R, class... P>
  void putFactory(std::function<R(P...)> f) {
    using Args = std::tuple<std::decay_t<P>&...>;
    Entry e;
    e.factory = [f = std::move(f)](void* args) -> std::shared_ptr<void> {
      return std::apply([&](auto&... a) { return std::shared_ptr<T>(f(a...)); }, *static_cast<Args*>(args));
    };
    e.signature = std::type_index(typeid(Signature<std::decay_t<P>...>));
    byType_.insert_or_assign(std::type_index(typeid(T)), std::move(e));
  }

  std::map<std::type_index, Entry> byType_;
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
  void markReady() { control_.markReady(); }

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
  // Builds the feature (or its replacement) and adds it to the binding
  // order.
  template <class T, class... A>
  std::shared_ptr<T> add(A&&... args) {
    std::shared_ptr<T> f = make<T>(std::forward<A>(args)...);
    features_.push_back(f);
    return f;
  }
  // Builds a part a feature is handed (a sync-hub connector), or its
  // replacement.
  template <class T, class... A>
  std::shared_ptr<T> make(A&&... args) {
    if (std::shared_ptr<T> replaced = replacements_.make<T>(args...)) return replaced;
    return std::make_shared<T>(std::forward<A>(args)...);
  }

  std::shared_ptr<Host> host_;
  HostControl control_;
  Replacements replacements_;
  std::vector<std::shared_ptr<Feature>> features_;  // in binding order
  std::vector<Feature*> startOrder_;
  std::vector<Feature*> stopOrder_;
  ShellFeature* shell_ = nullptr;
};

// Builds App and its host; nothing in it can fail the start.
std::unique_ptr<App> NewApp(AppPlatform p, AppTimings t = {});

}  // namespace zz::app
