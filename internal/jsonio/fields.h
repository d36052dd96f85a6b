#pragma once
// One field list per record, from which its Json form (to_json and
// from_json) and its streaming writer all follow, so the three never
// disagree on names, order or what is left out:
//
//   template <> struct jsonio::Fields<Run> {
//     static constexpr auto list = std::make_tuple(jsonio::Field("text", &Run::text),
//                                                  jsonio::FieldOmitEmpty("bold", &Run::bold));
//   };
//   void to_json(Json& j, const Run& v) { jsonio::ToJson(j, v); }
//
// A member is a string, a number, a bool, a list, a map by name, an
// optional or another listed record. Reading takes a missing member or null
// as the empty value, and also [] for an empty map.
//
// Records kept in files are also read straight from a simdjson document
// (Read, with the record's name in `static constexpr const char* name` for
// error texts), and may keep the members this build does not know
// (FieldExtra, last in the list).

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "internal/jsonio/jsonio.h"

namespace zz::jsonio {

template <class R, class M>
struct FieldDef {
  std::string_view key;
  M R::*member;
  bool omitEmpty;
};

// Always written.
template <class R, class M>
constexpr FieldDef<R, M> Field(std::string_view key, M R::*member) {
  return {key, member, false};
}
// Left out when empty: "", 0, false, no elements, no value.
template <class R, class M>
constexpr FieldDef<R, M> FieldOmitEmpty(std::string_view key, M R::*member) {
  return {key, member, true};
}

// The members of a record that this build does not know, kept as read:
// written after the listed members (they never share a name with one) and
// read as whatever the list did not ask for. Streaming form only.
template <class R>
struct ExtraDef {
  Json R::*member;
};
template <class R>
constexpr ExtraDef<R> FieldExtra(Json R::*member) {
  return {member};
}

// Specialised per record with `static constexpr auto list`.
template <class R>
struct Fields;

namespace fields_detail {

template <class T, class = void>
struct listed : std::false_type {};
template <class T>
struct listed<T, std::void_t<decltype(Fields<T>::list)>> : std::true_type {};

template <class T>
struct isVector : std::false_type {};
template <class T>
struct isVector<std::vector<T>> : std::true_type {};
template <class T>
struct isMap : std::false_type {};
template <class V>
struct isMap<std::map<std::string, V>> : std::true_type {};
template <class T>
struct isOptional : std::false_type {};
template <class T>
struct isOptional<std::optional<T>> : std::true_type {};
template <class T>
struct isExtra : std::false_type {};
template <class R>
struct isExtra<ExtraDef<R>> : std::true_type {};

// Records are never left out.
template <class T>
bool isEmpty(const T& v) {
  if constexpr (listed<T>::value) {
    return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (isOptional<T>::value) {
    return !v.has_value();
  } else {
    return v.empty();
  }
}

template <class T>
Json toValue(const T& v) {
  if constexpr (isVector<T>::value) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(toValue(e));
    return a;
  } else if constexpr (isOptional<T>::value) {
    return v ? toValue(*v) : Json();
  } else {
    return Json(v);
  }
}

// The member `key` of j, or nothing when absent or null.
inline const Json* member(const Json& j, std::string_view key) {
  if (!j.is_object()) {
    if (j.is_null()) return nullptr;
    throw nlohmann::json::type_error::create(302, "expected an object for " + std::string(key), &j);
  }
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

template <class T>
void fromValue(const Json& f, std::string_view key, T& out) {
  if constexpr (isVector<T>::value) {
    if (!f.is_array()) throw nlohmann::json::type_error::create(302, std::string(key) + " must be a list", &f);
    out.reserve(f.size());
    for (const auto& e : f) out.push_back(e.get<typename T::value_type>());
  } else if constexpr (isMap<T>::value) {
    if (f.is_array() && f.empty()) return;
    if (!f.is_object()) throw nlohmann::json::type_error::create(302, std::string(key) + " must be an object", &f);
    for (auto it = f.begin(); it != f.end(); ++it) out[it.key()] = it.value().get<typename T::mapped_type>();
  } else if constexpr (isOptional<T>::value) {
    out = f.get<typename T::value_type>();
  } else {
    out = f.get<T>();
  }
}

template <class T>
void writeValue(Writer& w, const T& v);

template <class R>
void writeRecord(Writer& w, const R& v) {
  w.BeginObject();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& m = v.*(f.member);
              if constexpr (isExtra<std::decay_t<decltype(f)>>::value) {
                w.Extra(m);
              } else {
                if (f.omitEmpty && isEmpty(m)) return;
                w.Key(f.key);
                writeValue(w, m);
              }
            }(),
            ...);
      },
      Fields<R>::list);
  w.EndObject();
}

// The entry of key in a map read from a JSON object: members come in key
// order when this build wrote the file, so the end is tried first; a
// repeated key is read anew (the later member wins).
template <class Map>
typename Map::mapped_type& entryFor(Map& m, std::string_view key) {
  if (!m.empty()) {
    auto last = std::prev(m.end());
    if (std::string_view(last->first) < key) {
      return m.emplace_hint(m.end(), std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple())
          ->second;
    }
  }
  auto [it, fresh] = m.try_emplace(std::string(key));
  if (!fresh) it->second = typename Map::mapped_type{};
  return it->second;
}

