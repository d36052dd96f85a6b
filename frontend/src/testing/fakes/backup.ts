// Automatic backup and rclone's remotes, answered as the back end does.
import type { BackupSyncStatus } from '../../api/backup'
import type { FakeBackend } from '../fakeBackend'
import type { Answers } from './support'

export class BackupFake {
  /** rclone as the back end finds it. */
  rclone: { installed: boolean; remotes: string[] } = { installed: true, remotes: [] }
  /** The open vault's backup settings and the last pass of this session. */
  backup: BackupSyncStatus = {
    enabled: false,
    remoteName: '',
    folders: [],
    lastRunAt: '',
    lastError: '',
    credentialsExposed: false,
    credentialsRemoved: false,
  }
  /** The top-level folders that may be chosen. */
  backupFolders: string[] = []
  /** A refusal the next pass gives, as the back end words it; empty: the pass succeeds. */
  backupRefusal = ''
}

export function backupAnswers(b: FakeBackend): Answers {
  const remotes = () => {
    if (!b.rclone.installed) throw new Error('rclone is not installed')
    return b.rclone
  }
  return {
    App: {
      GetBackupSyncStatus: () => ({ ...b.backup, folders: [...b.backup.folders] }),
      ListBackupSyncFolders: () => [...b.backupFolders],
      SetBackupSyncEnabled: (enabled: boolean, remoteName: string) => {
        b.backup.enabled = enabled
        b.backup.remoteName = remoteName
        return null
      },
      SetBackupSyncFolders: (folders: string[]) => {
        const missing = folders.find((f) => !b.backupFolders.includes(f))
        if (missing) {
          throw new Error(
            `a folder chosen for backup is missing from the vault, so nothing was uploaded: choose your backup folders again, or restore the folder (${missing})`,
          )
        }
        b.backup.folders = [...new Set(folders)].sort()
        return null
      },
      TriggerBackupSyncNow: () => {
        if (!b.backup.enabled || !b.backup.remoteName) throw new Error('automatic backup is not enabled, or no remote is selected')
        b.backup.lastRunAt = new Date().toISOString().replace(/\.\d+Z$/, 'Z')
        b.backup.lastError = b.backupRefusal
        if (b.backupRefusal) throw new Error(b.backupRefusal)
        return null
      },
      RcloneIsInstalled: () => b.rclone.installed,
      RcloneInstall: () => {
        throw new Error('unsupported OS linux for automatic install')
      },
      RcloneListRemotes: () => [...remotes().remotes],
      RcloneCreateRemote: (name: string) => {
        remotes().remotes.push(name)
        return null
      },
      RcloneDeleteRemote: (name: string) => {
        const r = remotes()
        r.remotes = r.remotes.filter((n) => n !== name)
        return null
      },
    },
  }
}
