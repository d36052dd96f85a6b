// The Google family in the application: a failed or missing module of its
// cluster, and the GoogleAPI frame's answers while the cluster is missing.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "internal/app/compose_test_support.h"
#include "internal/bridge/bridge.h"

namespace zz::app {
namespace {

using namespace compose;

// Breaks one Google module at a time and checks three effects: how many tools remain, what the log
// says, and that the iCloud cluster is started all the same.
TEST(AppLifecycle, ClusterFailuresLeaveOnlyTheirServicesEmpty) {
  struct Case {
    // The first two choose the fault handed to the harness; logLine is the expected log fragment
    // and also labels a failed tool count.
    std::string failInit, unprovided, logLine;
    std::size_t tools;
  };
  // A failed module start costs all the Google tools, leaving exactly the built-in ones. A service
  // that cannot be resolved costs only the tools that need it: 29 + 16 - 3 = 42 remain.
  const std::vector<Case> cases = {
      {"google-calendar", "", "msg=\"failed to initialize Google modules\"", kBuiltInTools.size()},
      {"", "google-drive", "msg=\"failed to resolve service\" service=google-drive", 29u + 16u - 3u},
  };
  for (const auto& c : cases) {
    // A new harness per case, so one case's log and recorded calls cannot satisfy the next one's
    // checks.
    Harness h;
    // The faults have to be set before make() and start(), which build and run the modules they
    // are meant to hit.
    h.script.failGoogleInit = c.failInit;
    h.script.unprovidedService = c.unprovided;
    h.make();
    h.start();
    EXPECT_EQ(h.tools()->Len(), c.tools) << c.logLine;
    EXPECT_NE(h.logFile.text().find(c.logLine), std::string::npos) << h.logFile.text();
    // The iCloud cluster starts regardless.
    EXPECT_EQ(withPrefix(h.script.log.calls(), "init icloud").size(), 3u);
    h.app->shutdown(Context::Background());
  }
}

// The GoogleAPI operations and the text each answers while its service is
// missing.
const std::vector<std::pair<std::string, std::string>> kGoogleUnavailable = {
    {"google integration is unavailable in this session", "GoogleConnect GoogleDisconnect GoogleUserInfo"},
    {"google tasks is unavailable in this session",
     "GoogleTasksListLists GoogleTasksCreateList GoogleTasksListTasks GoogleTasksCreateTask GoogleTasksUpdateTask "
     "GoogleTasksCompleteTask GoogleTasksDeleteTask GoogleTasksLinkNote GoogleTasksLinkEvent GoogleTasksUnlinkEvent"},
    {"google calendar is unavailable in this session",
     "GoogleCalendarListCalendars GoogleCalendarListEvents GoogleCalendarCreateEvent GoogleCalendarUpdateEvent "
     "GoogleCalendarDeleteEvent GoogleCalendarListAttendeeSuggestions"},
    {"google docs is unavailable in this session",
     "GoogleDocsCreate GoogleDocsList GoogleDocsListSharedWithMe GoogleDocsRename GoogleDocsTrash "
     "GoogleDocGetStructure GoogleDocUpdateStructure GoogleDocUpdateTabStructure GoogleDocUpdateSegments "
     "GoogleDocFixEnlargedText GoogleDocAddTab GoogleDocRenameTab GoogleDocDeleteTab GoogleDocGetTags "
     "GoogleDocUpdateContent GoogleDocSetTags GoogleCalendarCreateNotesDoc"},
    {"google drive is unavailable in this session",
     "GoogleDriveListChildren GoogleDriveListChildrenPage GoogleDriveListChildrenOfMany GoogleDriveGetFile "
     "GoogleDriveGetStartPageToken GoogleDriveListChanges GoogleDriveSearchFiles GoogleDriveListDrives "
     "GoogleDriveListSpaceFolders GoogleDriveSetSpaceFolder GoogleDriveGetZedizeduTaskListID "
     "GoogleDriveSetZedizeduTaskListID GoogleDriveSetStarred GoogleDriveListStarred GoogleDriveMoveFile "
     "GoogleDriveRenameFile GoogleDriveCreateFolder GoogleDriveCreateBlankFile GoogleDriveGetNativeTags "
     "GoogleDriveSetFileTags GoogleDriveGetFileTags GoogleDriveDownloadBase64 GoogleDriveGetFileContent "
     "GoogleDriveUploadImage GoogleDriveSaveWhiteboardSource GoogleDriveUpdateWhiteboardSource "
     "GoogleDriveSetWhiteboardMetadata GoogleDriveGetWhiteboardMetadata GoogleDriveOpenWord GoogleDriveSaveWord "
     "GoogleDriveListPermissions GoogleDriveAddPermission GoogleDriveUpdatePermission GoogleDriveRemovePermission "
     "GoogleDriveSetLinkSharing GoogleDriveExportFile GoogleCalendarShareAttachment GoogleDocListComments "
     "GoogleDocAddComment GoogleDocReplyComment GoogleDocGetContent"},
    {"google sheets is unavailable in this session", "GoogleSheetsPreview"},
    {"google slides is unavailable in this session", "GoogleSlidesDeck"},
};
// The operations each write gate closes, with its message.
const std::vector<std::pair<std::string, std::string>> kGoogleGates = {
    {"cloud tasks write access is turned off (Settings → Permissions & Privacy)",
     "GoogleTasksCreateList GoogleTasksCreateTask GoogleTasksUpdateTask GoogleTasksCompleteTask GoogleTasksDeleteTask "
     "GoogleTasksLinkNote GoogleTasksLinkEvent GoogleTasksUnlinkEvent"},
    {"google workspace write access is turned off (Settings → Permissions & Privacy)",
     "GoogleCalendarCreateEvent GoogleCalendarUpdateEvent GoogleCalendarDeleteEvent GoogleCalendarCreateNotesDoc "
     "GoogleCalendarShareAttachment GoogleDocsCreate GoogleDocsRename GoogleDocsTrash GoogleDocUpdateStructure "
     "GoogleDocUpdateTabStructure GoogleDocUpdateSegments GoogleDocFixEnlargedText GoogleDocAddTab GoogleDocRenameTab "
     "GoogleDocDeleteTab GoogleDocSetTags GoogleDocAddComment GoogleDocReplyComment GoogleDocUpdateContent "
     "GoogleDriveSetSpaceFolder GoogleDriveSetZedizeduTaskListID GoogleDriveSetStarred GoogleDriveMoveFile "
     "GoogleDriveRenameFile GoogleDriveCreateFolder GoogleDriveCreateBlankFile GoogleDriveSetFileTags "
     "GoogleDriveUploadImage GoogleDriveSaveWhiteboardSource GoogleDriveUpdateWhiteboardSource "
     "GoogleDriveSetWhiteboardMetadata GoogleDriveSaveWord GoogleDriveAddPermission GoogleDriveUpdatePermission "
     "GoogleDriveRemovePermission GoogleDriveSetLinkSharing"},
};

// Splits a table entry at whitespace. The entries are adjacent string literals that the compiler
// joins without a separator, so each literal but the last has to end in a space; without it the
// last name of one line and the first of the next become one unknown name.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Arguments of the published kinds: a plain value of each.
Json argumentsFor(const Json& types) {
  Json args = Json::array();
  for (const auto& kind : types["args"]) {
    const std::string k = kind.get<std::string>();
    // The "|null" suffix is tested first, so "string|null" gets null and not "x". Kinds not named
    // here fall through to an empty object. For example, string, integer, boolean gives ["x", 0,
    // false]. The values only have to fit the published kinds: the walks expect the gate or the
    // missing service to answer before their content matters.
    if (k.ends_with("|null") || k == "any") args.push_back(nullptr);
    else if (k == "string") args.push_back("x");
    else if (k == "boolean") args.push_back(false);
    else if (k == "integer" || k == "number") args.push_back(0);
    else if (k == "array") args.push_back(Json::array());
    else args.push_back(Json::object());
  }
  return args;
}

// Every Google operation once, against the published tables: its answer
// while the Google cluster could not be registered.
struct GoogleWalk {
  // Declared first and so destroyed last, after the bridge and the window that the application was
  // bound to.
  Harness h;
  bridge::Bridge bridge;
  testing::FakeWindow window;

