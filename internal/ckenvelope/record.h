#pragma once
// The JSON envelope of one CloudKit record: the one definition of the
// record format in the program. A field's value is kept as the JSON it came
// as, so fields and members the program does not know go back unchanged.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::ckenvelope {

inline constexpr Sentinel ErrReauthRequired{"icloud: re-authentication required"};
inline constexpr Sentinel ErrRecordChanged{"icloud: record changed since it was last fetched"};

// A reference value as the program writes it; deleting the referenced
// record leaves the referring ones in place.
struct Reference {
  std::string RecordName;
  std::string Action = "NONE";
};
void to_json(Json& j, const Reference& r);

struct Field {
  Json Value;        // always written
  std::string Type;  // "STRING", "REFERENCE", ...; left out when empty

  static Field String(std::string s) { return {Json(std::move(s)), "STRING"}; }
  static Field Ref(std::string recordName) { return {Json(Reference{std::move(recordName)}), "REFERENCE"}; }
};

// Milliseconds since the Unix epoch; other members CloudKit sends are dropped.
struct Timestamp {
  std::int64_t Timestamp = 0;
};

struct Record {
  std::string RecordName;
  std::string RecordType;
  std::string RecordChangeTag;
  std::map<std::string, Field> Fields;
  std::optional<ckenvelope::Timestamp> Modified;
  std::string ServerErrorCode;
  std::string Reason;

  // The field's value when it is a string, else empty.
  std::string StringField(const std::string& name) const;
  // As StringField, moving the text out of the record.
  std::string TakeStringField(const std::string& name);
  // The "recordName" member of the field's value when that is an object
  // holding it as a string, else empty.
  std::string ReferenceField(const std::string& name) const;
  void SetField(const std::string& name, Field f) { Fields[name] = std::move(f); }
  void ClearField(const std::string& name) { Fields.erase(name); }
  bool HasField(const std::string& name) const { return Fields.count(name) > 0; }
};

// Empty members are left out.
void to_json(Json& j, const Record& r);
// A record of an answer; members of the wrong type fail, naming the member.
Result<Record> RecordFromJson(const Json& j);
// The records of an answer's JSON text (none when it holds none), read
// straight from the text; and its continuation marker, when asked for.
Result<std::vector<Record>> RecordsFromAnswer(std::string_view body, std::string* marker = nullptr);

}  // namespace zz::ckenvelope
