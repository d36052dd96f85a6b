/**
 * The bound operations the UI calls, with their argument and result types.
 * This table is the one list of names: the call wrappers in `client.ts` are
 * built from it, and the back-end registration check reads `operationNames`.
 * Add an operation here before calling it anywhere.
 */
import type { DocStructure, TabStructure } from '../lib/googleDocs/session'
import type { Request, TableFill } from '../lib/googleDocs/requests'
import type { Segment } from '../lib/googleDocs/segments'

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
  GetPinnedNotes: op<[], string[] | null>(),
  RenameTag: op<[from: string, to: string], number>(),
  MergeTags: op<[from: string, into: string], number>(),
  DigestGet: op<[], unknown>(),
  DigestGenerate: op<[], unknown>(),
  DashboardsList: op<[], unknown[] | null>(),
  SyncHubDiscoverSetup: op<[], Record<string, unknown>>(),
  SyncHubListRecipes: op<[], unknown[] | null>(),
  SyncHubMCPListServers: op<[], unknown[] | null>(),
  AIMeetingInsights: op<[transcript: string, attendees: string], unknown>(),
  ProfileLoad: op<[], Record<string, string> | null>(),
  IntegrationsGet: op<[], Record<string, unknown> | null>(),
  GetBackupSyncStatus: op<[], Record<string, unknown> | null>(),
  LocalTranscriptionStatus: op<[], Record<string, unknown> | null>(),
  ICloudStatus: op<[], boolean>(),
  GetMacRemindersSyncStatus: op<[], Record<string, unknown>>(),
  GoogleDriveListTaggedFiles: op<[], unknown[] | null>(),
  GetAppVersion: op<[], string>(),
  // iCloud documents and the Google Docs actions kept on App
  ICloudAuthStatus: op<[], boolean>(),
  ICloudAuthConnect: op<[], null>(),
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
