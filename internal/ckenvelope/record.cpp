#include "internal/ckenvelope/record.h"

#include <simdjson.h>

#include "internal/jsonio/jsonio.h"

namespace zz::ckenvelope {

void to_json(Json& j, const Reference& r) { j = Json{{"recordName", r.RecordName}, {"action", r.Action}}; }

std::string Record::StringField(const std::string& name) const {
  auto it = Fields.find(name);
  return it != Fields.end() && it->second.Value.is_string() ? it->second.Value.get<std::string>() : std::string();
}

std::string Record::TakeStringField(const std::string& name) {
  auto it = Fields.find(name);
  return it != Fields.end() && it->second.Value.is_string() ? std::move(it->second.Value.get_ref<std::string&>())
                                                            : std::string();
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

namespace {

namespace dom = simdjson::dom;

// A field's value as the JSON it came as; texts, the usual kind, directly.
Json valueOf(dom::element v) {
  std::string_view text;
  if (v.get_string().get(text) == simdjson::SUCCESS) return Json(std::string(text));
  return jsonio::ToJson(v);
}

Result<> readText(dom::element v, std::string_view key, std::string& out) {
  if (v.is_null()) return {};
  std::string_view text;
  if (v.get_string().get(text) != simdjson::SUCCESS) return Errorf("record member {} is not a string", key);
  out.assign(text);
  return {};
}

Result<> readField(std::string_view name, dom::element f, Record& r) {
  dom::object members;
  if (f.get_object().get(members) != simdjson::SUCCESS) return Errorf("record field {} is not an object", name);
  Field field;
  for (auto [key, v] : members) {
    if (key == "value") {
      field.Value = valueOf(v);
    } else if (key == "type" && !v.is_null()) {
      std::string_view type;
      if (v.get_string().get(type) != simdjson::SUCCESS) {
        return Errorf("record field {} has a type that is not a string", name);
      }
      field.Type.assign(type);
    }
  }
  // A name written twice keeps its last value.
  r.Fields.insert_or_assign(std::string(name), std::move(field));
  return {};
}

// Members other than the record's own, and the timestamp's others, are
// dropped; a member written twice keeps its last value.
Result<Record> recordOf(dom::element e) {
  dom::object members;
  if (e.get_object().get(members) != simdjson::SUCCESS) return Error("a record is not a JSON object");
  Record r;
  for (auto [key, v] : members) {
    if (key == "recordName") {
      TRY(readText(v, key, r.RecordName));
    } else if (key == "recordType") {
      TRY(readText(v, key, r.RecordType));
    } else if (key == "recordChangeTag") {
      TRY(readText(v, key, r.RecordChangeTag));
    } else if (key == "serverErrorCode") {
      TRY(readText(v, key, r.ServerErrorCode));
    } else if (key == "reason") {
      TRY(readText(v, key, r.Reason));
    } else if (key == "fields" && !v.is_null()) {
      dom::object fields;
      if (v.get_object().get(fields) != simdjson::SUCCESS) return Error("record member fields is not an object");
      r.Fields.clear();
      for (auto [name, f] : fields) TRY(readField(name, f, r));
    } else if (key == "modified" && !v.is_null()) {
      dom::object modified;
      if (v.get_object().get(modified) != simdjson::SUCCESS) return Error("record member modified is not an object");
      Timestamp t;
      for (auto [tk, tv] : modified) {
        if (tk != "timestamp" || tv.is_null()) continue;
        if (!tv.is_int64()) return Error("record member modified.timestamp is not an integer");
        t.Timestamp = tv.get_int64().value_unsafe();
      }
      r.Modified = t;
    }
  }
  return r;
}

simdjson::error_code parse(std::string_view text, dom::element& root) {
  // One parser per thread, reused: its buffers grow to the largest answer.
  thread_local dom::parser parser;
  return parser.parse(text.data(), text.size(), true).get(root);
}

}  // namespace

Result<Record> RecordFromJson(const Json& j) {
  const std::string text = DumpJson(j);
  dom::element root;
  if (auto err = parse(text, root)) return Error(simdjson::error_message(err));
  return recordOf(root);
}

Result<std::vector<Record>> RecordsFromAnswer(std::string_view body, std::string* marker) {
  dom::element root;
  if (auto err = parse(body, root)) return Error(simdjson::error_message(err));
  std::vector<Record> out;
  dom::object answer;
  if (root.get_object().get(answer) != simdjson::SUCCESS) return out;
  if (marker) {
    std::string_view m;
    if (answer["continuationMarker"].get_string().get(m) == simdjson::SUCCESS) marker->assign(m);
  }
  dom::element records;
  if (answer["records"].get(records) != simdjson::SUCCESS || records.is_null()) return out;
  dom::array list;
  if (records.get_array().get(list) != simdjson::SUCCESS) return Error("records is not an array");
  out.reserve(list.size());
  for (dom::element e : list) out.push_back(TRY(recordOf(e)));
  return out;
}

}  // namespace zz::ckenvelope
