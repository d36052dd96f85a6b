// Automatic backup with rclone, and its remotes.
import { op } from './op'

export interface BackupSyncStatus {
  enabled: boolean
  remoteName: string
  /** Empty: the whole vault. */
  folders: string[]
  /** RFC 3339; empty before the first pass of this session. */
  lastRunAt: string
  lastError: string
  /** Of the last successful pass: rclone configuration copies were found in the backup, and all were removed. */
  credentialsExposed: boolean
  credentialsRemoved: boolean
}

export const backupOperations = {
  GetBackupSyncStatus: op<[], BackupSyncStatus>(),
  SetBackupSyncEnabled: op<[enabled: boolean, remoteName: string], null>(),
  SetBackupSyncFolders: op<[folders: string[]], null>(),
  ListBackupSyncFolders: op<[], string[]>(),
  TriggerBackupSyncNow: op<[], null>(),
  RcloneIsInstalled: op<[], boolean>(),
  RcloneInstall: op<[], null>(),
  RcloneListRemotes: op<[], string[]>(),
  RcloneCreateRemote: op<[name: string, remoteType: string], null>(),
  RcloneDeleteRemote: op<[name: string], null>(),
}
