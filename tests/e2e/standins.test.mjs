// The operations of subsystems not built yet, through the test host: each
// answers its service's text (or the value its operation gives without its
// service) with its own number of arguments of any kind, refuses more
// arguments and reports a missing one. Every GoogleAPI operation is one of
// them for now.
//   node standins.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { useTestHost } from './testhost.mjs'

// [object, text, "Name/arguments …"]; "1-3": one to three arguments.
const UNAVAILABLE = [
  ['App', 'sync hub is unavailable in this session',
    'SyncHubGetStatus/0 SyncHubListRecipes/0 SyncHubSaveRecipe/1 SyncHubDeleteRecipe/1 SyncHubMCPListServers/0 ' +
    'SyncHubMCPSaveServer/1 SyncHubMCPDeleteServer/1 SyncHubMCPDiscoverTools/1 SyncHubMCPExecuteRecipeAction/1 ' +
    'SyncHubPreflight/0 SyncHubRequestAppAccess/1 SyncHubDiscoverSetup/0 SyncHubProvisionSet/1 ' +
    'SyncHubListCloudFolders/1'],
  ['App', 'jira connector is unavailable',
    'SyncHubJiraConnect/1 SyncHubJiraDisconnect/0 SyncHubJiraListProjects/0 SyncHubJiraSaveRule/1 ' +
    'SyncHubJiraSyncNow/0'],
  ['App', 'monday.com connector is unavailable',
    'SyncHubMondayConnect/1 SyncHubMondayDisconnect/0 SyncHubMondayListBoards/0 SyncHubMondaySaveRule/1 ' +
    'SyncHubMondaySyncNow/0'],
  ['App', 'smart home is unavailable in this session',
    'SyncHubGetSmartHomeStatus/0 SyncHubPollAppliancesToShopping/1'],
  ['App', 'home connect connector is unavailable',
    'SyncHubHomeConnectConnect/1'],
  ['App', 'smartthings connector is unavailable',
    'SyncHubSmartThingsConnect/1'],
  ['App', 'lg ThinQ connector is unavailable',
    'SyncHubLGThinQConnect/1'],
  ['App', 'home assistant connector is unavailable',
    'SyncHubHomeAssistantConnect/1 SyncHubHomeAssistantSignIn/1'],
  ['App', 'saas connector service is unavailable',
    'SyncHubSaaSConnect/1 SyncHubSaaSSetSlackAllowPost/1 SyncHubSaaSSyncToChecklist/1'],
  ['App', 'drive pairs is unavailable in this session',
    'SyncHubListDrivePairs/0 SyncHubAddDrivePair/1 SyncHubAddCloudFolderPairs/1 SyncHubSetDrivePairDirection/2 ' +
    'SyncHubRemoveDrivePair/1 SyncHubRunDrivePairSync/1'],
  ['App', 'inbox folders is unavailable in this session',
    'SyncHubListWatchedFolders/0 SyncHubAddWatchedFolder/1 SyncHubRemoveWatchedFolder/1 ' +
    'SyncHubScanWatchedFolderNow/1'],
  ['App', 'apple notes service is unavailable',
    'SyncHubListAppleNotesFolders/0 SyncHubImportAppleNotesFolder/1'],
  ['App', 'note import is unavailable in this session',
    'SyncHubImportNotesExportFolder/1 SyncHubImportKeepTakeoutZip/1'],
  ['App', 'google keep is unavailable in this session',
    'SyncHubKeepDriveStatus/0 SyncHubKeepDriveSetEnabled/1 SyncHubKeepDriveCheck/0'],
  ['App', 'pdf export is unavailable in this session',
    'SyncHubExportTaggedNotesPDF/2'],
  ['App', 'automatic backup is unavailable in this session',
    'GetBackupSyncStatus/0 ListBackupSyncFolders/0 SetBackupSyncEnabled/2 SetBackupSyncFolders/1 ' +
    'TriggerBackupSyncNow/0'],
  ['App', 'rclone is unavailable in this session',
    'RcloneIsInstalled/0 RcloneInstall/0 RcloneListRemotes/0 RcloneCreateRemote/2 RcloneDeleteRemote/1'],
  ['App', 'web clipper is unavailable in this session',
    'ClipperStatus/0 ClipperGeneratePairingCode/0 ClipperRevokeToken/1 ClipperOpenSafariExtensions/0'],
  ['App', 'iCloud integration is unavailable in this session',
    'ICloudConnect/2 ICloudDisconnect/0 ICloudListCalendars/0 ICloudListReminderLists/0 ICloudListEvents/3 ' +
    'ICloudCreateEvent/2 ICloudUpdateEvent/1 ICloudDeleteEvent/1 ICloudListReminders/1 ICloudCreateReminder/2 ' +
    'ICloudCompleteReminder/1 ICloudDeleteReminder/1 SyncHubSyncICloudCalDAVReminders/1'],
  ['App', 'iCloud CloudKit integration is unavailable in this session',
    'ICloudAuthConnect/0 ICloudAuthDisconnect/0 ICloudAuthCurrentUser/0'],
  ['App', 'iCloud docs is unavailable in this session',
    'ICloudDocsCreate/2 ICloudDocsGet/1 ICloudDocsList/1 ICloudDocsRename/2 ICloudDocsMove/2 ' +
    'ICloudDocsUpdateContent/2 ICloudDocsTrash/1 EncryptICloudDoc/1 DecryptICloudDoc/1'],
  ['App', 'iCloud drive is unavailable in this session',
    'ICloudDriveListChildren/1 ICloudDriveCreateFolder/2'],
  ['App', 'mac reminders sync is unavailable in this session',
    'GetMacRemindersSyncStatus/0 TriggerMacRemindersSync/0 RetryMacRemindersSyncPermission/0 ' +
    'GetMacRemindersListMappings/0 SaveMacRemindersListMappings/1'],
  ['App', 'mac reminders is unavailable in this session',
    'GetMacRemindersLists/0'],
]
const ANSWERS = [
  ['App', 'SyncHubHomeConnectDisconnect/0', null],
  ['App', 'SyncHubSmartThingsDisconnect/0', null],
  ['App', 'SyncHubLGThinQDisconnect/0', null],
  ['App', 'SyncHubHomeAssistantDiscover/0', []],
  ['App', 'SyncHubHomeAssistantDisconnect/0', null],
  ['App', 'SyncHubSaaSListStatuses/0', []],
  ['App', 'SyncHubSaaSDisconnect/1', null],
  ['App', 'ICloudStatus/0', false],
  ['App', 'ICloudConnectedAppleID/0', ''],
  ['App', 'ICloudAuthConfigured/0', false],
  ['App', 'ICloudAuthStatus/0', false],
  ['App', 'IsICloudDocEncrypted/1', false],
]

