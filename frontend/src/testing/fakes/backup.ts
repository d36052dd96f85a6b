// STAND-IN(backup): no automatic backup; rclone's remotes as the back end keeps them.
import { backupOperations } from '../../api/backup'
import type { FakeBackend } from '../fakeBackend'
import { unavailable, type Answers } from './support'

export class BackupFake {
  /** rclone as the back end finds it. */
  rclone: { installed: boolean; remotes: string[] } = { installed: true, remotes: [] }
}

export function backupAnswers(b: FakeBackend): Answers {
  const remotes = () => {
    if (!b.rclone.installed) throw new Error('rclone is not installed')
    return b.rclone
  }
  return {
    App: {
      ...unavailable(Object.keys(backupOperations)),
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
