/*
 * Adapts the open vault, the local reminders, the Google and Apple clients and web fetching to the
 * reader interfaces that dashboards resolve against. The factories at the bottom hand out adapters
 * that hold a reference to DashboardsApi and look up files, peers and hosts inside each call, so a
 * changed peer shows at the next read and the api must outlive the adapter. A service adapter
 * first tests that its peer is there and only then turns to the remote cache, with the reason
 * given at construction steering whether a stored answer may serve. Client records are then
 * converted to the dashboards' own records, and failures travel back as Result errors, some of
 * them naming a connect step.
 */
#include "internal/app/dashboard/ports.h"

#include <fcntl.h>

#include <date/date.h>

#include "base/text.h"
#include "base/timefmt.h"
#include "internal/app/dashboard/dashboards_api.h"
#include "internal/dashboard/hosts.h"
#include "internal/dashboard/image.h"
#include "internal/dashboard/remote_cache.h"
#include "internal/synchub/applehealth/legacy.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_errors.h"

namespace zz::app {

namespace {

using dashboard::AppleReminder;
using dashboard::CalendarEvent;
using dashboard::TaskItem;

class vaultAdapter final : public dashboard::VaultReader {
 public:
  vaultAdapter(DashboardsApi& api, bool includeEncrypted, bool leaveOutHealthLogs)
      : api_(api), include_(includeEncrypted), healthLogs_(leaveOutHealthLogs) {}

  Result<dashboard::NoteSnapshot> Notes(const Context& ctx) override {
    vault::FileService* files = api_.files();
    if (!files) return vault::ErrNoVaultOpen;
    dashboard::VaultReadOptions o;
    o.includeEncrypted = include_;
    // Every legacy health-log note names its type in the text; the cheap
    // search spares the full test on every other note.
    if (healthLogs_) {
      // A note that merely mentions health-log passes the first test and is then kept or dropped
      // by IsHealthLogNote alone.
      o.exclude = [](std::string_view text) {
        return text.find("health-log") != std::string_view::npos && synchub::applehealth::IsHealthLogNote(text);
      };
    }
    o.log = &api_.host().log();
    // The note cache comes from the hosts object, not from this adapter, so adapters made one
    // after another share it.
    o.cache = &api_.hosts().noteCache();
    return dashboard::readVaultNotes(ctx, *files, o);
  }

 private:
  DashboardsApi& api_;
  const bool include_;
  // True means that legacy health-log notes are left out, not that they are read.
  const bool healthLogs_;
};

class remindersAdapter final : public dashboard::ReminderReader {
 public:
  explicit remindersAdapter(DashboardsApi& api) : api_(api) {}
  // Without the peer there are simply no reminders, which is no error; a failure of the peer
  // itself is passed on.
  Result<std::vector<dashboard::Reminder>> Reminders(const Context&) override {
    if (!api_.peers().remindersList) return std::vector<dashboard::Reminder>{};
    const std::vector<LocalReminder> stored = TRY(api_.peers().remindersList());
    std::vector<dashboard::Reminder> out;
    for (const LocalReminder& r : stored) {
      auto at = base::ParseRFC3339Zoned(r.fireAt);
      // An unreadable time drops this one reminder and leaves the rest of the list intact.
      if (!at) continue;
      out.push_back({r.id, r.text, dashboard::ZonedTime{at->time, std::chrono::seconds(at->offsetSeconds)}});
    }
    return out;
  }

