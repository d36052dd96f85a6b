/*
 * Gives the vault, reminder, image, task and calendar records their JSON forms and supplies two
 * fallbacks, for a missing title and a missing image URL. The to_json functions replace whatever
 * the target held with a new object whose keys are spelled like the fields, and write times as
 * text through rfc3339.
 */
#include "internal/dashboard/records.h"

namespace zz::dashboard {

std::string Note::DisplayTitle() const {
  if (!Title.empty()) return Title;
  const std::size_t sep = Path.find_last_of("/\\");
  // Cuts a view of Path itself; a view of Path.substr(...) would point into a temporary string
  // that is already gone.
  const std::string_view seg =
      sep == std::string::npos ? std::string_view(Path) : std::string_view(Path).substr(sep + 1);
  const std::size_t dot = seg.rfind('.');
  return std::string(dot == std::string_view::npos ? seg : seg.substr(0, dot));
}

void to_json(Json& j, const Note& n) {
  j = Json::object();
  j["Path"] = n.Path;
  j["Title"] = n.Title;
  j["Modified"] = rfc3339(n.Modified);
  j["Tags"] = base::ArrayOf(n.Tags);
  j["Fields"] = n.Fields;
  j["Body"] = n.Body;
  j["Hash"] = n.Hash;
  j["Encrypted"] = n.Encrypted;
  j["Sensitive"] = n.Sensitive;
}

void to_json(Json& j, const Reminder& r) {
  j = Json::object();
  j["ID"] = r.ID;
  j["Text"] = r.Text;
  j["FireAt"] = rfc3339(r.FireAt);
}

const std::string& Image::url() const {
  // Static because the method returns a reference, which must stay valid after the call.
  static const std::string kNone;
  return URL ? *URL : kNone;
}

void to_json(Json& j, const Image& i) {
  j = Json::object();
  j["URL"] = i.url();
  j["Hash"] = i.Hash;
}

void to_json(Json& j, const TaskItem& t) {
  j = Json::object();
  j["ID"] = t.ID;
  j["ListID"] = t.ListID;
  j["Title"] = t.Title;
  j["Notes"] = t.Notes;
  j["Due"] = t.Due;
  j["Completed"] = t.Completed;
}

void to_json(Json& j, const CalendarEvent& e) {
  j = Json::object();
  j["ID"] = e.ID;
  j["Calendar"] = e.Calendar;
  j["Title"] = e.Title;
  j["Start"] = rfc3339(e.Start);
  j["End"] = rfc3339(e.End);
  j["AllDay"] = e.AllDay;
  j["Location"] = e.Location;
}

void to_json(Json& j, const AppleReminder& r) {
  j = Json::object();
  j["ID"] = r.ID;
  j["List"] = r.List;
  j["Title"] = r.Title;
  j["DueAt"] = rfc3339(r.DueAt);
  // DueAt is written in either case, so a reader has to look at HasDue before using it.
  j["HasDue"] = r.HasDue;
  j["Completed"] = r.Completed;
}

}  // namespace zz::dashboard
