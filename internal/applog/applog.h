#pragma once
// The process logger: one structured text logger for the whole process,
// writing "time=… level=… msg=… key=value…" lines to standard error and to
// app.log in the configuration folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"

namespace zz::applog {

enum class Level { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// An attribute value: text, integer, float, truth value, error or time.
using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, bool, zz::Error, SysTime>;

struct Attr {
  std::string key;
  Value value;
};

template <class T>
Value ToValue(T&& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    return Value(v);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return Value(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<D>) {
    return Value(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<D>) {
    return Value(static_cast<double>(v));
  } else if constexpr (std::is_same_v<D, zz::Error>) {
    return Value(v);
  } else if constexpr (std::is_same_v<D, SysTime>) {
    return Value(v);
  } else if constexpr (std::is_same_v<D, std::filesystem::path>) {
    return Value(v.string());
  } else if constexpr (std::is_enum_v<D>) {
    return Value(static_cast<std::int64_t>(v));
  } else {
    return Value(std::string(std::string_view(v)));
  }
}

// Formats one record as the text handler does (without the newline).
std::string FormatLine(SysTime t, Level level, std::string_view msg, const std::vector<Attr>& attrs);

class Logger {
 public:
  // Writes each finished line to the file descriptors in turn; the write of a
  // line stops at the first descriptor that fails. Descriptors are not owned.
  explicit Logger(std::vector<int> fds, Level threshold = Level::kInfo);

  template <class... KV>
  void Debug(std::string_view msg, KV&&... kv) {
    log(Level::kDebug, msg, std::forward<KV>(kv)...);
  }
  template <class... KV>
  void Info(std::string_view msg, KV&&... kv) {
    log(Level::kInfo, msg, std::forward<KV>(kv)...);
  }
  template <class... KV>
  void Warn(std::string_view msg, KV&&... kv) {
    log(Level::kWarn, msg, std::forward<KV>(kv)...);
  }
  template <class... KV>
  void Error(std::string_view msg, KV&&... kv) {
    log(Level::kError, msg, std::forward<KV>(kv)...);
  }

  template <class... KV>
  void log(Level level, std::string_view msg, KV&&... kv) {
    static_assert(sizeof...(KV) % 2 == 0, "log attributes come in key/value pairs");
    if (level < threshold_) return;
    std::vector<Attr> attrs;
    attrs.reserve(sizeof...(KV) / 2);
    collect(attrs, std::forward<KV>(kv)...);
    write(level, msg, attrs);
  }

  void write(Level level, std::string_view msg, const std::vector<Attr>& attrs);
  std::size_t DestinationCount() const { return fds_.size(); }

 private:
  static void collect(std::vector<Attr>&) {}
  template <class K, class V, class... Rest>
  static void collect(std::vector<Attr>& out, K&& k, V&& v, Rest&&... rest) {
    out.push_back(Attr{std::string(std::string_view(k)), ToValue(std::forward<V>(v))});
    collect(out, std::forward<Rest>(rest)...);
  }

  std::vector<int> fds_;
  Level threshold_;
  // Held while a finished line is handed to the destinations, so lines of
  // concurrent writers never interleave. Leaf lock.
  std::mutex mu_;
};

// Builds a logger over the destination chosen now: standard error and
// app.log in the configuration folder, or standard error alone when the
// folder or the file cannot be had. The file stays open for the process.
std::unique_ptr<Logger> New();

// The process logger, built by New on first use.
Logger& Process();

template <class... KV>
void Debug(std::string_view msg, KV&&... kv) {
  Process().Debug(msg, std::forward<KV>(kv)...);
}
template <class... KV>
void Info(std::string_view msg, KV&&... kv) {
  Process().Info(msg, std::forward<KV>(kv)...);
}
template <class... KV>
void Warn(std::string_view msg, KV&&... kv) {
  Process().Warn(msg, std::forward<KV>(kv)...);
}
template <class... KV>
void Error(std::string_view msg, KV&&... kv) {
  Process().Error(msg, std::forward<KV>(kv)...);
}

// Redacts key-like text (API keys, bearer and basic credentials, OAuth
// tokens, key=/token=/secret= parameters, CloudKit's tokens as JSON
// members), turns control characters into blanks, replaces invalid UTF-8
// and cuts the text to 200 characters plus "…".
std::string sanitizeForLog(std::string_view text);
// sanitizeForLog's redaction rule alone: key-like substrings (API keys by
// their prefixes, bearer and basic credentials, "api key" lead-ins, Google
// OAuth tokens, credential values of query strings) become "[redacted]";
// invalid UTF-8 becomes U+FFFD, nothing else changes.
std::string redactKeyLike(std::string_view text);
// The redaction rule finds a key-like substring in the text.
bool hasKeyLike(std::string_view text);

}  // namespace zz::applog
