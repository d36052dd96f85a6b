#pragma once
// The assistant's five cross-suite tools. Documents are named by registry
// id, never by path: list them with their mirror states, read one's plain
// text, run a sync pass, patch cells of a spreadsheet (checked against the
// round-trip profile and read back before the hub is replaced), and
// resolve a conflict.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/aitools/tool.h"
#include "internal/interchange/engine.h"
#include "internal/interchange/model/model.h"
#include "internal/interchange/ooxml/package.h"

namespace zz::interchange {

inline constexpr Sentinel ErrCrossSuiteDisabled{"cross-suite documents are turned off in settings"};
inline constexpr Sentinel ErrEncryptedExcluded{"encrypted cross-suite documents are excluded from AI tools and sync"};

struct CellPatch {
  std::string ref;
  model::Value value;
  std::string formula;
  std::string numberFormat;
};
void from_json(const Json& j, CellPatch& p);

struct ToolsDeps {
  std::shared_ptr<Engine> engine;
  std::shared_ptr<VaultFS> vault;
  std::shared_ptr<RegistryStore> store;
  // False: every tool refuses with ErrCrossSuiteDisabled. Empty: always on.
  std::function<bool()> enabled{};
  // The error for a hub the assistant may not read (it lies in a folder
  // withheld from AI), or none. Empty: every hub may be read.
  std::function<std::optional<Error>(const std::string& hubPath)> withheld{};
};

std::vector<aitools::Tool> Tools(ToolsDeps deps);

// The plain text of a registered document's hub; empty for an encrypted one.
Result<std::string> HubPlainText(const Context& ctx, VaultFS& vault, RegistryStore& store, const std::string& id,
                                 const ooxml::Caps& caps);

// The workbook's new bytes with the patches applied to the named sheet,
// refused when the workbook holds what the profile cannot carry, when the
// result breaks a blocking profile rule (a patched formula calling a
// function outside the profile included), or when it does not read back.
Result<std::string> patchAndVerifyWorkbook(std::string_view hubBytes, const std::string& sheet,
                                           const std::vector<CellPatch>& patches, const ooxml::Caps& caps);

}  // namespace zz::interchange
