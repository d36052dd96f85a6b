// Folder bridges: pairs of a vault folder and a folder of a cloud drive on
// this computer, kept in step by the two-folder sync; watched inbox folders,
// whose files become notes when scanned.
import { op } from './op'

export type DriveDirection = 'two_way' | 'cloud_to_zedizedu' | 'zedizedu_to_cloud'

/** A drive pair as the UI sees it; the outside folder's full path is never sent. */
export interface DrivePairView {
  id: string
  provider: string
  /** "md", "pdf" or "docx". */
  exportMode: string
  direction: DriveDirection
  /** Vault-relative, "/" separators. */
  vaultSubfolder: string
  /** The outside folder's name (or its path inside a detected drive). */
  folderLabel: string
  /** UTC, RFC 3339 to the second; absent before the first successful sync. */
  lastSyncAt?: string
}

/** One pair made by picking a folder; an empty vault subfolder means the folder's own name. */
export interface AddDrivePairRequest {
  provider: string
  exportMode: string
  vaultSubfolder: string
  direction: string
}

/** Pairs for folders of a detected cloud drive ("/" separated, at most 20). */
export interface AddCloudFolderPairsRequest {
  provider: string
  folders: string[]
  vaultSubfolder: string
  exportMode: string
  direction: string
}

/** What one run did; a list that received nothing is null. */
export interface SyncReport {
  pushedToSecondary: string[] | null
  pulledToPrimary: string[] | null
  heldPaths: string[] | null
  pushOnlyPaths: string[] | null
  conflictCopies: string[] | null
  refusedProtonPaths: string[] | null
  skippedOneWay: string[] | null
  checked: number
}

/** The payload of "synchub:drive-progress". */
export interface DrivePairProgress {
  pairId: string
  stage: string
  total: number
  done: number
}

/** A watched inbox folder; the outside folder's full path is never sent. */
export interface WatchedFolderView {
  /** "watch_" and 12 hex digits; "" when the folder dialog was cancelled. */
  id: string
  /** The outside folder's name. */
  folderLabel: string
  /** The vault folder the notes land in, "/" separators. */
  destZedizedu: string
}

/** An empty vault folder means "Inbox". */
export interface AddWatchedFolderRequest {
  destZedizedu: string
}

/** What the note imports take: the Apple Notes folder (the others ignore it) and the vault folder, "Inbox" when empty. */
export interface ImportNotesRequest {
  sourceFolder: string
  destZedizedu: string
}

/** Keep from Drive as the panel shows it; times are local RFC 3339, empty before the first. */
export interface KeepDriveStatus {
  enabled: boolean
  googleConnected: boolean
  lastCheck: string
  lastImport: string
  lastArchive: string
  lastNotes: number
  /** Why the last check failed; empty after a clean one. */
  lastError: string
}

export const folderbridgesOperations = {
  SyncHubListDrivePairs: op<[], DrivePairView[]>(),
  SyncHubAddDrivePair: op<[req: AddDrivePairRequest], DrivePairView>(),
  SyncHubAddCloudFolderPairs: op<[req: AddCloudFolderPairsRequest], DrivePairView[]>(),
  SyncHubSetDrivePairDirection: op<[pairId: string, direction: string], DrivePairView>(),
  SyncHubRemoveDrivePair: op<[pairId: string], null>(),
  SyncHubRunDrivePairSync: op<[pairId: string], SyncReport>(),
  SyncHubListCloudFolders: op<[provider: string], string[]>(),
  /** The number of PDF files written; 0 when the folder dialog was cancelled. */
  SyncHubExportTaggedNotesPDF: op<[tag: string, pairId: string], number>(),
  /** Empty while the Inbox folder and PDFs switch is off. */
  SyncHubListWatchedFolders: op<[], WatchedFolderView[]>(),
  SyncHubAddWatchedFolder: op<[req: AddWatchedFolderRequest], WatchedFolderView>(),
  /** Imported notes stay. */
  SyncHubRemoveWatchedFolder: op<[id: string], null>(),
  /** The number of notes written. */
  SyncHubScanWatchedFolderNow: op<[id: string], number>(),
  SyncHubListAppleNotesFolders: op<[], string[]>(),
  /** Each import answers the number of notes written; 0 when its dialog was cancelled. */
  SyncHubImportAppleNotesFolder: op<[req: ImportNotesRequest], number>(),
  SyncHubImportNotesExportFolder: op<[req: ImportNotesRequest], number>(),
  SyncHubImportKeepTakeoutZip: op<[req: ImportNotesRequest], number>(),
  SyncHubKeepDriveStatus: op<[], KeepDriveStatus>(),
  SyncHubKeepDriveSetEnabled: op<[enabled: boolean], KeepDriveStatus>(),
  SyncHubKeepDriveCheck: op<[], KeepDriveStatus>(),
}
