// The fake's Tasks, Calendar, People, Sheets, Slides, Meet and Docs routes.

#include <algorithm>

#include <re2/re2.h>

#include "base/text.h"
#include "base/timefmt.h"
#include "tests/fake_google/fake_impl.h"

namespace zz::fake_google {

namespace {

// A JSON body, or an answer of 400 and none.
Json* requireBody(Call& c) {
  // On failure the reply is already written when null comes back, so a caller just returns. The
  // pointer leads into the call's own body and lasts as long as the call.
  if (!c.body || !c.body->is_object()) {
    c.Fail(400, "Invalid JSON payload received.", "parseError");
    return nullptr;
  }
  return &*c.body;
}

// The list a Tasks or Calendar id names; "@default" and "primary" name the
// user's first (or primary) one.
Json* pickList(Json& arr, const std::string& id, const char* alias) {
  // An empty list gives null even for the alias, which is what makes arr[0] valid further down.
  // The result points into the stored array, so it must not be used after that array has grown or
  // shrunk.
  if (!arr.is_array() || arr.empty()) return nullptr;
  // The alias goes to the first entry flagged primary, else to the first entry of all. Task lists
  // made by the POST route carry no such flag, so among them "@default" is the oldest one left.
  if (id == alias) {
    for (auto& e : arr) {
      if (e.value("primary", false)) return &e;
    }
    return &arr[0];
  }
  return findBy(arr, "id", id);
}

// Reads an event's start or end. A dateTime that parses wins; otherwise a plain date counts as
// midnight UTC of that day. Nothing usable gives nullopt, which the event listing takes as "do not
// filter on this side".
std::optional<SysTime> eventTime(const Json& t) {
  if (!t.is_object()) return std::nullopt;
  if (t.contains("dateTime") && t["dateTime"].is_string()) {
    if (auto r = ParseRFC3339(t["dateTime"].get<std::string>())) return *r;
  }
  if (t.contains("date") && t["date"].is_string()) {
    if (auto r = ParseRFC3339(t["date"].get<std::string>() + "T00:00:00Z")) return *r;
  }
  return std::nullopt;
}

// Column letters to a zero-based index; -1 for none.
int columnIndex(std::string_view letters) {
  // Base 26 without a zero digit: A counts 1 and Z 26, and the final minus one makes the result
  // zero-based. "A" gives 0, "Z" 25 and "AA" 1 * 26 + 1 - 1 = 26. The letters must be A to Z,
  // which the pattern in parseA1 has already checked.
  int v = 0;
  for (char ch : letters) v = v * 26 + (ch - 'A' + 1);
  return letters.empty() ? -1 : v - 1;
}

// A parsed range. The defaults span the whole sheet, and a side the text leaves out keeps its
// default; the reader stops at the end of the stored grid, so the huge upper bounds are never
// walked. An empty sheet name means the first sheet.
struct A1 {
  std::string sheet;
  int r0 = 0, c0 = 0, r1 = 1 << 30, c1 = 1 << 30;  // inclusive bounds
};

// Takes the sheet name off first (quoted, before a '!', or alone), then matches what is left as a
// cell, a column, a row or a range of them. Returns nullopt for text that fits none of these,
// which the route answers with 400.
std::optional<A1> parseA1(const std::string& text) {
  A1 a;
  std::string ref = text;
  if (!text.empty() && text[0] == '\'') {
    std::size_t i = 1;
    for (; i < text.size(); ++i) {
      // Inside quotes a doubled quote stands for one quote and a single one ends the name, so
      // 'It''s'!A1 names the sheet It's. The loop leaves i on the closing quote; reaching the end
      // of the text means there was none.
      if (text[i] == '\'') {
        if (i + 1 < text.size() && text[i + 1] == '\'') {
          a.sheet.push_back('\'');
          ++i;
          continue;
        }
        break;
      }
      a.sheet.push_back(text[i]);
    }
    if (i >= text.size()) return std::nullopt;
    ref = text.substr(i + 1);
    // A quoted name with nothing after it selects the whole sheet.
    if (ref.empty()) return a;
    if (ref[0] != '!') return std::nullopt;
    ref = ref.substr(1);
  } else if (auto bang = text.find('!'); bang != std::string::npos) {
    a.sheet = text.substr(0, bang);
    ref = text.substr(bang + 1);
  } else {
    // Text without a '!' is a reference if it has the shape of one, else a sheet name. "Notes" is
    // a sheet because of its lower-case letters, but "Q1" is read as column Q, row 1; a sheet of
    // that name has to be quoted. Empty text also fits the pattern and ends up as the whole first
    // sheet.
    static const RE2 cellish("[A-Z]*[0-9]*(:[A-Z]*[0-9]*)?");
    if (!RE2::FullMatch(text, cellish)) {
      a.sheet = text;  // a bare sheet name
      return a;
    }
  }
  if (ref.empty()) return a;
  std::string c0, r0, c1, r1;
  static const RE2 range("([A-Z]*)([0-9]*)(?::([A-Z]*)([0-9]*))?");
  if (!RE2::FullMatch(ref, range, &c0, &r0, &c1, &r1)) return std::nullopt;
  bool single = ref.find(':') == std::string::npos;
  // A lone reference is a range onto itself: "B2" becomes B2:B2. Since missing parts stay missing
  // on both sides, "B" is the whole of column B and "5" the whole of row 5.
  if (single) {
    c1 = c0;
    r1 = r0;
  }
  // Only the parts that were written replace the open bounds, and rows go from one-based to
  // zero-based. "A2:C" gives r0 = 1, c0 = 0 and c1 = 2, with r1 left open.
  if (!c0.empty()) a.c0 = columnIndex(c0);
  if (!r0.empty()) a.r0 = std::stoi(r0) - 1;
  if (!c1.empty()) a.c1 = columnIndex(c1);
  if (!r1.empty()) a.r1 = std::stoi(r1) - 1;
  // Row 0 has become -1 here and is refused, as is a range whose end lies before its start, such
  // as C1:A1.
  if (a.r0 < 0 || a.r1 < a.r0 || a.c1 < a.c0) return std::nullopt;
  return a;
}

}  // namespace

// Each task list in the state carries its tasks under a "tasks" member of its own. Replies about
// lists strip that member, so it stays a detail of the store, and the task routes reach tasks
// through it.
void Impl::addTasksRoutes() {
  add("GET", "/tasks/v1/users/@me/lists", [this](Call& c) {
    Json items = Json::array();
    for (const auto& l : arrayAt(state, "taskLists")) items.push_back(without(l, {"tasks"}));
    page(c, items, "items", 20, {{"kind", "tasks#taskLists"}});
  });
  add("POST", "/tasks/v1/users/@me/lists", [this](Call& c) {
    Json* b = requireBody(c);
    if (!b) return;
    Json l = {
        {"kind", "tasks#taskList"}, {"id", nextId("list-")}, {"title", b->value("title", "")}, {"updated", stamp()}};
    // The stored copy gets the empty tasks array; the reply is the record without it.
    Json stored = l;
    stored["tasks"] = Json::array();
    arrayAt(state, "taskLists").push_back(stored);
    c.Reply(200, l);
  });
  add("GET", "/tasks/v1/users/@me/lists/{}", [this](Call& c) {
    Json* l = pickList(arrayAt(state, "taskLists"), c.args[0], "@default");
    if (!l) return c.NotFound("Task list not found.");
    c.Reply(200, without(*l, {"tasks"}));
  });
  add("PATCH", "/tasks/v1/users/@me/lists/{}", [this](Call& c) {
    Json* l = pickList(arrayAt(state, "taskLists"), c.args[0], "@default");
    // The body is looked at only once the list is known to exist, so an unknown list is answered
    // 404 and not overwritten by a 400 for a bad body. The POST routes for tasks and events follow
    // the same order.
    Json* b = l ? requireBody(c) : nullptr;
    if (!l) return c.NotFound("Task list not found.");
    if (!b) return;
    // The id and the tasks are taken out of the patch, so a client can neither rename the key
    // other routes look up nor replace the tasks wholesale.
    mergePatch(*l, without(*b, {"id", "tasks"}));
    (*l)["updated"] = stamp();
    c.Reply(200, without(*l, {"tasks"}));
  });
  add("DELETE", "/tasks/v1/users/@me/lists/{}", [this](Call& c) {
    Json* l = pickList(arrayAt(state, "taskLists"), c.args[0], "@default");
    if (!l) return c.NotFound("Task list not found.");
    // Deletes by the id of the list that was found, not by the path argument, because that may be
    // the "@default" alias. The id is copied out first, as the record it comes from goes away in
    // the erase.
    eraseBy(state["taskLists"], "id", (*l)["id"].get<std::string>());
    c.NoContent();
  });

  add("GET", "/tasks/v1/lists/{}/tasks", [this](Call& c) {
    Json* l = pickList(arrayAt(state, "taskLists"), c.args[0], "@default");
    if (!l) return c.NotFound("Task list not found.");
    // The defaults differ: completed tasks are shown unless the parameter is exactly "false",
    // hidden and deleted ones only when theirs is exactly "true".
    bool showCompleted = c.Param("showCompleted") != "false";
    bool showHidden = c.Param("showHidden") == "true";
    std::string dueMin = c.Param("dueMin"), dueMax = c.Param("dueMax"), updatedMin = c.Param("updatedMin");
    Json items = Json::array();
    for (const auto& t : arrayAt(*l, "tasks")) {
      if (!showCompleted && t.value("status", "") == "completed") continue;
      if (!showHidden && t.value("hidden", false)) continue;
      if (t.value("deleted", false) && c.Param("showDeleted") != "true") continue;
      // The times are compared as text, which follows the order of time only while all of them use
      // the same layout and offset. dueMin is inclusive and dueMax exclusive, and a task with no
      // due time drops out as soon as either bound is given.
      std::string due = t.value("due", "");
      if (!dueMin.empty() && (due.empty() || due < dueMin)) continue;
      if (!dueMax.empty() && (due.empty() || due >= dueMax)) continue;
      if (!updatedMin.empty() && t.value("updated", "") < updatedMin) continue;
      items.push_back(t);
    }
    page(c, items, "items", 20, {{"kind", "tasks#tasks"}});
  });
  add("POST", "/tasks/v1/lists/{}/tasks", [this](Call& c) {
    Json* l = pickList(arrayAt(state, "taskLists"), c.args[0], "@default");
    Json* b = l ? requireBody(c) : nullptr;
    if (!l) return c.NotFound("Task list not found.");
    if (!b) return;
    Json t = without(*b, {"id"});
    t["kind"] = "tasks#task";
    t["id"] = nextId("task-");
    if (!t.contains("status")) t["status"] = "needsAction";
    // A parent given in the query replaces one in the body.
    if (c.HasParam("parent")) t["parent"] = c.Param("parent");
    // The position is the number of tasks before the insert, padded to 20 digits so that text
    // order equals number order: the third task of a fresh list gets 2 behind nineteen zeros.
    t["position"] = fmt::format("{:020}", arrayAt(*l, "tasks").size());
    t["updated"] = stamp();
    if (t["status"] == "completed" && !t.contains("completed")) t["completed"] = t["updated"];
    t["selfLink"] =
        baseURL() + "/tasks/v1/lists/" + (*l)["id"].get<std::string>() + "/tasks/" + t["id"].get<std::string>();
    arrayAt(*l, "tasks").push_back(t);
    c.Reply(200, t);
  });
  // Finds the task a path names and hands its list back through the reference. Null means that the
  // 404 has been written. The handlers capture this lambda by value, since the local is gone once
  // the routes are registered.
  auto oneTask = [this](Call& c, Json*& list) -> Json* {
    list = pickList(arrayAt(state, "taskLists"), c.args[0], "@default");
    if (!list) {
      c.NotFound("Task list not found.");
      return nullptr;
    }
    Json* t = findBy(arrayAt(*list, "tasks"), "id", c.args[1]);
    if (!t) c.NotFound("Task not found.");
    return t;
  };
  add("GET", "/tasks/v1/lists/{}/tasks/{}", [oneTask](Call& c) {
    Json* l = nullptr;
    if (Json* t = oneTask(c, l)) c.Reply(200, *t);
  });
  for (const char* method : {"PATCH", "PUT"}) {
    bool replace = std::string(method) == "PUT";
    add(method, "/tasks/v1/lists/{}/tasks/{}", [this, oneTask, replace](Call& c) {
      Json* l = nullptr;
      Json* t = oneTask(c, l);
      if (!t) return;
      Json* b = requireBody(c);
      if (!b) return;
      // What survives a PUT. It has to be copied out before *t is overwritten; every other member
      // the body does not bring is lost. PATCH merges into the record as it stands.
      Json keep = {{"kind", (*t)["kind"]}, {"id", (*t)["id"]}, {"position", t->value("position", "")}};
      if (replace) {
        *t = keep;
        mergePatch(*t, without(*b, {"id"}));
      } else {
        mergePatch(*t, without(*b, {"id"}));
      }
      (*t)["updated"] = stamp();
      // Keeps status and completion time in step: a task that becomes completed takes the update
      // time just stamped, unless it already has one, and a task set back to needsAction loses it.
      if (t->value("status", "") == "completed" && !t->contains("completed")) (*t)["completed"] = (*t)["updated"];
      if (t->value("status", "") == "needsAction") t->erase("completed");
      c.Reply(200, *t);
    });
  }
  add("DELETE", "/tasks/v1/lists/{}/tasks/{}", [oneTask](Call& c) {
    Json* l = nullptr;
    if (!oneTask(c, l)) return;
    eraseBy((*l)["tasks"], "id", c.args[1]);
    c.NoContent();
  });
}

void Impl::addCalendarRoutes() {
  add("GET", "/calendar/v3/users/me/calendarList", [this](Call& c) {
    Json items = Json::array();
    for (const auto& cal : arrayAt(state, "calendars")) {
      // As with tasks, a calendar's events live inside its record and are kept out of the listing.
      Json e = without(cal, {"events"});
      e["kind"] = "calendar#calendarListEntry";
      if (!e.contains("accessRole")) e["accessRole"] = "owner";
      items.push_back(e);
    }
    page(c, items, "items", 100, {{"kind", "calendar#calendarList"}});
  });
  add("GET", "/calendar/v3/calendars/{}/events", [this](Call& c) {
    Json* cal = pickList(arrayAt(state, "calendars"), c.args[0], "primary");
    if (!cal) return c.NotFound("Not Found");
    std::optional<SysTime> tmin, tmax;
    // Both bounds go through the same steps; slot points at tmin or tmax. An absent parameter
    // leaves its bound unset, one that does not parse ends the call with 400.
    for (auto [key, slot] : {std::pair{"timeMin", &tmin}, std::pair{"timeMax", &tmax}}) {
      if (!c.HasParam(key)) continue;
      auto t = ParseRFC3339(c.Param(key));
      if (!t) return c.Fail(400, "Bad Request", "badRequest");
      *slot = *t;
    }
    std::vector<Json> items;
    for (const auto& e : arrayAt(*cal, "events")) {
      // Keeps the events that overlap the window. One ending exactly at timeMin or starting
      // exactly at timeMax is outside: with timeMin at 11:00, an event from 10:00 to 11:00 is
      // dropped and one ending at 11:01 is kept. A missing or unreadable time never excludes an
      // event.
      auto s = eventTime(e.value("start", Json())), en = eventTime(e.value("end", Json()));
      if (tmin && en && *en <= *tmin) continue;
      if (tmax && s && *s >= *tmax) continue;
      if (e.value("status", "") == "cancelled" && c.Param("showDeleted") != "true") continue;
      items.push_back(e);
    }
    if (c.Param("orderBy") == "startTime") {
      // The stable sort keeps events with equal starts in stored order. An event whose start
      // cannot be read sorts as the clock's epoch.
      std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
        return eventTime(a.value("start", Json())).value_or(SysTime{}) <
               eventTime(b.value("start", Json())).value_or(SysTime{});
      });
    }
    page(c, Json(items), "items", 250, {{"kind", "calendar#events"}, {"summary", cal->value("summary", "")}});
  });
  add("POST", "/calendar/v3/calendars/{}/events", [this](Call& c) {
    Json* cal = pickList(arrayAt(state, "calendars"), c.args[0], "primary");
    Json* b = cal ? requireBody(c) : nullptr;
    if (!cal) return c.NotFound("Not Found");
    if (!b) return;
    // Only the presence of both times is checked here; their content is first read when events are
    // listed.
    if (!b->contains("start") || !b->contains("end")) return c.Fail(400, "Missing time.", "required");
    Json e = *b;
    e["kind"] = "calendar#event";
    e["id"] = nextId("event");
    e["status"] = e.value("status", "confirmed");
    e["created"] = e["updated"] = stamp();
    e["htmlLink"] = "https://www.google.com/calendar/event?eid=" + e["id"].get<std::string>();
    arrayAt(*cal, "events").push_back(e);
    c.Reply(200, e);
  });
  // An unknown calendar and an unknown event get the same 404. On success cal is set too, which
  // the DELETE route needs to reach the array.
  auto oneEvent = [this](Call& c, Json*& cal) -> Json* {
    cal = pickList(arrayAt(state, "calendars"), c.args[0], "primary");
    Json* e = cal ? findBy(arrayAt(*cal, "events"), "id", c.args[1]) : nullptr;
    if (!e) c.NotFound("Not Found");
    return e;
  };
  add("GET", "/calendar/v3/calendars/{}/events/{}", [oneEvent](Call& c) {
    Json* cal = nullptr;
    if (Json* e = oneEvent(c, cal)) c.Reply(200, *e);
  });
  for (const char* method : {"PATCH", "PUT"}) {
    bool replace = std::string(method) == "PUT";
    add(method, "/calendar/v3/calendars/{}/events/{}", [this, oneEvent, replace](Call& c) {
      Json* cal = nullptr;
      Json* e = oneEvent(c, cal);
      if (!e) return;
      Json* b = requireBody(c);
      if (!b) return;
      if (replace) {
        // A PUT starts from these members alone, so anything else the event held has to come from
        // the body. The merge below is then the same for both methods.
        Json keep = {{"kind", (*e)["kind"]},
                     {"id", (*e)["id"]},
                     {"created", e->value("created", "")},
                     {"htmlLink", e->value("htmlLink", "")}};
        *e = keep;
      }
      mergePatch(*e, without(*b, {"id"}));
      (*e)["updated"] = stamp();
      c.Reply(200, *e);
    });
  }
  add("DELETE", "/calendar/v3/calendars/{}/events/{}", [oneEvent](Call& c) {
    Json* cal = nullptr;
    if (!oneEvent(c, cal)) return;
    eraseBy((*cal)["events"], "id", c.args[1]);
    c.NoContent();
  });
}

