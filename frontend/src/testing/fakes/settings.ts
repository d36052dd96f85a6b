// The settings kept with the vault folder: Permissions & Privacy, the
// approved vaults and the integration switches.
import type { ApprovedVaultEntry, IntegrationsConfig, PermissionsConfig, PermissionsSettings } from '../../api/settings'
import type { FakeBackend } from '../fakeBackend'
import { applyWebClipperState } from './clipper'
import { approvalHost, setHostGrant } from './dashboards'
import { json, type Answers } from './support'

export class SettingsFake {
  permissions: PermissionsConfig = {
    googleWriteAllowed: true, icloudWriteAllowed: true, tasksWriteAllowed: true, aiExcludedFolders: [], aiExcludedTags: [],
    askVaultLocalNotes: true, askVaultGoogleDocs: true, destructiveToolPolicy: 'ask_native_dialog', allowTwoWaySyncDeletes: true, allowExternalShareLinks: true,
  }
  integrations = {
    googleMeet: { enabled: false }, webClipper: { enabled: false, autoSummary: false, devExtensionId: '', publishedExtensionIds: null },
    workConnectors: { enabled: false }, crossSuiteDocs: { enabled: false, google: false, apple: false, proton: false }, taskSync: { enabled: false },
  } as IntegrationsConfig
  approvedVaults: ApprovedVaultEntry[] = []
}

export function settingsAnswers(b: FakeBackend): Answers {
  return {
    App: {
      SelectDirectory: () => '',
      PermissionsGet: () => b.permissions,
      // Records arrive as JSON, as over the real bridge.
      PermissionsSet: (c: PermissionsSettings) => (b.permissions = { ...json(c), destructiveToolPolicy: c.destructiveToolPolicy === 'disabled' ? 'disabled' : 'ask_native_dialog' }),
      PermissionsListApprovedVaults: () => b.approvedVaults,
      PermissionsRevokeApprovedVault: (path: string) => {
        if (path === b.vault) throw new Error('cannot revoke the currently open vault; switch to another vault first')
        b.approvedVaults = b.approvedVaults.filter((v) => v.path !== path)
        return null
      },
      PermissionsListDashboardHosts: () => (b.vault ? b.hostGrants.filter((g) => b.nodes.has(g.dashboardPath)) : []),
      PermissionsRevokeDashboardHost: (dashboardPath: string, host: string) => {
        setHostGrant(b, dashboardPath, approvalHost(host), false)
        b.emit('dashboard-updated', dashboardPath)
        return null
      },
      PermissionsExportSummaryJSON: () => JSON.stringify({ schemaVersion: 1, permissions: b.permissions, analyticsEnabled: b.analytics.enabled }, null, 2),
      PermissionsClearLocalTelemetryAndCaches: () => ((b.analytics = { ...b.analytics, enabled: false }), null),
      // JSON text both ways, as the real back end speaks it.
      IntegrationsGet: () => JSON.stringify(b.integrations),
      // Every save tells the web clipper, as the back end does.
      IntegrationsSet: (c: string) => {
        b.integrations = JSON.parse(c) as IntegrationsConfig
        applyWebClipperState(b, b.integrations.webClipper?.enabled === true)
        return JSON.stringify(b.integrations)
      },
    },
  }
}