const host = useTestHost({ bin: process.argv[2], prefix: 'zz-standins-' })
const call = (o, m, count) => host.envelope(o, m, Array(count).fill(null))

const parse = (entry) => {
  const [name, range] = entry.split('/')
  const [min, max = min] = range.split('-').map(Number)
  return { name, min, max }
}

// Answers with every allowed count of arguments, and the two refusals.
async function check(object, entry, expected) {
  const { name, min, max } = parse(entry)
  for (let n = min; n <= max; n++) assert.deepEqual(await call(object, name, n), expected, `${object}.${name}/${n}`)
  const counted = min === max ? `${max}` : `${min} to ${max}`
  assert.deepEqual(await call(object, name, max + 1), { ok: false, e: `${object}.${name}: expected ${counted} argument(s), got ${max + 1}` })
  if (min > 0) assert.deepEqual(await call(object, name, min - 1), { ok: false, e: `${object}.${name}: argument ${min} is missing` })
}

test('each stand-in answers its service\'s unavailable text', async () => {
  for (const [object, text, entries] of UNAVAILABLE) {
    for (const entry of entries.split(' ')) await check(object, entry, { ok: false, e: text })
  }
})

test('status stand-ins answer what their operation gives without its service', async () => {
  for (const [object, entry, value] of ANSWERS) await check(object, entry, { ok: true, r: value })
})

// The GoogleAPI operations of the Google families that have landed.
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
  const listed = [...UNAVAILABLE, ...ANSWERS.map(([o, e]) => [o, '', e])]
    .filter(([object]) => object === 'GoogleAPI')
    .flatMap(([, , entries]) => entries.split(' ').map((e) => parse(e).name))
  assert.deepEqual([...names.GoogleAPI].sort(), [...listed, ...GOOGLE_BUILT].sort())
  const all = [...names.App, ...names.GoogleAPI]
  assert.equal(new Set(all).size, all.length)
})
