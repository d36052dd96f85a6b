#pragma once
// The library's own small structured logger. By default it writes
// "time=… level=… msg=… key=value…" lines at level Info to standard error;
// it never reaches the application's log file.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zz::zividiv {

enum class LogLevel { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// One attribute value rendered as text; quoted when it would not read back.
std::string logText(std::string_view v);
inline std::string logText(const char* v) { return logText(std::string_view(v)); }
inline std::string logText(const std::string& v) { return logText(std::string_view(v)); }
inline std::string logText(const zz::base::Error& e) { return logText(e.Message()); }
template <class T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
std::string logText(T v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else {
    return std::to_string(v);
  }
}

// A cheap handle: copies share the same writer.
class Logger {
 public:
  // Receives each finished line, without its line feed. Called from any
  // thread; must be safe for concurrent use.
  using Writer = std::function<void(std::string_view line)>;
  using TimeSource = std::function<std::chrono::system_clock::time_point()>;

  // The default: level Info, standard error, the system clock.
  Logger();
  Logger(LogLevel minLevel, Writer writer, TimeSource now = {});

  bool Enabled(LogLevel level) const { return level >= min_; }

  template <class... KV>
  void Debug(std::string_view msg, KV&&... kv) const {
    log(LogLevel::kDebug, msg, std::forward<KV>(kv)...);
  }
  template <class... KV>
  void Info(std::string_view msg, KV&&... kv) const {
    log(LogLevel::kInfo, msg, std::forward<KV>(kv)...);
  }
  template <class... KV>
  void Warn(std::string_view msg, KV&&... kv) const {
    log(LogLevel::kWarn, msg, std::forward<KV>(kv)...);
  }
  template <class... KV>
  void Error(std::string_view msg, KV&&... kv) const {
    log(LogLevel::kError, msg, std::forward<KV>(kv)...);
  }

  using Attrs = std::vector<std::pair<std::string_view, std::string>>;
  void Write(LogLevel level, std::string_view msg, const Attrs& attrs) const;

 private:
  template <class... KV>
  void log(LogLevel level, std::string_view msg, KV&&... kv) const {
    static_assert(sizeof...(KV) % 2 == 0, "attributes come in key, value pairs");
    if (!Enabled(level)) return;
    Attrs attrs;
    attrs.reserve(sizeof...(KV) / 2);
    collect(attrs, std::forward<KV>(kv)...);
    Write(level, msg, attrs);
  }
  static void collect(Attrs&) {}
  template <class V, class... Rest>
  static void collect(Attrs& out, std::string_view key, V&& value, Rest&&... rest) {
    out.emplace_back(key, logText(std::forward<V>(value)));
    collect(out, std::forward<Rest>(rest)...);
  }

  LogLevel min_ = LogLevel::kInfo;
  std::shared_ptr<const Writer> writer_;
  std::shared_ptr<const TimeSource> now_;
};

}  // namespace zz::zividiv
