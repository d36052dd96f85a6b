/** Which dashboard is the daily digest, and the local-storage keys of the dashboards' view state. */

/** The daily digest dashboard: titled "Daily Digest" (any case, trimmed), or a note named "Daily Digest.md". */
export function isDailyDigest(title: string | undefined, path: string): boolean {
  if ((title ?? '').trim().toLowerCase() === 'daily digest') return true
  return /(^|[/\\])daily digest\.md$/i.test(path)
}

export const storageKeys = {
  activePath: (vault: string) => `zariva.dashboards.activePath:${vault}`,
  closedToList: (vault: string) => `zariva.dashboards.closedToList:${vault}`,
  templateRefreshDismissed: (notePath: string) => `dashboard.templateRefresh.dismissed:${notePath}`,
  healthUpgradeDismissed: (notePath: string) => `dashboard.healthUpgrade.dismissed:${notePath}`,
}

/** A timer interval below this many seconds runs no timer. */
export const minRefreshSeconds = 60
