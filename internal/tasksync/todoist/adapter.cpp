#include "internal/tasksync/todoist/adapter.h"

#include <time.h>

#include <set>

#include <fmt/format.h>

#include "base/text.h"
#include "base/url.h"
#include "internal/jsonio/jsonio.h"
#include "platform/http_client.h"

namespace zz::tasksync::todoist {

using jsonio::JsonReader;

namespace {

using namespace std::chrono_literals;

// The body passed kMaxBody: what was read so far is the answer.
inline constexpr Sentinel ErrBodyCut{"response body cut at 4 MiB"};

// How far back the service lists completed tasks, with room to spare under
// its limit of three months between "since" and "until".
constexpr auto kCompletedWindow = std::chrono::hours(24 * 88);
// Widens the completed window at both ends: "until" lies a day ahead of now and "since" a day
// before the last sync, so clocks that differ by less than a day lose no task.
constexpr auto kClockMargin = std::chrono::hours(24);

// Percent-encodes everything but the unreserved characters: right for a
// query value and for a path segment alike.
std::string escapeComponent(std::string_view s) {
  // Works byte by byte, so UTF-8 text is encoded per byte: "a b/é" becomes "a%20b%2F%C3%A9". The
  // unsigned type matters, as isalnum is undefined for negative values other than EOF.
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string str(JsonReader& r, const char* key) {
  std::string out;
  r.Str(key, out);
  return out;
}

bool boolean(JsonReader& r, const char* key) {
  bool out = false;
  r.Bool(key, out);
  return out;
}

// Any number, its fraction dropped.
long long integer(JsonReader& r, const char* key) {
  double out = 0;
  r.Num(key, out);
  return static_cast<long long>(out);
}

// An entry of a listing that is no object reads as an empty one.
JsonReader entryReader(const Json& j, std::string where) {
  // Static, so that the fallback object outlives the reader built on it.
  static const Json kEmpty = Json::object();
  return JsonReader(j.is_object() ? j : kEmpty, std::move(where));
}

// The wall date and time of an instant in the system's zone.
std::pair<std::string, std::string> localWall(SysTime t) {
  time_t tt = std::chrono::system_clock::to_time_t(t);
  struct tm lt {};
  localtime_r(&tt, &lt);
  return {fmt::format("{:04d}-{:02d}-{:02d}", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday),
          fmt::format("{:02d}:{:02d}", lt.tm_hour, lt.tm_min)};
}

// The instant of a wall date and time in the system's zone.
std::optional<SysTime> fromLocalWall(const std::string& date, const std::string& time) {
  struct tm t {};
  int y, mo, d, h, mi;
  // Text after the matched fields is ignored, so a time of "09:30:15" reads as 9 and 30. Numbers
  // out of range are not rejected here; mktime normalizes them.
  if (std::sscanf(date.c_str(), "%4d-%2d-%2d", &y, &mo, &d) != 3) return std::nullopt;
  if (std::sscanf(time.c_str(), "%2d:%2d", &h, &mi) != 2) return std::nullopt;
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  // Lets mktime work out whether daylight saving applies on that date; a fixed 0 would shift
  // summer times in zones that observe it.
  t.tm_isdst = -1;
  time_t tt = mktime(&t);
  if (tt == static_cast<time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(tt);
}

// Date and time of a service task's due. A time the service fixed to a
// zone is read in the system's zone; a floating time as it stands.
std::pair<std::string, std::string> dueOf(JsonReader& due) {
  // The due comes in several shapes. "2024-05-01T09:30:00Z" names an instant and is converted to
  // local wall time; "2024-05-01T09:30:00" has no offset, so it is cut into "2024-05-01" and
  // "09:30" unchanged. The size check above 15 guarantees that the five characters from position
  // 11 exist.
  std::string datetime = str(due, "datetime"), date = str(due, "date");
  if (!datetime.empty()) {
    if (auto t = ParseRFC3339(datetime)) return localWall(*t);
    if (datetime.size() > 15) return {datetime.substr(0, 10), datetime.substr(11, 5)};
    return {};
  }
  if (date.size() < 10) return {};
  if (date.size() > 15 && (date[10] == 'T' || date[10] == ' ')) {
    std::string iso = date;
    // RFC 3339 parsing gets the "T" form even when the service separates date and time with a
    // space.
    iso[10] = 'T';
    if (auto t = ParseRFC3339(iso)) return localWall(*t);
    return {date.substr(0, 10), date.substr(11, 5)};
  }
  // An all-day due has an empty time, which dueKey and buildTaskPayload take as "date only".
  return {date.substr(0, 10), ""};
}

// The comparable form of a due: "2024-05-01" or "2024-05-01 09:30", and empty without a date, even
// if a time is given. toRemoteTask stores it and UpdateTask compares with it, so a change of
// format makes stored keys mismatch and unchanged dues be sent again.
std::string dueKey(const std::string& date, const std::string& time) {
  if (date.empty()) return "";
  return time.empty() ? date : date + " " + time;
}

// The inverse of priorityName for the four known names. An unknown name becomes 1, and a number
// outside 2 to 4 comes back as "none".
int priorityNumber(const std::string& p) {
  if (p == "low") return 2;
  if (p == "medium") return 3;
  if (p == "high") return 4;
  return 1;
}

std::string priorityName(long long n) {
  switch (n) {
    case 2: return "low";
    case 3: return "medium";
    case 4: return "high";
    default: return "none";
  }
}

// One page of a listing: the paged form {<key>: [...], next_cursor} or a
// bare list.
struct Page {
  std::vector<Json> items;
  std::string next;
  std::string key;  // of the list, in the paged form
};

// An object without a list under the key is an error, not an empty page; otherwise an unexpected
// answer would look like a project without tasks. An absent or null next_cursor leaves next empty,
// which ends the callers' loops, and a bare list is always a single page.
Result<Page> decodePage(const std::string& body, const char* key, const char* what) {
  auto j = base::ParseJson(body);
  if (!j) return j.error().Wrap(fmt::format("decode Todoist {}", what));
  Page p;
  if (j->is_object()) {
    auto it = j->find(key);
    if (it != j->end() && it->is_array()) {
      for (auto& e : *it) p.items.push_back(std::move(e));
      auto c = j->find("next_cursor");
      if (c != j->end() && c->is_string()) p.next = c->get<std::string>();
      p.key = key;
      return p;
    }
  } else if (j->is_array()) {
    for (auto& e : *j) p.items.push_back(std::move(e));
    return p;
  }
  return Errorf("decode Todoist {}: expected a list or an object with {}", what, Quote(key));
}

RemoteList toRemoteList(JsonReader project) {
  RemoteList l;
  l.ID = str(project, "id");
  l.Title = str(project, "name");
  // Any one of three signs marks the primary list: either flag, or the title "Inbox" in any letter
  // case.
  l.IsPrimary =
      boolean(project, "inbox_project") || boolean(project, "is_inbox_project") || base::EqualFold(l.Title, "Inbox");
  return l;
}

std::string utcText(SysTime t) { return FormatRFC3339(std::chrono::time_point_cast<std::chrono::seconds>(t)); }

}  // namespace

// Builds the body for both creating and updating. An empty listID leaves project_id out, as
// UpdateTask needs, since it names no project.
Json buildTaskPayload(const std::string& listID, const CanonicalTask& t, bool omitDue) {
  Json j = Json::object();
  j["content"] = t.Title;
  j["priority"] = priorityNumber(t.EffectivePriority());
  if (!listID.empty()) j["project_id"] = listID;
  if (!t.Notes.empty()) j["description"] = t.Notes;
  if (!t.Tags.empty()) j["labels"] = t.Tags;
  // Leaving out all due keys keeps the service's due as it is, unlike "no date" below, which
  // clears it.
  if (omitDue) return j;
  if (!t.DueDate.empty() && !t.DueTime.empty()) {
    // The time is the user's wall time; the service takes UTC.
    if (auto at = fromLocalWall(t.DueDate, t.DueTime)) {
      // The first 19 characters are the date and time down to the second; the zone suffix is
      // replaced by "Z". In a zone two hours ahead of UTC, 2024-05-01 09:30 is sent as
      // "2024-05-01T07:30:00Z".
      j["due_datetime"] = fmt::format("{}Z", utcText(*at).substr(0, 19));
      return j;
    }
  }
  // Also reached when the wall time could not be converted: the task then keeps its date and loses
  // only the time.
  if (!t.DueDate.empty()) {
    j["due_date"] = t.DueDate;
  } else {
    j["due_string"] = "no date";
  }
  return j;
}

// Decodes one task from a listing or from the answer to a create or update. The reference it fills
// carries the id, the update stamp as ETag and the opaque due record that UpdateTask reads back.
Result<RemoteTask> toRemoteTask(const Json& api) {
  if (!api.is_object()) return Error("expected an object");
  return jsonio::Decode([&] {
    JsonReader top(api);
    RemoteTask r;
    r.Ref.RemoteID = str(top, "id");
    r.Ref.ETag = str(top, "updated_at");
    r.UpdatedAt = r.Ref.ETag;
    CanonicalTask& t = r.Task;
    t.Title = str(top, "content");
    t.Notes = str(top, "description");
    t.Completed = boolean(top, "checked") || boolean(top, "is_completed");
    std::pair<std::string, std::string> due;
    bool recurring = false;
    std::string dueText;
    auto d = api.find("due");
    const bool dueObject = d != api.end() && d->is_object();
    if (dueObject) {
      JsonReader dr(*d, "due");
      due = dueOf(dr);
      recurring = boolean(dr, "is_recurring");
      dueText = str(dr, "string");
    }
    const auto& [date, time] = due;
    t.DueDate = date;
    t.DueTime = time;
    t.Priority = priorityName(integer(top, "priority"));
    // The service's answer has no separate flag here: priority 4 yields both "high" and flagged.
    t.Flagged = t.Priority == "high";
    if (auto l = api.find("labels"); l != api.end() && l->is_array()) {
      for (const auto& x : *l) {
        if (x.is_string()) t.Tags.push_back(x.get<std::string>());
      }
    }
    t.UpdatedAt = r.UpdatedAt;
    // Kept for the next update: the due as the service has it, and its
    // recurrence, which the hub does not carry.
    Json opaque = {{"due", dueKey(date, time)}};
    // A task without a due object stores only an empty "due" key. A daily task may store a due of
    // "2024-05-01 09:30", recurring true and the string "every day"; UpdateTask compares just the
    // "due" entry.
    if (dueObject) {
      opaque["recurring"] = recurring;
      opaque["string"] = dueText;
    }
    r.Ref.RawOpaque = opaque.dump();
    return r;
  });
}

Adapter::Adapter(AdapterOptions options) : opts_(std::move(options)) {
  if (!opts_.HTTP) opts_.HTTP = platform::NewHttpClient();
  if (!opts_.Now) opts_.Now = [] { return std::chrono::system_clock::now(); };
}

Capabilities Adapter::Capabilities() const {
  ::zz::tasksync::Capabilities c;
  c.DueTime = true;
  // Recurrence stays in the service: the hub neither sends nor reads it.
  c.Recurrence = false;
  c.Subtasks = true;
  c.Priority = true;
  c.Tags = true;
  c.NaturalLanguageAdd = true;
  return c;
}

ProviderID Adapter::ID() const { return "todoist"; }

// An error means that no usable answer came back; an HTTP failure status is a normal result, so
// each caller has to check it before decoding the body.
Result<Adapter::Response> Adapter::doJSON(const Context& ctx, const std::string& token, const std::string& method,
                                          const std::string& path, const std::optional<Json>& body) {
  const std::string url = opts_.BaseURL + path;
  auto parsed = base::ParseURL(url);
  if (!parsed) return parsed.error().Wrap("invalid Todoist address");
  // Checked on the parsed address, before the token is attached. It holds for the loopback option
  // too: the URL must still name the API host, and only the connection goes elsewhere.
  if (!base::EqualFold(parsed->scheme, "https") || !base::EqualFold(parsed->Hostname(), kAPIHost)) {
    return Errorf("refusing untrusted Todoist host {}", Quote(parsed->Hostname()));
  }
  platform::HttpRequest req;
  req.method = method;
  req.url = url;
  req.timeout = opts_.Timeout;
  // The host check covers this URL only, so a redirect to another one is not followed.
  req.maxRedirects = 0;
  // Trimmed because a pasted line break would otherwise end up inside the header.
  req.headers.emplace_back("Authorization", "Bearer " + std::string(base::TrimSpace(token)));
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = base::DumpJson(*body);
  }
  if (!opts_.CAFile.empty()) req.caFile = opts_.CAFile;
  if (opts_.ConnectToLoopbackPort) {
    int port = *opts_.ConnectToLoopbackPort;
    req.resolve = [](const Context&, const std::string&, int) -> Result<std::vector<std::string>> {
      return std::vector<std::string>{"127.0.0.1"};
    };
    req.dial = [port](const std::string&, int) -> Result<std::pair<std::string, int>> {
      return std::pair<std::string, int>{"127.0.0.1", port};
    };
  }
  Response out;
  req.onHeaders = [&](int status, const platform::Headers&) -> Result<> {
    // Recorded here because a cut body makes Do return an error, which carries no status.
    out.status = status;
    return {};
  };
  req.onData = [&](std::string_view chunk) -> Result<> {
    // Cannot wrap around: at most "room" bytes are appended each time, so the body never grows
    // past kMaxBody. With 10 bytes of room, a chunk of 25 adds 10 and then stops the transfer.
    std::size_t room = kMaxBody - out.body.size();
    out.body.append(chunk.substr(0, room));
    if (chunk.size() > room) return ErrBodyCut;
    return {};
  };
  auto resp = opts_.HTTP->Do(ctx, req);
  if (!resp) {
    // A cut body still counts as an answer: the status stays usable, and a caller that needs the
    // JSON gets a parse error if the cut broke it.
    if (resp.error().Is(ErrBodyCut)) return out;
    return resp.error();
  }
  out.status = resp->status;
  return out;
}

Result<std::vector<RemoteList>> Adapter::listProjects(const Context& ctx, const std::string& token) {
  std::vector<RemoteList> out;
  std::set<std::string> cursors;
  std::string cursor;
  while (true) {
    std::string path = "/projects?limit=200";
    if (!cursor.empty()) path += "&cursor=" + escapeComponent(cursor);
    auto r = TRY(doJSON(ctx, token, "GET", path, std::nullopt));
    if (r.status == 401 || r.status == 403) return Error("todoist authentication failed (check your API token)");
    if (r.status >= 300) return Errorf("todoist projects returned HTTP {}", r.status);
    auto page = TRY(decodePage(r.body, "results", "projects"));
    auto lists = jsonio::Decode([&] {
      for (std::size_t i = 0; i < page.items.size(); ++i) {
        out.push_back(toRemoteList(entryReader(page.items[i], jsonio::ItemPath(page.key, i))));
      }
    });
    if (!lists) return lists.error().Wrap("decode Todoist projects");
    if (page.next.empty()) return out;
    // Each cursor may appear once. If the pages point to A, then B, then A again, the third answer
    // ends in an error instead of an endless loop.
    if (!cursors.insert(page.next).second) return Error("decode Todoist projects: the listing repeats a page");
    cursor = page.next;
  }
}

Result<std::vector<RemoteList>> Adapter::ListContainers(const Context& ctx, const Conn& conn) {
  return listProjects(ctx, conn.Secret);
}

// Prefers the primary project and otherwise takes the first in the service's order; an account
// without projects is an error.
Result<RemoteList> Adapter::DefaultContainer(const Context& ctx, const Conn& conn) {
  auto lists = TRY(ListContainers(ctx, conn));
  if (lists.empty()) return Error("no Todoist projects found on account");
  for (const auto& l : lists) {
    if (l.IsPrimary) return l;
  }
  return lists.front();
}

Result<RemoteList> Adapter::EnsureContainer(const Context& ctx, const Conn& conn, const std::string& title) {
  auto lists = TRY(ListContainers(ctx, conn));
  for (const auto& l : lists) {
    // Compared without case and outer spaces, so "tasks " finds an existing "Tasks" instead of
    // creating a second project.
    if (base::EqualFold(base::TrimSpace(l.Title), base::TrimSpace(title))) return l;
  }
  auto r = TRY(doJSON(ctx, conn.Secret, "POST", "/projects", Json{{"name", title}}));
  if (r.status >= 300) return Errorf("create Todoist project HTTP {}", r.status);
  auto j = base::ParseJson(r.body);
  if (!j) return j.error().Wrap("decode Todoist project");
  auto l = jsonio::Decode([&] { return toRemoteList(entryReader(*j, "")); });
  if (!l) return l.error().Wrap("decode Todoist project");
  // toRemoteList would mark a project titled "Inbox" as primary by its name alone; one just
  // created here must not count as that.
  l->IsPrimary = false;
  return l;
}

Result<RemoteTask> Adapter::CreateTask(const Context& ctx, const Conn& conn, const std::string& listID,
                                       const CanonicalTask& task) {
  auto r = TRY(doJSON(ctx, conn.Secret, "POST", "/tasks", buildTaskPayload(listID, task)));
  if (r.status >= 300) return Errorf("create Todoist task HTTP {}", r.status);
  auto j = base::ParseJson(r.body);
  if (!j) return j.error().Wrap("decode Todoist task");
  auto t = toRemoteTask(*j);
  if (!t) return t.error().Wrap("decode Todoist task");
  return t;
}

Result<> Adapter::DeleteTask(const Context& ctx, const Conn& conn, const std::string&, const RemoteRef& ref) {
  auto r = TRY(doJSON(ctx, conn.Secret, "DELETE", "/tasks/" + escapeComponent(ref.RemoteID), std::nullopt));
  // A task that is already gone counts as deleted, so repeating a delete succeeds.
  if (r.status < 300 || r.status == 404) return {};
  return Errorf("delete Todoist task HTTP {}", r.status);
}

// Ignores the cursor argument and reads the project anew each time. Only the start of the
// completed listing depends on the last sync.
Result<ChangeBatch> Adapter::PullChanges(const Context& ctx, const Conn& conn, const std::string& listID,
                                         const std::string&) {
  if (listID.empty()) return Error("this connection has no Todoist project");
  const std::string& token = conn.Secret;
  const std::string project = escapeComponent(listID);
  // Asked first so that a project that no longer exists gives a clear error rather than a listing
  // problem further on.
  auto p = TRY(doJSON(ctx, token, "GET", "/projects/" + project, std::nullopt));
  if (p.status == 401) return Error("todoist token expired or revoked; reconnect in Settings");
  if (p.status == 404) return Error("the Todoist project of this connection no longer exists -- reconnect in Settings");
  if (p.status >= 300) return Errorf("todoist projects returned HTTP {}", p.status);

  ChangeBatch batch;
  // Filled by the open pass and consulted by the completed pass, which is why the two readAll
  // calls below cannot change places.
  std::set<std::string> open;
  // Reads every page of a listing; a failing page fails the whole pull.
  auto readAll = [&](const std::string& base, const char* key, const char* what, const char* statusWhat,
                     bool completed) -> Result<> {
    std::string cursor;
    std::set<std::string> cursors;
    while (true) {
      std::string path = base;
      // Joined with "&", so every base path passed in must already have a query.
      if (!cursor.empty()) path += "&cursor=" + escapeComponent(cursor);
      auto r = TRY(doJSON(ctx, token, "GET", path, std::nullopt));
      if (r.status == 401) return Error("todoist token expired or revoked; reconnect in Settings");
      if (r.status >= 300) return Errorf("todoist {} returned HTTP {}", statusWhat, r.status);
      auto page = TRY(decodePage(r.body, key, what));
      for (const auto& item : page.items) {
        auto t = toRemoteTask(item);
        // One undecodable task fails the pull, because leaving it out of a full batch would make
        // it look deleted.
        if (!t) return t.error().Wrap(fmt::format("decode Todoist {}", what));
        if (completed) {
          // A task found in both listings, such as one closed between the two requests, stays in
          // the batch once, as open.
          if (open.count(t->Ref.RemoteID)) continue;
          // Being in this listing is what makes the task completed, whatever flags its entry
          // carries.
          t->Task.Completed = true;
        } else {
          open.insert(t->Ref.RemoteID);
        }
        batch.Items.push_back(std::move(*t));
      }
      if (page.next.empty()) return {};
      if (!cursors.insert(page.next).second) return Errorf("decode Todoist {}: the listing repeats a page", what);
      cursor = page.next;
    }
  };
  TRY(readAll("/tasks?project_id=" + project + "&limit=200", "results", "tasks", "tasks", false));

  // Closed tasks leave the open listing; those closed since the last run
  // come from the completed listing, so that they count as completed and
  // not as deleted.
  const SysTime now = opts_.Now();
  const SysTime until = now + kClockMargin;
  SysTime since = until - kCompletedWindow;
  auto last = ParseRFC3339(conn.LastSyncAt);
  // With now at day 100, until is day 101 and since is day 13. A last sync on day 90 moves since
  // to day 89 and the batch is full; one on day 10 would need day 9, so since stays at 13 and the
  // batch is incremental. An unparsable last sync time takes the incremental path too.
  if (last && *last - kClockMargin >= since) {
    since = *last - kClockMargin;
  } else {
    // Tasks closed before the window are not seen: absent ones count as
    // unchanged this time.
    batch.IsIncremental = true;
  }
  // The times are escaped because they contain colons, and a "+" in an offset would be read as a
  // space in a query.
  TRY(readAll(fmt::format("/tasks/completed/by_completion_date?since={}&until={}&project_id={}&limit=200",
                          escapeComponent(utcText(since)), escapeComponent(utcText(until)), project),
              "items", "completed tasks", "completed tasks", true));
  return batch;
}

Result<RemoteTask> Adapter::UpdateTask(const Context& ctx, const Conn& conn, const std::string&, const RemoteRef& ref,
                                       const CanonicalTask& task, const TaskPatch& patch, CapabilityNotice& notice) {
  // The whole merged task is the basis of the request, not just the patched fields.
  const CanonicalTask merged = patch.Apply(task);
  // A due the service already has is not sent: sending it again would end
  // a recurrence the service keeps.
  bool omitDue = false;
  if (auto o = base::ParseJson(ref.RawOpaque); o && o->is_object() && o->contains("due") && (*o)["due"].is_string()) {
    // With "2024-05-01" stored, a merged due of the same date is left out, while adding 09:30
    // gives "2024-05-01 09:30" and is sent. Without a readable stored due, omitDue stays false and
    // the due is sent.
    omitDue = (*o)["due"].get<std::string>() == dueKey(merged.DueDate, merged.DueTime);
  }
  Json payload = buildTaskPayload("", merged, omitDue);
  const std::string path = "/tasks/" + escapeComponent(ref.RemoteID);
  auto r = TRY(doJSON(ctx, conn.Secret, "POST", path, payload));
  if (r.status == 403) {
    // The notice is set along with the error, so the caller must look at it on failure as well.
    notice = {"todoist", "plan_limit", "Task synced to Todoist. Timed and location reminders require Todoist Pro.", {}};
    return Error(
        "update Todoist task HTTP 403 -- Todoist refused the change; timed and location reminders require Todoist Pro");
  }
  if (r.status >= 300) return Errorf("update Todoist task HTTP {}", r.status);
  RemoteTask out;
  bool known = false;
  if (!base::TrimSpace(r.body).empty()) {
    auto j = base::ParseJson(r.body);
    if (!j) return j.error().Wrap("decode Todoist task");
    auto t = toRemoteTask(*j);
    if (!t) return t.error().Wrap("decode Todoist task");
    out = std::move(*t);
    known = true;
  } else {
    // A success without a body tells nothing about the task, so the result is put together from
    // what was sent.
    out.Ref = ref;
    out.Task = merged;
  }
  // Completion is not part of the payload and needs its own request. It is made only if the patch
  // touches completion and the answer shows another state, or there was no answer to compare with.
  // It runs after the update, so when it fails the field changes are already in the service.
  if (patch.Completed && (!known || out.Task.Completed != merged.Completed)) {
    auto toggle = TRY(doJSON(ctx, conn.Secret, "POST", path + (merged.Completed ? "/close" : "/reopen"), std::nullopt));
    if (toggle.status >= 300) return Errorf("toggle Todoist task HTTP {}", toggle.status);
    out.Task.Completed = merged.Completed;
  }
  // Reached only after success: the due time was synced, but the reminder itself is not sent.
  if (merged.Remind && !merged.DueTime.empty()) {
    notice = {
        "todoist", "pro_reminder_info", "Due time synced to Todoist; push notifications require Todoist Pro.", {}};
  }
  return out;
}

// Tests a token by listing the projects with it, so success also gives the caller the lists to
// choose from. A blank token is refused without a request.
Result<std::vector<RemoteList>> Adapter::ValidateToken(const Context& ctx, const std::string& token) {
  std::string t(base::TrimSpace(token));
  if (t.empty()) return Error("todoist API token cannot be empty");
  return listProjects(ctx, t);
}

}  // namespace zz::tasksync::todoist
