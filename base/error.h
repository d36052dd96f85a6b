#pragma once
// Errors as values. An Error is immutable and cheap to copy: a message, an
// optional wrapped cause, an optional sentinel identity and an optional typed
// detail. Result<T> carries either a value or an Error.

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace zz::base {

// A fixed condition that callers test by identity. Declare at namespace scope:
//   inline constexpr Sentinel ErrVaultLocked{"vault is locked ..."};
// Two sentinels are the same only when they are the same object.
struct Sentinel {
  const char* text;
};

class Error {
 public:
  // A plain error with this message and nothing below it.
  explicit Error(std::string message);
  // An error whose identity and message are the sentinel's.
  Error(const Sentinel& sentinel);  // NOLINT: implicit on purpose

  // The whole text, causes included. The only thing a UI rejection carries.
  const std::string& Message() const { return node_->message; }

  // "op: <this message>", with this error as the cause.
  Error Wrap(std::string_view op) const;
  // "<sentinel's text>: <this message>", with the sentinel's identity and
  // this error as the cause (a condition and its reason in one chain).
  Error Wrap(const Sentinel& sentinel) const;
  // An error with exactly `message` as its text whose cause is this error; for
  // formats where the cause's text is not simply appended after a colon.
  Error WrapAs(std::string message) const;
  // As WrapAs, and the new error also has the sentinel's identity, so it
  // matches both the sentinel and everything this error matches.
  Error WrapTagged(const Sentinel& sentinel, std::string message) const;
  // The same text and chain, carrying a typed detail that As<T>() finds.
  template <class T>
  Error WithDetail(T detail) const {
    Error e = *this;
    auto n = std::make_shared<Node>(*node_);
    n->detail = std::make_shared<const std::any>(std::move(detail));
    e.node_ = std::move(n);
    return e;
  }
  // An error whose identity is `sentinel` but whose text is `message`
  // (for example a sentinel plus context in one message).
  static Error Tagged(const Sentinel& sentinel, std::string message);
  // "<sentinel's text>: why", with the sentinel's identity: a condition and
  // the reason it holds this time.
  static Error Because(const Sentinel& sentinel, std::string_view why);

  // True when this error or any cause below it has the sentinel's identity.
  bool Is(const Sentinel& sentinel) const;
  // True when `other` (the same node) is this error or a cause of it.
  bool Is(const Error& other) const;

  // The first detail of type T along the chain, or nullptr.
  template <class T>
  const T* As() const {
    for (const Node* n = node_.get(); n; n = n->cause.get()) {
      if (n->detail) {
        if (const T* p = std::any_cast<T>(n->detail.get())) return p;
      }
    }
    return nullptr;
  }

  // The error directly below this one, or none.
  std::optional<Error> Cause() const;

 private:
  struct Node {
    std::string message;
    const Sentinel* sentinel = nullptr;
    std::shared_ptr<const Node> cause;
    std::shared_ptr<const std::any> detail;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// Result<T>: a value or an Error. Result<> (void) for operations without one.
template <class T = void>
class [[nodiscard]] Result : public tl::expected<T, Error> {
 public:
  using Base = tl::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(Base b) : Base(std::move(b)) {}                       // NOLINT: implicit on purpose
  Result(Error e) : Base(tl::unexpect, std::move(e)) {}        // NOLINT
  Result(const Sentinel& s) : Base(tl::unexpect, Error(s)) {}  // NOLINT
};

template <>
class [[nodiscard]] Result<void> : public tl::expected<void, Error> {
 public:
  using Base = tl::expected<void, Error>;
  using Base::Base;
  Result() = default;
  Result(Base b) : Base(std::move(b)) {}                       // NOLINT
  Result(Error e) : Base(tl::unexpect, std::move(e)) {}        // NOLINT
  Result(const Sentinel& s) : Base(tl::unexpect, Error(s)) {}  // NOLINT
};

// A formatted plain error: Errorf("unknown tool {}", Quote(name)).
template <class... A>
Error Errorf(fmt::format_string<A...> f, A&&... args) {
  return Error(fmt::format(f, std::forward<A>(args)...));
}
// A sentinel with a formatted reason: Errorf(ErrOutsideRoot, "invalid path {}", Quote(rel))
// is "<sentinel's text>: invalid path \"…\"" with the sentinel's identity.
template <class... A>
Error Errorf(const Sentinel& sentinel, fmt::format_string<A...> f, A&&... args) {
  return Error::Because(sentinel, fmt::format(f, std::forward<A>(args)...));
}

namespace detail {
template <class R>
decltype(auto) takeValue(R&& r) {
  if constexpr (std::is_void_v<typename std::decay_t<R>::value_type>) {
    return;
  } else {
    return std::move(*r);
  }
}
}  // namespace detail

}  // namespace zz::base

// TRY(expr): evaluates a Result; on error returns it from the enclosing
// function (whose return type must be a Result), else yields the value.
#define TRY(...)                                                       \
  __extension__({                                                      \
    auto&& zzTryResult_ = (__VA_ARGS__);                               \
    if (!zzTryResult_) return ::zz::base::Error(zzTryResult_.error()); \
    ::zz::base::detail::takeValue(std::move(zzTryResult_));            \
  })

// TRY_WRAP(op, expr): as TRY, wrapping the error as "op: cause".
#define TRY_WRAP(op, ...)                                    \
  __extension__({                                            \
    auto&& zzTryResult_ = (__VA_ARGS__);                     \
    if (!zzTryResult_) return zzTryResult_.error().Wrap(op); \
    ::zz::base::detail::takeValue(std::move(zzTryResult_));  \
  })

template <>
struct fmt::formatter<zz::base::Error> : fmt::formatter<std::string_view> {
  auto format(const zz::base::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};

namespace zz {
using base::Error;
using base::Errorf;
using base::Result;
using base::Sentinel;
}  // namespace zz