  GoogleWalk() {
    // Set before make(), so the application starts without the Google cluster; the GoogleAPI
    // operations are bound all the same and have to answer for themselves.
    h.refuseGoogleRegistration = true;
    h.make();
    h.start();
    h.app->bind(bridge, window);
  }
  // The destructor's body runs before any member is destroyed, so the application shuts down while
  // its bridge and window still exist.
  ~GoogleWalk() { h.app->shutdown(Context::Background()); }
  Result<Json> call(const std::string& name) {
    const Json types = google().Types();
    // A misspelt or removed operation gets a text of its own here, so the comparison in the walk
    // fails and prints it.
    if (!types.contains(name)) return Error(name + " is not bound");
    return google().Call(name, argumentsFor(types[name]));
  }
  // Find's result is dereferenced unchecked, which relies on the constructor having bound the
  // application.
  bridge::Registry& google() { return *bridge.Find("GoogleAPI"); }
};

TEST(GoogleAPIFrame, WithoutTheClusterEveryOperationAnswersItsUnavailableText) {
  GoogleWalk w;
  // Confirms that the refusal took hold; otherwise the texts below could come from some other
  // cause.
  EXPECT_NE(w.h.logFile.text().find("msg=\"failed to register modules\" cluster=google"), std::string::npos)
      << w.h.logFile.text();
  // Counts the names walked, to be compared with the number of bound operations at the end. An
  // operation added to the API but not to the table makes that comparison fail.
  std::size_t walked = 0;
  for (const auto& [text, ops] : kGoogleUnavailable) {
    for (const auto& name : words(ops)) {
      auto r = w.call(name);
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error().Message(), text) << name;
      ++walked;
    }
  }
  // These two report a state instead of needing a service, so they succeed with false. They are
  // not in the table, hence the 2 added to the count below.
  for (const char* name : {"GoogleAuthConfigured", "GoogleAuthStatus"}) {
    auto r = w.call(name);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(*r, Json(false)) << name;
  }
  // Every bound operation is in the table.
  EXPECT_EQ(walked + 2, w.google().Names().size());
  // An operation of another registry still works, so the loss stays within Google.
  EXPECT_TRUE(w.bridge.Find("App")->Call("VaultPath", Json::array()));
}

// The previous walk gets the unavailable text from the writing operations too, so the gates are
// open by default there. Here the same operations have to answer with their gate's text, which
// shows both that an unreadable file counts as "not allowed" and that the gate is asked before the
// service.
TEST(GoogleAPIFrame, AnUnreadablePermissionsFileClosesEveryGateWhileReadsRun) {
  GoogleWalk w;
  auto file = w.h.app->feature<VaultFeature>()->vault().permissions().permissionsFilePath();
  ASSERT_TRUE(file);
  fs::create_directories(file->parent_path());
  // A lone brace is JSON cut short, so parsing fails. The stream is a temporary that closes at the
  // end of this statement, which puts the text on disk before the first call. The application is
  // already running, so the gates have to notice a file that appears after the start.
  std::ofstream(*file) << "{";
  // Remembers the gated names, so that the second loop can pass over them.
  std::set<std::string> gated;
  for (const auto& [text, ops] : kGoogleGates) {
    for (const auto& name : words(ops)) {
      gated.insert(name);
      auto r = w.call(name);
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error().Message(), text) << name;
    }
  }
  for (const auto& [text, ops] : kGoogleUnavailable) {
    for (const auto& name : words(ops)) {
      // The unavailable table lists gated operations as well; those have just answered with the
      // gate's text. What is left are the operations without a gate, which have to get as far as
      // the missing service.
      if (gated.count(name)) continue;
      auto r = w.call(name);
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error().Message(), text) << name;
    }
  }
}

}  // namespace
}  // namespace zz::app
