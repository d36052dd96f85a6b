#pragma once
// The widget schema: 17 widget types, 17 source kinds and one property
// record per key, and the validator that checks a decoded widget block
// against them and answers with the first problem found. The tables are
// the vocabulary every writer of dashboards stays inside; the web user
// interface carries a copy of them (SchemaDocument, written out by
// zz-dashboard-schema) for its widget editor.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/yaml.h"
#include "internal/dashboard/errors.h"

namespace re2 {
class RE2;
}

namespace zz::dashboard {

// The value kind of a property; each has one validator (kindValidators).
enum class PropKind {
  kString,
  kInteger,
  kNumber,
  kBoolean,
  kEnum,
  kStringList,
  kObject,
  kObjectList,
  kScalar,
  kRows,
  kGroupBy
};
std::string_view kindName(PropKind k);

struct Prop {
  std::string Name;
  PropKind Kind = PropKind::kString;
  bool Required = false;
  std::vector<std::string> Enum;
  const re2::RE2* Pattern = nullptr;  // a text value must match it
  std::string PatternText;
  bool IsField = false;     // a text value (or each list item) must be a field name
  int MaxLen = 0;           // most characters of a text; 0 means 500
  double Min = 0, Max = 0;  // inclusive range; both 0 means none
  int MaxItems = 0;         // most list items; 0 means no limit (rows always have one)
  std::vector<Prop> Props;  // of a nested mapping or of each list item
  std::string Doc;
};

struct WidgetTypeSpec {
  std::string Name;
  std::string Description;
  bool NeedsSource = false;
  std::vector<Prop> Props;  // the type's own keys
};

struct SourceKindSpec {
  std::string Name;
  bool Remote = false;  // read from an outside service
  std::string Description;
  std::vector<std::string> Keys;
  std::vector<std::string> Required;
};

const std::vector<WidgetTypeSpec>& widgetTypes();
const std::vector<Prop>& widgetBaseProps();
const std::vector<SourceKindSpec>& sourceKinds();
const std::vector<Prop>& sourceProps();
const std::vector<std::string>& transformKeys();

const SourceKindSpec* LookupSource(std::string_view kind);
bool IsRemoteSourceKind(std::string_view kind);

// The widget id and field name rules (also used by the parser and rows).
bool validWidgetID(std::string_view id);
bool validFieldName(std::string_view name);
// A source's date range: today, yesterday, or 1 to 9999 days, weeks,
// months or years ("7d", "2w", "3m", "1y").
bool ValidRange(std::string_view range);
// The shape a web source's url must have: https://, a host without user
// information, then an optional path, query or fragment.
bool sourceURLShape(std::string_view url);
// The shape of a link a widget or a feed may show: http://, https:// or
// mailto: followed by text without white space.
bool linkURLShape(std::string_view url);

// The block's body read as one YAML mapping under the reader's caps;
// anchors and aliases refused; !!timestamp scalars become their text.
Result<Json> decodeBlock(std::string_view body);
Result<> validateWidget(const Json& block);
Result<> validateSource(const Json& source);
Result<> validateObject(const Json& mapping, const std::vector<Prop>& props, std::string_view prefix);
Result<> validateValue(const Json& value, const std::string& path, const Prop& prop);

// The YAML reader's message without its "yaml: " lead.
std::string yamlMessage(const Error& e);
Result<> refuseAliases(const base::yaml::Document& doc);

// The YAML node as a value, every !!timestamp scalar replaced by its
// formatTime text (decoded values have no date-time kind of their own).
Result<Json> normaliseTimes(const base::yaml::Document& doc, int node);

// The whole schema as one JSON document, the UI's copy of the catalogue.
Json SchemaDocument();

}  // namespace zz::dashboard
