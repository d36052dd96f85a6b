// STAND-IN(backup): no automatic backup; rclone's remotes once `rclone` is set.
import { backupOperations } from '../../api/backup'
import type { FakeBackend } from '../fakeBackend'
import { unavailable, type Answers } from './support'

export class BackupFake {
  /** rclone as the back end finds it; none: backups are not in this session. */
  rclone: { installed: boolean; remotes: string[] } | null = null
}

export function backupAnswers(b: FakeBackend): Answers {
  const remotes = () => {
    if (!b.rclone) throw new Error('rclone is unavailable in this session')
    return b.rclone
  }
  return {
    App: {
      ...unavailable(Object.keys(backupOperations)),
      RcloneIsInstalled: () => remotes().installed,
      RcloneInstall: () => {
        remotes().installed = true
        return null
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
