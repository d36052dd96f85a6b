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

#include <cstdint>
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
              if (f.omitEmpty && isEmpty(m)) return;
              w.Key(f.key);
              writeValue(w, m);
            }(),
            ...);
      },
      Fields<R>::list);
  w.EndObject();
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

}  // namespace zz::jsonio
