/**
 * The bound operations the UI calls, with their argument and result types.
 * This table is the one list of names: the call wrappers in `client.ts` are
 * built from it, and the back-end registration check reads `operationNames`.
 * Add an operation here before calling it anywhere.
 */
import type { DocStructure, TabStructure } from '../lib/googleDocs/session'
import type { Request, TableFill } from '../lib/googleDocs/requests'
import type { Segment } from '../lib/googleDocs/segments'
import type { BlockEdit, EditBlock } from '../lib/word/wordBlocks'

/** One row of a folder listing. */
export interface FileEntry {
  name: string
  path: string
  isDir: boolean
  size: number
  /** Unix milliseconds. */
  modtime: number
  /** Set only in trees, for ".md" files that hold an armored message. */
  encrypted?: boolean
}

/** One node of a recursive listing; `children` is omitted when empty. */
export interface FileTree {
  entry: FileEntry
  children?: FileTree[]
  depth: number
}

export interface AccountStatus {
  provider: string
  authenticated: boolean
  email: string
  fullName: string
  emailVerified: boolean
  newsletterSubscribed: boolean
  pendingVerificationEmail: string
}

export interface TagCount {
  tag: string
  count: number
}

/** The answer of a tag rename or merge: notes rewritten, and encrypted notes left alone. */
export interface TagOpResult {
  updated: number
  skipped: number
}

export interface EmbeddingsStatus {
  indexed: number
  total: number
  pendingMigration: boolean
}

/** One stored version of a note, newest first in a listing. */
export interface VersionMeta {
  id: string
  /** RFC 3339. */
  timestamp: string
  size: number
  encrypted: boolean
}

export interface SearchResult {
  path: string
  name: string
  /** HTML with `mark` around matches; only `mark` is kept when shown. */
  snippet: string
  score: number
  tags: string[] | null
  pinned: boolean
}

/** A hit of the semantic search or of the related notes; `score` is 0 to 1. */
export interface ScoredNote {
  path: string
  name: string
  score: number
}

// Records of the Home, Tasks, Calendar, Daily Digest, Dashboards and Meeting views.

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

export interface GoogleCalendar {
  id: string
  summary: string
  backgroundColor?: string
  primary?: boolean
  accessRole?: string
}

/** A calendar or reminder list of the iCloud account. */
export interface ICloudCalendar {
  path: string
  name: string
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

export interface ICloudReminder {
  path: string
  uid: string
  title: string
  notes?: string
  due?: string
  completed: boolean
  etag?: string
}

export interface TaskSyncStatusView {
  enabled: boolean
  syncNoteTasks: boolean
  googleReady: boolean
  connections: { id?: string; connectionId?: string; provider?: string; accountLabel?: string; remoteListTitle?: string }[]
  lastSyncAt: string
  lastError: string
}

export interface DryRunPlan {
  connectionId: string
  provider: string
  preset?: string
  accountLabel?: string
  remoteListId: string
  remoteListTitle: string
  linkedCount: number
  importCount: number
  pushCount: number
}

export interface Digest {
  generatedAt: string
  date: string
  firstRun: boolean
  tasks: { title: string; listTitle: string; due: string; overdue: boolean }[] | null
  events: { summary: string; calendar: string; start: string; end: string; allDay: boolean }[] | null
  changedNotes: { path: string; name: string; modifiedAt: string }[] | null
  followUps: { path: string; name: string; student?: string; due: string; overdue: boolean; openTasks: number }[] | null
  aiBrief?: string
  sourceNotes: string[] | null
}

export interface DashboardInfo {
  path: string
  title: string
  modified: string
}

export interface DashboardTemplate {
  id: string
  title: string
  description: string
  widgets: number
  category: string
  services?: string[]
}

export interface DashboardSuggestion {
  id: string
  title: string
  description: string
  icon: string
  prompt: string
}

export interface MeetingInsights {
  summary: string
  decisions: string[] | null
  actionItems: { title: string; owner?: string; due?: string }[] | null
  keyInfo: string[] | null
}

export interface Citation {
  path: string
  name?: string
  snippet?: string
}

export interface ToolCall {
  name: string
  arguments?: unknown
  result?: string
  /** A proposed change of a note that the user can apply from the chat. */
  noteEdit?: { path: string; oldText: string; newText: string }
}

export interface ChatAnswer {
  text: string
  toolCalls?: ToolCall[] | null
}

export interface VaultAnswer {
  text: string
  citations?: Citation[] | null
}

/** The parts of the privacy settings the UI reads before sending note text to a model. */
export interface PermissionsConfig {
  aiExcludedFolders: string[] | null
  aiExcludedTags: string[] | null
  [key: string]: unknown
}

// ---- Google and iCloud documents (Docs and Drive workspaces, rich-text editor) ----

/** A Drive file or folder. */
/** A Word file in Drive, read as editable blocks, with its pictures as data URLs. */
export interface WordDocument {
  file: DriveFile & { canEdit?: boolean }
  doc: { blocks: EditBlock[] }
  images?: Record<string, string>
}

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
  failedToRead: string[]
}

