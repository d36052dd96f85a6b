#pragma once
// The bridge's registries: one table per bound object mapping an operation
// name to a member function. Arguments arrive as a JSON array decoded by the
// member's parameter types; results leave as JSON; an Error rejects with
// exactly its message.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::app {

namespace bridge_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// "a string", "an integer", … for argument errors.
template <class T>
std::string kindName() {
  if constexpr (IsOptional<T>::value) {
    return kindName<typename T::value_type>() + " or null";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "a boolean";
  } else if constexpr (std::is_integral_v<T>) {
    return "an integer";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "a number";
  } else if constexpr (std::is_same_v<T, Json>) {
    return "a JSON value";
  } else if constexpr (std::is_convertible_v<T, std::string> && std::is_constructible_v<std::string, T>) {
    return "a string";
  } else if constexpr (requires(T t) { t.begin(); t.push_back(*t.begin()); }) {
    return "an array";
  } else {
    return "an object";
  }
}

// The JSON kinds T accepts without conversion (nlohmann would turn 1.5 into
// an integer 1 and accepts many lossy casts; the bridge does not).
template <class T>
bool kindMatches(const Json& j) {
  if constexpr (IsOptional<T>::value) {
    return j.is_null() || kindMatches<typename T::value_type>(j);
  } else if constexpr (std::is_same_v<T, bool>) {
    return j.is_boolean();
  } else if constexpr (std::is_integral_v<T>) {
    return j.is_number_integer();
  } else if constexpr (std::is_floating_point_v<T>) {
    return j.is_number();
  } else if constexpr (std::is_same_v<T, Json>) {
    return true;
  } else if constexpr (std::is_convertible_v<T, std::string> && std::is_constructible_v<std::string, T>) {
    return j.is_string();
  } else if constexpr (requires(T t) { t.begin(); t.push_back(*t.begin()); }) {
    return j.is_array();
  } else {
    return j.is_object();
  }
}

Error argumentError(const std::string& op, std::size_t index, const std::string& expected, const Json& got);
// The refusal of more than max arguments, or none.
std::optional<Error> tooManyArgs(const std::string& op, std::size_t min, std::size_t max, std::size_t got);
Error valueError(const std::string& op, std::size_t index, const std::string& what);
std::string jsonKind(const Json& j);

template <class T>
Result<T> decodeArg(const std::string& op, const Json& args, std::size_t i) {
  if (i >= args.size()) {
    if constexpr (IsOptional<T>::value) {
      return T{};
    } else {
      return Errorf("{}: argument {} is missing", op, i + 1);
    }
  }
  const Json& j = args[i];
  if (!kindMatches<T>(j)) return argumentError(op, i, kindName<T>(), j);
  try {
    return j.get<T>();
  } catch (const std::exception& e) {
    return valueError(op, i, e.what());
  }
}

// Arguments after the last required one may be missing; only trailing
// optionals count as optional.
template <class... A>
constexpr std::size_t minArgs() {
  constexpr bool req[] = {!IsOptional<std::decay_t<A>>::value..., false};
  std::size_t n = 0;
  for (std::size_t i = 0; i < sizeof...(A); ++i) {
    if (req[i]) n = i + 1;
  }
  return n;
}

template <class R>
Result<Json> encodeResult(R&& r) {
  using D = std::decay_t<R>;
  if constexpr (IsResult<D>::value) {
    if (!r) return r.error();
    if constexpr (std::is_void_v<typename D::value_type>) {
      return Json(nullptr);
    } else {
      return Json(std::move(*r));
    }
  } else {
    return Json(std::forward<R>(r));
  }
}

}  // namespace bridge_detail

// One bound object's operations. Not thread-safe while binding; read-only
// and safe to call from any thread afterwards.
class Registry {
 public:
  using Op = std::function<Result<Json>(const Json& args)>;

  explicit Registry(std::string object) : object_(std::move(object)) {}

  const std::string& Object() const { return object_; }