 private:
  DashboardsApi& api_;
};

class imagesAdapter final : public dashboard::ImageReader {
 public:
  explicit imagesAdapter(DashboardsApi& api) : api_(api) {}
  // Checks the image path as text, joins it to the dashboard's folder, has the result guarded
  // against the vault, and opens it through the vault root. The reader gets the open descriptor
  // and not the path, so it reads the very file that was opened.
  Result<dashboard::Image> Image(const Context&, const std::string& dashboardPath,
                                 const std::string& imagePath) override {
    TRY(dashboard::checkDashboardImageRel(imagePath));
    vault::FileService* files = api_.files();
    const fs::path vault = files ? files->VaultPath() : fs::path();
    // Boards/a.md with pic.gif gives Boards/pic.gif below the vault. An absolute right-hand path
    // would replace everything to its left in such a join, which is why the guard runs on the
    // joined path.
    const fs::path joined = (vault / fs::path(dashboardPath)).parent_path() / fs::path(imagePath);
    const fs::path guarded = TRY(vault::requireUserPath(vault, joined));
    auto root = TRY(files->vaultRoot());
    // Without O_NONBLOCK, opening a FIFO for reading would hang until some writer came along.
    auto fd = root->open(guarded, O_RDONLY | O_NONBLOCK);
    if (!fd) return dashboard::imageOpenError(fd.error());
    return dashboard::readDashboardImage(fd->get(), dashboard::processImageCache());
  }

 private:
  DashboardsApi& api_;
};

// "YYYY-MM-DD" as a calendar date; nothing for any other text.
std::optional<date::sys_days> parseISODate(std::string_view s) {
  // The length is tested first, so the fixed positions read here and below exist.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  // Start and length of year, month and day: "2026-06-11" gives 2026, 6 and 11.
  const std::pair<std::size_t, std::size_t> spans[3] = {{0, 4}, {5, 2}, {8, 2}};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t k = spans[i].first; k < spans[i].first + spans[i].second; ++k) {
      if (s[k] < '0' || s[k] > '9') return std::nullopt;
      parts[i] = parts[i] * 10 + (s[k] - '0');
    }
  }
  const date::year_month_day ymd{date::year(parts[0]), date::month(static_cast<unsigned>(parts[1])),
                                 date::day(static_cast<unsigned>(parts[2]))};
  // Digits alone do not make a date: 2026-02-30 gets this far, and the conversion below would turn
  // it into March 2.
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days(ymd);
}

// The task list a request names: an id, or a title in any case; the first
// list for none. Nothing when the account has no lists at all.
Result<std::optional<std::string>> resolveTaskListID(const Context& ctx, googletasks::Service& svc,
                                                     std::string_view requested) {
  const std::string want(base::TrimSpace(requested));
  // The lists are read even when one is named, since only they tell whether the text is a title
  // that must become an id.
  auto lists = svc.ListTaskLists(ctx);
  if (!want.empty()) {
    if (lists) {
      for (const googletasks::TaskList& l : *lists) {
        // The first list that matches in the service's order wins, be it by id or by title, so of
        // two lists with the same title the earlier one is taken.
        if (l.ID == want || base::EqualFold(l.Title, want)) return std::optional<std::string>(l.ID);
      }
    }
    // Reached when nothing matched or when the listing failed: the text is then tried as an id,
    // and the task request decides. Without a name there is nothing to try, so below a failed
    // listing is an error.
    return std::optional<std::string>(want);
  }
  if (!lists) return lists.error();
  if (lists->empty()) return std::optional<std::string>();
  return std::optional<std::string>(lists->front().ID);
}

std::vector<TaskItem> convertDashboardTaskItems(const std::vector<googletasks::Task>& tasks,
                                                const std::string& listID) {
  std::vector<TaskItem> out;
  out.reserve(tasks.size());
  for (const googletasks::Task& t : tasks) {
    // Due starts out as the service's text and stays so if it does not parse.
    TaskItem item{t.ID, listID, t.Title, t.Notes, t.Due, t.IsCompleted()};
    if (auto due = base::ParseRFC3339Zoned(t.Due)) {
      // Adding the offset before cutting to days gives the date on the task's own clock:
      // 2026-06-11T00:30:00+02:00 is 22:30 UTC on the 10th, yet comes out as 2026-06-11.
      const auto local = date::floor<date::days>(due->time + std::chrono::seconds(due->offsetSeconds));
      item.Due = date::format("%F", local);
    }
    out.push_back(std::move(item));
  }
  return out;
}

