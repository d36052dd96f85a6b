// STAND-IN(synchub): the sync hub did not start; only the Apple Health
// archive import answers, writing one day note per date of the picked export,
// and Google Health answers as a build without its sign-in does (or, with
// `googleHealthConfigured`, as one whose sign-in always succeeds).
import { synchubOperations, type GoogleHealthStatus } from '../../api/synchub'
import type { FakeBackend } from '../fakeBackend'
import { unavailable, type Answers } from './support'

export class SyncHubFake {
  /** What the Apple Health import's file dialog answers ("" is a cancel). */
  appleHealthPick = ''
  /** The dates (YYYY-MM-DD) of the picked export; each becomes one day note. */
  appleHealthDays: string[] = []
  /** Whether the build has a Google Health sign-in. */
  googleHealthConfigured = false
  googleHealth: GoogleHealthStatus = { configured: false, connected: false, lastSync: '', days: 0 }
}

export function synchubAnswers(b: FakeBackend): Answers {
  return {
    App: {
      ...unavailable(Object.keys(synchubOperations)),
      SyncHubImportAppleHealthArchive: () => {
        if (!b.vault) throw new Error('no vault is open')
        if (!b.appleHealthPick) return 0
        for (const date of b.appleHealthDays) {
          const path = `${b.vault}/Health/Sources/apple_health_export/${date.slice(0, 4)}/${date}.md`
          b.addFile(path, `---\ndate: "${date}"\nsources: [apple_health_export]\nsensitivity: health\n---\n`)
        }
        return b.appleHealthDays.length
      },
      SyncHubGoogleHealthStatus: () => ({ ...b.googleHealth, configured: b.googleHealthConfigured }),
      SyncHubGoogleHealthConnect: () => {
        if (!b.googleHealthConfigured) throw new Error('sign-in to Google Health is not set up in this build yet')
        b.googleHealth = { configured: true, connected: true, lastSync: '2026-01-01T08:00:00Z', days: 30 }
        return b.googleHealth
      },
      SyncHubGoogleHealthSync: () => {
        if (!b.googleHealthConfigured || !b.googleHealth.connected) throw new Error('not connected to Google Health')
        b.googleHealth = { ...b.googleHealth, lastSync: '2026-01-01T09:00:00Z', days: 1 }
        return b.googleHealth
      },
      SyncHubGoogleHealthDisconnect: () => {
        b.googleHealth = { configured: b.googleHealthConfigured, connected: false, lastSync: '', days: 0 }
        return null
      },
    },
  }
}
