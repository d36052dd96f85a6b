#include "internal/ckenvelope/record.h"

namespace zz::ckenvelope {

void to_json(Json& j, const Reference& r) { j = Json{{"recordName", r.RecordName}, {"action", r.Action}}; }

std::string Record::StringField(const std::string& name) const {
  auto it = Fields.find(name);
  return it != Fields.end() && it->second.Value.is_string() ? it->second.Value.get<std::string>() : std::string();
}

std::string Record::ReferenceField(const std::string& name) const {
  auto it = Fields.find(name);
  if (it == Fields.end() || !it->second.Value.is_object()) return "";
  auto rn = it->second.Value.find("recordName");
  return rn != it->second.Value.end() && rn->is_string() ? rn->get<std::string>() : std::string();
}

void to_json(Json& j, const Record& r) {
  j = Json::object();
  auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  text("recordName", r.RecordName);
  text("recordType", r.RecordType);
  text("recordChangeTag", r.RecordChangeTag);
  if (!r.Fields.empty()) {
    Json fields = Json::object();
    for (const auto& [name, f] : r.Fields) {
      Json field{{"value", f.Value}};
      if (!f.Type.empty()) field["type"] = f.Type;
      fields[name] = std::move(field);
    }
    j["fields"] = std::move(fields);
  }
  if (r.Modified) j["modified"] = Json{{"timestamp", r.Modified->Timestamp}};
  text("serverErrorCode", r.ServerErrorCode);
  text("reason", r.Reason);
}

Result<Record> RecordFromJson(const Json& j) {
  if (!j.is_object()) return Error("a record is not a JSON object");
  Record r;
  auto text = [&](const char* key, std::string& out) -> Result<> {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    if (!it->is_string()) return Errorf("record member {} is not a string", key);
    out = it->get<std::string>();
    return {};
  };
  TRY(text("recordName", r.RecordName));
  TRY(text("recordType", r.RecordType));
  TRY(text("recordChangeTag", r.RecordChangeTag));
  TRY(text("serverErrorCode", r.ServerErrorCode));
  TRY(text("reason", r.Reason));
  if (auto it = j.find("fields"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return Error("record member fields is not an object");
    for (const auto& [name, f] : it->items()) {
      if (!f.is_object()) return Errorf("record field {} is not an object", name);
      Field field;
      if (auto v = f.find("value"); v != f.end()) field.Value = *v;
      if (auto t = f.find("type"); t != f.end() && !t->is_null()) {
        if (!t->is_string()) return Errorf("record field {} has a type that is not a string", name);
        field.Type = t->get<std::string>();
      }
      r.Fields.emplace(name, std::move(field));
    }
  }
  if (auto it = j.find("modified"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return Error("record member modified is not an object");
    Timestamp t;
    if (auto ts = it->find("timestamp"); ts != it->end() && !ts->is_null()) {
      if (!ts->is_number_integer()) return Error("record member modified.timestamp is not an integer");
      t.Timestamp = ts->get<std::int64_t>();
    }
    r.Modified = t;
  }
  return r;
}

}  // namespace zz::ckenvelope