class googleTasksAdapter final : public dashboard::GoogleTasksReader {
 public:
  googleTasksAdapter(DashboardsApi& api, std::string reason) : api_(api), reason_(std::move(reason)) {}
  // Handles the cache by hand instead of through readThroughCache, because the answer for an
  // account without lists must not be stored. The connection test stands ahead of the lookup, so a
  // signed-out account gets the connect step even when tasks are stored.
  Result<std::vector<TaskItem>> GoogleTasks(const Context& ctx, const std::string& list) override {
    const DashboardPeers& p = api_.peers();
    auto svc = p.googleTasks ? p.googleTasks() : nullptr;
    if (!svc || !p.googleConnected || !p.googleConnected()) {
      return dashboard::connectionError("connect_google", "not connected to Google Tasks");
    }
    dashboard::dashboardRemoteCache& cache = api_.hosts().cache();
    // Built from the requested text before it is resolved, so a hit costs no request at all, not
    // even the listing.
    const std::string key = dashboard::googleTasksCacheKey(list);
    // Only a file change settles for the stored answer; with any other reason the service is
    // asked.
    if (reason_ == "fs_event") {
      if (auto cached = cache.get<std::vector<TaskItem>>(key)) return std::move(*cached);
    }
    // Read before the first request and handed to set with the answer; read afterwards, it would
    // hide a change of the cache made while the requests ran.
    const std::uint64_t epoch = cache.epoch();
    const std::optional<std::string> id = TRY(resolveTaskListID(ctx, *svc, list));
    if (!id) return std::vector<TaskItem>{};  // no lists: nothing to keep
    const std::vector<googletasks::Task> tasks = TRY(svc->ListTasks(ctx, *id));
    std::vector<TaskItem> items = convertDashboardTaskItems(tasks, *id);
    cache.set(key, items, epoch);
    return items;
  }

 private:
  DashboardsApi& api_;
  const std::string reason_;
};

class googleCalendarAdapter final : public dashboard::GoogleCalendarReader {
 public:
  googleCalendarAdapter(DashboardsApi& api, std::string reason) : api_(api), reason_(std::move(reason)) {}
  Result<std::vector<CalendarEvent>> GoogleEvents(const Context& ctx, const std::string& calendar, SysTime start,
                                                  SysTime end) override {
    const DashboardPeers& p = api_.peers();
    auto svc = p.googleCalendar ? p.googleCalendar() : nullptr;
    if (!svc || !p.googleConnected || !p.googleConnected()) {
      return dashboard::connectionError("connect_google", "not connected to Google Calendar");
    }
    std::string id(base::TrimSpace(calendar));
    // Filled in before the key is built, so a blank calendar and "primary" share one stored
    // answer.
    if (id.empty()) id = "primary";
    const std::string key = dashboard::googleCalendarCacheKey(id, start, end);
    return dashboard::readThroughCache<std::vector<CalendarEvent>>(
        api_.hosts().cache(), reason_, key, [&]() -> Result<std::vector<CalendarEvent>> {
          // The window's bounds go out with offset 0, that is in UTC.
          const auto events = TRY(svc->ListEvents(ctx, id, ZonedTime{start, 0}, ZonedTime{end, 0}));
          std::vector<CalendarEvent> out;
          out.reserve(events.size());
          for (const googlecalendar::Event& e : events) {
            // The start alone decides whether the event is all-day; the flag of the end is
            // dropped.
            auto [from, allDay] = parseCalendarEventTime(e.Start);
            auto [to, unused] = parseCalendarEventTime(e.End);
            out.push_back({e.ID, id, e.Summary, from, to, allDay, e.Location});
          }
          return out;
        });
  }

 private:
  DashboardsApi& api_;
  const std::string reason_;
};

