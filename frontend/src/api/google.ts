// The Google account: the `GoogleAPI` object (Calendar, Tasks, Drive, Docs,
// Sheets, Slides) and the Google actions bound on `App`.
import { op } from './op'
import type { Request, TableFill } from '../lib/googleDocs/requests'
import type { Segment } from '../lib/googleDocs/segments'
import type { WireDocStructure, WireTabStructure } from '../lib/googleDocs/session'
import type { BlockEdit, EditBlock } from '../lib/word/wordBlocks'

export interface GoogleDateTime {
  date?: string
  dateTime?: string
  timeZone?: string
}

export interface GoogleEvent {
  id?: string
  status?: string
  summary: string
  description?: string
  location?: string
  start: GoogleDateTime
  end: GoogleDateTime
  htmlLink?: string
  hangoutLink?: string
  attendees?: { email: string; displayName?: string; self?: boolean; organizer?: boolean }[]
  conferenceData?: { entryPoints?: { entryPointType?: string; uri?: string; label?: string }[]; createRequest?: { requestId: string; conferenceSolutionKey: { type: string } } }
  attachments?: { fileUrl: string; title?: string; mimeType?: string; fileId?: string }[]
}

export interface GoogleCalendar {
  id: string
  summary: string
  backgroundColor?: string
  primary?: boolean
  accessRole?: string
}

export interface GoogleTask {
  id?: string
  title: string
  notes?: string
  status?: string
  /** RFC 3339 at midnight UTC: Google keeps only the date. */
  due?: string
  completed?: string
  webViewLink?: string
}

/** A Drive file or folder. */
export interface DriveFile {
  id: string
  name: string
  mimeType: string
  parents?: string[]
  webViewLink?: string
  iconLink?: string
  starred?: boolean
  modifiedTime?: string
  shortcutDetails?: { targetId?: string; targetMimeType?: string }
  appProperties?: Record<string, string>
}

/** A Word file in Drive, read as editable blocks, with its pictures as data URLs. */
export interface WordDocument {
  file: DriveFile & { canEdit?: boolean }
  doc: { blocks: EditBlock[] }
  images?: Record<string, string>
}

/** A Google Doc as a list entry. */
export interface GoogleDocEntry {
  id: string
  title: string
  modifiedTime?: string
  webViewLink?: string
  capabilities?: { canEdit: boolean }
  sharedWithMeTime?: string
}

export interface UploadedImage {
  file: DriveFile
  url: string
}

/** One page of a folder's children; no token on the last page. */
export interface DriveChildrenPage {
  files: DriveFile[]
  nextPageToken?: string
}

/** The changes since a page token, and the token to continue from. */
export interface DriveChangeFeed {
  changes: { fileId: string; removed?: boolean; file?: DriveFile }[] | null
  newStartToken: string
  /** More changes wait beyond this call. */
  partial?: boolean
}

/** The diagram a picture in a Doc was drawn from. */
export interface WhiteboardMetadata {
  sourceFileId: string
  kind: string
}

export interface DocCommentReply {
  id: string
  author: string
  authorIsMe?: boolean
  content: string
  createdTime?: string
  /** "resolve" or "reopen" when the reply changed the thread's state. */
  action?: string
}

/** A comment thread of a Google Doc. */
export interface DocComment {
  id: string
  author: string
  authorIsMe?: boolean
  content: string
  quotedText?: string
  resolved?: boolean
  createdTime?: string
  replies?: DocCommentReply[]
}

/** One grant on a Drive file. */
export interface DrivePermission {
  id: string
  type: string
  role: string
  emailAddress?: string
  displayName?: string
  domain?: string
  deleted?: boolean
}

export interface SheetPreview {
  title: string
  sheetTitles: string[]
  activeSheet: string
  rows: string[][]
  truncated: boolean
}

export interface SlideDeck {
  title: string
  slides: { objectId: string; url: string }[]
  truncated: boolean
}

/** A file's content for a preview, in Base64. */
export interface FileData {
  name: string
  mimeType: string
  size: number
  base64: string
}