void Impl::addPeopleRoutes() {
  add("GET", "/v1/people/me/connections", [this](Call& c) {
    const Json& all = arrayAt(state, "connections");
    // The totals count all stored connections, not those on the returned page.
    page(c, all, "connections", 100, {{"totalPeople", all.size()}, {"totalItems", all.size()}});
  });
  add("GET", "/v1/otherContacts", [this](Call& c) { page(c, arrayAt(state, "otherContacts"), "otherContacts", 100); });
}

void Impl::addSheetsRoutes() {
  auto sheetOf = [this](Call& c) -> Json* {
    Json* s = findBy(arrayAt(state, "spreadsheets"), "spreadsheetId", c.args[0]);
    if (!s) c.NotFound("Requested entity was not found.");
    return s;
  };
  add("GET", "/v4/spreadsheets/{}", [sheetOf](Call& c) {
    Json* s = sheetOf(c);
    if (!s) return;
    // Works on a copy, because the cell values are erased from the reply but must stay in the
    // state for the values route.
    Json out = *s;
    for (auto& sh : arrayAt(out, "sheets")) sh.erase("values");
    c.Reply(200, out);
  });
  add("GET", "/v4/spreadsheets/{}/values/{}", [sheetOf](Call& c) {
    Json* s = sheetOf(c);
    if (!s) return;
    auto a1 = parseA1(c.args[1]);
    if (!a1) return c.Fail(400, "Unable to parse range: " + c.args[1], "badRequest");
    Json& sheets = arrayAt(*s, "sheets");
    const Json* sheet = nullptr;
    for (const auto& sh : sheets) {
      std::string title = sh.value("properties", Json::object()).value("title", "");
      // Without a sheet name the condition holds only while nothing is chosen, so the first sheet
      // wins. With a name the title must match exactly, and the loop stops at the first match.
      if (a1->sheet.empty() ? sheet == nullptr : title == a1->sheet) sheet = &sh;
      if (!a1->sheet.empty() && sheet) break;
    }
    if (!sheet) return c.Fail(400, "Unable to parse range: " + c.args[1], "badRequest");
    std::string title = sheet->value("properties", Json::object()).value("title", "");
    Json rows = Json::array();
    const Json grid = sheet->value("values", Json::array());
    // The open bounds of a range end at the stored rows, and further in at each row's own length,
    // since rows may differ in length.
    for (int r = a1->r0; r <= a1->r1 && r < static_cast<int>(grid.size()); ++r) {
      Json row = Json::array();
      const Json& src = grid[r];
      // Blank cells at the end of a row are cut, as are empty rows at the end of the result: ["a",
      // "", ""] comes back as ["a"]. A blank row in between stays as an empty array, so that later
      // rows keep their place.
      for (int col = a1->c0; col <= a1->c1 && col < static_cast<int>(src.size()); ++col) row.push_back(src[col]);
      while (!row.empty() && row.back() == "") row.erase(row.size() - 1);
      rows.push_back(row);
    }
    while (!rows.empty() && rows.back().empty()) rows.erase(rows.size() - 1);
    Json out = {{"range", "'" + title + "'!" +
                              c.args[1].substr(c.args[1].find('!') == std::string::npos ? 0 : c.args[1].find('!') + 1)},
                {"majorDimension", "ROWS"}};
    // A range with nothing in it has no "values" member at all, so clients have to cope with its
    // absence.
    if (!rows.empty()) out["values"] = rows;
    c.Reply(200, out);
  });
}

