import type { UpdateInfo } from '../api/operations'

/** Browser-storage keys of the update banner. */
export const updateKeys = {
  autoUpdate: 'zedizedu-auto-update',
  dismissedVersion: 'zedizedu-dismissed-update-version',
} as const

/** Where a newer release stands in this session. */
export type UpdatePhase = 'found' | 'downloading' | 'staged' | 'installing' | 'restarting'

/** The banner shows a newer release unless the user dismissed that version. */
export function bannerVisible(info: UpdateInfo | null, dismissedVersion: string): boolean {
  return !!info?.updateAvailable && info.latestVersion !== '' && info.latestVersion !== dismissedVersion
}

/** With automatic updates on, a newer release is downloaded once it is found. */
export function shouldDownload(info: UpdateInfo | null, autoUpdate: boolean, phase: UpdatePhase): boolean {
  return autoUpdate && phase === 'found' && !!info?.updateAvailable && info.canInstallInPlace
}

/** The banner's main button for the phase. */
export function actionLabel(phase: UpdatePhase): string {
  return {
    found: 'Update and restart',
    downloading: 'Downloading…',
    staged: 'Restart to update',
    installing: 'Installing…',
    restarting: 'Restarting…',
  }[phase]
}

/** The hosts whose HTTPS pages a download link may open. */
export const downloadHosts = ['downloads.zarovarazuvu.app', 'zarovarazuvu.app', 'www.zarovarazuvu.app']
export const fallbackDownloadPage = 'https://zarovarazuvu.app/download'

/** `url` when it is an HTTPS page of a download host, else the download page. */
export function downloadPage(url: string): string {
  try {
    const u = new URL(url)
    if (u.protocol === 'https:' && downloadHosts.includes(u.hostname) && !u.username && !u.password && !u.port) return u.href
  } catch {
    // not an address
  }
  return fallbackDownloadPage
}