/** A CloudKit document; `content` is left out when empty. */
export interface ICloudDoc {
  id: string
  title: string
  content?: string
  folderId?: string
  modifiedTime?: string
}

export interface ICloudFolder {
  id: string
  name: string
  parentId?: string
}

/** The privacy settings as the settings page edits them. */
export interface PermissionsSettings extends PermissionsConfig {
  googleWriteAllowed: boolean
  icloudWriteAllowed: boolean
  tasksWriteAllowed: boolean
  askVaultLocalNotes: boolean
  askVaultGoogleDocs: boolean
  /** "ask_native_dialog" or "disabled". */
  destructiveToolPolicy: string
  allowTwoWaySyncDeletes: boolean
  allowExternalShareLinks: boolean
}

export interface ApprovedVaultEntry {
  path: string
  isCurrent: boolean
  isDefault: boolean
}

export interface DashboardHostGrant {
  dashboardPath: string
  relativePath: string
  host: string
}

/** The integration switches; nested records keep keys the page does not show. */
export type IntegrationsConfig = Record<string, { enabled: boolean; [key: string]: unknown }>

/** A check for a newer release (`CheckForAppUpdate`). */
export interface UpdateInfo {
  currentVersion: string
  latestVersion: string
  updateAvailable: boolean
  downloadUrl: string
  releasePageUrl: string
  sha256: string
  publishedAt: string
  majorUpdate: boolean
  canInstallInPlace: boolean
  installBlockedReason: string
}

export interface UpdateDownloadResult {
  version: string
  stagedPath: string
  sha256: string
}

export interface InstallResult {
  version: string
  target: string
  restarting: boolean
}

/** One finding of the structured proofreading. */
export interface ProofreadFinding {
  quote: string
  issue: string
  suggestion: string
  severity: 'high' | 'medium' | 'low'
}

/** The overlays' names for the calendar and task records above. */
export type EventDateTime = GoogleDateTime
export type CalendarEvent = GoogleEvent
export type CalendarListEntry = GoogleCalendar

export interface TaskList {
  id: string
  title: string
}

export interface Reminder {
  id: string
  text: string
  fireAt: string
  createdAt: string
}

export interface AnalyticsStatus {
  enabled: boolean
  configured: boolean
}

/** One Apple Reminders list paired with a vault note. */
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

export interface BackupSyncStatus {
  enabled: boolean
  remoteName: string
  /** Empty: the whole vault. */
  folders: string[]
  /** RFC 3339; empty before the first pass of this session. */
  lastRunAt: string
  lastError: string
}

/** A progress record of a cloud-folder pairing. */
export interface DrivePairProgress {
  pairId: string
  stage: string
  total: number
  done: number
}

/** A typed placeholder: only the key matters at run time. */
export interface Op<A extends unknown[], R> {
  readonly args?: A
  readonly result?: R
}
function op<A extends unknown[], R>(): Op<A, R> {
  return {}
}