  // Binds members of obj: `auto b = reg.with(app); b.bind("ReadFile", &App::ReadFile);`
  template <class C>
  class Binder {
   public:
    Binder(Registry& r, C& obj) : r_(r), obj_(obj) {}
    template <class R, class... A>
    Binder& bind(const std::string& name, R (C::*member)(A...)) {
      r_.add(name, r_.wrap<R, std::decay_t<A>...>(name, [this_obj = &obj_, member](std::decay_t<A>... a) {
        return (this_obj->*member)(std::move(a)...);
      }));
      return *this;
    }
    template <class R, class... A>
    Binder& bind(const std::string& name, R (C::*member)(A...) const) {
      r_.add(name, r_.wrap<R, std::decay_t<A>...>(name, [this_obj = &obj_, member](std::decay_t<A>... a) {
        return (this_obj->*member)(std::move(a)...);
      }));
      return *this;
    }

   private:
    Registry& r_;
    C& obj_;
  };

  template <class C>
  Binder<C> with(C& obj) {
    return Binder<C>(*this, obj);
  }

  // Binds a free function or lambda with explicit parameter types.
  template <class R, class... A, class F>
  void bindFn(const std::string& name, F fn) {
    add(name, wrap<R, A...>(name, std::move(fn)));
  }

  // Binds an operation whose answer does not depend on its arguments: from
  // minArgs to maxArgs arguments of any kind are taken, other counts are
  // refused as for a member binding. Stand-ins for services this build lacks
  // are bound this way.
  void bindFixed(const std::string& name, std::size_t minArgs, std::size_t maxArgs, Result<Json> answer);

  // Runs an operation; args must be a JSON array.
  Result<Json> Call(const std::string& name, const Json& args) const;

  // Operation names in binding order.
  std::vector<std::string> Names() const { return order_; }
  bool Has(const std::string& name) const { return ops_.count(name) != 0; }

  // The first binding fault (a name bound twice); start-up refuses to go on.
  Result<> Check() const;

 private:
  template <class R, class... A, class F>
  Op wrap(const std::string& name, F fn) {
    std::string op = object_ + "." + name;
    return [op, fn = std::move(fn)](const Json& args) -> Result<Json> {
      // Too few arguments is reported by the first missing one's name.
      if (auto err = bridge_detail::tooManyArgs(op, bridge_detail::minArgs<A...>(), sizeof...(A), args.size())) {
        return *err;
      }
      return callWith<R, A...>(op, fn, args, std::index_sequence_for<A...>{});
    };
  }

  template <class R, class... A, class F, std::size_t... I>
  static Result<Json> callWith(const std::string& op, const F& fn, const Json& args, std::index_sequence<I...>) {
    std::tuple<std::optional<A>...> decoded;
    std::optional<Error> err;
    (
        [&] {
          if (err) return;
          auto r = bridge_detail::decodeArg<A>(op, args, I);
          if (!r) {
            err = r.error();
          } else {
            std::get<I>(decoded).emplace(std::move(*r));
          }
        }(),
        ...);
    if (err) return *err;
    if constexpr (std::is_void_v<R>) {
      fn(std::move(*std::get<I>(decoded))...);
      return Json(nullptr);
    } else {
      return bridge_detail::encodeResult(fn(std::move(*std::get<I>(decoded))...));
    }
  }

  void add(const std::string& name, Op op);

  std::string object_;
  std::map<std::string, Op> ops_;
  std::vector<std::string> order_;
  std::optional<Error> fault_;
};

// The reply envelope of one call, as the page and the test host receive it:
// {"ok":true,"r":<result>} or {"ok":false,"e":"<error text>"}.
std::string Envelope(const Result<Json>& r);

// All registries of the process, and the dispatch of calls onto the worker
// pool.
class Bridge {
 public:
  // Registries are kept in the order added ("App", "GoogleAPI", "runtime").
  Registry& Add(std::string object);
  const Registry* Find(const std::string& object) const;
  Result<> Check() const;

  // Runs the call on the worker pool; done gets the envelope there.
  void Dispatch(std::string object, std::string method, Json args, std::function<void(std::string)> done) const;
  // Runs the call on the calling thread.
  Result<Json> CallNow(const std::string& object, const std::string& method, const Json& args) const;

  // Names of every registry but "runtime", for the page's window.go.
  std::vector<std::pair<std::string, std::vector<std::string>>> Bound() const;

  // Told of every call before it runs (the test host's call log).
  std::function<void(const std::string& object, const std::string& method, const Json& args)> observer;

 private:
  std::vector<std::unique_ptr<Registry>> regs_;
};

}  // namespace zz::app
