// Stand-ins for the operations of subsystems this build does not have yet.
// Each answers its service's unavailable text whatever its arguments, so the
// UI shows that text instead of an unknown operation. A few answer the value
// their operation gives when its service is missing (a "not connected"
// false, an empty list, nothing). When a subsystem lands, its rows go and
// its real family is bound in bindAll; a name left in both is refused at
// start as bound twice.
#include "internal/bind.h"
#include "internal/neighbours.h"

namespace zz::app {

namespace {

// Every row that points here is a stop or a disconnect, which then succeeds with JSON null instead
// of failing. That differs from a row whose answer pointer is itself null: such a row gets the
// error of its service. The rows keep the addresses of these four constants, so the constants must
// live at least as long as the tables built from them.
const Json kNull(nullptr);
// Yes-or-no questions point here: the iCloud and Google sign-in states, and IsICloudDocEncrypted.
// They get a plain no, while operations beside them in the same service, such as ICloudConnect,
// fail with the unavailable text.
const Json kFalse(false);
// Made with Json::array() because a default-made Json is null, and a caller that loops over the
// result needs a list. SyncHubHomeAssistantDiscover and SyncHubSaaSListStatuses point here; other
// listing operations, such as ICloudListCalendars, name no answer and so fail.
const Json kEmptyList = Json::array();
// Held as a JSON string, so that ICloudConnectedAppleID, the one row pointing here, answers with
// text and not with null.
const Json kEmptyText("");

// One row of the tables below, filled by position. The defaults let a row stop early: {"AIChat",
// 3} takes three arguments, none optional, and answers with the error. A row with an answer has to
// spell out optional first, as in {"SyncHubSaaSDisconnect", 1, 0, &kNull}; otherwise the pointer
// would land in the wrong field and the row would not compile.
struct StandIn {
  // A view and not a copy, which holds because the rows are written with string literals, and
  // those last as long as the program. A name put together at run time would need storage that
  // lives until bindStandIns has copied it.
  std::string_view name;
  // The largest number of arguments, with the optional ones counted in. The smallest number is
  // args - optional, so optional must not be greater than args: both are unsigned, and 1 - 2 would
  // wrap round to a huge minimum.
  std::size_t args = 0;
  std::size_t optional = 0;      // trailing arguments that may be left out
  const Json* answer = nullptr;  // none: the service's unavailable text
};

// Operations that share one unavailable text. Nothing looks a group up by its text, so the same
// text may head several groups, as "smart home" and "google docs" do in the App table; that lets
// the rows follow the order of the features.
struct Service {
  // Copied into each row that names no answer of its own. It has to be filled in even if every row
  // in the group has an answer, since it comes first in the braces.
  Error unavailable;
  std::vector<StandIn> ops;
};

// Turns the tables into registered operations, one for each row, in the order written. The tables
// are temporaries of the calling statement and are gone once it ends, so whatever an operation
// needs later has to be copied out of them here: the name as a std::string and the answer as a
// Result by value.
void bindStandIns(Registry& r, const std::vector<Service>& services) {
  for (const auto& svc : services) {
    for (const auto& op : svc.ops) {
      // The pointer alone makes the choice, not the value behind it: &kFalse and &kNull are both
      // set pointers and give a successful result, while a missing pointer gives the error. Both
      // branches name Result<Json> in full because the two sides of the conditional have to agree
      // on a type, and a bare Json and a bare Error do not.
      Result<Json> answer = op.answer ? Result<Json>(*op.answer) : Result<Json>(svc.unavailable);
      // Passes the smallest and then the largest argument count. {"OpenAppleWorkspaceApp", 3, 2}
      // gives 3 - 2 = 1 and 3, so one to three arguments; {"AIChat", 3} gives 3 and 3, so exactly
      // three. The answer was made for this row alone and can be moved away.
      r.bindFixed(std::string(op.name), op.args - op.optional, op.args, std::move(answer));
    }
  }
}

}  // namespace

// Fills the registry that already holds the real App families, which bindAll binds first. The
// answers are fixed here, once, and no service is asked when an operation is called, so an
// operation starts to work only when its row is replaced by a real binding and not when some
// service becomes ready at run time.
void bindAppStandIns(Registry& appOps) {
  // Each entry has two levels of braces: the error of the service, then the list of its rows. To
  // read one, take the iCloud integration group: ICloudConnect has two arguments and no answer, so
  // it fails with the group's text, while ICloudStatus has none and points at kFalse, so it
  // succeeds with false. OpenAppleWorkspaceApp is the one row here with optional arguments. Counts
  // are not checked against any real signature, so a row must be kept in step with its callers by
  // hand.
  bindStandIns(appOps, {
      // AI features: chat panel
      {unavailable("the assistant"),
       {{"AIChat", 3}, {"AIChatWithTools", 3}, {"AIAskVault", 2}, {"AIAskVaultScoped", 3}, {"ApplyChatNoteEdit", 3}}},
      // AI features: writing actions and document passes
      {unavailable("the model"),
       {{"AIComplete", 2}, {"AIExplainCode", 3}, {"AIProofreadStructured", 1}, {"AIFormatDocumentBlocks", 3},
        {"AIFormatDocumentSection", 2}, {"AIReviseDocumentSection", 2}, {"AIMeetingInsights", 2}}},
      {unavailable("google meet"),
       {{"AIImportMeetTranscript", 1}}},
      // AI features: embeddings
      {unavailable("embeddings"),
       {{"AIEmbeddingsStatus", 0}, {"AIReindexEmbeddings", 0}, {"AISemanticSearch", 2}, {"AIRelatedNotes", 2}}},
      // AI connections: settings and providers
      {unavailable("AI settings"),
       {{"AIGetConfig", 0}, {"AISetConfig", 1}, {"AIProviderCatalog", 0}, {"AIProviderAccounts", 0},
        {"AIProviderModels", 0}, {"AIProviderSignIn", 1}, {"AIProviderSignOut", 1}}},
      // AI connections: the maker's account, hosted AI, profile
      {unavailable("the account"),
       {{"ZarivaAuthStatus", 0}, {"ZarivaAuthRegisterEmail", 4}, {"ZarivaAuthResendVerification", 1},
        {"ZarivaAuthVerifyEmail", 2}, {"ZarivaAuthLoginEmail", 2}, {"ZarivaAuthResetPassword", 3},
        {"ZarivaAuthLogout", 0}, {"ZarivaNewsletterSubscribe", 2}, {"ZarivaNewsletterSetSubscribed", 1}}},
      {unavailable("hosted AI"),
       {{"ZarivaAIProvision", 0}, {"ZarivaEmailProofStart", 0}, {"ZarivaEmailProofVerify", 1}}},
      {unavailable("the profile"),
       {{"ProfileLoad", 0}, {"ProfileSave", 1}}},
      // AI features: meeting capture and transcription
      {unavailable("meeting capture"),
       {{"MeetingCapturePermissions", 0}, {"MeetingCaptureRequestPermissions", 0}, {"MeetingCaptureStart", 0},
        {"MeetingCaptureStop", 0}, {"MeetingCaptureDeleteRecording", 1}}},
      {unavailable("local transcription"),
       {{"LocalTranscriptionModels", 0}, {"LocalTranscriptionStatus", 0}, {"LocalTranscriptionSetModel", 1},
        {"LocalTranscriptionInstallModel", 1}, {"LocalTranscriptionInstallBinary", 0},
        {"LocalTranscriptionStart", 0}, {"LocalTranscriptionStop", 0, 0, &kNull}}},
      {unavailable("transcription"),
       {{"TranscribeAudio", 4}, {"TranscribeAudioFile", 2}}},
      // Dashboards
      {unavailable("dashboards"),
       {{"DashboardsList", 0}, {"DashboardEnsureDailyDigest", 0}, {"DashboardTemplates", 0},
        {"DashboardCreateFromTemplate", 2}, {"DashboardConnections", 0}, {"DashboardCreateFromService", 1},
        {"DashboardSuggestions", 0}, {"DashboardResolve", 2}, {"DashboardResolveRange", 3},
        {"DashboardResolveDay", 3}, {"DashboardSetRefresh", 2}, {"DashboardReorderWidgets", 2},
        {"DashboardSetWidgetLayout", 4}, {"DashboardUpsertWidget", 2}, {"DashboardRemoveWidget", 2},
        {"DashboardSetChecklistItem", 5}, {"DashboardApproveHost", 3}, {"DashboardApplyProposal", 3},
        {"DashboardTemplateRefreshStatus", 1}, {"DashboardRefreshTemplate", 1}, {"DashboardHealthUpgradeStatus", 1},
        {"DashboardUpgradeHealth", 2}, {"DashboardSetIntention", 3}, {"DashboardCarryOverIntentions", 1},
        {"DashboardAppendScratch", 2}}},
      // Google services in App: digest, reminders, Doc encryption, migration, workspace apps
      {unavailable("the daily digest"),
       {{"DigestGet", 0}, {"DigestGenerate", 0}, {"DigestExportToDailyDoc", 0}}},
      {unavailable("reminders"),
       {{"ReminderCreate", 2}}},
      {unavailable("google docs"),
       {{"EncryptGoogleDoc", 1}, {"DecryptGoogleDoc", 1}}},
      {unavailable("google drive"),
       {{"IsGoogleFileEncrypted", 1}, {"GoogleDriveListTaggedFiles", 0}}},
      {unavailable("workspace apps"),
       {{"OpenGoogleDoc", 1}}},
      {unavailable("google docs"),
       {{"MigrateNotesToGoogleDocs", 0}, {"GetMigratedNotes", 0}}},
      {unavailable("workspace apps"),
       {{"OpenGoogleWorkspaceApp", 1}, {"OpenAppleWorkspaceApp", 3, 2}}},
      // Task sync
      {unavailable("task sync"),
       {{"TaskSyncStatus", 0}, {"TaskSyncListTasks", 0}, {"TaskSyncQuickAdd", 1}, {"TaskSyncToggleTask", 2},
        {"TaskSyncDeleteTask", 1}, {"TaskSyncPreviewGoogleTasks", 0}, {"TaskSyncConnectTodoistToken", 1},
        {"TaskSyncConfirmConnection", 1}, {"TaskSyncDisconnect", 1}, {"TaskSyncRunNow", 0}}},
      // Sync hub: status, recipes, MCP servers, guided setup
      {unavailable("sync hub"),
       {{"SyncHubGetStatus", 0}, {"SyncHubListRecipes", 0}, {"SyncHubSaveRecipe", 1}, {"SyncHubDeleteRecipe", 1},
        {"SyncHubMCPListServers", 0}, {"SyncHubMCPSaveServer", 1}, {"SyncHubMCPDeleteServer", 1},
        {"SyncHubMCPDiscoverTools", 1}, {"SyncHubMCPExecuteRecipeAction", 1}, {"SyncHubPreflight", 0},
        {"SyncHubRequestAppAccess", 1}, {"SyncHubDiscoverSetup", 0}, {"SyncHubProvisionSet", 1},
        {"SyncHubListCloudFolders", 1}}},
      // Sync hub: work-item connectors
      {Error("jira connector is unavailable"),
       {{"SyncHubJiraConnect", 1}, {"SyncHubJiraDisconnect", 0}, {"SyncHubJiraListProjects", 0},
        {"SyncHubJiraSaveRule", 1}, {"SyncHubJiraSyncNow", 0}}},
      {Error("monday.com connector is unavailable"),
       {{"SyncHubMondayConnect", 1}, {"SyncHubMondayDisconnect", 0}, {"SyncHubMondayListBoards", 0},
        {"SyncHubMondaySaveRule", 1}, {"SyncHubMondaySyncNow", 0}}},
      // Sync hub: smart home
      {unavailable("smart home"),
       {{"SyncHubGetSmartHomeStatus", 0}}},
      {Error("home connect connector is unavailable"),
       {{"SyncHubHomeConnectConnect", 1}, {"SyncHubHomeConnectDisconnect", 0, 0, &kNull}}},
      {Error("smartthings connector is unavailable"),
       {{"SyncHubSmartThingsConnect", 1}, {"SyncHubSmartThingsDisconnect", 0, 0, &kNull}}},
      {Error("lg ThinQ connector is unavailable"),
       {{"SyncHubLGThinQConnect", 1}, {"SyncHubLGThinQDisconnect", 0, 0, &kNull}}},
      {unavailable("smart home"),
       {{"SyncHubPollAppliancesToShopping", 1}}},
      {Error("home assistant connector is unavailable"),
       {{"SyncHubHomeAssistantConnect", 1}, {"SyncHubHomeAssistantDiscover", 0, 0, &kEmptyList},
        {"SyncHubHomeAssistantSignIn", 1}, {"SyncHubHomeAssistantDisconnect", 0, 0, &kNull}}},
      // Sync hub: work apps
      {Error("saas connector service is unavailable"),
       {{"SyncHubSaaSListStatuses", 0, 0, &kEmptyList}, {"SyncHubSaaSConnect", 1},
        {"SyncHubSaaSDisconnect", 1, 0, &kNull}, {"SyncHubSaaSSetSlackAllowPost", 1},
        {"SyncHubSaaSSyncToChecklist", 1}}},
      // Health metrics (sync hub's health panel)
      {unavailable("google health"),
       {{"SyncHubGoogleHealthStatus", 0}, {"SyncHubGoogleHealthConnect", 0}, {"SyncHubGoogleHealthSync", 0},
        {"SyncHubGoogleHealthDisconnect", 0}}},
      {unavailable("apple health import"),
       {{"SyncHubImportAppleHealthArchive", 1}}},
      // Folder bridges: drive pairs, inbox folders, note imports, Keep, PDF export
      {unavailable("drive pairs"),
       {{"SyncHubListDrivePairs", 0}, {"SyncHubAddDrivePair", 1}, {"SyncHubAddCloudFolderPairs", 1},
        {"SyncHubSetDrivePairDirection", 2}, {"SyncHubRemoveDrivePair", 1}, {"SyncHubRunDrivePairSync", 1}}},
      {unavailable("inbox folders"),
       {{"SyncHubListWatchedFolders", 0}, {"SyncHubAddWatchedFolder", 1}, {"SyncHubRemoveWatchedFolder", 1},
        {"SyncHubScanWatchedFolderNow", 1}}},
      {Error("apple notes service is unavailable"),
       {{"SyncHubListAppleNotesFolders", 0}, {"SyncHubImportAppleNotesFolder", 1}}},
      {unavailable("note import"),
       {{"SyncHubImportNotesExportFolder", 1}, {"SyncHubImportKeepTakeoutZip", 1}}},
      {unavailable("google keep"),
       {{"SyncHubKeepDriveStatus", 0}, {"SyncHubKeepDriveSetEnabled", 1}, {"SyncHubKeepDriveCheck", 0}}},
      {unavailable("pdf export"),
       {{"SyncHubExportTaggedNotesPDF", 2}}},
      // Folder bridges: automatic backup and rclone remotes
      {unavailable("automatic backup"),
       {{"GetBackupSyncStatus", 0}, {"ListBackupSyncFolders", 0}, {"SetBackupSyncEnabled", 2},
        {"SetBackupSyncFolders", 1}, {"TriggerBackupSyncNow", 0}}},
      {unavailable("rclone"),
       {{"RcloneIsInstalled", 0}, {"RcloneInstall", 0}, {"RcloneListRemotes", 0}, {"RcloneCreateRemote", 2},
        {"RcloneDeleteRemote", 1}}},
      // Web clipper
      {unavailable("web clipper"),
       {{"ClipperStatus", 0}, {"ClipperGeneratePairingCode", 0}, {"ClipperRevokeToken", 1},
        {"ClipperOpenSafariExtensions", 0}}},
      // Apple and iCloud: CalDAV calendars and reminders
      {unavailable("iCloud integration"),
       {{"ICloudConnect", 2}, {"ICloudDisconnect", 0}, {"ICloudStatus", 0, 0, &kFalse},
        {"ICloudConnectedAppleID", 0, 0, &kEmptyText}, {"ICloudListCalendars", 0}, {"ICloudListReminderLists", 0},
        {"ICloudListEvents", 3}, {"ICloudCreateEvent", 2}, {"ICloudUpdateEvent", 1}, {"ICloudDeleteEvent", 1},
        {"ICloudListReminders", 1}, {"ICloudCreateReminder", 2}, {"ICloudCompleteReminder", 1},
        {"ICloudDeleteReminder", 1}, {"SyncHubSyncICloudCalDAVReminders", 1}}},
      // Apple and iCloud: CloudKit documents and folders
      {unavailable("iCloud CloudKit integration"),
       {{"ICloudAuthConfigured", 0, 0, &kFalse}, {"ICloudAuthStatus", 0, 0, &kFalse}, {"ICloudAuthConnect", 0},
        {"ICloudAuthDisconnect", 0}, {"ICloudAuthCurrentUser", 0}}},
      {unavailable("iCloud docs"),
       {{"ICloudDocsCreate", 2}, {"ICloudDocsGet", 1}, {"ICloudDocsList", 1}, {"ICloudDocsRename", 2},
        {"ICloudDocsMove", 2}, {"ICloudDocsUpdateContent", 2}, {"ICloudDocsTrash", 1}, {"EncryptICloudDoc", 1},
        {"DecryptICloudDoc", 1}, {"IsICloudDocEncrypted", 1, 0, &kFalse}}},
      {unavailable("iCloud drive"),
       {{"ICloudDriveListChildren", 1}, {"ICloudDriveCreateFolder", 2}}},
      // Apple and iCloud: Apple Reminders sync
      {unavailable("mac reminders sync"),
       {{"GetMacRemindersSyncStatus", 0}, {"TriggerMacRemindersSync", 0}, {"RetryMacRemindersSyncPermission", 0},
        {"GetMacRemindersListMappings", 0}, {"SaveMacRemindersListMappings", 1}}},
      {unavailable("mac reminders"),
       {{"GetMacRemindersLists", 0}}},
  });
}

// Fills the separate "GoogleAPI" registry. Some Google operations are not here but in the App
// table, among them GoogleDriveListTaggedFiles and EncryptGoogleDoc, so the prefix of a name does
// not tell which registry it belongs to; look in both tables before adding or moving a row.
void bindGoogleStandIns(Registry& googleOps) {
  // A group is chosen for the text its rows should show, not for the prefix of their names:
  // GoogleCalendarCreateNotesDoc answers with the google docs text, and GoogleDocListComments with
  // the google drive one. This is why those two texts head several groups. The two sign-in
  // questions answer false; the remaining rows all fail with their group's text. No row here has
  // optional arguments, so each count is exact.
  bindStandIns(googleOps, {
      // sign-in
      {unavailable("google integration"),
       {{"GoogleAuthConfigured", 0, 0, &kFalse}, {"GoogleAuthStatus", 0, 0, &kFalse}, {"GoogleConnect", 0},
        {"GoogleDisconnect", 0}, {"GoogleUserInfo", 0}}},
      // calendar, sheets, slides
      {unavailable("google calendar"),
       {{"GoogleCalendarListCalendars", 0}, {"GoogleCalendarListEvents", 3}, {"GoogleCalendarCreateEvent", 2},
        {"GoogleCalendarUpdateEvent", 2}, {"GoogleCalendarDeleteEvent", 2},
        {"GoogleCalendarListAttendeeSuggestions", 0}}},
      {unavailable("google docs"),
       {{"GoogleCalendarCreateNotesDoc", 2}}},
      {unavailable("google drive"),
       {{"GoogleCalendarShareAttachment", 2}}},
      {unavailable("google sheets"),
       {{"GoogleSheetsPreview", 2}}},
      {unavailable("google slides"),
       {{"GoogleSlidesDeck", 1}}},
      // tasks
      {unavailable("google tasks"),
       {{"GoogleTasksListLists", 0}, {"GoogleTasksCreateList", 1}, {"GoogleTasksListTasks", 1},
        {"GoogleTasksCreateTask", 2}, {"GoogleTasksUpdateTask", 2}, {"GoogleTasksCompleteTask", 2},
        {"GoogleTasksDeleteTask", 2}, {"GoogleTasksLinkNote", 3}, {"GoogleTasksLinkEvent", 4},
        {"GoogleTasksUnlinkEvent", 2}}},
      // Drive
      {unavailable("google drive"),
       {{"GoogleDriveListChildren", 1}, {"GoogleDriveListChildrenPage", 3}, {"GoogleDriveGetFile", 1},
        {"GoogleDriveGetStartPageToken", 0}, {"GoogleDriveListChanges", 1}, {"GoogleDriveGetNativeTags", 1},
        {"GoogleDriveSearchFiles", 3}, {"GoogleDriveListDrives", 0}, {"GoogleDriveListSpaceFolders", 0},
        {"GoogleDriveSetSpaceFolder", 2}, {"GoogleDriveGetZedizeduTaskListID", 1},
        {"GoogleDriveSetZedizeduTaskListID", 2}, {"GoogleDriveSetStarred", 2}, {"GoogleDriveListStarred", 0},
        {"GoogleDriveMoveFile", 3}, {"GoogleDriveSetFileTags", 2}, {"GoogleDriveGetFileTags", 1},
        {"GoogleDriveRenameFile", 2}, {"GoogleDriveListChildrenOfMany", 2}, {"GoogleDriveDownloadBase64", 1},
        {"GoogleDriveCreateFolder", 2}, {"GoogleDriveCreateBlankFile", 3}, {"GoogleDriveUploadImage", 3},
        {"GoogleDriveSaveWhiteboardSource", 2}, {"GoogleDriveUpdateWhiteboardSource", 2},
        {"GoogleDriveGetFileContent", 1}, {"GoogleDriveSetWhiteboardMetadata", 3},
        {"GoogleDriveGetWhiteboardMetadata", 1}, {"GoogleDriveOpenWord", 1}, {"GoogleDriveSaveWord", 3},
        {"GoogleDriveListPermissions", 1}, {"GoogleDriveAddPermission", 5}, {"GoogleDriveUpdatePermission", 3},
        {"GoogleDriveRemovePermission", 2}, {"GoogleDriveSetLinkSharing", 2}, {"GoogleDriveExportFile", 3}}},
      // Docs
      {unavailable("google docs"),
       {{"GoogleDocsList", 1}, {"GoogleDocsListSharedWithMe", 0}, {"GoogleDocsCreate", 3}, {"GoogleDocsRename", 2},
        {"GoogleDocsTrash", 1}, {"GoogleDocGetStructure", 1}, {"GoogleDocUpdateStructure", 3},
        {"GoogleDocUpdateTabStructure", 4}, {"GoogleDocUpdateSegments", 4}, {"GoogleDocFixEnlargedText", 2},
        {"GoogleDocAddTab", 3}, {"GoogleDocRenameTab", 3}, {"GoogleDocDeleteTab", 2}, {"GoogleDocGetTags", 1},
        {"GoogleDocSetTags", 2}}},
      {unavailable("google drive"),
       {{"GoogleDocListComments", 1}, {"GoogleDocAddComment", 2}, {"GoogleDocReplyComment", 4},
        {"GoogleDocGetContent", 1}}},
      {unavailable("google docs"),
       {{"GoogleDocUpdateContent", 2}}},
  });
}

}  // namespace zz::app
