// The records of the fake CloudKit's private database: query with
// continuation markers, lookup and modify (create, update, replace,
// forceDelete) with change tags, as CloudKit answers them.
#include <algorithm>

#include "tests/fake_cloudkit/fake_impl.h"

namespace zz::fake_cloudkit {

namespace {

// Creates the array on first use and returns a reference into the state, so changes made through
// it are kept.
Json& recordsOf(Json& state) {
  if (!state["records"].is_array()) state["records"] = Json::array();
  return state["records"];
}

// The pointer aims into the array; adding or erasing a record can invalidate it, so look the
// record up again after such a change.
Json* findRecord(Json& records, const std::string& name) {
  for (auto& r : records) {
    if (r.value("recordName", "") == name) return &r;
  }
  return nullptr;
}

// Goes in the "records" list of a 200 answer, so one failed record doesn't stop the others in the
// request.
Json perRecordError(const std::string& name, const std::string& code, const std::string& reason) {
  return Json{{"recordName", name}, {"serverErrorCode", code}, {"reason", reason}};
}

// Whether the record matches the query's recordType and its one filter.
bool matches(const Json& record, const Json& query) {
  if (record.value("recordType", "") != query.value("recordType", "")) return false;
  auto filters = query.find("filterBy");
  if (filters == query.end()) return true;
  // Every filter must hold, and each is tested for equality only; an empty list lets all records
  // of the type through.
  for (const auto& f : *filters) {
    const std::string field = f.value("fieldName", "");
    const Json want = f.contains("fieldValue") ? f["fieldValue"].value("value", Json()) : Json();
    const Json* have = nullptr;
    if (record.contains("fields") && record["fields"].contains(field)) have = &record["fields"][field]["value"];
    if (!have) return false;
    // Two objects are compared as references, by "recordName" alone; other keys in them make no
    // difference.
    if (want.is_object() && have->is_object()) {
      if (want.value("recordName", "") != have->value("recordName", "")) return false;
    } else if (want != *have) {
      return false;
    }
  }
  return true;
}

}  // namespace

void Impl::addRecordRoutes() {
  auto db = [this](const std::string& rest, Handler h) {
    routes.add("POST", "/database/1/{}/{}/private" + rest, std::move(h));
  };
  // Pages of "pageSize" (state, default 100) records; the marker is the
  // offset of the next page, refused when the query changed.
  db("/records/query", [this](Call& c) {
    if (!c.body || !c.body->contains("query")) return c.Fail(400, "BAD_REQUEST", "no query");
    const Json& q = (*c.body)["query"];
    // The hits are gathered afresh for each page, so a marker's offset counts into the records as
    // they stand now.
    std::vector<Json> hits;
    for (const auto& r : recordsOf(state)) {
      if (matches(r, q)) hits.push_back(r);
    }
    std::size_t from = 0;
    if (auto m = c.body->find("continuationMarker"); m != c.body->end()) {
      const std::string marker = m->get<std::string>();
      auto bar = marker.find('|');
      // The marker is the offset, a bar and the query's text. The split is at the first bar, so
      // bars inside the query do no harm.
      if (bar == std::string::npos || marker.substr(bar + 1) != q.dump()) {
        return c.Fail(400, "BAD_REQUEST", "continuation marker for another query");
      }
      from = std::stoul(marker.substr(0, bar));
    }
    const std::size_t size = state.value("pageSize", 100);
    Json page = Json::array();
    for (std::size_t i = from; i < hits.size() && i < from + size; ++i) page.push_back(hits[i]);
    Json answer{{"records", page}};
    // With 250 hits and a page size of 100, the markers start with 100 and then 200, and the third
    // page holds 50 records and no marker. Exactly 100 hits give none either.
    if (from + size < hits.size()) answer["continuationMarker"] = std::to_string(from + size) + "|" + q.dump();
    c.Reply(200, answer);
  });
  db("/records/lookup", [this](Call& c) {
    Json out = Json::array();
    if (c.body && (*c.body)["records"].is_array()) {
      // One entry per requested name, in the order asked, so callers can pair answers with
      // requests by position.
      for (const auto& want : (*c.body)["records"]) {
        const std::string name = want.value("recordName", "");
        if (Json* r = findRecord(recordsOf(state), name)) {
          out.push_back(*r);
        } else {
          out.push_back(perRecordError(name, "NOT_FOUND", "Record not found"));
        }
      }
    }
    c.Reply(200, {{"records", out}});
  });
  db("/records/modify", [this](Call& c) {
    Json out = Json::array();
    if (!c.body || !(*c.body)["operations"].is_array()) return c.Fail(400, "BAD_REQUEST", "no operations");
    // Operations run in order and each adds one result. Later ones see the changes of earlier
    // ones, and nothing is rolled back when one fails.
    for (const auto& op : (*c.body)["operations"]) {
      const std::string type = op.value("operationType", "");
      Json record = op.value("record", Json::object());
      const std::string name = record.value("recordName", "");
      Json& records = recordsOf(state);
      // A nameless record is never looked up, so a create without a name can't conflict and gets a
      // generated one below.
      Json* stored = name.empty() ? nullptr : findRecord(records, name);
      auto stamp = [this](Json& r) {
        // Names and tags draw on the same counter: from 0, a nameless create becomes "rec-1" with
        // "tag-2". The timestamp is a counter too, so each change is later than the one before.
        r["recordChangeTag"] = "tag-" + std::to_string(++serial);
        r["modified"] = {{"timestamp", ++clockMs}, {"userRecordName", kDefaultUserRecordName}};
      };
      if (type == "create") {
        if (stored) {
          out.push_back(perRecordError(name, "CONFLICT", "record exists"));
          continue;
        }
        if (name.empty()) record["recordName"] = "rec-" + std::to_string(++serial);
        // Stamped before storing, so the stored record and the answer carry the same tag, which
        // the caller needs for its next update.
        stamp(record);
        records.push_back(record);
        out.push_back(record);
      } else if (type == "update" || type == "replace") {
        if (!stored) {
          out.push_back(perRecordError(name, "NOT_FOUND", "Record not found"));
        } else if (record.value("recordChangeTag", "") != stored->value("recordChangeTag", "")) {
          // The caller must send the tag it last saw. If two updates both carry "tag-2", the first
          // moves the record to "tag-3" and the second gets this conflict.
          out.push_back(perRecordError(name, "CONFLICT", "oplock error"));
        } else {
          Json fields = record.value("fields", Json::object());
          // An update changes only the fields it is given; a replace sets
          // the others to nothing, except those "keepOnReplace" names (a
          // server that will not let go of them).
          Json kept = stored->value("fields", Json::object());
          const Json sticky = state.value("keepOnReplace", Json::array());
          for (auto it = kept.begin(); it != kept.end();) {
            // Say a, b and c are stored, "keepOnReplace" names c, and only a is sent: a replace
            // drops b and keeps c, while an update keeps both. The sent a then overwrites the old
            // one.
            bool keep = type == "update" || std::find(sticky.begin(), sticky.end(), Json(it.key())) != sticky.end();
            it = keep ? std::next(it) : kept.erase(it);
          }
          for (auto& [k, v] : fields.items()) kept[k] = v;
          fields = kept;
          (*stored)["fields"] = fields;
          stamp(*stored);
          out.push_back(*stored);
        }
      } else if (type == "forceDelete") {
        // Takes no account of the change tag, unlike update and replace, so a stale caller can
        // still delete.
        bool gone = false;
        for (auto it = records.begin(); it != records.end(); ++it) {
          if (it->value("recordName", "") == name) {
            records.erase(it);
            gone = true;
            break;
          }
        }
        out.push_back(gone ? Json{{"recordName", name}, {"deleted", true}}
                           : perRecordError(name, "NOT_FOUND", "Record not found"));
      } else {
        out.push_back(perRecordError(name, "BAD_REQUEST", "unknown operation " + type));
      }
    }
    c.Reply(200, {{"records", out}});
  });
}

}  // namespace zz::fake_cloudkit
