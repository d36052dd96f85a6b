/*
 * Converts records between their C++ form and JSON, in two different ways. Writing builds a Json
 * object and leaves out what is empty. Reading walks the parser's values directly, from the
 * answer's list through each record to its fields, without building a Json tree for the whole
 * body. A member of the wrong type fails the read with a message naming it, while a null is mostly
 * treated as if the member were absent.
 */
#include "internal/ckenvelope/record.h"

#include "internal/jsonio/jsonio.h"

namespace zz::ckenvelope {

void to_json(Json& j, const Reference& r) { j = Json{{"recordName", r.RecordName}, {"action", r.Action}}; }

// A missing field, a value that is not a string and an empty string all give "", so a caller can't
// tell them apart here.
std::string Record::StringField(const std::string& name) const {
  auto it = Fields.find(name);
  return it != Fields.end() && it->second.Value.is_string() ? it->second.Value.get<std::string>() : std::string();
}

// Like StringField, but moves the text out and spares a copy of a large value. The field itself
// stays in the map with a moved-from string, so its text should be taken only once.
std::string Record::TakeStringField(const std::string& name) {
  auto it = Fields.find(name);
  return it != Fields.end() && it->second.Value.is_string() ? std::move(it->second.Value.get_ref<std::string&>())
                                                            : std::string();
}

// Gives the name inside a reference value: {"recordName":"a"} gives "a", and any other shape gives
// "".
std::string Record::ReferenceField(const std::string& name) const {
  auto it = Fields.find(name);
  if (it == Fields.end() || !it->second.Value.is_object()) return "";
  auto rn = it->second.Value.find("recordName");
  return rn != it->second.Value.end() && rn->is_string() ? rn->get<std::string>() : std::string();
}

// Empty texts, an empty field map and an unset Modified are left out, so a record with only the
// name "a" is written as {"recordName":"a"}. A field always gets its "value", even a null one; its
// "type" only when known.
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

using jsonio::Value;

// A field's value as the JSON it came as; texts, the usual kind, directly.
Json valueOf(Value v) {
  if (auto text = v.String()) return Json(std::string(*text));
  return v.ToJson();
}

// A null leaves out as it was. The view from String() is copied into out, so the record owns its
// text.
Result<> readText(Value v, std::string_view key, std::string& out) {
  if (v.IsNull()) return {};
  auto text = v.String();
  if (!text) return Errorf("record member {} is not a string", key);
  out.assign(*text);
  return {};
}

Result<> readField(std::string_view name, Value f, Record& r) {
  auto members = f.AsObject();
  if (!members) return Errorf("record field {} is not an object", name);
  Field field;
  for (auto [key, v] : *members) {
    if (key == "value") {
      // A null value is kept as a JSON null here, whereas a null type below is skipped and leaves
      // the type empty.
      field.Value = valueOf(v);
    } else if (key == "type" && !v.IsNull()) {
      auto type = v.String();
      if (!type) return Errorf("record field {} has a type that is not a string", name);
      field.Type.assign(*type);
    }
  }
  // A name written twice keeps its last value.
  r.Fields.insert_or_assign(std::string(name), std::move(field));
  return {};
}

// Members other than the record's own, and the timestamp's others, are
// dropped; a member written twice keeps its last value.
Result<Record> recordOf(Value e) {
  auto members = e.AsObject();
  if (!members) return Error("a record is not a JSON object");
  Record r;
  for (auto [key, v] : *members) {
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
    } else if (key == "fields" && !v.IsNull()) {
      auto fields = v.AsObject();
      if (!fields) return Error("record member fields is not an object");
      // A second "fields" member replaces the first as a whole; without the clear, the names of
      // both would be merged.
      r.Fields.clear();
      for (auto [name, f] : *fields) TRY(readField(name, f, r));
    } else if (key == "modified" && !v.IsNull()) {
      auto modified = v.AsObject();
      if (!modified) return Error("record member modified is not an object");
      Timestamp t;
      for (auto [tk, tv] : *modified) {
        if (tk != "timestamp" || tv.IsNull()) continue;
        auto stamp = tv.Integer();
        if (!stamp) return Error("record member modified.timestamp is not an integer");
        t.Timestamp = *stamp;
      }
      // Set even when the object has no timestamp or a null one, so Modified tells that the member
      // was there, not that it held a time.
      r.Modified = t;
    }
  }
  return r;
}

Result<Value> parse(std::string_view text) {
  // One parser per thread, reused: its buffers grow to the largest answer.
  thread_local jsonio::Parser parser;
  return parser.Parse(text);
}

}  // namespace

Result<Record> RecordFromJson(const Json& j) {
  // Goes through text so both ways in share recordOf and its checks. The text is a named local and
  // so outlives the walk over it.
  const std::string text = DumpJson(j);
  return recordOf(TRY(parse(text)));
}

Result<std::vector<Record>> RecordsFromAnswer(std::string_view body, std::string* marker) {
  const Value root = TRY(parse(body));
  std::vector<Record> out;
  auto answer = root.AsObject();
  // An answer that is not an object counts as one without records, not as an error; so does a
  // missing or null "records" below.
  if (!answer) return out;
  if (marker) {
    // marker is written only for a string, and before the records are read. Otherwise it keeps its
    // old content, so a caller that reuses the variable has to clear it first.
    if (auto m = answer->Find("continuationMarker")) {
      if (auto text = m->String()) marker->assign(*text);
    }
  }
  auto records = answer->Find("records");
  if (!records || records->IsNull()) return out;
  auto list = records->AsArray();
  if (!list) return Error("records is not an array");
  out.reserve(list->size());
  // One malformed record fails the whole answer; the records read before it are dropped.
  for (Value e : *list) out.push_back(TRY(recordOf(e)));
  return out;
}

}  // namespace zz::ckenvelope
