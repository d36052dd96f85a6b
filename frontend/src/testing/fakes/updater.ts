// The app version and its updates: a newer release once `update` says so.
import type { UpdateInfo } from '../../api/updater'
import type { FakeBackend } from '../fakeBackend'
import type { Answers } from './support'

export class UpdaterFake {
  appVersion = 'v0.1.0'
  /** The answer of the update check; none: this version is the latest. */
  update: UpdateInfo | null = null
}

export function updaterAnswers(b: FakeBackend): Answers {
  return {
    App: {
      GetAppVersion: () => b.appVersion,
      CheckForAppUpdate: () =>
        b.update ?? { currentVersion: b.appVersion, latestVersion: b.appVersion, updateAvailable: false, downloadUrl: '', releasePageUrl: '', sha256: '', publishedAt: '', majorUpdate: false, canInstallInPlace: false, installBlockedReason: '' },
      DownloadAppUpdate: () => ({ version: b.update?.latestVersion ?? '', stagedPath: '/cache/updates/app.tar.gz', sha256: b.update?.sha256 ?? '' }),
      InstallAppUpdate: () => ({ version: b.update?.latestVersion ?? '', target: '/opt/zarovarazuvu/ZarivaZedizedu', restarting: true }),
    },
  }
}
