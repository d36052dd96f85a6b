#pragma once
// The bridge between the UI and the back end: one registry per bound object
// mapping an operation name to a member function. Arguments arrive as a JSON
// array decoded by the member's parameter types; results leave as JSON (or as
// JSON text the member wrote itself, JsonText); an Error rejects with exactly
// its message. Each registry also publishes the
// JSON kinds of every operation's arguments and result, read off the same
// signatures, so the UI's list of operations can be checked against it.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/webview.h"

namespace zz::bridge {

// A result an operation has already written as compact JSON text, for
// answers too large to build as a Json first (a document model has a node
// for every run). The reply envelope takes the text as it stands, so it must
// be exactly one JSON value. T is what the text encodes: the operation's
// published result kind is T's.
template <class T>
struct JsonText {
  using type = T;
  std::string text;
};

// What one call gives: a JSON value, or the text of one an operation wrote
// itself.
struct Answer {
  Answer(Json v) : value(std::move(v)) {}  // NOLINT: implicit on purpose
  static Answer Text(std::string text) {
    Answer a{Json()};
    a.text = std::move(text);
    return a;
  }
  // The answer as a value (text is parsed back; tests and in-process
  // callers read values).
  Result<Json> ToJson() &&;

  Json value;                       // when text is unset
  std::optional<std::string> text;  // compact JSON text, written verbatim
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class T>
struct IsJsonText : std::false_type {};
template <class T>
struct IsJsonText<JsonText<T>> : std::true_type {};

template <class T>
inline constexpr bool kIsString = std::is_convertible_v<T, std::string>&& std::is_constructible_v<std::string, T>;
template <class T>
inline constexpr bool kIsArray = requires(T t) {
  t.begin();
  t.push_back(*t.begin());
};

// The kind a value of T has on the wire, as the published types name it:
// "string", "boolean", "integer", "number", "array", "object", "null" or
// "any", joined with "|" when it may be one of several.
template <class T>
std::string wireKind() {
  if constexpr (std::is_void_v<T>) {
    return "null";
  } else if constexpr (IsResult<T>::value) {
    return wireKind<typename T::value_type>();
  } else if constexpr (IsJsonText<T>::value) {
    return wireKind<typename T::type>();
  } else if constexpr (IsOptional<T>::value) {
    return wireKind<typename T::value_type>() + "|null";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_integral_v<T>) {
    return "integer";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, Json>) {
    return "any";
  } else if constexpr (kIsString<T>) {
    return "string";
  } else if constexpr (kIsArray<T>) {
    return "array";
  } else {
    return "object";
  }
}

// A wire kind as argument errors say it: "a string", "an integer", ….
std::string withArticle(const std::string& kind);

// "a string", "an integer or null", … for argument errors.
template <class T>
std::string kindName() {
  if constexpr (IsOptional<T>::value) {
    return kindName<typename T::value_type>() + " or null";
  } else if constexpr (std::is_same_v<T, Json>) {
    return "a JSON value";
  } else {
    return withArticle(wireKind<T>());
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
  } else if constexpr (kIsString<T>) {
    return j.is_string();
  } else if constexpr (kIsArray<T>) {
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
// The kind of a JSON value as the published types name it.
std::string jsonWireKind(const Json& j);

// The refusal of a string (at any depth, object keys too) holding a NUL
// character in an argument not listed in `text` (1-based), or none. No path,
// name or identifier can hold one, and "a.md\0x" must never reach a guard
// that reads it as "a.md".
std::optional<Error> nulArgument(const std::string& op, const Json& args, const std::vector<std::size_t>& text);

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

template <class V>
Answer toAnswer(V&& v) {
  if constexpr (IsJsonText<std::decay_t<V>>::value) {
    return Answer::Text(std::move(v.text));
  } else {
    return Answer(Json(std::forward<V>(v)));
  }
}

template <class R>
Result<Answer> encodeResult(R&& r) {
  using D = std::decay_t<R>;
  if constexpr (IsResult<D>::value) {
    if (!r) return r.error();
    if constexpr (std::is_void_v<typename D::value_type>) {
      return Answer(Json(nullptr));
    } else {
      return toAnswer(std::move(*r));
    }
  } else {
    return toAnswer(std::forward<R>(r));
  }
}

template <class... A>
struct Params {};

}  // namespace detail

// The arguments (counted from 1) of an operation that take a note's whole
// text, which may hold any character; no other string argument may hold a
// NUL.
struct TextArgs {
  std::vector<std::size_t> args;
};

// The JSON kinds one operation takes and gives.
struct OpTypes {
  std::vector<std::string> args;  // the kind of each positional argument
  std::size_t optional = 0;       // how many trailing arguments may be missing
  std::string result;
};
void to_json(Json& j, const OpTypes& t);

// One bound object's operations. Not thread-safe while binding; read-only
// and safe to call from any thread afterwards.
class Registry {
 public:
  // Runs one call with its context (a child of the application's background
  // context) and its JSON array of arguments.
  using Op = std::function<Result<Answer>(const Context& ctx, const Json& args)>;

  explicit Registry(std::string object) : object_(std::move(object)) {}

  const std::string& Object() const { return object_; }

  // Binds members of one object, one line per operation:
  //   reg.with(files).bind("ReadFile", &FilesApi::ReadFile);
  // A member whose first parameter is `const Context&` gets the call's
  // context there; the other parameters are the operation's arguments.
  template <class C>
  class Binder {
   public:
    Binder(Registry& r, C* obj) : r_(r), obj_(obj) {}
    template <class R, class... A>
    Binder& bind(const std::string& name, R (C::*member)(A...), TextArgs text = {}) {
      r_.bindMember<R>(name, obj_, member, detail::Params<A...>{}, std::move(text));
      return *this;
    }
    template <class R, class... A>
    Binder& bind(const std::string& name, R (C::*member)(A...) const, TextArgs text = {}) {
      r_.bindMember<R>(name, obj_, member, detail::Params<A...>{}, std::move(text));
      return *this;
    }

   private:
    Registry& r_;
    C* obj_;
  };

  // Binds members of an object that outlives the registry.
  template <class C>
  Binder<C> with(C& obj) {
    return Binder<C>(*this, &obj);
  }
  // Binds members of an object the registry keeps for its own lifetime.
  template <class C>
  Binder<C> with(std::unique_ptr<C> obj) {
    C* raw = obj.get();
    kept_.push_back(std::shared_ptr<C>(std::move(obj)));
    return Binder<C>(*this, raw);
  }

  // Binds a free function or lambda with explicit parameter types.
  template <class R, class... A, class F>
  void bindFn(const std::string& name, F fn) {
    add(name,
        wrap<R, A...>(name,
                      [fn = std::move(fn)](const Context&, A... a) -> decltype(auto) { return fn(std::move(a)...); }),
        typesOf<R, A...>());
  }

  // Binds an operation whose answer does not depend on its arguments: from
  // minArgs to maxArgs arguments of any kind are taken, other counts are
  // refused as for a member binding. Stand-ins for services this build lacks
  // are bound this way; their argument kinds are published as "any", and
  // their result as the answer's kind ("any" when the answer is a refusal).
  void bindFixed(const std::string& name, std::size_t minArgs, std::size_t maxArgs, Result<Json> answer);

  // Runs an operation; args must be a JSON array. The answer as the reply
  // envelope writes it.
  Result<Answer> Run(const Context& ctx, const std::string& name, const Json& args) const;
  // The same with the answer as a value.
  Result<Json> Call(const Context& ctx, const std::string& name, const Json& args) const;
  // The same with a context that never ends.
  Result<Json> Call(const std::string& name, const Json& args) const { return Call(Context::Background(), name, args); }

  // Operation names in binding order.
  std::vector<std::string> Names() const { return order_; }
  bool Has(const std::string& name) const { return ops_.count(name) != 0; }
  // The operations' kinds by name, in binding order.
  Json Types() const;
  // The operations bound with bindFixed (the stand-ins), by name in binding
  // order: {"min", "max", "answer": {"ok": true, "r"} | {"ok": false, "e"}}.
  Json StandIns() const { return standIns_; }

  // The first binding fault (a name bound twice); start-up refuses to go on.
  Result<> Check() const;

 private:
  struct Entry {
    Op op;
    OpTypes types;
  };

  template <class R, class Obj, class M, class First, class... Rest>
  void bindMember(const std::string& name, Obj* obj, M member, detail::Params<First, Rest...>, TextArgs text) {
    if constexpr (std::is_same_v<First, const Context&>) {
      add(name,
          wrap<R, std::decay_t<Rest>...>(
              name,
              [obj, member](const Context& ctx, std::decay_t<Rest>... a) -> decltype(auto) {
                return (obj->*member)(ctx, std::move(a)...);
              },
              std::move(text)),
          typesOf<R, std::decay_t<Rest>...>());
    } else {
      add(name,
          wrap<R, std::decay_t<First>, std::decay_t<Rest>...>(
              name,
              [obj, member](const Context&, std::decay_t<First> f, std::decay_t<Rest>... a) -> decltype(auto) {
                return (obj->*member)(std::move(f), std::move(a)...);
              },
              std::move(text)),
          typesOf<R, std::decay_t<First>, std::decay_t<Rest>...>());
    }
  }
  template <class R, class Obj, class M>
  void bindMember(const std::string& name, Obj* obj, M member, detail::Params<>, TextArgs) {
    add(name, wrap<R>(name, [obj, member](const Context&) -> decltype(auto) { return (obj->*member)(); }),
        typesOf<R>());
  }

  template <class R, class... A>
  static OpTypes typesOf() {
    OpTypes t;
    (t.args.push_back(detail::wireKind<A>()), ...);
    t.optional = sizeof...(A) - detail::minArgs<A...>();
    t.result = detail::wireKind<std::decay_t<R>>();
    return t;
  }

  // fn takes the call's context and the decoded arguments.
  template <class R, class... A, class F>
  Op wrap(const std::string& name, F fn, TextArgs text = {}) {
    std::string op = object_ + "." + name;
    return
        [op, fn = std::move(fn), text = std::move(text.args)](const Context& ctx, const Json& args) -> Result<Answer> {
          // Too few arguments is reported by the first missing one's name.
          if (auto err = detail::tooManyArgs(op, detail::minArgs<A...>(), sizeof...(A), args.size())) {
            return *err;
          }
          if (auto err = detail::nulArgument(op, args, text)) return *err;
          return callWith<R, A...>(op, fn, ctx, args, std::index_sequence_for<A...>{});
        };
  }

  template <class R, class... A, class F, std::size_t... I>
  static Result<Answer> callWith(const std::string& op, const F& fn, const Context& ctx, const Json& args,
                                 std::index_sequence<I...>) {
    std::tuple<std::optional<A>...> decoded;
    std::optional<Error> err;
    (
        [&] {
          if (err) return;
          auto r = detail::decodeArg<A>(op, args, I);
          if (!r) {
            err = r.error();
          } else {
            std::get<I>(decoded).emplace(std::move(*r));
          }
        }(),
        ...);
    if (err) return *err;
    if constexpr (std::is_void_v<R>) {
      fn(ctx, std::move(*std::get<I>(decoded))...);
      return Answer(Json(nullptr));
    } else {
      return detail::encodeResult(fn(ctx, std::move(*std::get<I>(decoded))...));
    }
  }

  void add(const std::string& name, Op op, OpTypes types);

  std::string object_;
  std::map<std::string, Entry> ops_;
  std::vector<std::string> order_;
  Json standIns_ = Json::object();
  std::optional<Error> fault_;
  std::vector<std::shared_ptr<void>> kept_;  // objects bound by ownership
};

// The reply envelope of one call, as the page and the test host receive it:
// {"ok":true,"r":<result>} or {"ok":false,"e":"<error text>"}.
std::string Envelope(const Result<Answer>& r);
// The same, taking over an answer's text instead of copying it.
std::string Envelope(Result<Answer>&& r);
std::string Envelope(const Result<Json>& r);

// All registries of the process, and the dispatch of calls onto the worker
// pool.
class Bridge {
 public:
  // Registries are kept in the order added ("App", "GoogleAPI", "runtime").
  Registry& Add(std::string object);
  Registry* Find(const std::string& object);
  const Registry* Find(const std::string& object) const;
  Result<> Check() const;

  // Where each call's context comes from: every call gets a child of the
  // context this returns, ended when the call returns. Unset: a context that
  // never ends.
  void SetContext(std::function<Context()> parent) { parent_ = std::move(parent); }

  // Runs the call on the worker pool; the reply gets the envelope there.
  void Dispatch(std::string object, std::string method, Json args, platform::CallReply reply) const;
  // Runs the call on the calling thread.
  Result<Json> CallNow(const std::string& object, const std::string& method, const Json& args) const;
  // The same with the answer as the reply envelope writes it.
  Result<Answer> RunNow(const std::string& object, const std::string& method, const Json& args) const;

  // Names of every registry but "runtime", for the page's window.go.
  std::vector<std::pair<std::string, std::vector<std::string>>> Bound() const;
  // The operations' kinds of every registry but "runtime":
  //   {"App":{"ReadFile":{"args":["string"],"optional":0,"result":"string"},…},…}
  Json Types() const;
  // The stand-ins of every registry but "runtime" (Registry::StandIns).
  Json StandIns() const;

  // Told of every call before it runs (the test host's call log).
  std::function<void(const std::string& object, const std::string& method, const Json& args)> observer;

 private:
  std::vector<std::unique_ptr<Registry>> regs_;
  std::function<Context()> parent_;
};

}  // namespace zz::bridge
