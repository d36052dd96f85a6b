#pragma once
// The daily digest: what needs the user's attention today, from Google Tasks
// (due and overdue), Google Calendar (today's events), the vault's notes
// (follow-ups whose date has come, notes changed since the last digest) and
// the cached Google Docs. A digest never fails as a whole: a source that is
// off, absent or failing leaves a line in its source notes. The vault's
// .zedizedu/digest.json keeps the last digest and the time of its run.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "internal/googlecalendar/googlecalendar.h"
#include "internal/googletasks/googletasks.h"
#include "internal/notecache/notecache.h"

namespace zz::digest {

namespace fs = std::filesystem;

struct DigestTask {
  std::string Title;
  std::string ListTitle;
  std::string Due;  // YYYY-MM-DD
  bool Overdue = false;
  bool operator==(const DigestTask&) const = default;
};

struct DigestEvent {
  std::string Summary;
  std::string Calendar;  // the summary of the calendar it came from
  std::string Start;     // the dateTime when set, else the date
  std::string End;
  bool AllDay = false;
  bool operator==(const DigestEvent&) const = default;
};

struct DigestNote {
  std::string Path;
  std::string Name;
  std::string ModifiedAt;
  bool operator==(const DigestNote&) const = default;
};

struct DigestFollowUp {
  std::string Path;
  std::string Name;
  std::string Student;  // left out of JSON when empty
  std::string Due;      // YYYY-MM-DD
  bool Overdue = false;
  int OpenTasks = 0;
  bool operator==(const DigestFollowUp&) const = default;
};

// Lists are null only in the empty record of a vault without a digest; a
// built digest has arrays, empty when nothing was found.
struct Digest {
  std::string GeneratedAt;  // RFC 3339, whole seconds, local offset
  std::string Date;         // local YYYY-MM-DD
  bool FirstRun = false;
  std::optional<std::vector<DigestTask>> Tasks;
  std::optional<std::vector<DigestEvent>> Events;
  std::optional<std::vector<DigestNote>> ChangedNotes;
  std::optional<std::vector<DigestFollowUp>> FollowUps;
  std::string AIBrief;  // left out of JSON when empty
  std::optional<std::vector<std::string>> SourceNotes;
  bool operator==(const Digest&) const = default;
};

void to_json(Json& j, const DigestTask& v);
void from_json(const Json& j, DigestTask& v);
void to_json(Json& j, const DigestEvent& v);
void from_json(const Json& j, DigestEvent& v);
void to_json(Json& j, const DigestNote& v);
void from_json(const Json& j, DigestNote& v);
void to_json(Json& j, const DigestFollowUp& v);
void from_json(const Json& j, DigestFollowUp& v);
void to_json(Json& j, const Digest& v);
void from_json(const Json& j, Digest& v);

// The Google Tasks a digest reads.
class DigestTasksSource {
 public:
  virtual ~DigestTasksSource() = default;
  virtual Result<std::vector<googletasks::TaskList>> ListTaskLists(const Context& ctx) = 0;
  virtual Result<std::vector<googletasks::Task>> ListTasks(const Context& ctx, const std::string& listId) = 0;
};

// The Google Calendar a digest reads.
class DigestCalendarSource {
 public:
  virtual ~DigestCalendarSource() = default;
  virtual Result<std::vector<googlecalendar::Calendar>> ListCalendars(const Context& ctx) = 0;
  virtual Result<std::vector<googlecalendar::Event>> ListEvents(const Context& ctx, const std::string& calendarId,
                                                                const ZonedTime& start, const ZonedTime& end) = 0;
};

// The inputs of one build. The skip test sees a note's path and its bytes
// as read and is true for a note to leave out.
struct DigestSources {
  std::shared_ptr<DigestTasksSource> tasks;
  std::shared_ptr<DigestCalendarSource> calendar;
  fs::path vaultPath;  // set only when the notes source is on
  std::shared_ptr<notecache::NoteCache> noteCache;
  std::function<bool(const fs::path& path, std::string_view bytes)> skip;
  bool notesOn = false;
};

// A note larger than this is passed over like an unreadable one.
inline constexpr std::size_t kMaxNoteBytes = std::size_t{64} << 20;

// The digest as of now (in now's offset, which is local time); lastRun none
// for the first run.
Digest buildDigest(const Context& ctx, const ZonedTime& now, std::optional<SysTime> lastRun,
                   const DigestSources& sources);

// The digest as plain text, for the "_Daily" Doc.
std::string renderDigestText(const Digest& d);
// "(all day)", or the start's clock time in the offset it is written in,
// and "–" and the end's when that reads.
std::string eventTimeLabel(const DigestEvent& e);
// "- " and the title, " (overdue since …)", " [list]".
std::string formatDigestTaskBullet(const DigestTask& t);
// True when the digest lists anything.
bool digestHasItems(const Digest& d);

// Follow-up rules, exposed for the notes of the cache and for tests.
std::optional<DigestFollowUp> parseNoteFollowUp(const std::string& path, const std::string& name,
                                                std::string_view content, const std::string& today);
int countOpenMarkdownTasks(std::string_view body);
// True when the text, after leading white space, is an armored OpenPGP
// message.
bool looksEncrypted(std::string_view text);

// .zedizedu/digest.json of the vault.
fs::path digestStatePath(const fs::path& vault);

struct DigestState {
  std::optional<SysTime> LastRunAt;  // none: no run recorded
  Digest Last;
};
// A missing, unreadable or malformed file gives the empty state.
DigestState loadDigestState(const fs::path& path);
// Compact JSON through a temporary file (mode 0644); .zedizedu is made 0700
// when missing.
Result<> saveDigestState(const fs::path& path, const DigestState& state);

}  // namespace zz::digest
