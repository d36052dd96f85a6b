// The operations of subsystems not built yet, through the test host: each
// row the host marks as a stand-in answers its service's text (or the value
// its operation gives without its service) with its own number of arguments
// of any kind, refuses more arguments and reports a missing one; GoogleAPI
// binds the landed Google operations and its stand-ins, each once.
//   node standins.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { useTestHost } from './testhost.mjs'

const host = useTestHost({ bin: process.argv[2], prefix: 'zz-standins-' })
const call = (o, m, count) => host.envelope(o, m, Array(count).fill(null))

// Every row the host bound as a stand-in: [object, name, { min, max, answer }].
async function standIns() {
  const marked = Object.entries(await host.standIns()).flatMap(([object, rows]) =>
    Object.entries(rows).map(([name, row]) => [object, name, row]))
  assert.ok(marked.length > 0, 'the host marks its stand-ins')
  return marked
}

// Answers with every allowed count of arguments, and the two refusals.
async function check(object, name, { min, max }, expected) {
  for (let n = min; n <= max; n++) assert.deepEqual(await call(object, name, n), expected, `${object}.${name}/${n}`)
  const counted = min === max ? `${max}` : `${min} to ${max}`
  assert.deepEqual(await call(object, name, max + 1), { ok: false, e: `${object}.${name}: expected ${counted} argument(s), got ${max + 1}` })
  if (min > 0) assert.deepEqual(await call(object, name, min - 1), { ok: false, e: `${object}.${name}: argument ${min} is missing` })
}

test('each stand-in answers its service\'s unavailable text', async () => {
  for (const [object, name, row] of await standIns()) {
    if (row.answer.ok) continue
    assert.match(row.answer.e, /^[\w.' ]+ (is unavailable in this session|(connector|service) is unavailable)$/, `${object}.${name}`)
    await check(object, name, row, row.answer)
  }
})

test('status stand-ins answer what their operation gives without its service', async () => {
  for (const [object, name, row] of await standIns()) {
    if (!row.answer.ok) continue
    assert.ok([null, false, ''].includes(row.answer.r) || (Array.isArray(row.answer.r) && row.answer.r.length === 0), `${object}.${name}: ${JSON.stringify(row.answer.r)}`)
    await check(object, name, row, row.answer)
  }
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
  const listed = (await standIns()).filter(([object]) => object === 'GoogleAPI').map(([, name]) => name)
  assert.deepEqual([...names.GoogleAPI].sort(), [...listed, ...GOOGLE_BUILT].sort())
  const all = [...names.App, ...names.GoogleAPI]
  assert.equal(new Set(all).size, all.length)
})
