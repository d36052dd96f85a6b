#pragma once
// The application's reader ports of dashboards: small adapters over the
// open vault, the local reminders, the images beside a dashboard, the
// Google clients, the Apple Reminders client and approved web hosts. The
// service adapters keep their answers in the process's remote cache by the
// resolve's reason.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/dashboard/fetch.h"
#include "internal/dashboard/records.h"
#include "internal/dashboard/vault_reader.h"
#include "internal/googlecalendar/googlecalendar.h"
#include "internal/googletasks/googletasks.h"
#include "internal/macreminders/client.h"
#include "internal/vault/permissions.h"

namespace zz::app {

namespace fs = std::filesystem;

class DashboardsApi;

// A durable reminder as the reminders family stores it.
struct LocalReminder {
  std::string id;
  std::string text;
  std::string fireAt;  // RFC 3339
};

// The durable reminders of the open vault as dashboards read them; the
// reminders family implements it.
class LocalReminders {
 public:
  virtual ~LocalReminders() = default;
  virtual std::vector<LocalReminder> localReminders() = 0;
};

// What the assistant's tools reach of the dashboards; the dashboards family
// implements it.
class DashboardTools {
 public:
  virtual ~DashboardTools() = default;
  // The vault's notes as the assistant may see them (no encrypted,
  // health-sensitive or legacy health-log notes).
  virtual std::shared_ptr<dashboard::VaultReader> aiVault() = 0;
  // The durable reminders and the images beside a dashboard, as a preview
  // resolves them.
  virtual std::shared_ptr<dashboard::ReminderReader> reminderReader() = 0;
  virtual std::shared_ptr<dashboard::ImageReader> imageReader() = 0;
  // Creates a dashboard from the template in the vault folder (empty:
  // Dashboards); its absolute path.
  virtual Result<std::string> createFromTemplate(const std::string& templateID, const std::string& folder) = 0;
  // A dashboard note's text, refused past the size a dashboard may have.
  virtual Result<std::string> readNoteCapped(const fs::path& path) = 0;
};

// What dashboards read of other families. Every member may be empty: the
// service is then not available to dashboards.
struct DashboardPeers {
  std::function<std::shared_ptr<googletasks::Service>()> googleTasks{};
  std::function<std::shared_ptr<googlecalendar::Service>()> googleCalendar{};
  // The Google sign-in reports itself connected.
  std::function<bool()> googleConnected{};
  // The cells of a sheet's range as text; empty: no Sheets client.
  std::function<Result<std::vector<std::vector<std::string>>>(const Context&, const std::string& spreadsheetID,
                                                              const std::string& sheet, const std::string& range)>
      googleSheetRange{};
  // The Apple Reminders client; none on this system.
  std::function<std::shared_ptr<macreminders::RemindersClient>()> appleReminders{};
  std::function<Result<std::vector<LocalReminder>>()> remindersList{};
  // The integration switch of web sources, read at each call.
  std::function<bool()> webSourcesEnabled{};
  // The HTTPS GET of a web source; empty: dashboard::FetchHTTPS.
  std::function<Result<std::string>(const Context&, const std::string& url, const dashboard::HostCheckFunc&)> fetch{};
  // Indexes a note again for full-text search; empty: no index.
  std::function<Result<>(const fs::path&)> indexNote{};
  // The Google sign-in has its client id and secret.
  std::function<bool()> googleConfigured{};
  // The integration switch of the web clipper, read at each call.
  std::function<bool()> webClipperEnabled{};
  // The Apple Reminders sync is paused; empty: not paused.
  std::function<bool()> appleRemindersSyncPaused{};
  // The privacy settings keep this note (absolute path, front matter) from
  // the assistant; empty: every note is kept from it.
  std::function<bool(const std::string& path, const vault::NoteFrontMatter& frontMatter)> excludedFromAI{};
};

// The vault's notes: with encrypted and health-sensitive notes (resolves,
// the dashboard list), or the assistant's view without them and without
// legacy health-log notes.
std::shared_ptr<dashboard::VaultReader> appDashboardVault(DashboardsApi& api, bool includeEncrypted);
std::shared_ptr<dashboard::VaultReader> dashboardAIVault(DashboardsApi& api);
std::shared_ptr<dashboard::ReminderReader> appDashboardReminders(DashboardsApi& api);
std::shared_ptr<dashboard::ImageReader> appDashboardImages(DashboardsApi& api);
std::shared_ptr<dashboard::GoogleTasksReader> appDashboardGoogleTasks(DashboardsApi& api, std::string reason);
std::shared_ptr<dashboard::GoogleCalendarReader> appDashboardGoogleCalendar(DashboardsApi& api, std::string reason);
std::shared_ptr<dashboard::GoogleSheetsReader> appDashboardGoogleSheets(DashboardsApi& api, std::string reason);
std::shared_ptr<dashboard::AppleRemindersReader> appDashboardAppleReminders(DashboardsApi& api, std::string reason);
std::shared_ptr<dashboard::WebReader> appDashboardWeb(DashboardsApi& api, std::string reason);

// A calendar event's start or end: its date-time when it reads, else
// midnight UTC of its date (all-day), else the zero time.
std::pair<dashboard::ZonedTime, bool> parseCalendarEventTime(const googlecalendar::EventDateTime& t);
// The client's refusal of access becomes the connect step
// "connect_apple_reminders"; any other error stays.
Error wrapAppleRemindersErr(const Error& e);

}  // namespace zz::app