export const appOperations = {
  // vault files
  GetFileTree: op<[path: string], FileTree>(),
  ListFiles: op<[path: string], FileEntry[] | null>(),
  ReadFile: op<[path: string], string>(),
  WriteFile: op<[path: string, content: string], null>(),
  WriteEncryptedFile: op<[path: string, content: string], null>(),
  CreateFile: op<[path: string], null>(),
  CreateDir: op<[path: string], null>(),
  Rename: op<[source: string, target: string], null>(),
  Delete: op<[path: string], null>(),
  SaveAsDialog: op<[defaultName: string], string>(),
  SelectDirectory: op<[], string>(),
  SetVaultPath: op<[path: string], null>(),
  GetDefaultVaultPath: op<[], string>(),
  SelectAttachmentFile: op<[], string>(),
  /** Copies a picked file into the note's "attachments" folder; the new file's absolute path. */
  ImportAttachment: op<[source: string, notePath: string], string>(),
  // encryption and key backup
  HasEncryptionKey: op<[], boolean>(),
  IsVaultUnlocked: op<[], boolean>(),
  UnlockVault: op<[passphrase: string], null>(),
  LockVault: op<[], null>(),
  SetupEncryptionPassphrase: op<[passphrase: string], null>(),
  EncryptNote: op<[path: string], null>(),
  DecryptNote: op<[path: string], null>(),
  IsNoteEncrypted: op<[path: string], boolean>(),
  HasKeyBackup: op<[], boolean>(),
  // start-up
  ZarivaAuthStatus: op<[], AccountStatus>(),
  AIGetConfig: op<[], string>(),
  AIEmbeddingsStatus: op<[], EmbeddingsStatus>(),
  // code runner: the output text, after the user's consent in the back end
  RunCode: op<[language: string, code: string], string>(),
  // preview, history and search
  OpenVaultFile: op<[path: string], null>(),
  ListNoteVersions: op<[path: string], VersionMeta[] | null>(),
  GetNoteVersion: op<[path: string, id: string], string>(),
  RestoreNoteVersion: op<[path: string, id: string], null>(),
  Search: op<[query: string, limit: number], SearchResult[] | null>(),
  SearchByTag: op<[tag: string, limit: number], SearchResult[] | null>(),
  // AI: answered with "<name> is unavailable in this session" until the AI features land
  AIExplainCode: op<[code: string, language: string, context: string], string>(),
  AISemanticSearch: op<[query: string, limit: number], ScoredNote[] | null>(),
  AIReindexEmbeddings: op<[], null>(),
  AIRelatedNotes: op<[path: string, limit: number], ScoredNote[] | null>(),
  AIChat: op<[context: string, message: string, history: string], string>(),
  AIChatWithTools: op<[context: string, message: string, history: string], ChatAnswer>(),
  AIAskVault: op<[question: string, history: string], VaultAnswer>(),
  AIAskVaultScoped: op<[question: string, history: string, scope: string], VaultAnswer>(),
  ApplyChatNoteEdit: op<[path: string, oldText: string, newText: string], null>(),
  PermissionsGet: op<[], PermissionsConfig>(),
  // usage events (opt-in in the back end; failures are ignored)
  AnalyticsTrack: op<[event: string, params: Record<string, string>], null>(),
  // views beyond the note workspace; most are answered by later subsystems
  ListTags: op<[], TagCount[] | null>(),
  GetPinnedNotes: op<[], SearchResult[] | null>(),
  RenameTag: op<[from: string, to: string], TagOpResult>(),
  MergeTags: op<[first: string, second: string, target: string], TagOpResult>(),
  DigestGet: op<[], unknown>(),
  DigestGenerate: op<[], unknown>(),
  DashboardsList: op<[], unknown[] | null>(),
  AIMeetingInsights: op<[transcript: string, attendees: string], unknown>(),
  // Automations & Sync, Zedizedus, Templates, Tags, Account and the Settings sections
  SyncHubGetStatus: op<[], Record<string, unknown> | null>(),
  SyncHubDiscoverSetup: op<[], Record<string, unknown> | null>(),
  SyncHubListRecipes: op<[], Record<string, unknown>[] | null>(),
  SyncHubMCPListServers: op<[], Record<string, unknown>[] | null>(),
  SyncHubListDrivePairs: op<[], Record<string, unknown>[] | null>(),
  SyncHubRunDrivePairSync: op<[pairId: string], unknown>(),
  GetMacRemindersLists: op<[], string[] | null>(),
  GetMacRemindersListMappings: op<[], ReminderListMapping[] | null>(),
  SaveMacRemindersListMappings: op<[mappings: ReminderListMapping[]], ReminderListMapping[] | null>(),
  GetMacRemindersSyncStatus: op<[], Record<string, unknown> | null>(),
  RetryMacRemindersSyncPermission: op<[], unknown>(),
  GetBackupSyncStatus: op<[], BackupSyncStatus>(),
  SetBackupSyncEnabled: op<[enabled: boolean, remoteName: string], null>(),
  SetBackupSyncFolders: op<[folders: string[]], null>(),
  ListBackupSyncFolders: op<[], string[] | null>(),
  TriggerBackupSyncNow: op<[], null>(),
  RcloneListRemotes: op<[], string[] | null>(),
  GoogleDriveListTaggedFiles: op<[], unknown[] | null>(),
  ProfileLoad: op<[], string>(),
  ProfileSave: op<[profile: string], null>(),
  ZarivaAuthLogout: op<[], null>(),
  ICloudAuthStatus: op<[], boolean>(),
  ICloudAuthDisconnect: op<[], null>(),
  ICloudAuthConnect: op<[], null>(),
  ICloudConnect: op<[appleId: string, appPassword: string], null>(),
  ICloudDisconnect: op<[], null>(),
  ClipperStatus: op<[], Record<string, unknown> | null>(),
  ClipperGeneratePairingCode: op<[], Record<string, unknown> | null>(),
  TriggerMacRemindersSync: op<[], null>(),
  ICloudStatus: op<[], boolean>(),
  ICloudConnectedAppleID: op<[], string>(),
  LocalTranscriptionStatus: op<[], Record<string, unknown> | null>(),
  /** The switches as JSON text: see `loadIntegrations`. */
  IntegrationsGet: op<[], string>(),
  /** Takes and answers the switches as JSON text: see `saveIntegrations`. */
  IntegrationsSet: op<[config: string], string>(),
  PermissionsSet: op<[config: PermissionsSettings], PermissionsSettings>(),
  PermissionsListApprovedVaults: op<[], ApprovedVaultEntry[] | null>(),
  PermissionsRevokeApprovedVault: op<[path: string], null>(),
  PermissionsListDashboardHosts: op<[], DashboardHostGrant[] | null>(),
  PermissionsRevokeDashboardHost: op<[dashboardPath: string, host: string], null>(),
  PermissionsExportSummaryJSON: op<[], string>(),
  PermissionsClearLocalTelemetryAndCaches: op<[], null>(),
  SaveKeyBackupDialog: op<[defaultName: string], string>(),
  OpenKeyBackupDialog: op<[], string>(),
  ExportKeyBackup: op<[destination: string, passphrase: string], null>(),
  ImportKeyBackup: op<[source: string, passphrase: string], null>(),
  ChangePassphrase: op<[current: string, next: string], null>(),
  GetAppVersion: op<[], string>(),
  // iCloud documents and the Google Docs actions kept on App
  ICloudDocsList: op<[folderId: string], ICloudDoc[] | null>(),
  ICloudDocsGet: op<[id: string], ICloudDoc>(),
  ICloudDocsCreate: op<[title: string, folderId: string], ICloudDoc>(),
  ICloudDocsRename: op<[id: string, title: string], ICloudDoc>(),
  ICloudDocsMove: op<[id: string, folderId: string], ICloudDoc>(),
  ICloudDocsUpdateContent: op<[id: string, content: string], null>(),
  ICloudDocsTrash: op<[id: string], null>(),
  EncryptICloudDoc: op<[id: string], null>(),
  DecryptICloudDoc: op<[id: string], null>(),
  IsICloudDocEncrypted: op<[id: string], boolean>(),
  ICloudDriveListChildren: op<[parentId: string], ICloudFolder[] | null>(),
  ICloudDriveCreateFolder: op<[name: string, parentId: string], ICloudFolder>(),
  OpenGoogleDoc: op<[fileId: string], null>(),
  /** Pages, Numbers or Keynote; Pages also takes the open document's title and text. */
  OpenAppleWorkspaceApp: op<[kind: string, title: string, body: string], null>(),
  EncryptGoogleDoc: op<[fileId: string], DriveFile>(),
  DecryptGoogleDoc: op<[fileId: string], GoogleDocEntry>(),
  IsGoogleFileEncrypted: op<[fileId: string], boolean>(),
  MigrateNotesToGoogleDocs: op<[], MigrationResult>(),
  GetMigratedNotes: op<[], MigratedNote[] | null>(),
  CheckForAppUpdate: op<[], UpdateInfo>(),
  DownloadAppUpdate: op<[], UpdateDownloadResult>(),
  AnalyticsGetStatus: op<[], AnalyticsStatus>(),
  AnalyticsSetEnabled: op<[enabled: boolean], AnalyticsStatus>(),
  // Home, Tasks, Calendar, Daily Digest, Dashboards and Meeting views
  ICloudListCalendars: op<[], ICloudCalendar[] | null>(),
  ICloudListEvents: op<[calendarPath: string, start: string, end: string], ICloudEvent[] | null>(),
  ICloudCreateEvent: op<[calendarPath: string, event: ICloudEvent], ICloudEvent>(),
  ICloudDeleteEvent: op<[objectPath: string], null>(),
  ICloudListReminderLists: op<[], ICloudCalendar[] | null>(),
  ICloudListReminders: op<[listPath: string], ICloudReminder[] | null>(),
  ICloudCreateReminder: op<[listPath: string, reminder: ICloudReminder], ICloudReminder>(),
  ICloudCompleteReminder: op<[reminder: ICloudReminder], ICloudReminder>(),
  TaskSyncStatus: op<[], TaskSyncStatusView>(),
  TaskSyncPreviewGoogleTasks: op<[], DryRunPlan>(),
  TaskSyncConnectTodoistToken: op<[token: string], DryRunPlan>(),
  TaskSyncConfirmConnection: op<[request: string], unknown>(),
  TaskSyncDisconnect: op<[connectionId: string], null>(),
  DigestExportToDailyDoc: op<[], { id: string; title: string; webViewLink?: string; url?: string }>(),
  AISetConfig: op<[config: string], null>(),
  DashboardTemplates: op<[], DashboardTemplate[] | null>(),
  DashboardSuggestions: op<[], DashboardSuggestion[] | null>(),
  DashboardCreateFromTemplate: op<[templateId: string, folder: string], string>(),
  MeetingCapturePermissions: op<[], { supported: boolean; mic: string; screen: string }>(),
  MeetingCaptureStart: op<[], string>(),
  MeetingCaptureStop: op<[], string>(),
  TranscribeAudio: op<[audioBase64: string, fileName: string, contentType: string, prompt: string], string>(),
  TranscribeAudioFile: op<[recordingPath: string, prompt: string], string>(),
  AIImportMeetTranscript: op<[meetingLink: string], string>(),
  // always-present overlays: the update banner, the backup remotes, proofreading
  // and the selection's AI actions, the task and event forms
  InstallAppUpdate: op<[], InstallResult>(),
  RcloneIsInstalled: op<[], boolean>(),
  RcloneInstall: op<[], null>(),
  RcloneCreateRemote: op<[name: string, remoteType: string], null>(),
  RcloneDeleteRemote: op<[name: string], null>(),
  AIProofreadStructured: op<[text: string], ProofreadFinding[] | null>(),
  AIComplete: op<[text: string, action: string], string>(),
  AIReviseDocumentSection: op<[instruction: string, section: string], string>(),
  AIFormatDocumentSection: op<[instruction: string, section: string], string>(),
  ReminderCreate: op<[text: string, fireAt: string], Reminder>(),
}

