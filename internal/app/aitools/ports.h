#pragma once
// What the AI tools family offers the application's other families, and
// what it reads of them: the tool registry in force with its consent gate,
// and the sentence a tool source adds to a call's consent question.

#include <memory>
#include <string>
#include <string_view>

#include "internal/aitools/tool.h"
#include "internal/automation/policy.h"

namespace zz::app {

class AIToolsPort {
 public:
  virtual ~AIToolsPort() = default;
  // The registry of the tools in force; a turn keeps the one it took.
  virtual std::shared_ptr<const aitools::Registry> aiToolRegistry() const = 0;
  // The gate every call that is not read-only passes: the native question.
  virtual automation::Confirmer& confirmer() = 0;
};

// The tool source that words what some calls will do (the application's
// tools).
class ToolAnnotations {
 public:
  virtual ~ToolAnnotations() = default;
  // A sentence about what the call will do, from its arguments as the
  // model sent them; empty for most tools.
  virtual std::string confirmDisplayAnnotation(std::string_view tool, std::string_view args) = 0;
};

}  // namespace zz::app