class googleSheetsAdapter final : public dashboard::GoogleSheetsReader {
 public:
  googleSheetsAdapter(DashboardsApi& api, std::string reason) : api_(api), reason_(std::move(reason)) {}
  Result<std::vector<std::vector<std::string>>> GoogleSheetRows(const Context& ctx, const std::string& spreadsheetID,
                                                                const std::string& sheet,
                                                                const std::string& cellRange) override {
    const DashboardPeers& p = api_.peers();
    // Sheets has no client object to fetch, so the presence of the function itself stands for the
    // service.
    if (!p.googleSheetRange || !p.googleConnected || !p.googleConnected()) {
      return dashboard::connectionError("connect_google", "not connected to Google Sheets");
    }
    using Cells = std::vector<std::vector<std::string>>;
    return dashboard::readThroughCache<Cells>(api_.hosts().cache(), reason_,
                                              dashboard::googleSheetsCacheKey(spreadsheetID, sheet, cellRange),
                                              [&] { return p.googleSheetRange(ctx, spreadsheetID, sheet, cellRange); });
  }

 private:
  DashboardsApi& api_;
  const std::string reason_;
};

class appleRemindersAdapter final : public dashboard::AppleRemindersReader {
 public:
  appleRemindersAdapter(DashboardsApi& api, std::string reason) : api_(api), reason_(std::move(reason)) {}
  Result<std::vector<AppleReminder>> AppleReminders(const Context& ctx, const std::string& list) override {
    const DashboardPeers& p = api_.peers();
    auto client = p.appleReminders ? p.appleReminders() : nullptr;
    // A plain error without a connect step; refused access, which the user can grant, gets one
    // from wrapAppleRemindersErr.
    if (!client) return Error("local Apple Reminders is not available");
    return dashboard::readThroughCache<std::vector<AppleReminder>>(
        api_.hosts().cache(), reason_, dashboard::appleRemindersCacheKey(list),
        [&]() -> Result<std::vector<AppleReminder>> {
          // Holds the named list, or the first one when none is named. It stays empty when there
          // are no lists, and the result is then empty too.
          std::vector<std::string> names;
          if (std::string want(base::TrimSpace(list)); !want.empty()) {
            names.push_back(std::move(want));
          } else {
            auto lists = client->ListLists(ctx);
            if (!lists) return wrapAppleRemindersErr(lists.error());
            if (!lists->empty()) names.push_back(lists->front());
          }
          std::vector<AppleReminder> out;
          for (const std::string& name : names) {
            auto reminders = client->ListReminders(ctx, name);
            if (!reminders) return wrapAppleRemindersErr(reminders.error());
            for (const macreminders::Reminder& r : *reminders) {
              // DueAt keeps its default when there is no due date, so HasDue must be tested before
              // it is used.
              AppleReminder a{r.ID, name, r.Name, {}, r.DueDate.has_value(), r.Completed};
              if (r.DueDate)
                a.DueAt = dashboard::ZonedTime{r.DueDate->time, std::chrono::seconds(r.DueDate->offsetSeconds)};
              out.push_back(std::move(a));
            }
          }
          return out;
        });
  }

 private:
  DashboardsApi& api_;
  const std::string reason_;
};

class webAdapter final : public dashboard::WebReader {
 public:
  webAdapter(DashboardsApi& api, std::string reason) : api_(api), reason_(std::move(reason)) {}
  Result<std::string> FetchWeb(const Context& ctx, const std::string& dashboardPath,
                               const std::vector<std::string>& allowHosts, const std::string& url) override {
    const DashboardPeers& p = api_.peers();
    // Asked at each call and ahead of the cache, so switching web sources off also stops stored
    // bodies from being shown.
    if (!p.webSourcesEnabled || !p.webSourcesEnabled()) {
      return dashboard::connectionError("enable_web_sources", "web sources are disabled (Settings → Integrations)");
    }
    DashboardHostsApi& hosts = api_.hosts();
    const fs::path vault = api_.files() ? api_.files()->VaultPath() : fs::path();
    // A stored body is served without running the host check, so what the check depends on has to
    // be part of the key: the allow list, and the generation that moves when approvals change.
    const std::string key =
        dashboard::webCacheKey(vault.string(), hosts.record().generation(), dashboardPath, url, allowHosts);
    // The allow list comes first, so approval is asked only for hosts that the dashboard itself
    // names.
    const dashboard::HostCheckFunc check = [&](const std::string& hostPort) -> Result<> {
      if (!dashboard::HostMatchesAllowList(hostPort, allowHosts)) {
        return Errorf("host {} is not in dashboard.allowHosts", base::Quote(hostPort));
      }
      if (hosts.isDashboardHostApproved(dashboardPath, hostPort, allowHosts)) return {};
      return dashboard::hostApprovalError(hostPort);
    };
    auto body = dashboard::readThroughCache<dashboard::WebBody>(
        hosts.cache(), reason_, key, [&]() -> Result<dashboard::WebBody> {
          // The replacement and the default fetch get the same check, and it is theirs to call.
          std::string text = TRY(p.fetch ? p.fetch(ctx, url, check) : dashboard::FetchHTTPS(ctx, url, check));
          // Stored behind a shared pointer, so handing the body around does not copy the text; the
          // copy is made once, on return.
          return std::make_shared<const std::string>(std::move(text));
        });
    if (!body) return body.error();
    return **body;
  }

