#pragma once
// Strict readers of the nested shapes the appliance clouds answer with, over
// jsonio::Reader: a member of the wrong type is a fault naming it, a
// null member reads as absent. Only .cpp files include this header.

#include <functional>
#include <optional>
#include <string_view>

#include "internal/jsonio/jsonio.h"

namespace zz::synchub::appliances {

// The integer or number at key, or nothing when absent or null.
std::optional<int> OptInt(jsonio::Reader& r, std::string_view key);
std::optional<double> OptNum(jsonio::Reader& r, std::string_view key);
// Runs `read` over the object at key when it is present.
void WithObject(jsonio::Reader& r, std::string_view key, const char* what,
                const std::function<void(jsonio::Reader&)>& read);
// Runs `read` over each object of the list at key, in order.
void EachObject(jsonio::Reader& r, std::string_view key, const char* what,
                const std::function<void(jsonio::Reader&)>& read);

}  // namespace zz::synchub::appliances
