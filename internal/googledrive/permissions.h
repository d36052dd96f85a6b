#pragma once
// The sharing and export records of the Drive client: a file's permissions,
// the roles a share made here may grant, and the export formats. The
// operations themselves are members of Service (permissions.cpp).

#include <map>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace zz::googledrive {

// One grant on a file, as Drive returns it and as the UI receives it.
struct Permission {
  std::string ID;
  std::string Type;  // "user", "anyone", "domain", "group", …
  std::string Role;
  std::string EmailAddress;
  std::string DisplayName;
  std::string Domain;
  bool Deleted = false;
};
void to_json(Json& j, const Permission& v);
void from_json(const Json& j, Permission& v);

struct ExportFormat {
  std::string MimeType;
  std::string Extension;  // with its leading dot
};

// The formats a Google file exports to, by key: "pdf", "docx", "md", "txt".
const std::map<std::string, ExportFormat>& ExportFormats();

// Nothing for "reader", "commenter" and "writer" (byte-exact), else
// "role must be reader, commenter or writer, got %q".
Result<> validShareRole(const std::string& role);

}  // namespace zz::googledrive
