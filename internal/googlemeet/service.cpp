/*
 * Turns a Meet code or link into the text of the meeting's latest generated transcript.
 * GetTranscript runs a chain of requests through get: conference records for the code, transcripts
 * of the chosen record, entries of the chosen transcript, then participants for the speaker names.
 * Each step needs the resource name found by the one before, and isResourceName checks that name
 * before it becomes part of a path. Failures in the first three steps end the call, while a failed
 * participant listing costs only the names.
 */
#include <algorithm>
#include <map>
#include <vector>

#include "base/text.h"
#include "base/timefmt.h"
#include "base/url.h"
#include "base/url_escape.h"
#include "internal/applog/applog.h"
#include "internal/googlehttp/endpoints.h"
#include "internal/googlemeet/googlemeet.h"

namespace zz::googlemeet {

namespace {

// Lower case only: "ABC-defg-hij" is not taken as a code.
bool isCodeChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Meet's resource ids: letters, digits, "-" and "_".
bool isResourceID(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// "conferenceRecords/<id>" (segments == 2) or
// "conferenceRecords/<id>/transcripts/<id>" (segments == 4).
bool isResourceName(std::string_view name, int segments) {
  // Even positions hold fixed words and odd ones an id, so the empty strings here are never
  // compared. segments must not exceed the four entries.
  static constexpr std::string_view kNames[] = {"conferenceRecords", "", "transcripts", ""};
  int i = 0;
  std::size_t at = 0;
  while (true) {
    auto slash = name.find('/', at);
    std::string_view part = name.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    // Checked before kNames is indexed, so a longer name cannot read past the table.
    // "conferenceRecords/a/" with segments 2 fails here, on its empty third part.
    if (i >= segments) return false;
    if (i % 2 == 0 ? part != kNames[i] : !isResourceID(part)) return false;
    ++i;
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return i == segments;
}

// A missing key, a value that is not a string and a j that is not an object all give "", so
// callers test only for empty.
std::string text(const Json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns the first key that holds an array, even an empty one. The pointer leads into reply,
// which must outlive its use.
const Json* listAt(const Json& reply, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    auto it = reply.find(k);
    if (it != reply.end() && it->is_array()) return &*it;
  }
  return nullptr;
}

// Times that do not parse sort before every real one.
SysTime timeOf(const std::string& s) {
  auto t = ParseRFC3339(s);
  return t ? *t : SysTime::min();
}

// The first of the participant's user kinds that is present names it.
std::string displayName(const Json& participant) {
  // The kinds are looked for on the participant itself first, then under its "user" object.
  for (const Json* holder : {&participant, participant.contains("user") ? &participant["user"] : nullptr}) {
    if (!holder || !holder->is_object()) continue;
    for (const char* kind : {"signedinUser", "anonymousUser", "phoneUser"}) {
      auto it = holder->find(kind);
      // The first kind found decides, even if it has no name; the speaker then stays out of the
      // name map.
      if (it != holder->end() && it->is_object()) return text(*it, "displayName");
    }
  }
  return "";
}

struct entry {
  std::string participant, text;
  SysTime start;
};

}  // namespace

// Needs exactly three groups of three or four characters: "abc-defg-hij" passes, "abc-defg" fails
// on the final count, and an empty code fails on its first group.
bool IsMeetingCode(std::string_view code) {
  int groups = 0;
  std::size_t at = 0;
  while (true) {
    auto dash = code.find('-', at);
    std::string_view g = code.substr(at, dash == std::string_view::npos ? std::string_view::npos : dash - at);
    if ((g.size() != 3 && g.size() != 4) || !std::all_of(g.begin(), g.end(), isCodeChar)) return false;
    ++groups;
    if (dash == std::string_view::npos) break;
    at = dash + 1;
  }
  return groups == 3;
}

// Gives the code of an https link on Meet's own host, or "" for anything else. A path of
// "/abc-defg-hij/" gives "abc-defg-hij"; "/x/abc-defg-hij" gives "", because a slash inside is no
// code character.
std::string MeetingCodeFromURL(std::string_view link) {
  auto u = base::ParseURL(base::TrimSpace(link));
  if (!u || u->scheme != "https") return "";
  static const std::string kHost = [] {
    auto web = base::ParseURL(googlehttp::kMeetWebURL);
    return web ? web->Hostname() : std::string();
  }();
  if (u->Hostname() != kHost) return "";
  std::string_view path = u->path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return IsMeetingCode(path) ? std::string(path) : "";
}

// Sends one GET and fills out only when the reply is a JSON object, so callers can search it by
// key without checking its type.
Result<> Service::get(const Context& ctx, const std::string& path, Json& out) {
  auto client = auth_->HTTPClient(ctx);
  if (!client) return client.error().Wrap("google meet");
  const std::string url = baseURL_ + path;
  // The builder captures by reference, so url has to stay alive until Do returns.
  googlehttp::RequestBuilder build = [&]() -> Result<platform::HttpRequest> {
    platform::HttpRequest r;
    r.method = "GET";
    r.url = url;
    r.maxErrorBodyBytes = kMaxErrorBody;
    return r;
  };
  auto res = googlehttp::Do(ctx, **client, build);
  if (!res) return res.error().Wrap("google meet request failed");
  if (res->status < 200 || res->status > 299) {
    // Both statuses become one fixed error, which lets callers tell missing transcript access from
    // other HTTP failures.
    if (res->status == 401 || res->status == 403) return Error(ErrTranscriptAccessMissing);
    std::string_view body = res->body;
    if (body.size() > kMaxErrorBody) body = body.substr(0, kMaxErrorBody);
    return Errorf("google meet API returned HTTP {}: {}", res->status, body);
  }
  auto parsed = ParseJson(res->body);
  if (!parsed) return parsed.error().Wrap("failed to decode response");
  if (!parsed->is_object()) return Error("failed to decode response: not a JSON object");
  out = std::move(*parsed);
  return {};
}

Result<std::string> Service::GetTranscript(const Context& ctx, const std::string& meetingCode) {
  if (meetingCode.empty()) return Error("meetingCode is required");
  if (!IsMeetingCode(meetingCode)) return Errorf("meetingCode {} is not a valid Meet code", base::Quote(meetingCode));

  // The latest use of the meeting; a tie goes to the one listed first.
  Json records;
  // Only this one page of up to ten records is compared below.
  TRY(get(ctx,
          "/conferenceRecords?" + base::EncodeForm({{"filter", {"space.meeting_code = " + base::Quote(meetingCode)}},
                                                    {"pageSize", {"10"}}}),
          records));
  std::string record;
  SysTime recordStart{};
  if (const Json* list = listAt(records, {"conferenceRecords"})) {
    for (const auto& r : *list) {
      SysTime start = timeOf(text(r, "startTime"));
      // The strict comparison keeps the earlier listed record on a tie: starts of 10:00, 12:00 and
      // 12:00 choose the second.
      if (record.empty() || start > recordStart) {
        record = text(r, "name");
        recordStart = start;
        // An empty record also means "none chosen yet", so a chosen record without a name has to
        // stop here.
        if (record.empty()) return Error(ErrUnexpectedResourceName);
      }
    }
  }
  if (record.empty()) return Error(ErrNoGeneratedTranscript);
  if (!isResourceName(record, 2)) return Error(ErrUnexpectedResourceName);

  // Its latest generated transcript.
  Json transcripts;
  TRY(get(ctx, "/" + record + "/transcripts?pageSize=10", transcripts));
  std::string transcript;
  SysTime transcriptEnd{};
  if (const Json* list = listAt(transcripts, {"transcripts"})) {
    for (const auto& t : *list) {
      // Transcripts in any other state are passed over; if none is left, the result is
      // ErrNoGeneratedTranscript.
      if (text(t, "state") != "FILE_GENERATED") continue;
      SysTime end = timeOf(text(t, "endTime"));
      if (transcript.empty() || end > transcriptEnd) {
        transcript = text(t, "name");
        transcriptEnd = end;
        if (transcript.empty()) return Error(ErrUnexpectedResourceName);
      }
    }
  }
  if (transcript.empty()) return Error(ErrNoGeneratedTranscript);
  if (!isResourceName(transcript, 4)) return Error(ErrUnexpectedResourceName);

  std::vector<entry> entries;
  bool truncated = false;
  std::string token;
  for (int page = 1;; ++page) {
    base::FormValues q = {{"pageSize", {std::to_string(kEntryPageSize)}}};
    if (!token.empty()) q["pageToken"] = {token};
    Json reply;
    TRY(get(ctx, "/" + transcript + "/entries?" + base::EncodeForm(q), reply));
    // The entries are accepted under either key, with "transcriptEntries" tried first.
    if (const Json* list = listAt(reply, {"transcriptEntries", "entries"})) {
      for (const auto& e : *list) {
        entries.push_back({text(e, "participant"), text(e, "text"), timeOf(text(e, "startTime"))});
      }
    }
    token = text(reply, "nextPageToken");
    if (token.empty()) break;
    // Reached only when a further page exists, so a transcript that ends exactly on the last
    // allowed page is not marked truncated.
    if (page == kMaxEntryPages) {
      truncated = true;
      applog::Logger& log = log_ ? *log_ : applog::Process();
      log.Warn("google meet: transcript entries truncated", "maxPages", kMaxEntryPages, "entries", entries.size(),
               "transcript", transcript);
      break;
    }
  }
  if (entries.empty()) return Error(ErrNoGeneratedTranscript);

  // Speaker names; any failure leaves every speaker unknown.
  std::map<std::string, std::string> names;
  token.clear();
  // When the page limit is reached, the names read so far are kept and the remaining speakers
  // appear as unknown.
  for (int page = 1; page <= kMaxParticipantPages; ++page) {
    base::FormValues q = {{"pageSize", {std::to_string(kParticipantPageSize)}}};
    if (!token.empty()) q["pageToken"] = {token};
    Json reply;
    if (!get(ctx, "/" + record + "/participants?" + base::EncodeForm(q), reply)) {
      names.clear();
      break;
    }
    if (const Json* list = listAt(reply, {"participants"})) {
      for (const auto& p : *list) {
        std::string name = displayName(p);
        // Keyed by the participant's resource name, the value that the entries carry in
        // "participant".
        if (!name.empty()) names[text(p, "name")] = std::move(name);
      }
    }
    token = text(reply, "nextPageToken");
    if (token.empty()) break;
  }

  // Stable, so entries with equal start times keep the order they were listed in. Entries without
  // a readable time come first.
  std::stable_sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) { return a.start < b.start; });
  std::string out;
  for (const auto& e : entries) {
    auto it = names.find(e.participant);
    out += it == names.end() ? std::string("Unknown speaker") : it->second;
    out += ": ";
    out += e.text;
    out += "\n\n";
  }
  if (truncated) out += kTruncationNotice;
  // Trimming removes the blank line after the last entry, or white space around the notice.
  return std::string(base::TrimSpace(out));
}

}  // namespace zz::googlemeet