export const googleOperations = {
  GoogleAuthStatus: op<[], boolean>(),
  GoogleConnect: op<[], null>(),
  GoogleTasksListTasks: op<[taskListId: string], unknown[] | null>(),
  GoogleCalendarListEvents: op<[calendarId: string, timeMin: string, timeMax: string], unknown[] | null>(),
  GoogleDocsListSharedWithMe: op<[], GoogleDocEntry[] | null>(),
  // Google Docs and Drive: the document workspace and the rich-text editor
  GoogleDriveListChildren: op<[folderId: string], DriveFile[] | null>(),
  GoogleDriveSearchFiles: op<[text: string, driveId: string, extraQuery: string], DriveFile[] | null>(),
  GoogleDriveCreateFolder: op<[name: string, parentId: string], DriveFile>(),
  GoogleDriveRenameFile: op<[fileId: string, name: string], DriveFile>(),
  GoogleDriveSetStarred: op<[fileId: string, starred: boolean], null>(),
  GoogleDriveUploadImage: op<[fileName: string, mimeType: string, base64: string], UploadedImage>(),
  GoogleDocsCreate: op<[title: string, text: string, parentId: string], GoogleDocEntry>(),
  GoogleDocsTrash: op<[fileId: string], null>(),
  GoogleDocGetStructure: op<[fileId: string], DocStructure>(),
  GoogleDocUpdateStructure: op<[fileId: string, requests: Request[], fills: TableFill[]], null>(),
  GoogleDocUpdateTabStructure: op<[fileId: string, tabId: string, requests: Request[], fills: TableFill[]], null>(),
  GoogleDocUpdateSegments: op<[fileId: string, tabId: string, revisionId: string, segments: Segment[]], null>(),
  GoogleDocFixEnlargedText: op<[fileId: string, tabId: string], number>(),
  GoogleDocAddTab: op<[fileId: string, title: string, parentTabId: string], TabStructure>(),
  GoogleDocRenameTab: op<[fileId: string, tabId: string, title: string], null>(),
  GoogleDocDeleteTab: op<[fileId: string, tabId: string], null>(),
  /** The saved path; empty when the user cancelled the save dialog. */
  GoogleDriveOpenWord: op<[fileId: string], WordDocument>(),
  GoogleDriveSaveWord: op<[fileId: string, expectedModifiedTime: string, edits: BlockEdit[]], DriveFile>(),
  GoogleDriveExportFile: op<[fileId: string, format: 'pdf' | 'docx' | 'md' | 'txt', fileName: string], string>(),
  GoogleDriveMoveFile: op<[fileId: string, fromParent: string, toParent: string], DriveFile>(),
  GoogleDriveGetFileTags: op<[fileId: string], string[] | null>(),
  GoogleDriveSetFileTags: op<[fileId: string, tags: string[]], null>(),
  /** The tags a Doc's footer holds, as mirrored into its Drive properties. */
  GoogleDriveGetNativeTags: op<[fileId: string], string[] | null>(),
  /** Writes the tags as "#hashtags" into the Doc's footer; no "#" in the list. */
  GoogleDocSetTags: op<[fileId: string, tags: string[]], null>(),
  GoogleDriveListPermissions: op<[fileId: string], DrivePermission[] | null>(),
  GoogleDriveAddPermission: op<[fileId: string, email: string, role: string, notify: boolean, message: string], DrivePermission>(),
  GoogleDriveUpdatePermission: op<[fileId: string, permissionId: string, role: string], null>(),
  GoogleDriveRemovePermission: op<[fileId: string, permissionId: string], null>(),
  /** An empty role turns link sharing off. */
  GoogleDriveSetLinkSharing: op<[fileId: string, role: string], null>(),
  GoogleDriveDownloadBase64: op<[fileId: string], FileData>(),
  /** An empty sheet title gives the first tab. */
  GoogleSheetsPreview: op<[spreadsheetId: string, sheetTitle: string], SheetPreview>(),
  GoogleSlidesDeck: op<[presentationId: string], SlideDeck>(),
  GoogleDocListComments: op<[fileId: string], DocComment[] | null>(),
  GoogleDocAddComment: op<[fileId: string, content: string], DocComment>(),
  GoogleDocReplyComment: op<[fileId: string, commentId: string, content: string, action: '' | 'resolve' | 'reopen'], null>(),
  // Account and the Settings sections
  GoogleDisconnect: op<[], null>(),
  // Home, Tasks, Calendar and Meeting views
  GoogleCalendarListCalendars: op<[], GoogleCalendar[] | null>(),
  GoogleCalendarCreateEvent: op<[calendarId: string, event: GoogleEvent], GoogleEvent>(),
  GoogleCalendarDeleteEvent: op<[calendarId: string, eventId: string], null>(),
  GoogleCalendarCreateNotesDoc: op<[title: string, guests: string[]], { doc: { id: string; title: string; webViewLink?: string }; shareErrors?: string[] }>(),
  GoogleTasksListLists: op<[], { id: string; title: string }[] | null>(),
  GoogleTasksCreateTask: op<[taskListId: string, task: GoogleTask], GoogleTask>(),
  GoogleTasksCompleteTask: op<[taskListId: string, taskId: string], GoogleTask>(),
  // Zedizedus view over Google Drive (GoogleZedizedusView)
  GoogleDriveListDrives: op<[], { id: string; name: string }[] | null>(),
}

export type AppOperations = typeof appOperations
export type GoogleOperations = typeof googleOperations
export type BoundObject = 'App' | 'GoogleAPI'

/** Every operation name the UI calls, by bound object. */
export const operationNames: Record<BoundObject, string[]> = {
  App: Object.keys(appOperations),
  GoogleAPI: Object.keys(googleOperations),
}

/**
 * The names the UI calls that `registered` lacks, as "Object.Name". The
 * back-end check feeds it the names the bound tables register.
 */
export function missingOperations(registered: Record<BoundObject, readonly string[]>): string[] {
  const missing: string[] = []
  for (const object of Object.keys(operationNames) as BoundObject[]) {
    const have = new Set(registered[object] ?? [])
    for (const name of operationNames[object]) {
      if (!have.has(name)) missing.push(`${object}.${name}`)
    }
  }
  return missing
}
