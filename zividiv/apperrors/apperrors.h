#pragma once
// The fixed error conditions of the module-lifecycle library, and joined
// errors: an ordered list of failures reported as one.
//
// A condition is a constant whose text is its whole message. Results wrap it
// ("module already registered: \"x\""), and callers test for it with Is, which
// looks through wrapped causes and through every member of a join.

#include <optional>
#include <vector>

#include "base/error.h"

namespace zz::zividiv::apperrors {

// A condition of this library: a constant message, compared by identity.
using Error = zz::base::Sentinel;

inline constexpr Error ErrRegistryLocked{"registry is locked: cannot register services after initialization"};
inline constexpr Error ErrModuleNil{"module must not be nil"};
inline constexpr Error ErrModuleNameEmpty{"module name must not be empty"};
inline constexpr Error ErrModuleAlreadyRegistered{"module already registered"};
inline constexpr Error ErrModuleDependencyNotFound{"module dependency not found"};
inline constexpr Error ErrModuleDependencyNameEmpty{"module dependency name must not be empty"};
inline constexpr Error ErrModuleSelfDependency{"module cannot depend on itself"};
inline constexpr Error ErrCircularDependency{"circular dependency detected"};
inline constexpr Error ErrInvalidLifecycleState{"invalid lifecycle state"};
inline constexpr Error ErrInvalidPanicPolicy{"invalid panic policy"};
inline constexpr Error ErrNoConfigLoader{"no config loader configured"};
inline constexpr Error ErrTaskNameEmpty{"task name must not be empty"};
inline constexpr Error ErrTaskAlreadyExists{"task already exists"};
inline constexpr Error ErrTaskHandleNotBacked{"zividiv: task handle has no backing task to wait for"};
inline constexpr Error ErrServiceNameEmpty{"service name must not be empty"};
inline constexpr Error ErrServiceNil{"service must not be nil"};
inline constexpr Error ErrServiceAlreadyRegistered{"service already registered"};
inline constexpr Error ErrServiceNotFound{"service not found"};
inline constexpr Error ErrServiceTypeMismatch{"service type mismatch"};
inline constexpr Error ErrHealthCheckNameEmpty{"health check name must not be empty"};
inline constexpr Error ErrHealthCheckNil{"health check function must not be nil"};
inline constexpr Error ErrReadinessCheckNameEmpty{"readiness check name must not be empty"};
inline constexpr Error ErrReadinessCheckNil{"readiness check function must not be nil"};

// "<condition>: <detail>" whose cause is the condition, so Is finds it.
zz::base::Error Wrapf(const Error& condition, std::string_view detail);

// The members of a joined error, in order. Found with As<Joined>().
struct Joined {
  std::vector<zz::base::Error> members;
};

// Joins the present errors in order: none gives nothing, one gives that error
// itself, more give an error whose text is the members' texts one per line.
std::optional<zz::base::Error> Join(std::vector<std::optional<zz::base::Error>> errs);
// Join as a result: success when nothing failed.
zz::base::Result<> JoinResult(std::vector<zz::base::Error> errs);

// True when err, a cause of it, or a member of any join along the way is the
// condition.
bool Is(const zz::base::Error& err, const Error& condition);

}  // namespace zz::zividiv::apperrors