void Impl::addSlidesRoutes() {
  add("GET", "/v1/presentations/{}", [this](Call& c) {
    Json* p = findBy(arrayAt(state, "presentations"), "presentationId", c.args[0]);
    if (!p) return c.NotFound("Requested entity was not found.");
    c.Reply(200, *p);
  });
  add("GET", "/v1/presentations/{}/pages/{}/thumbnail", [this](Call& c) {
    Json* p = findBy(arrayAt(state, "presentations"), "presentationId", c.args[0]);
    // A missing presentation and a missing slide both end as a null page and share one 404.
    Json* pg = p ? findBy(arrayAt(*p, "slides"), "objectId", c.args[1]) : nullptr;
    if (!pg) return c.NotFound("Requested entity was not found.");
    // Only LARGE changes the size; any other value, or none, gives the 800 by 450 picture. The
    // contentUrl points back at the thumbnail route registered below.
    bool large = c.Param("thumbnailProperties.thumbnailSize") == "LARGE";
    c.Reply(200, {{"width", large ? 1600 : 800},
                  {"height", large ? 900 : 450},
                  {"contentUrl", baseURL() + "/thumbnails/" + c.args[0] + "/" + c.args[1] + ".png"}});
  });
  // The image a thumbnail's contentUrl names: public, like Google's.
  add(
      "GET", "/thumbnails/{}/{}",
      [](Call& c) {
        // The same eight bytes answer every thumbnail, whatever the ids. The length is passed
        // explicitly because the array has no terminating zero.
        static const unsigned char png[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
        c.res.status = 200;
        c.res.set_content(std::string(reinterpret_cast<const char*>(png), sizeof png), "image/png");
      },
      false);
}

void Impl::addMeetRoutes() {
  auto record = [this](Call& c) -> Json* {
    // Records are stored under their full resource name, so the path argument needs its collection
    // prefix back before the lookup. Transcripts are found the same way, with the record's name in
    // front.
    Json* r = findBy(arrayAt(state, "conferenceRecords"), "name", "conferenceRecords/" + c.args[0]);
    if (!r) c.NotFound("Requested entity was not found.");
    return r;
  };
  add("GET", "/v2/conferenceRecords", [this](Call& c) {
    std::string code;
    std::string filter = c.Param("filter");
    // One form of filter is understood, a meeting code in double quotes with optional spaces; any
    // other non-empty filter gets 400 instead of being ignored. Without a filter, code stays empty
    // and is not looked at.
    if (!filter.empty() && !RE2::FullMatch(filter, R"re(\s*space\.meeting_code\s*=\s*"([^"]*)"\s*)re", &code)) {
      return c.Fail(400, "Invalid filter: " + filter, "badRequest");
    }
    Json items = Json::array();
    for (const auto& r : arrayAt(state, "conferenceRecords")) {
      if (!filter.empty() && r.value("meetingCode", "") != code) continue;
      // These members serve the filter and the nested routes and are not part of the listed
      // record.
      items.push_back(without(r, {"meetingCode", "transcripts", "participants"}));
    }
    page(c, items, "conferenceRecords", 25);
  });
  add("GET", "/v2/conferenceRecords/{}/transcripts", [record](Call& c) {
    Json* r = record(c);
    if (!r) return;
    Json items = Json::array();
    for (const auto& t : arrayAt(*r, "transcripts")) items.push_back(without(t, {"entries"}));
    page(c, items, "transcripts", 10);
  });
  add("GET", "/v2/conferenceRecords/{}/transcripts/{}/entries", [record](Call& c) {
    Json* r = record(c);
    if (!r) return;
    Json* t = findBy(arrayAt(*r, "transcripts"), "name", (*r)["name"].get<std::string>() + "/transcripts/" + c.args[1]);
    if (!t) return c.NotFound("Requested entity was not found.");
    page(c, arrayAt(*t, "entries"), "transcriptEntries", 10);
  });
  add("GET", "/v2/conferenceRecords/{}/participants", [record](Call& c) {
    Json* r = record(c);
    if (!r) return;
    const Json& all = arrayAt(*r, "participants");
    page(c, all, "participants", 100, {{"totalSize", all.size()}});
  });
}

void Impl::addDocsRoutes() {
  add("GET", "/v1/documents/{}", [this](Call& c) {
    Json* d = findBy(arrayAt(state, "documents"), "documentId", c.args[0]);
    if (!d) return c.NotFound("Requested entity was not found.");
    Json out = *d;
    bool withTabs = c.Param("includeTabsContent") == "true";
    // A document with tabs is shown in one of two shapes. With tab content, the top-level content
    // members are removed and the tabs stay; without it, the first tab's members are lifted to the
    // top level and the tabs go. A document without tabs is returned as stored.
    if (out.contains("tabs") && out["tabs"].is_array() && !out["tabs"].empty()) {
      if (withTabs) {
        for (const char* k : {"body", "headers", "footers", "lists", "inlineObjects", "namedRanges"}) out.erase(k);
      } else {
        // Without tab content the first tab is the document.
        Json first = out["tabs"][0].value("documentTab", Json::object());
        // The first tab was copied out above, so dropping the array does not take its content
        // along.
        out.erase("tabs");
        for (auto it = first.begin(); it != first.end(); ++it) out[it.key()] = *it;
      }
    }
    // The mask is applied last, to the shape the client asked for, so its names refer to the reply
    // and not to the stored record.
    if (c.HasParam("fields")) out = maskFields(out, c.Param("fields"));
    c.Reply(200, out);
  });
  add("POST", "/v1/documents", [this](Call& c) {
    Json* b = requireBody(c);
    if (!b) return;
    std::string id = nextId("doc-");
    // A new document holds a section break at 0 to 1 and a paragraph with only its line break at 1
    // to 2, which makes 1 the first index where text can go. defaultBody in the batch code builds
    // the same content for new tabs.
    Json d = {
        {"documentId", id},
        {"title", b->value("title", "Untitled document")},
        {"revisionId", nextId("rev-")},
        {"body",
         {{"content",
           Json::array(
               {{{"endIndex", 1}, {"sectionBreak", Json::object()}},
                {{"startIndex", 1},
                 {"endIndex", 2},
                 {"paragraph",
                  {{"elements", Json::array({{{"startIndex", 1}, {"endIndex", 2}, {"textRun", {{"content", "\n"}}}}})},
                   {"paragraphStyle", {{"namedStyleType", "NORMAL_TEXT"}}}}}}})}}}};
    arrayAt(state, "documents").push_back(d);
    // The document also gets a file record under the same id, which is how a later batch update
    // finds the file to touch.
    Json file = {{"id", id},
                 {"name", d["title"]},
                 {"mimeType", "application/vnd.google-apps.document"},
                 {"parents", Json::array({"root"})},
                 {"webViewLink", "https://docs.google.com/document/d/" + id + "/edit"},
                 {"createdTime", stamp()}};
    // push_back stores a copy, so anything touchFile changes in the local record has to happen
    // before it.
    touchFile(*this, file);
    arrayAt(state, "files").push_back(file);
    recordChange(*this, file, false);
    c.Reply(200, d);
  });
  add("POST", "/v1/documents/{}:batchUpdate", [this](Call& c) {
    Json* d = findBy(arrayAt(state, "documents"), "documentId", c.args[0]);
    if (!d) return c.NotFound("Requested entity was not found.");
    Json* b = requireBody(c);
    if (!b) return;
    if (!b->contains("requests") || !(*b)["requests"].is_array()) {
      return c.Fail(400, "Invalid requests: must contain at least one request.", "badRequest");
    }
    std::string current = d->value("revisionId", "");
    Json wc = b->value("writeControl", Json::object());
    // A client may name the revision its indexes were computed against. If the document has moved
    // on, the batch is refused before any request is applied.
    if (wc.contains("requiredRevisionId") && wc["requiredRevisionId"] != current) {
      return c.Fail(400,
                    "The required revision ID " + wc["requiredRevisionId"].dump() +
                        " does not match the latest revision of the document " + current + ".",
                    "badRequest");
    }
    Json replies;
    // A value here is the reason for the refusal, and the document is then unchanged. Only a batch
    // that went through is logged, gets a new revision and touches the file.
    if (auto refused = applyDocsBatch(*this, *d, (*b)["requests"], replies)) {
      return c.Fail(400, *refused, "badRequest");
    }
    arrayAt(state, "batchUpdates")
        .push_back({{"documentId", c.args[0]}, {"requests", (*b)["requests"]}, {"writeControl", wc}});
    (*d)["revisionId"] = nextId("rev-");
    // A seeded document may have no file record; then only the document changes.
    if (Json* f = findBy(arrayAt(state, "files"), "id", c.args[0])) {
      touchFile(*this, *f);
      recordChange(*this, *f, false);
    }
    c.Reply(200, {{"documentId", c.args[0]},
                  {"replies", replies},
                  {"writeControl", {{"requiredRevisionId", (*d)["revisionId"]}}}});
  });
}

}  // namespace zz::fake_google
