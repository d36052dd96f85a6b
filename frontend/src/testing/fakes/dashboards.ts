// Dashboards: the listings answer once `dashboards` is set; host
// approvals are kept as the settings page lists them.
import {
  dashboardsOperations,
  type DashboardConnectionInfo,
  type DashboardInfo,
  type DashboardResolveResult,
  type DashboardServiceCreateRequest,
  type DashboardSuggestion,
  type DashboardTemplate,
  type DashboardTemplateRefreshStatus,
  type DashboardHealthUpgradeStatus,
} from '../../api/dashboards'
import type { DashboardHostGrant } from '../../api/settings'
import type { FakeBackend } from '../fakeBackend'
import { unavailable, type Answers } from './support'

export class DashboardsFake {
  /** The dashboard listings once set; unavailable before. */
  dashboards: { list: DashboardInfo[]; templates: DashboardTemplate[]; suggestions: DashboardSuggestion[] } | null = null
  /** The approved hosts of the open vault's dashboards, as the settings page lists them. */
  hostGrants: DashboardHostGrant[] = []
  /** What resolving each dashboard path answers, whatever the reason, range or day. */
  dashboardResults = new Map<string, DashboardResolveResult>()
  /** The data connections, once set; unavailable before. */
  dashboardConnections: DashboardConnectionInfo[] | null = null
  /** The template refresh each dashboard path is offered; none when unset. */
  templateRefresh = new Map<string, DashboardTemplateRefreshStatus>()
  /** The health upgrade each dashboard path is offered; none when unset. */
  healthUpgrade = new Map<string, DashboardHealthUpgradeStatus>()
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
  if (approve) grants.push({ dashboardPath, relativePath, host, pending: false })
  const key = (g: DashboardHostGrant) => `${g.relativePath}\0${g.host}`
  b.hostGrants = grants.sort((x, y) => (key(x) < key(y) ? -1 : key(x) > key(y) ? 1 : 0))
}

export function dashboardsAnswers(b: FakeBackend): Answers {
  const listings = (op: string) => {
    if (!b.dashboards) throw new Error(`${op} is unavailable in this session`)
    return b.dashboards
  }
  const resolved = (path: string) => {
    const r = b.dashboardResults.get(path)
    if (!r) throw new Error(`not a dashboard: ${path}`)
    return r
  }
  return {
    App: {
      ...unavailable(Object.keys(dashboardsOperations)),
      DashboardsList: () => listings('DashboardsList').list,
      DashboardTemplates: () => listings('DashboardTemplates').templates,
      DashboardSuggestions: () => listings('DashboardSuggestions').suggestions,
      DashboardConnections: () => {
        if (!b.dashboardConnections) throw new Error('DashboardConnections is unavailable in this session')
        return b.dashboardConnections
      },
      DashboardEnsureDailyDigest: () => {
        const found = listings('DashboardEnsureDailyDigest').list.find((d) => d.title === 'Daily Digest')
        if (found) return found.path
        const path = `${b.vault}/Dashboards/Daily Digest.md`
        b.dashboards!.list.push({ path, title: 'Daily Digest', modified: '' })
        return path
      },
      DashboardCreateFromService: (request: DashboardServiceCreateRequest) => {
        const title = request.spec.title || request.spec.service
        const path = `${b.vault}/Dashboards/${title}.md`
        listings('DashboardCreateFromService').list.push({ path, title, modified: '' })
        return path
      },
      DashboardTemplateRefreshStatus: (path: string) => b.templateRefresh.get(path) ?? { templateId: '', title: '', replaced: 0 },
      DashboardHealthUpgradeStatus: (path: string) => b.healthUpgrade.get(path) ?? { needsUpgrade: false, legacyImports: 0 },
      DashboardUpgradeHealth: (path: string, convert: boolean) => {
        const s = b.healthUpgrade.get(path)
        b.healthUpgrade.delete(path)
        return { dashboardUpdated: s?.needsUpgrade ?? false, converted: convert ? (s?.legacyImports ?? 0) : 0, skipped: 0 }
      },
      DashboardResolve: (path: string) => resolved(path),
      DashboardResolveRange: (path: string) => resolved(path),
      DashboardResolveDay: (path: string) => resolved(path),
      ...Object.fromEntries(
        ['DashboardSetRefresh', 'DashboardReorderWidgets', 'DashboardSetWidgetLayout', 'DashboardUpsertWidget', 'DashboardRemoveWidget'].map((op) => [
          op,
          (path: string) => {
            resolved(path)
            b.emit('dashboard-updated', path)
            return null
          },
        ]),
      ),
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
