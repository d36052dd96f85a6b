// STAND-IN(dashboards): the listings answer once `dashboards` is set; host
// approvals are kept as the settings page lists them.
import { dashboardsOperations, type DashboardInfo, type DashboardSuggestion, type DashboardTemplate } from '../../api/dashboards'
import type { DashboardHostGrant } from '../../api/settings'
import type { FakeBackend } from '../fakeBackend'
import { unavailable, type Answers } from './support'

export class DashboardsFake {
  /** The dashboard listings once set; unavailable before. */
  dashboards: { list: DashboardInfo[]; templates: DashboardTemplate[]; suggestions: DashboardSuggestion[] } | null = null
  /** The approved hosts of the open vault's dashboards, as the settings page lists them. */
  hostGrants: DashboardHostGrant[] = []
}

/** The host as approvals keep it (lower case, port 443 dropped), or the back end's "invalid host". */
export function approvalHost(host: string): string {
  const h = host.trim()
  if (!h || /[/\\?#@ \t]/.test(h)) throw new Error('invalid host')
  return h.toLowerCase().replace(/:443$/, '')
}

/** Adds or withdraws one approved host of a note; the grants stay sorted by note, then host. */
export function setHostGrant(b: FakeBackend, dashboardPath: string, host: string, approve: boolean): void {
  b.inVault(dashboardPath)
  const relativePath = dashboardPath.slice(b.vault.length + 1)
  const grants = b.hostGrants.filter((g) => g.relativePath !== relativePath || g.host !== host)
  if (approve) grants.push({ dashboardPath, relativePath, host })
  const key = (g: DashboardHostGrant) => `${g.relativePath}\0${g.host}`
  b.hostGrants = grants.sort((x, y) => (key(x) < key(y) ? -1 : key(x) > key(y) ? 1 : 0))
}

export function dashboardsAnswers(b: FakeBackend): Answers {
  const listings = (op: string) => {
    if (!b.dashboards) throw new Error(`${op} is unavailable in this session`)
    return b.dashboards
  }
  return {
    App: {
      ...unavailable(Object.keys(dashboardsOperations)),
      DashboardsList: () => listings('DashboardsList').list,
      DashboardTemplates: () => listings('DashboardTemplates').templates,
      DashboardSuggestions: () => listings('DashboardSuggestions').suggestions,
      DashboardApproveHost: (dashboardPath: string, host: string, approve: boolean) => {
        b.inVault(dashboardPath)
        b.need(dashboardPath)
        setHostGrant(b, dashboardPath, approvalHost(host), approve)
        b.emit('dashboard-updated', dashboardPath)
        return null
      },
    },
  }
}