 private:
  DashboardsApi& api_;
  const std::string reason_;
};

}  // namespace

// With both fields set a readable date-time wins, and the event counts as timed. A date-time that
// does not parse falls through to the date instead of failing.
std::pair<dashboard::ZonedTime, bool> parseCalendarEventTime(const googlecalendar::EventDateTime& t) {
  if (!t.DateTime.empty()) {
    if (auto z = base::ParseRFC3339Zoned(t.DateTime)) {
      return {dashboard::ZonedTime{z->time, std::chrono::seconds(z->offsetSeconds)}, false};
    }
  }
  if (auto d = parseISODate(t.Date)) return {dashboard::ZonedTime{*d, std::chrono::seconds(0)}, true};
  return {dashboard::ZonedTime{}, false};
}

Error wrapAppleRemindersErr(const Error& e) {
  // The fixed text replaces the client's message, so refusals read alike whatever details came
  // with them.
  if (e.Is(macreminders::ErrNotAuthorized)) {
    return dashboard::connectionError("connect_apple_reminders", macreminders::ErrNotAuthorized.text);
  }
  return e;
}

std::shared_ptr<dashboard::VaultReader> appDashboardVault(DashboardsApi& api, bool includeEncrypted) {
  // Passing false for the last argument keeps legacy health logs in this view, whatever
  // includeEncrypted says.
  return std::make_shared<vaultAdapter>(api, includeEncrypted, false);
}
std::shared_ptr<dashboard::VaultReader> dashboardAIVault(DashboardsApi& api) {
  return std::make_shared<vaultAdapter>(api, false, true);
}
std::shared_ptr<dashboard::ReminderReader> appDashboardReminders(DashboardsApi& api) {
  return std::make_shared<remindersAdapter>(api);
}
std::shared_ptr<dashboard::ImageReader> appDashboardImages(DashboardsApi& api) {
  return std::make_shared<imagesAdapter>(api);
}
std::shared_ptr<dashboard::GoogleTasksReader> appDashboardGoogleTasks(DashboardsApi& api, std::string reason) {
  // The reason is fixed for the adapter's life, so a resolve with another reason needs an adapter
  // of its own.
  return std::make_shared<googleTasksAdapter>(api, std::move(reason));
}
std::shared_ptr<dashboard::GoogleCalendarReader> appDashboardGoogleCalendar(DashboardsApi& api, std::string reason) {
  return std::make_shared<googleCalendarAdapter>(api, std::move(reason));
}
std::shared_ptr<dashboard::GoogleSheetsReader> appDashboardGoogleSheets(DashboardsApi& api, std::string reason) {
  return std::make_shared<googleSheetsAdapter>(api, std::move(reason));
}
std::shared_ptr<dashboard::AppleRemindersReader> appDashboardAppleReminders(DashboardsApi& api, std::string reason) {
  return std::make_shared<appleRemindersAdapter>(api, std::move(reason));
}
std::shared_ptr<dashboard::WebReader> appDashboardWeb(DashboardsApi& api, std::string reason) {
  return std::make_shared<webAdapter>(api, std::move(reason));
}

}  // namespace zz::app
