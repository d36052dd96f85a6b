// The names the test host binds: no operation of App or GoogleAPI is a
// stand-in any more, and GoogleAPI binds exactly the Google operations
// below, each name once across both objects.
//   node bound_names.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { useTestHost } from './testhost.mjs'

const host = useTestHost({ bin: process.argv[2], prefix: 'zz-names-' })

test('no operation is bound as a stand-in', async () => {
  const marked = await host.standIns()
  for (const [object, rows] of Object.entries(marked)) assert.deepEqual(Object.keys(rows ?? {}), [], object)
})

// The GoogleAPI operations.
const GOOGLE_BUILT = [
  'GoogleAuthConfigured', 'GoogleAuthStatus', 'GoogleConnect', 'GoogleDisconnect', 'GoogleUserInfo',
  'GoogleTasksListLists', 'GoogleTasksCreateList', 'GoogleTasksListTasks', 'GoogleTasksCreateTask',
  'GoogleTasksUpdateTask', 'GoogleTasksCompleteTask', 'GoogleTasksDeleteTask', 'GoogleTasksLinkNote',
  'GoogleTasksLinkEvent', 'GoogleTasksUnlinkEvent',
  'GoogleCalendarListCalendars', 'GoogleCalendarListEvents', 'GoogleCalendarCreateEvent',
  'GoogleCalendarUpdateEvent', 'GoogleCalendarDeleteEvent', 'GoogleCalendarListAttendeeSuggestions',
  'GoogleCalendarCreateNotesDoc', 'GoogleCalendarShareAttachment', 'GoogleSheetsPreview', 'GoogleSlidesDeck',
  'GoogleDriveOpenWord', 'GoogleDriveSaveWord',
  'GoogleDriveListPermissions', 'GoogleDriveAddPermission', 'GoogleDriveUpdatePermission',
  'GoogleDriveRemovePermission', 'GoogleDriveSetLinkSharing', 'GoogleDriveExportFile',
  'GoogleDocsList', 'GoogleDocsListSharedWithMe', 'GoogleDocsCreate', 'GoogleDocsRename', 'GoogleDocsTrash',
  'GoogleDocGetStructure', 'GoogleDocUpdateStructure', 'GoogleDocUpdateTabStructure', 'GoogleDocUpdateSegments',
  'GoogleDocFixEnlargedText', 'GoogleDocAddTab', 'GoogleDocRenameTab', 'GoogleDocDeleteTab', 'GoogleDocGetTags',
  'GoogleDocSetTags',
  'GoogleDocListComments', 'GoogleDocAddComment', 'GoogleDocReplyComment', 'GoogleDocGetContent',
  'GoogleDocUpdateContent',
  'GoogleDriveListChildren', 'GoogleDriveListChildrenPage', 'GoogleDriveGetFile', 'GoogleDriveGetStartPageToken',
  'GoogleDriveListChanges', 'GoogleDriveGetNativeTags', 'GoogleDriveSearchFiles', 'GoogleDriveListDrives',
  'GoogleDriveListSpaceFolders', 'GoogleDriveSetSpaceFolder', 'GoogleDriveGetZedizeduTaskListID',
  'GoogleDriveSetZedizeduTaskListID', 'GoogleDriveSetStarred', 'GoogleDriveListStarred', 'GoogleDriveMoveFile',
  'GoogleDriveSetFileTags', 'GoogleDriveGetFileTags', 'GoogleDriveRenameFile', 'GoogleDriveListChildrenOfMany',
  'GoogleDriveDownloadBase64', 'GoogleDriveCreateFolder', 'GoogleDriveCreateBlankFile', 'GoogleDriveUploadImage',
  'GoogleDriveSaveWhiteboardSource', 'GoogleDriveUpdateWhiteboardSource', 'GoogleDriveGetFileContent',
  'GoogleDriveSetWhiteboardMetadata', 'GoogleDriveGetWhiteboardMetadata',
]

test('GoogleAPI binds exactly the listed operations, each once', async () => {
  const names = await (await fetch(`${host.origin}/__bridge/names?token=${host.token}`)).json()
  assert.deepEqual([...names.GoogleAPI].sort(), [...GOOGLE_BUILT].sort())
  const all = [...names.App, ...names.GoogleAPI]
  assert.equal(new Set(all).size, all.length)
})
