/*
 * Routes calls from the UI to bound operations and writes their replies, keeping a result that is
 * already JSON text as text to the end. Dispatch tells the observer, then a pool task goes through
 * RunNow, which finds the registry and opens a context for the call, to Registry::Run, which runs
 * the stored operation. The resulting Answer goes to Envelope for the page, or through ToJson for
 * callers who want a value. Binding also records each operation's argument and result kinds, which
 * Types publishes. The tables have no lock, so binding must end before calls start on other
 * threads.
 */
#include "internal/bridge/bridge.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/pool.h"
#include "base/text.h"

namespace zz::bridge {

// Callable only on an expiring Answer, because the value is moved out rather than copied. When
// text is set it decides the result and value is ignored.
Result<Json> Answer::ToJson() && {
  if (!text) return std::move(value);
  return ParseJson(*text);
}

namespace detail {

std::string jsonWireKind(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    // The library stores non-negative parsed integers as unsigned and negative ones as signed, so
    // 5 and -5 must share one kind here.
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "any";
  }
}

std::string withArticle(const std::string& kind) {
  // Covers the vowel-initial kinds that reach this function; jsonKind answers for "null" and "any"
  // itself, since neither takes an article.
  const bool vowel = kind == "integer" || kind == "array" || kind == "object";
  return (vowel ? "an " : "a ") + kind;
}

std::string jsonKind(const Json& j) {
  const std::string kind = jsonWireKind(j);
  if (kind == "null") return kind;
  if (kind == "any") return "an unknown value";
  return withArticle(kind);
}

Error argumentError(const std::string& op, std::size_t index, const std::string& expected, const Json& got) {
  return Errorf("{}: argument {}: expected {}, got {}", op, index + 1, expected, jsonKind(got));
}

std::optional<Error> tooManyArgs(const std::string& op, std::size_t min, std::size_t max, std::size_t got) {
  // Too few arguments pass here too: a member binding reports them while decoding, bindFixed with
  // its own check.
  if (got <= max) return std::nullopt;
  if (min == max) return Errorf("{}: expected {} argument(s), got {}", op, max, got);
  return Errorf("{}: expected {} to {} argument(s), got {}", op, min, max, got);
}

namespace {

// Walks nested arrays and objects until the first NUL. Strings are searched by reference, so a
// large argument is not copied, and object keys are checked as well as their values.
bool holdsNul(const Json& j) {
  if (j.is_string()) return j.get_ref<const std::string&>().find('\0') != std::string::npos;
  if (j.is_array()) return std::any_of(j.begin(), j.end(), holdsNul);
  if (j.is_object()) {
    for (const auto& [k, v] : j.items()) {
      if (k.find('\0') != std::string::npos || holdsNul(v)) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<Error> nulArgument(const std::string& op, const Json& args, const std::vector<std::size_t>& text) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The list counts from 1 and i from 0, hence i + 1: with text {2}, the second argument may
    // hold a NUL while the first and third may not.
    if (std::find(text.begin(), text.end(), i + 1) != text.end()) continue;
    if (holdsNul(args[i])) return Errorf("{}: argument {} holds a NUL character", op, i + 1);
  }
  return std::nullopt;
}

Error valueError(const std::string& op, std::size_t index, const std::string& what) {
  // nlohmann's texts start with "[json.exception.type_error.302] ".
  std::string_view w = what;
  if (!w.empty() && w.front() == '[') {
    // The view only moves its start, past the bracket and the space, so no text is copied before
    // formatting. Without a closing "] " the message stays whole.
    if (auto close = w.find("] "); close != std::string_view::npos) w.remove_prefix(close + 2);
  }
  return Errorf("{}: argument {}: {}", op, index + 1, w);
}

}  // namespace detail

// Lets the JSON library convert OpTypes on assignment, which Registry::Types relies on.
void to_json(Json& j, const OpTypes& t) {
  j = Json{{"args", base::ArrayOf(t.args)}, {"optional", t.optional}, {"result", t.result}};
}

void Registry::add(const std::string& name, Op op, OpTypes types) {
  if (ops_.count(name)) {
    // A repeated name leaves the first operation and its types in place; later faults do not
    // replace the first one.
    if (!fault_) fault_ = Errorf("{}.{} is bound twice", object_, name);
    return;
  }
  ops_.emplace(name, Entry{std::move(op), std::move(types)});
  order_.push_back(name);
}

void Registry::bindFixed(const std::string& name, std::size_t minArgs, std::size_t maxArgs, Result<Json> answer) {
  OpTypes types;
  types.args.assign(maxArgs, "any");
  // Needs minArgs <= maxArgs, as the subtraction is unsigned. With 1 and 3, three "any" kinds are
  // published and two of them are optional.
  types.optional = maxArgs - minArgs;
  types.result = answer ? detail::jsonWireKind(*answer) : "any";
  // Must run before add, which would make the name count as bound, and before answer is moved into
  // the lambda. The test keeps a repeated name from replacing the record of the binding in force.
  if (!ops_.count(name)) {
    standIns_[name] = Json{{"min", minArgs},
                           {"max", maxArgs},
                           {"answer", answer ? Json{{"ok", true}, {"r", *answer}}
                                             : Json{{"ok", false}, {"e", answer.error().Message()}}}};
  }
  add(
      name,
      [op = object_ + "." + name, minArgs, maxArgs, answer = std::move(answer)](const Context&,
                                                                                const Json& args) -> Result<Answer> {
        if (auto err = detail::tooManyArgs(op, minArgs, maxArgs, args.size())) return *err;
        if (args.size() < minArgs) return Errorf("{}: argument {} is missing", op, args.size() + 1);
        if (!answer) return answer.error();
        // The stored answer is copied for each call, since the operation can be called again.
        return Answer(*answer);
      },
      std::move(types));
}

Json Registry::Types() const {
  Json out = Json::object();
  // The map sorts by name, so order_ supplies the binding order. The lookup cannot fail, because
  // add writes both together.
  for (const auto& name : order_) out[name] = ops_.at(name).types;
  return out;
}

Result<> Registry::Check() const {
  if (fault_) return *fault_;
  return {};
}

Result<Answer> Registry::Run(const Context& ctx, const std::string& name, const Json& args) const {
  auto it = ops_.find(name);
  if (it == ops_.end()) return Errorf("unknown operation {}.{}", object_, name);
  if (!args.is_array()) return Errorf("{}.{}: arguments must be an array", object_, name);
  try {
    return it->second.op(ctx, args);
  } catch (const std::exception& e) {
    // Turning the exception into an Error also lets RunNow go on to end the call's context.
    return Errorf("{}.{}: internal error: {}", object_, name, e.what());
  }
}

Result<Json> Registry::Call(const Context& ctx, const std::string& name, const Json& args) const {
  Result<Answer> r = Run(ctx, name, args);
  if (!r) return r.error();
  return std::move(*r).ToJson();
}

namespace {

std::string refusal(const Error& e) {
  Json env = Json::object();
  env["ok"] = false;
  env["e"] = e.Message();
  return DumpJson(env);
}

// The opening of a success reply, without its closing brace; whoever uses it must append the
// result and then the brace.
constexpr std::string_view kAccepted = R"({"ok":true,"r":)";

// The envelope around a result's text.
std::string accepted(std::string_view result) {
  std::string out;
  // One allocation is enough: the result, the opening and 1 for the closing brace. For the result
  // "[1]" that is 3 + 15 + 1 = 19 characters.
  out.reserve(result.size() + kAccepted.size() + 1);
  out += kAccepted;
  out += result;
  out += '}';
  return out;
}

}  // namespace

std::string Envelope(const Result<Answer>& r) {
  if (!r) return refusal(r.error());
  if (r->text) return accepted(*r->text);
  // The result is written in its place rather than put into an envelope
  // object, which would copy it whole.
  return accepted(DumpJson(r->value));
}

std::string Envelope(Result<Answer>&& r) {
  // Refusals and plain values have no text to take over, so the const overload writes them.
  if (!r || !r->text) return Envelope(std::as_const(r));
  std::string out = std::move(*r->text);
  // Wraps the text inside its own buffer, which may grow: "[1]" becomes {"ok":true,"r":[1]}.
  out.insert(0, kAccepted);
  out += '}';
  return out;
}

std::string Envelope(const Result<Json>& r) {
  if (!r) return refusal(r.error());
  return accepted(DumpJson(*r));
}

Registry& Bridge::Add(std::string object) {
  // A repeated object name is accepted here and refused by Check; until then Find returns the
  // first. Returned references survive growth of the vector, since each registry is allocated
  // separately.
  regs_.push_back(std::make_unique<Registry>(std::move(object)));
  return *regs_.back();
}

Registry* Bridge::Find(const std::string& object) {
  for (const auto& r : regs_) {
    if (r->Object() == object) return r.get();
  }
  return nullptr;
}

// The cast is sound because the non-const Find changes nothing, and the result is const again.
const Registry* Bridge::Find(const std::string& object) const { return const_cast<Bridge*>(this)->Find(object); }

Result<> Bridge::Check() const {
  for (std::size_t i = 0; i < regs_.size(); ++i) {
    TRY(regs_[i]->Check());
    // Comparing only with earlier entries meets each pair once: a name at positions 0 and 2 is
    // refused when i is 2 and j is 0.
    for (std::size_t j = 0; j < i; ++j) {
      if (regs_[j]->Object() == regs_[i]->Object()) return Errorf("bound object {} added twice", regs_[i]->Object());
    }
  }
  return {};
}

Result<Answer> Bridge::RunNow(const std::string& object, const std::string& method, const Json& args) const {
  const Registry* r = Find(object);
  if (!r) return Errorf("unknown bound object {}", Quote(object));
  auto [ctx, end] = Context::WithCancel(parent_ ? parent_() : Context::Background());
  Result<Answer> out = r->Run(ctx, method, args);
  // Ends the context as soon as the operation returns, also when it returned an error, so an
  // operation must not count on its context staying live afterwards.
  end();
  return out;
}

Result<Json> Bridge::CallNow(const std::string& object, const std::string& method, const Json& args) const {
  Result<Answer> r = RunNow(object, method, args);
  if (!r) return r.error();
  return std::move(*r).ToJson();
}

void Bridge::Dispatch(std::string object, std::string method, Json args, platform::CallReply reply) const {
  // Runs on the caller's thread and must stay ahead of the moves below.
  if (observer) observer(object, method, args);
  // The pool takes copyable tasks: the one reply travels behind a shared
  // handle and is settled once, on the worker.
  spawn([this, object = std::move(object), method = std::move(method), args = std::move(args),
         reply = std::make_shared<platform::CallReply>(std::move(reply))] {
    (*reply)(Envelope(RunNow(object, method, args)));
  });
}

std::vector<std::pair<std::string, std::vector<std::string>>> Bridge::Bound() const {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& r : regs_) {
    // Hides "runtime" from the listing only; Find does not filter, so its operations can still be
    // called.
    if (r->Object() != "runtime") out.emplace_back(r->Object(), r->Names());
  }
  return out;
}

Json Bridge::Types() const {
  Json out = Json::object();
  for (const auto& r : regs_) {
    if (r->Object() != "runtime") out[r->Object()] = r->Types();
  }
  return out;
}

Json Bridge::StandIns() const {
  Json out = Json::object();
  for (const auto& r : regs_) {
    if (r->Object() != "runtime") out[r->Object()] = r->StandIns();
  }
  return out;
}

}  // namespace zz::bridge
