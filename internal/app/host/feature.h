#pragma once
// Feature: one subsystem's application side as the host runs it. Every hook
// is optional. The host binds every feature's operations before the window
// opens, starts and stops features in the orders features.cpp writes down,
// and asks the tool sources for the assistant's tools when it assembles the
// tool registry. A feature logs its own failures; the next one runs anyway.

#include "base/context.h"

namespace zz::aitools {
class Registry;
}
namespace zz::bridge {
class Registry;
}

namespace zz::app {

class Feature {
 public:
  virtual ~Feature() = default;

  // Binds the feature's operations into the tables of the two bound objects.
  virtual void Bind(bridge::Registry& /*app*/, bridge::Registry& /*google*/) {}
  // Start-up with the window's context; must not block for long.
  virtual void Start(const Context& /*ctx*/) {}
  // Shut-down with the shell's context.
  virtual void Stop(const Context& /*ctx*/) {}
  // Adds the feature's tools of the assistant, in its own order.
  virtual void AddTools(aitools::Registry& /*registry*/) {}
};

}  // namespace zz::app
