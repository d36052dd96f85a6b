// iCloud: calendars and reminders, CloudKit documents and folders, Apple
// Reminders sync and the Apple workspace apps.
import { op } from './op'

export interface ICloudEvent {
  path: string
  uid: string
  summary: string
  description?: string
  location?: string
  start: string
  end: string
  allDay?: boolean
  etag?: string
  recurrenceId?: string
}

/** A calendar or reminder list of the iCloud account. */
export interface ICloudCalendar {
  path: string
  name: string
}

export interface ICloudReminder {
  path: string
  uid: string
  title: string
  notes?: string
  due?: string
  completed: boolean
  etag?: string
}

/** Which reminder list is kept in step with which checklist note. */
export interface CalDAVRemindersSyncRequest {
  /** The list's display name or its collection path. */
  listNameOrPath: string
  /** Relative to the vault root, or absolute inside it. */
  noteRelPath: string
}

/** What one pass over a reminder list and its note did. */
export interface ReminderSyncResult {
  listPath: string
  listName: string
  created: number
  updated: number
  deleted: number
  skipped: number
}

/** A CloudKit document; `content` is left out when empty. */
/** The signed-in CloudKit user. */
export interface ICloudUserInfo {
  userRecordName: string
}

/** A CloudKit document; empty members are left out. */
export interface ICloudDoc {
  id: string
  title: string
  content?: string
  folderId?: string
  modifiedTime?: string
  /** The record's version: a save carrying it is refused once another write came first. */
  recordChangeTag?: string
}

export interface ICloudFolder {
  id: string
  name: string
  parentId?: string
}

/** The Apple Reminders sync as the back end keeps it in memory. */
export interface MacRemindersSyncStatus {
  authorized: boolean
  paused: boolean
  snapshotUnreadable: boolean
  snapshotPath: string
  deletesHeldBack: boolean
  lastError: string
  /** RFC 3339 in UTC; absent before the first pass that succeeded. */
  lastSyncAt?: string
}

/** One Apple Reminders list paired with a vault note or a Google Tasks list. */
export interface ReminderListMapping {
  id: string
  appleListName: string
  /** "google_tasks" or "vault_note". */
  targetKind: string
  googleListTitle?: string
  /** Relative to the vault root, with forward slashes. */
  noteRelPath?: string
  enabled: boolean
}

export const icloudOperations = {
  ICloudStatus: op<[], boolean>(),
  ICloudConnectedAppleID: op<[], string>(),
  ICloudConnect: op<[appleId: string, appPassword: string], null>(),
  ICloudDisconnect: op<[], null>(),
  ICloudAuthConfigured: op<[], boolean>(),
  ICloudAuthStatus: op<[], boolean>(),
  ICloudAuthConnect: op<[], null>(),
  ICloudAuthDisconnect: op<[], null>(),
  ICloudAuthCurrentUser: op<[], ICloudUserInfo>(),
  ICloudListCalendars: op<[], ICloudCalendar[]>(),
  ICloudListEvents: op<[calendarPath: string, start: string, end: string], ICloudEvent[]>(),
  ICloudCreateEvent: op<[calendarPath: string, event: ICloudEvent], ICloudEvent>(),
  /** The event as listed (path, uid, recurrenceId, etag) with its edits; the result carries the new ETag. */
  ICloudUpdateEvent: op<[event: ICloudEvent], ICloudEvent>(),
  ICloudDeleteEvent: op<[objectPath: string], null>(),
  ICloudListReminderLists: op<[], ICloudCalendar[]>(),
  ICloudListReminders: op<[listPath: string], ICloudReminder[]>(),
  ICloudCreateReminder: op<[listPath: string, reminder: ICloudReminder], ICloudReminder>(),
  ICloudCompleteReminder: op<[reminder: ICloudReminder], ICloudReminder>(),
  ICloudDeleteReminder: op<[objectPath: string], null>(),
  SyncHubSyncICloudCalDAVReminders: op<[request: CalDAVRemindersSyncRequest], ReminderSyncResult>(),
  ICloudDocsList: op<[folderId: string], ICloudDoc[]>(),
  ICloudDocsGet: op<[id: string], ICloudDoc>(),
  ICloudDocsCreate: op<[title: string, folderId: string], ICloudDoc>(),
  ICloudDocsRename: op<[id: string, title: string], ICloudDoc>(),
  ICloudDocsMove: op<[id: string, folderId: string], ICloudDoc>(),
  /** Saves only while the document still carries `tag` (when given); answers its new tag. */
  ICloudDocsUpdateContent: op<[id: string, content: string, tag?: string | null], string>(),
  ICloudDocsTrash: op<[id: string], null>(),
  EncryptICloudDoc: op<[id: string], null>(),
  DecryptICloudDoc: op<[id: string], null>(),
  IsICloudDocEncrypted: op<[id: string], boolean>(),
  ICloudDriveListChildren: op<[parentId: string], ICloudFolder[]>(),
  ICloudDriveCreateFolder: op<[name: string, parentId: string], ICloudFolder>(),
  GetMacRemindersLists: op<[], string[]>(),
  GetMacRemindersListMappings: op<[], ReminderListMapping[]>(),
  SaveMacRemindersListMappings: op<[mappings: ReminderListMapping[]], ReminderListMapping[]>(),
  GetMacRemindersSyncStatus: op<[], MacRemindersSyncStatus>(),
  RetryMacRemindersSyncPermission: op<[], unknown>(),
  TriggerMacRemindersSync: op<[], null>(),
  /** A reminder in the list; the due date is "YYYY-MM-DD" or empty. */
  PushToMacReminders: op<[listName: string, title: string, dueDate: string], null>(),
  /** Pages, Numbers or Keynote; Pages also takes the open document's title and text. */
  OpenAppleWorkspaceApp: op<[kind: string, title?: string | null, body?: string | null], null>(),
}