template <class R>
void readRecord(simdjson::dom::element e, R& v);

// The value of member `key` of a `what` record. A list or map of records
// that is not one says "<key>: expected ..."; a map of strings says
// "<what>.<key>: expected ...", as the reader does for its members.
template <class T>
void readValue(simdjson::dom::element e, std::string_view what, std::string_view key, T& out) {
  if constexpr (listed<T>::value) {
    readRecord(e, out);
  } else if constexpr (isOptional<T>::value) {
    readValue(e, what, key, out.emplace());
  } else if constexpr (isVector<T>::value) {
    simdjson::dom::array a;
    if (e.get_array().get(a) != simdjson::SUCCESS) throw DecodeError(fmt::format("{}: expected a list", key));
    for (auto x : a) readValue(x, what, key, out.emplace_back());
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    simdjson::dom::object o;
    if (e.get_object().get(o) != simdjson::SUCCESS) {
      throw DecodeError(fmt::format("{}.{}: expected an object", what, key));
    }
    for (auto f : o) {
      std::string_view s;
      if (f.value.get_string().get(s) != simdjson::SUCCESS) {
        throw DecodeError(fmt::format("{}.{}: expected strings", what, key));
      }
      entryFor(out, f.key).assign(s);
    }
  } else if constexpr (isMap<T>::value) {
    simdjson::dom::object o;
    if (e.get_object().get(o) != simdjson::SUCCESS) throw DecodeError(fmt::format("{}: expected an object", key));
    for (auto f : o) readValue(f.value, what, key, entryFor(out, f.key));
  } else {
    static_assert(sizeof(T) == 0, "no reader for this member type");
  }
}

// Member `key` of the record r reads, into out; absent or null leaves out
// as it is.
template <class T>
void readMember(Reader& r, std::string_view key, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    r.Str(key, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    r.Bool(key, out);
  } else if constexpr (std::is_same_v<T, int>) {
    r.Int(key, out);
  } else if constexpr (std::is_same_v<T, long long>) {
    r.Int64(key, out);
  } else if constexpr (std::is_same_v<T, double>) {
    r.Num(key, out);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    r.StrList(key, out);
  } else if (auto m = r.Member(key)) {
    readValue(*m, r.What(), key, out);
  }
}

template <class R>
void readRecord(simdjson::dom::element e, R& v) {
  Reader r(e, Fields<R>::name);
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if constexpr (isExtra<std::decay_t<decltype(f)>>::value) {
                v.*(f.member) = r.Rest();
              } else {
                readMember(r, f.key, v.*(f.member));
              }
            }(),
            ...);
      },
      Fields<R>::list);
}

template <class T>
void writeValue(Writer& w, const T& v) {
  if constexpr (listed<T>::value) {
    writeRecord(w, v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Int(static_cast<long long>(v));
  } else if constexpr (isVector<T>::value) {
    w.BeginArray();
    for (const auto& e : v) writeValue(w, e);
    w.EndArray();
  } else if constexpr (isMap<T>::value) {
    w.BeginObject();
    for (const auto& [k, e] : v) {
      w.Key(k);
      writeValue(w, e);
    }
    w.EndObject();
  } else if constexpr (isOptional<T>::value) {
    if (v) {
      writeValue(w, *v);
    } else {
      w.Null();
    }
  } else {
    static_assert(sizeof(T) == 0, "no writer for this member type");
  }
}

}  // namespace fields_detail

// The record's Json form, members in the list's order.
template <class R>
void ToJson(Json& j, const R& v) {
  j = Json::object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              static_assert(!fields_detail::isExtra<std::decay_t<decltype(f)>>::value,
                            "the Json form keeps no unknown members");
              const auto& m = v.*(f.member);
              if (f.omitEmpty && fields_detail::isEmpty(m)) return;
              j[std::string(f.key)] = fields_detail::toValue(m);
            }(),
            ...);
      },
      Fields<R>::list);
}

// The record from its Json form; members not listed are ignored.
template <class R>
void FromJson(const Json& j, R& v) {
  v = {};
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              static_assert(!fields_detail::isExtra<std::decay_t<decltype(f)>>::value,
                            "the Json form keeps no unknown members");
              if (const Json* m = fields_detail::member(j, f.key)) fields_detail::fromValue(*m, f.key, v.*(f.member));
            }(),
            ...);
      },
      Fields<R>::list);
}

// The record's Json text through a streaming writer: the same bytes as
// writing ToJson's value.
template <class R>
void Write(Writer& w, const R& v) {
  fields_detail::writeRecord(w, v);
}

// Any value a field list may hold, through a streaming writer.
template <class T>
void WriteValue(Writer& w, const T& v) {
  fields_detail::writeValue(w, v);
}

// The record from a simdjson element, into v: listed members that are
// absent or null keep v's value. Throws DecodeError on a member of the wrong
// type, naming it.
template <class R>
void Read(simdjson::dom::element e, R& v) {
  fields_detail::readRecord(e, v);
}

// Member `key` of the record r reads, as a field list reads it.
template <class T>
void ReadMember(Reader& r, std::string_view key, T& out) {
  fields_detail::readMember(r, key, out);
}

}  // namespace zz::jsonio