export interface MigratedNote {
  localPath: string
  title: string
  driveFileId: string
  webViewLink: string
  migratedAt: string
}

export interface MigrationResult {
  migrated: MigratedNote[] | null
  skippedEncrypted: number
  /** Health notes and notes excluded from AI, which stay in the vault. */
  failedToRead: string[]
}

/** The overlays' names for the calendar and task records. */
export type EventDateTime = GoogleDateTime

export type CalendarEvent = GoogleEvent

export type CalendarListEntry = GoogleCalendar

export interface TaskList {
  id: string
  title: string
}

/** The Google actions bound on `App`. */
export const googleAppOperations = {
  OpenGoogleWorkspaceApp: op<[url: string], null>(),
  OpenGoogleDoc: op<[fileId: string], null>(),
  EncryptGoogleDoc: op<[fileId: string], DriveFile>(),
  DecryptGoogleDoc: op<[fileId: string], GoogleDocEntry>(),
  IsGoogleFileEncrypted: op<[fileId: string], boolean>(),
  MigrateNotesToGoogleDocs: op<[], MigrationResult>(),
  GetMigratedNotes: op<[], MigratedNote[]>(),
  GoogleDriveListTaggedFiles: op<[], unknown[] | null>(),
}

/** The `GoogleAPI` object. */
export const googleApiOperations = {
  GoogleAuthStatus: op<[], boolean>(),
  GoogleConnect: op<[], null>(),
  GoogleTasksListTasks: op<[taskListId: string], GoogleTask[]>(),
  GoogleCalendarListEvents: op<[calendarId: string, timeMin: string, timeMax: string], GoogleEvent[]>(),
  GoogleDocsListSharedWithMe: op<[], GoogleDocEntry[]>(),
  GoogleDriveListChildren: op<[folderId: string], DriveFile[] | null>(),
  GoogleDriveSearchFiles: op<[text: string, driveId: string, extraQuery: string], DriveFile[] | null>(),
  GoogleDriveCreateFolder: op<[name: string, parentId: string], DriveFile>(),
  GoogleDriveRenameFile: op<[fileId: string, name: string], null>(),
  GoogleDriveSetStarred: op<[fileId: string, starred: boolean], null>(),
  GoogleDriveUploadImage: op<[fileName: string, mimeType: string, base64: string], UploadedImage>(),
  GoogleDocsCreate: op<[title: string, text: string, parentId: string], GoogleDocEntry>(),
  GoogleDocsTrash: op<[fileId: string], null>(),
  GoogleDocGetStructure: op<[fileId: string], WireDocStructure>(),
  GoogleDocUpdateStructure: op<[fileId: string, requests: Request[], fills: TableFill[]], null>(),
  GoogleDocUpdateTabStructure: op<[fileId: string, tabId: string, requests: Request[], fills: TableFill[]], null>(),
  GoogleDocUpdateSegments: op<[fileId: string, tabId: string, revisionId: string, segments: Segment[]], null>(),
  GoogleDocFixEnlargedText: op<[fileId: string, tabId: string], number>(),
  GoogleDocAddTab: op<[fileId: string, title: string, parentTabId: string], WireTabStructure>(),
  GoogleDocRenameTab: op<[fileId: string, tabId: string, title: string], null>(),
  GoogleDocDeleteTab: op<[fileId: string, tabId: string], null>(),
  GoogleDriveOpenWord: op<[fileId: string], WordDocument>(),
  GoogleDriveSaveWord: op<[fileId: string, expectedModifiedTime: string, edits: BlockEdit[]], DriveFile>(),
  /** The saved path; empty when the user cancelled the save dialog. */
  GoogleDriveExportFile: op<[fileId: string, format: 'pdf' | 'docx' | 'md' | 'txt', fileName: string], string>(),
  /** An empty fromParent only adds toParent. */
  GoogleDriveMoveFile: op<[fileId: string, fromParent: string, toParent: string], null>(),
  GoogleDriveGetFileTags: op<[fileId: string], string[] | null>(),
  GoogleDriveSetFileTags: op<[fileId: string, tags: string[]], null>(),
  /** The tags a Doc's footer holds, as mirrored into its Drive properties. */
  GoogleDriveGetNativeTags: op<[fileId: string], string[] | null>(),
  /** Writes the tags as "#hashtags" into the Doc's footer; no "#" in the list. */
  GoogleDocSetTags: op<[fileId: string, tags: string[]], null>(),
  GoogleDriveListPermissions: op<[fileId: string], DrivePermission[]>(),
  GoogleDriveAddPermission: op<[fileId: string, email: string, role: string, notify: boolean, message: string], DrivePermission>(),
  GoogleDriveUpdatePermission: op<[fileId: string, permissionId: string, role: string], null>(),
  GoogleDriveRemovePermission: op<[fileId: string, permissionId: string], null>(),
  /** An empty role turns link sharing off. */
  GoogleDriveSetLinkSharing: op<[fileId: string, role: string], null>(),
  GoogleDriveDownloadBase64: op<[fileId: string], FileData>(),
  GoogleDriveListChildrenPage: op<[folderId: string, driveId: string, pageToken: string], DriveChildrenPage>(),
  GoogleDriveListChildrenOfMany: op<[folderIds: string[], driveId: string], DriveFile[] | null>(),
  GoogleDriveGetFile: op<[fileId: string], DriveFile>(),
  GoogleDriveGetStartPageToken: op<[], string>(),
  GoogleDriveListChanges: op<[pageToken: string], DriveChangeFeed>(),
  GoogleDriveListStarred: op<[], DriveFile[] | null>(),
  GoogleDriveListSpaceFolders: op<[], DriveFile[] | null>(),
  GoogleDriveSetSpaceFolder: op<[folderId: string, on: boolean], null>(),
  /** Empty when the folder is linked to no task list. */
  GoogleDriveGetZedizeduTaskListID: op<[folderId: string], string>(),
  GoogleDriveSetZedizeduTaskListID: op<[folderId: string, taskListId: string], null>(),
  GoogleDriveCreateBlankFile: op<[name: string, parentId: string, mimeType: string], DriveFile>(),
  /** The new source file's id, in the uploads folder. */
  GoogleDriveSaveWhiteboardSource: op<[fileName: string, content: string], string>(),
  GoogleDriveUpdateWhiteboardSource: op<[fileId: string, content: string], null>(),
  GoogleDriveGetFileContent: op<[fileId: string], string>(),
  GoogleDriveSetWhiteboardMetadata: op<[fileId: string, sourceFileId: string, kind: string], null>(),
  GoogleDriveGetWhiteboardMetadata: op<[fileId: string], WhiteboardMetadata>(),
  /** An empty sheet title gives the first tab. */
  GoogleSheetsPreview: op<[spreadsheetId: string, sheetTitle: string], SheetPreview>(),
  GoogleSlidesDeck: op<[presentationId: string], SlideDeck>(),
  GoogleDocListComments: op<[fileId: string], DocComment[]>(),
  GoogleDocAddComment: op<[fileId: string, content: string], DocComment>(),
  GoogleDocReplyComment: op<[fileId: string, commentId: string, content: string, action: '' | 'resolve' | 'reopen'], null>(),
  GoogleDisconnect: op<[], null>(),
  GoogleCalendarListCalendars: op<[], GoogleCalendar[]>(),
  GoogleCalendarCreateEvent: op<[calendarId: string, event: GoogleEvent], GoogleEvent>(),
  GoogleCalendarDeleteEvent: op<[calendarId: string, eventId: string], null>(),
  GoogleCalendarCreateNotesDoc: op<[title: string, guests: string[]], { doc: { id: string; title: string; webViewLink?: string }; shareErrors?: string[] }>(),
  GoogleTasksListLists: op<[], TaskList[]>(),
  GoogleTasksCreateTask: op<[taskListId: string, task: GoogleTask], GoogleTask>(),
  GoogleTasksCompleteTask: op<[taskListId: string, taskId: string], GoogleTask>(),
  GoogleDriveListDrives: op<[], { id: string; name: string }[] | null>(),
}
