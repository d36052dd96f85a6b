// In-place edits of dashboard notes and the checklist tick.
#include "base/text.h"
#include "internal/app/dashboard/dashboards_api.h"
#include "internal/dashboard/edit.h"
#include "internal/dashboard/schema.h"
#include "internal/dashboard/tick.h"
#include "internal/vault/frontmatter.h"
#include "internal/vault/guards.h"

namespace zz::app {

namespace {

// Counted in bytes and inclusive: a block of 65536 bytes passes, one of 65537 is refused.
constexpr std::size_t kMaxWidgetBlock = 65536;

// Stops at the first id that fails. An empty list has nothing to fail and passes, so whether it is
// acceptable is left to the edit itself.
Result<> checkIDs(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    if (!dashboard::validWidgetID(id)) return Error("widget ids must match ^[a-z0-9-]{1,40}$");
  }
  return {};
}

}  // namespace

void DashboardsApi::announce(const std::string& path) {
  // Dropped by the host until the window's runtime is ready.
  host_.emit("dashboard-updated", path);
}

// Read, change and write happen under one lock keyed by the resolved target, so two edits of the
// same note cannot both start from the same old text. An error from the path guard, the read, the
// edit or the write ends the call before the event.
Result<fs::path> DashboardsApi::editDashboard(const std::string& path,
                                              const std::function<Result<std::string>(const std::string&)>& edit) {
  const fs::path target = TRY(vault::requireDestructiveTarget(vaultPath(), fs::path(path)));
  vault::keyedMutex::Unlock unlock = editLocks_.Lock(target.native());
  const std::string text = TRY(files_->ReadFile(target));
  const std::string next = TRY(edit(text));
  // An edit that returns its input unchanged counts as success, with no write and no event. Edits
  // rely on this to say there is nothing to do.
  if (next == text) return target;
  TRY(files_->WriteFile(target, next));
  // The lock goes before the event is sent, so work set off by the event does not have to wait for
  // this call.
  unlock();
  announce(target.string());
  return target;
}

Result<> DashboardsApi::DashboardReorderWidgets(std::string path, std::vector<std::string> ids) {
  TRY(checkIDs(ids));
  // Capturing by reference works because editDashboard calls the edit before it returns and does
  // not keep it.
  TRY(editDashboard(path, [&](const std::string& text) { return dashboard::Reorder(text, ids); }));
  return {};
}

Result<> DashboardsApi::DashboardSetWidgetLayout(std::string path, std::string id, int span, int rows) {
  TRY(checkIDs({id}));
  TRY(editDashboard(path, [&](const std::string& text) { return dashboard::SetLayout(text, id, span, rows); }));
  return {};
}

Result<> DashboardsApi::DashboardRemoveWidget(std::string path, std::string id) {
  TRY(checkIDs({id}));
  TRY(editDashboard(path, [&](const std::string& text) { return dashboard::RemoveWidget(text, id); }));
  return {};
}

Result<> DashboardsApi::DashboardSetRefresh(std::string path, std::string value) {
  TRY(editDashboard(path, [&](const std::string& text) { return dashboard::SetRefresh(text, value); }));
  return {};
}

Result<> DashboardsApi::DashboardUpsertWidget(std::string path, std::string block) {
  // Checked before the path is resolved or the note read, so an oversized block gives this error
  // even when the note does not exist.
  if (block.size() > kMaxWidgetBlock) {
    return Error(dashboard::ErrInvalidWidget)
        .WrapAs(std::string(dashboard::ErrInvalidWidget.text) + ": widget block is too large");
  }
  TRY(editDashboard(path, [&](const std::string& text) -> Result<std::string> {
    const std::string next = TRY(dashboard::UpsertWidgetAfter(text, block, ""));
    // Works on the text that already holds the new widget, so the widget and its allowed hosts
    // reach the file in a single write.
    return dashboard::EnsureAllowHostsForYAML(next, block, dashboard::EditOriginHumanUI);
  }));
  return {};
}

Result<> DashboardsApi::DashboardSetChecklistItem(std::string path, std::string hash, int line, std::string expected,
                                                  bool done) {
  const fs::path target = TRY(vault::requireDestructiveTarget(vaultPath(), fs::path(path)));
  if (!base::EqualFold(target.extension().string(), ".md")) {
    return Error("checklist items can only be ticked in a Markdown note");
  }
  // Same lock table and key as editDashboard. The hash must be compared under it, or a layout edit
  // could land between the check and the write and be overwritten.
  vault::keyedMutex::Unlock unlock = editLocks_.Lock(target.native());
  const std::string text = TRY(files_->ReadFile(target));
  if (dashboard::ContentHash(text) != hash) return dashboard::ErrNoteChanged;
  const vault::ParsedNote parsed = vault::ParseFrontMatter(text);
  // The write below cuts the note by the body's length, so the body must be the exact tail of the
  // text. With 37 bytes of text and a 20 byte body, the first 17 bytes are kept as they are. The
  // size test comes first because the unsigned subtraction would wrap around for a longer body.
  if (parsed.body.size() > text.size() ||
      std::string_view(text).substr(text.size() - parsed.body.size()) != parsed.body) {
    return dashboard::ErrNoteChanged;
  }
  const std::string body = TRY(dashboard::SetChecklistItem(parsed.body, line, expected, done));
  if (body == parsed.body) return {};
  TRY(files_->WriteFile(target, text.substr(0, text.size() - parsed.body.size()) + body));
  unlock();
  announce("");
  return {};
}

}  // namespace zz::app
