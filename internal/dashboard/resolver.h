#pragma once
// The resolver: fills every widget of a parsed dashboard with rows read
// through the reader ports, with the flags that tell the user interface how
// to present them. One task per widget, at most six at once, one overall
// budget and one budget per widget; a failing widget never touches another.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/dashboard/parse.h"
#include "internal/dashboard/query.h"
#include "internal/dashboard/records.h"

namespace zz::dashboard {

// The step that would make a source work ("connect_google",
// "connect_apple_reminders", "enable_web_sources", "connect_health"); the
// error's text is Message. Travels as a typed detail of an Error, so it is
// found through any wrapping with As<ConnectionError>().
struct ConnectionError {
  std::string Action;
  std::string Message;
};
Error connectionError(std::string action, std::string message);

// A web host that the dashboard allows but the user has not yet approved
// for it; the error's text is "host %q requires approval for this dashboard".
struct HostApprovalError {
  std::string HostPort;
};
Error hostApprovalError(std::string hostPort);

struct WidgetResult {
  std::string ID;
  dashboard::Rows Rows;       // empty on every error
  std::string Error;          // the failure in words
  bool Encrypted = false;     // the rows come from protected notes
  bool Sensitive = false;     // ... and the protected content is health-sensitive
  std::string PendingHost;    // host or host:port awaiting the user's approval
  std::string ConnectAction;  // the connect step the interface offers
  bool Remote = false;        // the source reads an outside service
  dashboard::Rows Peek;       // preview rows behind a stat or gauge
};
void to_json(Json& j, const WidgetResult& r);

// Named apart from the foundation's Result<T>, which it would hide here.
struct ResolveResult {
  std::shared_ptr<const dashboard::Dashboard> Dashboard;
  std::vector<WidgetResult> Widgets;  // one per widget, in note order
};
void to_json(Json& j, const ResolveResult& r);

// Filled by its user for one call; every port may be absent. Ports are
// called from several tasks at once and must return promptly once the
// context they are given ends.
struct Resolver {
  std::shared_ptr<VaultReader> Vault;
  std::shared_ptr<ReminderReader> Reminders;
  std::shared_ptr<ImageReader> Images;
  std::shared_ptr<GoogleTasksReader> GoogleTasks;
  std::shared_ptr<GoogleCalendarReader> GoogleCalendar;
  std::shared_ptr<GoogleSheetsReader> GoogleSheets;
  std::shared_ptr<AppleRemindersReader> AppleReminders;
  std::shared_ptr<WebReader> Web;
  // The clock; absent: the system clock in the local zone.
  std::function<dashboard::Now()> Now;
  // The whole resolution (0 or less: 10 s) and each widget (0 or less: 5 s).
  std::chrono::milliseconds Budget{0};
  std::chrono::milliseconds WidgetBudget{0};
  // Empty, or a range that replaces the sources' ranges for this call.
  std::string RangeOverride;

  // Never fails as a whole: every failure lands in its widget's result.
  // notePath is the dashboard note's vault-relative path with "/"; it keeps
  // the note out of its own selections and keys image paths and approvals.
  // Returns after every widget task has ended.
  ResolveResult Resolve(const Context& ctx, std::shared_ptr<const dashboard::Dashboard> dashboard,
                        const std::string& notePath) const;
};

}  // namespace zz::dashboard
