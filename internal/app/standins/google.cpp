// STAND-IN(google)
#include "internal/app/standins/google.h"

#include "internal/aitools/tool.h"
#include "internal/applog/applog.h"
#include "zividiv/services.h"

namespace zz::app {

namespace {

// The stand-in tools of each Google service that offers the assistant tools.
std::vector<aitools::Tool> cloudServiceTools(const CloudService& svc) {
  static const std::vector<std::pair<std::string, std::vector<StandInTool>>> kTools = {
      {"google calendar",
       {{"list_calendar_events", true},
        {"create_calendar_event"},
        {"update_calendar_event"},
        {"delete_calendar_event"}}},
      {"google drive", {{"list_drive_folders", true}, {"create_drive_folder"}, {"search_drive_files", true}}},
      {"google tasks", {{"list_task_lists", true}, {"list_tasks", true}, {"create_task"}, {"complete_task"}}},
      {"google docs", {{"list_docs", true}, {"read_doc", true}, {"create_doc"}}},
      {"google sheets", {{"read_sheet", true}}},
      {"google people", {{"search_contacts", true}}},
  };
  for (const auto& [name, tools] : kTools) {
    if (name == svc.name) return standInTools(name, tools);
  }
  return {};
}

}  // namespace

const std::vector<ClusterService>& googleClusterServices() {
  static const auto kServices =
      clusterServices({"google-auth", "google-tasks", "google-calendar", "google-drive", "google-docs", "google-sheets",
                       "google-slides", "google-people", "google-meet"});
  return kServices;
}

GoogleStandIn::GoogleStandIn(Host& host, std::vector<std::shared_ptr<zividiv::Module>> modules)
    : host_(host),
      cluster_(host, "google", "Google", modules.empty() ? standInModules(googleClusterServices()) : modules),
      services_(googleClusterServices().size()) {}

void GoogleStandIn::Bind(bridge::Registry& app, bridge::Registry& google) {
  const std::vector<StandInService> appRows = {
      {unavailable("google docs"), {{"EncryptGoogleDoc", 1}, {"DecryptGoogleDoc", 1}}},
      {unavailable("google drive"), {{"IsGoogleFileEncrypted", 1}, {"GoogleDriveListTaggedFiles", 0}}},
      {unavailable("workspace apps"), {{"OpenGoogleDoc", 1}}},
      {unavailable("google docs"), {{"MigrateNotesToGoogleDocs", 0}, {"GetMigratedNotes", 0}}},
      {unavailable("workspace apps"), {{"OpenGoogleWorkspaceApp", 1}, {"OpenAppleWorkspaceApp", 3, 2}}},
  };
  bindStandIns(app, appRows);
  const std::vector<StandInService> googleRows = {
      // sign-in
      {unavailable("google integration"),
       {{"GoogleAuthConfigured", 0, 0, &kStandInFalse},
        {"GoogleAuthStatus", 0, 0, &kStandInFalse},
        {"GoogleConnect", 0},
        {"GoogleDisconnect", 0},
        {"GoogleUserInfo", 0}}},
      // calendar, sheets, slides
      {unavailable("google calendar"),
       {{"GoogleCalendarListCalendars", 0},
        {"GoogleCalendarListEvents", 3},
        {"GoogleCalendarCreateEvent", 2},
        {"GoogleCalendarUpdateEvent", 2},
        {"GoogleCalendarDeleteEvent", 2},
        {"GoogleCalendarListAttendeeSuggestions", 0}}},
      {unavailable("google docs"), {{"GoogleCalendarCreateNotesDoc", 2}}},
      {unavailable("google drive"), {{"GoogleCalendarShareAttachment", 2}}},
      {unavailable("google sheets"), {{"GoogleSheetsPreview", 2}}},
      {unavailable("google slides"), {{"GoogleSlidesDeck", 1}}},
      // tasks
      {unavailable("google tasks"),
       {{"GoogleTasksListLists", 0},
        {"GoogleTasksCreateList", 1},
        {"GoogleTasksListTasks", 1},
        {"GoogleTasksCreateTask", 2},
        {"GoogleTasksUpdateTask", 2},
        {"GoogleTasksCompleteTask", 2},
        {"GoogleTasksDeleteTask", 2},
        {"GoogleTasksLinkNote", 3},
        {"GoogleTasksLinkEvent", 4},
        {"GoogleTasksUnlinkEvent", 2}}},
      // Drive
      {unavailable("google drive"),
       {{"GoogleDriveListChildren", 1},
        {"GoogleDriveListChildrenPage", 3},
        {"GoogleDriveGetFile", 1},
        {"GoogleDriveGetStartPageToken", 0},
        {"GoogleDriveListChanges", 1},
        {"GoogleDriveGetNativeTags", 1},
        {"GoogleDriveSearchFiles", 3},
        {"GoogleDriveListDrives", 0},
        {"GoogleDriveListSpaceFolders", 0},
        {"GoogleDriveSetSpaceFolder", 2},
        {"GoogleDriveGetZedizeduTaskListID", 1},
        {"GoogleDriveSetZedizeduTaskListID", 2},
        {"GoogleDriveSetStarred", 2},
        {"GoogleDriveListStarred", 0},
        {"GoogleDriveMoveFile", 3},
        {"GoogleDriveSetFileTags", 2},
        {"GoogleDriveGetFileTags", 1},
        {"GoogleDriveRenameFile", 2},
        {"GoogleDriveListChildrenOfMany", 2},
        {"GoogleDriveDownloadBase64", 1},
        {"GoogleDriveCreateFolder", 2},
        {"GoogleDriveCreateBlankFile", 3},
        {"GoogleDriveUploadImage", 3},
        {"GoogleDriveSaveWhiteboardSource", 2},
        {"GoogleDriveUpdateWhiteboardSource", 2},
        {"GoogleDriveGetFileContent", 1},
        {"GoogleDriveSetWhiteboardMetadata", 3},
        {"GoogleDriveGetWhiteboardMetadata", 1},
        {"GoogleDriveOpenWord", 1},
        {"GoogleDriveSaveWord", 3},
        {"GoogleDriveListPermissions", 1},
        {"GoogleDriveAddPermission", 5},
        {"GoogleDriveUpdatePermission", 3},
        {"GoogleDriveRemovePermission", 2},
        {"GoogleDriveSetLinkSharing", 2},
        {"GoogleDriveExportFile", 3}}},
      // Docs
      {unavailable("google docs"),
       {{"GoogleDocsList", 1},
        {"GoogleDocsListSharedWithMe", 0},
        {"GoogleDocsCreate", 3},
        {"GoogleDocsRename", 2},
        {"GoogleDocsTrash", 1},
        {"GoogleDocGetStructure", 1},
        {"GoogleDocUpdateStructure", 3},
        {"GoogleDocUpdateTabStructure", 4},
        {"GoogleDocUpdateSegments", 4},
        {"GoogleDocFixEnlargedText", 2},
        {"GoogleDocAddTab", 3},
        {"GoogleDocRenameTab", 3},
        {"GoogleDocDeleteTab", 2},
        {"GoogleDocGetTags", 1},
        {"GoogleDocSetTags", 2}}},
      {unavailable("google drive"),
       {{"GoogleDocListComments", 1},
        {"GoogleDocAddComment", 2},
        {"GoogleDocReplyComment", 4},
        {"GoogleDocGetContent", 1}}},
      {unavailable("google docs"), {{"GoogleDocUpdateContent", 2}}},
  };
  bindStandIns(google, googleRows);
}

void GoogleStandIn::Start(const Context& ctx) {
  if (!cluster_.start(ctx)) return;
  const auto& table = googleClusterServices();
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto svc = zividiv::Resolve(*cluster_.manager(), table[i].key);
    if (!svc) {
      host_.log().Error("failed to resolve service", "service", table[i].module, "err", svc.error());
      continue;
    }
    std::lock_guard lk(mu_);
    services_[i] = *svc;
  }
}

void GoogleStandIn::Stop(const Context& ctx) { cluster_.stop(ctx); }

CloudServiceRef GoogleStandIn::service(std::string_view module) const {
  const auto& table = googleClusterServices();
  std::lock_guard lk(mu_);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].module == module) return services_[i];
  }
  return nullptr;
}

void GoogleStandIn::AddTools(aitools::Registry& registry) {
  // A source whose service did not resolve adds nothing.
  for (const char* module :
       {"google-calendar", "google-drive", "google-tasks", "google-docs", "google-sheets", "google-people"}) {
    if (auto svc = service(module)) {
      for (auto& t : cloudServiceTools(*svc)) registry.Register(std::move(t));
    }
  }
}

}  // namespace zz::app
