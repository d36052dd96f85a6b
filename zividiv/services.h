#pragma once
// Typed service keys: a key carries a service's name and, as its type
// parameter, the service's exact type, so publishing and looking up a service
// cannot disagree on either.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "zividiv/apperrors/apperrors.h"
#include "zividiv/registry.h"

namespace zz::zividiv {

template <class T>
class Key {
 public:
  std::string_view Name() const { return name_; }

 private:
  template <class U>
  friend Key<U> NewKey(std::string_view name);
  std::string name_;
};

// The key for T under the name trimmed of surrounding white space.
template <class T>
Key<T> NewKey(std::string_view name) {
  Key<T> k;
  k.name_ = std::string(zz::base::TrimSpace(name));
  return k;
}

namespace detail {
inline zz::base::Error emptyKeyError() {
  return apperrors::Wrapf(apperrors::ErrServiceNameEmpty, "service key must not be empty");
}
}  // namespace detail

// Publishes value under the key's name.
template <class T>
zz::base::Result<> Provide(Registry& registry, const Key<T>& key, T value) {
  if (key.Name().empty()) return detail::emptyKeyError();
  return registry.RegisterService(key.Name(), ServiceValue(std::move(value)));
}

// Looks up the key's service; only a value of exactly type T matches.
template <class T>
zz::base::Result<T> Resolve(const Registry& registry, const Key<T>& key) {
  if (key.Name().empty()) return detail::emptyKeyError();
  auto found = registry.ResolveService(key.Name());
  if (!found) return found.error();
  if (const T* v = found->template As<T>()) return *v;
  return apperrors::Wrapf(apperrors::ErrServiceTypeMismatch, "service " + zz::base::Quote(key.Name()) + " is " +
                                                                 found->TypeName() + ", not " + typeName(typeid(T)));
}

}  // namespace zz::zividiv
