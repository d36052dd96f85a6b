// The settings that live with the vault folder: approved vaults, Permissions &
// Privacy and the integration switches.
import { op } from './op'

/** The parts of the privacy settings the UI reads before sending note text to a model. */
export interface PermissionsConfig {
  aiExcludedFolders: string[] | null
  aiExcludedTags: string[] | null
  [key: string]: unknown
}

/** The privacy settings as the settings page edits them. */
export interface PermissionsSettings extends PermissionsConfig {
  googleWriteAllowed: boolean
  icloudWriteAllowed: boolean
  tasksWriteAllowed: boolean
  askVaultLocalNotes: boolean
  askVaultGoogleDocs: boolean
  /** "ask_native_dialog" or "disabled". */
  destructiveToolPolicy: string
  allowTwoWaySyncDeletes: boolean
  allowExternalShareLinks: boolean
}

export interface ApprovedVaultEntry {
  path: string
  isCurrent: boolean
  isDefault: boolean
}

export interface DashboardHostGrant {
  dashboardPath: string
  relativePath: string
  host: string
  /** Listed in the vault's own file but not approved on this computer: nothing is read from it yet. */
  pending: boolean
}

/** The integration switches; nested records keep keys the page does not show. */
export type IntegrationsConfig = Record<string, { enabled: boolean; [key: string]: unknown }>

export const settingsOperations = {
  SelectDirectory: op<[], string>(),
  PermissionsGet: op<[], PermissionsConfig>(),
  PermissionsSet: op<[config: PermissionsSettings], PermissionsSettings>(),
  PermissionsListApprovedVaults: op<[], ApprovedVaultEntry[]>(),
  PermissionsRevokeApprovedVault: op<[path: string], null>(),
  PermissionsListDashboardHosts: op<[], DashboardHostGrant[]>(),
  PermissionsRevokeDashboardHost: op<[dashboardPath: string, host: string], null>(),
  PermissionsExportSummaryJSON: op<[], string>(),
  PermissionsClearLocalTelemetryAndCaches: op<[], null>(),
  /** The switches as JSON text: see `loadIntegrations`. */
  IntegrationsGet: op<[], string>(),
  /** Takes and answers the switches as JSON text: see `saveIntegrations`. */
  IntegrationsSet: op<[config: string], string>(),
}
