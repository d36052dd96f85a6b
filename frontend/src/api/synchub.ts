// Automations & Sync: status, the work connectors (Jira Cloud, monday.com),
// the work apps (Todoist, Microsoft To Do, GitHub, Linear, Slack, Notion),
// the smart home (Home Assistant, the appliance clouds, the restock pass),
// recipes, MCP servers, the guided set-up, the Apple Health archive import
// and the Google Health import.
import { op } from './op'

/**
 * The Apple Health import's argument. The destination is taken for the
 * panel's sake only: day notes always go to their own paths under
 * `Health/Sources`.
 */
export interface HealthImportRequest {
  destZedizedu: string
}

/** The Google Health import's state; `lastSync` and `days` only while connected. */
export interface GoogleHealthStatus {
  configured: boolean
  connected: boolean
  /** The end of the last successful sync, UTC, RFC 3339 to the second; "" before one. */
  lastSync: string
  /** The number of day notes the last sync wrote. */
  days: number
}

/** A cloud-drive client and whether its local folder was found on this computer. */
export interface DetectedCloudDrive {
  provider: string
  label: string
  available: boolean
}

/** What this computer and the connected accounts already offer; every list is sent as a list. */
export interface SyncHubDiscovery {
  vaultOpen: boolean
  /** "windows", "darwin" or "linux". */
  platform: string
  googleConnected: boolean
  icloudCalDavConnected: boolean
  remindersAvailable: boolean
  reminderLists: string[]
  suggestedReminderLists: string[]
  /** Five entries, one per provider. */
  detectedCloudDrives: DetectedCloudDrive[]
  defaultInboxAvailable: boolean
  appleNotesAvailable: boolean
  appleNotesFolders: string[]
  connectedWorkProviders: string[]
  connectedSmartHomeCount: number
  /** The automation sets that already look set up. */
  provisionedSetIds: string[]
}

/** One readiness item of the preflight. */
export interface IntegrationReadiness {
  id: string
  state: 'ready' | 'permission' | 'manual' | 'signin' | string
  found: string[]
  /** The user refused the operating-system permission the item needs. */
  denied: boolean
}

export interface SyncHubPreflightResult {
  /** Eleven items, always in the same order. */
  items: IntegrationReadiness[]
  discovery: SyncHubDiscovery
}

/** Which automation set to set up, and its options; every key but `setId` may be left out. */
export interface SyncHubProvisionSetRequest {
  setId: string
  noteRelPath?: string
  destSubfolder?: string
  selectedReminderLists?: string[]
  targetGoogleTasks?: boolean
  useDefaultInboxFolder?: boolean
  cloudProvider?: string
  cloudFolder?: string
  /** "md", "pdf", anything else "docx". */
  exportMode?: string
  selectedAppleNotesFolders?: string[]
}

/** What one set-up did and what is left to do, each list in the order the steps ran. */
export interface SyncHubProvisionSetResult {
  setId: string
  enabledFlags: string[]
  createdNotes: string[]
  createdFolders: string[]
  createdRecipes: string[]
  autoActions: string[]
  nextSteps: string[]
  primaryNotePath?: string
}

/** What a work connector fetches and where its items land. Every key is always sent and answered. */
export interface ConnectorSyncRule {
  enabled: boolean
  /** Jira: a project key, "" for every project; monday.com: a board id. */
  sourceId: string
  sourceLabel: string
  targetKind: 'vault_note' | 'google_tasks' | string
  googleListTitle: string
  /** Vault-relative, "/" separators. */
  noteRelPath: string
}

export interface JiraConnectorStatus {
  connected: boolean
  siteDomain: string
  email: string
  displayName: string
  rule: ConnectorSyncRule
  /** UTC, RFC 3339 to the second; "" before the first sync of this run. */
  lastSyncAt: string
  lastError: string
}

export interface MondayConnectorStatus {
  connected: boolean
  accountName: string
  email: string
  rule: ConnectorSyncRule
  lastSyncAt: string
  lastError: string
}

export interface SyncHubStatus {
  deviceId: string
  deviceName: string
  platform: string
  vaultOpen: boolean
  googleConnected: boolean
  icloudCalDavConnected: boolean
  workConnectorsEnabled: boolean
  crossSuiteEnabled: boolean
  webClipperEnabled: boolean
  jira: JiraConnectorStatus
  monday: MondayConnectorStatus
}

export interface JiraConnectRequest {
  siteDomain: string
  email: string
  apiToken: string
}

export interface JiraProject {
  id: string
  key: string
  name: string
}

export interface MondayBoard {
  id: string
  name: string
}

/** A sync's counts: items fetched, lines appended or tasks created, lines or tasks whose state changed. */
export interface ConnectorSyncResult {
  fetched: number
  created: number
  updated: number
}

/** One work app's connection; never its token. */
export interface SaaSProviderStatus {
  /** "todoist", "mstodo", "github", "linear", "slack" or "notion". */
  provider: string
  connected: boolean
  accountId?: string
  accountName?: string
  /** Slack only, and only while posting is allowed. */
  allowPost?: boolean
}

export interface SaaSConnectRequest {
  /** Trimmed and lowered by the back end. */
  provider: string
  accessToken: string
  allowPost: boolean
}

export interface SaaSSyncRequest {
  provider: string
  /** A Todoist project, a To Do list, a Notion database id or "page:" and a page id; "" for the default. */
  containerId: string
  targetKind: 'vault_note' | 'google_tasks' | string
  googleListTitle: string
  noteRelPath: string
}

/** The smart home's connections; an absent service reads as not connected, 0 and "". */
export interface SmartHomeStatus {
  /** The "smartHome" integration switch. */
  enabled: boolean
  homeAssistantConnected: boolean
  homeAssistantBaseUrl: string
  homeAssistantAllowLan: boolean
  homeAssistantLocationName: string
  homeConnectConnected: boolean
  homeConnectApplianceCount: number
  smartThingsConnected: boolean
  smartThingsDeviceCount: number
  lgThinQConnected: boolean
  lgThinQDeviceCount: number
}

export interface LGThinQConnectRequest {
  accessToken: string
  /** Two letters; "" keeps the one in use (US at first). */
  countryCode: string
}

export interface HomeAssistantConnectRequest {
  baseUrl: string
  /** A long-lived access token from the user's Home Assistant profile. */
  accessToken: string
  allowHomeHubLan: boolean
}

export interface ApplianceRestockSyncRequest {
  /** Home Assistant entities to read; none: Home Assistant is not asked. */
  homeAssistantEntityIds: string[]
  /** Vault-relative; "" for "Shopping List.md". */
  shoppingNoteRelPath: string
  /** Vault-relative; "" for "Home Maintenance.md". */
  maintenanceNoteRelPath: string
}

/** Alerts collected from every connected service, and the new lines of each note. */
export interface ApplianceRestockSyncResult {
  observedAlerts: number
  shoppingAdded: number
  maintenanceAdded: number
}

/** A recipe's trigger or action: `namespace.operation`, an optional connection, parameters. */
export interface RecipeStep {
  kind: string
  connectorRef?: string
  params?: Record<string, string>
}

/** A stored trigger-to-action rule; the fields the back end fills are optional on a save. */
export interface Recipe {
  id: string
  name: string
  enabled: boolean
  runnerScope: 'device_local' | 'pinned_device' | string
  ownerDeviceId?: string
  ownerDeviceName?: string
  ownerPlatform?: string
  primaryDeviceId?: string
  failoverAfterMinutes?: number
  trigger: RecipeStep
  action: RecipeStep
  createdAt?: string
  updatedAt?: string
}

export interface SyncHubRecipeView {
  recipe: Recipe
  executesHere: boolean
  /** "Runs on this device", "Pinned to …", "Inactive", … */
  runnerBadge: string
}

/** A configured MCP tool server as stored; the flags that are off are left out. */
export interface MCPServerConfig {
  id: string
  name: string
  slug?: string
  transport?: string
  endpoint: string
  homeHubLan?: boolean
  allowInsecureHttp?: boolean
  allowUnpromptedReadOnly?: boolean
  enabled: boolean
}

/** A tool as the server listed it; `readOnlyHint` is set when either hint said so. */
export interface MCPToolDescriptor {
  name: string
  description?: string
  inputSchema?: Record<string, unknown>
  annotations: { readOnlyHint?: boolean; destructiveHint?: boolean; openWorldHint?: boolean }
  readOnlyHint?: boolean
}

export interface MCPServerView {
  config: MCPServerConfig
  /** A bearer token is stored for the server (in the OS credential store, never in the settings file). */
  hasAuthToken: boolean
  /** The tools the last discovery found; empty before one. */
  tools: MCPToolDescriptor[]
  /** The last successful discovery, UTC, RFC 3339 to the second; absent before one. */
  lastCheckedAt?: string
}

export interface SaveMCPServerRequest {
  /** "" for a new server. */
  id: string
  name: string
  endpoint: string
  transport: string
  command: string
  homeHubLan: boolean
  allowInsecureHttp: boolean
  allowUnpromptedReadOnly: boolean
  enabled: boolean
  /** "" (or blanks) keeps the stored token. */
  bearerToken: string
}

export interface MCPExecuteActionRequest {
  serverId: string
  toolName: string
  /** The tool's arguments; values may hold {{ variable }} placeholders. */
  templateArgs: Record<string, string>
  variables: Record<string, string>
  sensitivity: string
  encrypted: boolean
  triggerKind: string
  originRecipeId: string
}

export interface CallToolResult {
  content: { type: string; text?: string; mimeType?: string }[]
  /** Sent only when the tool reported a failure. */
  isError?: boolean
}

export const synchubOperations = {
  SyncHubGetStatus: op<[], SyncHubStatus>(),
  /** Verifies the account and stores the credential in the OS credential store. */
  SyncHubJiraConnect: op<[request: JiraConnectRequest], JiraConnectorStatus>(),
  SyncHubJiraDisconnect: op<[], null>(),
  SyncHubJiraListProjects: op<[], JiraProject[]>(),
  SyncHubJiraSaveRule: op<[rule: ConnectorSyncRule], ConnectorSyncRule>(),
  SyncHubJiraSyncNow: op<[], ConnectorSyncResult>(),
  SyncHubMondayConnect: op<[apiToken: string], MondayConnectorStatus>(),
  SyncHubMondayDisconnect: op<[], null>(),
  SyncHubMondayListBoards: op<[], MondayBoard[]>(),
  SyncHubMondaySaveRule: op<[rule: ConnectorSyncRule], ConnectorSyncRule>(),
  SyncHubMondaySyncNow: op<[], ConnectorSyncResult>(),
  /** The six work apps in a fixed order; [] without the service. */
  SyncHubSaaSListStatuses: op<[], SaaSProviderStatus[]>(),
  /** Checks the token with the service, then keeps it in the OS credential store. */
  SyncHubSaaSConnect: op<[request: SaaSConnectRequest], SaaSProviderStatus>(),
  /** Forgets the token; works while work connectors are turned off. */
  SyncHubSaaSDisconnect: op<[provider: string], null>(),
  SyncHubSaaSSetSlackAllowPost: op<[allow: boolean], null>(),
  /** One page of the provider's items into a checklist note or a Google Tasks list. */
  SyncHubSaaSSyncToChecklist: op<[request: SaaSSyncRequest], ConnectorSyncResult>(),
  /** From the credential store alone; answers whatever the switch says. */
  SyncHubGetSmartHomeStatus: op<[], SmartHomeStatus>(),
  SyncHubHomeConnectConnect: op<[accessToken: string], SmartHomeStatus>(),
  SyncHubHomeConnectDisconnect: op<[], null>(),
  SyncHubSmartThingsConnect: op<[accessToken: string], SmartHomeStatus>(),
  SyncHubSmartThingsDisconnect: op<[], null>(),
  SyncHubLGThinQConnect: op<[request: LGThinQConnectRequest], SmartHomeStatus>(),
  SyncHubLGThinQDisconnect: op<[], null>(),
  /** Home Assistant with a pasted long-lived token. */
  SyncHubHomeAssistantConnect: op<[request: HomeAssistantConnectRequest], SmartHomeStatus>(),
  /** The default local addresses that answer as a Home Assistant server. */
  SyncHubHomeAssistantDiscover: op<[], string[]>(),
  /** Opens the server's sign-in page in the browser and waits (up to 5 minutes) for it; turns the switch on. */
  SyncHubHomeAssistantSignIn: op<[baseUrl: string], SmartHomeStatus>(),
  /** Revokes a browser sign-in at the server (best effort) and forgets the connection. */
  SyncHubHomeAssistantDisconnect: op<[], null>(),
  /** Asks every connected service for supplies running low; new ones become unchecked lines. */
  SyncHubPollAppliancesToShopping: op<[request: ApplianceRestockSyncRequest], ApplianceRestockSyncResult>(),
  /** One readiness item per integration family, with the discovery snapshot; never fails. */
  SyncHubPreflight: op<[], SyncHubPreflightResult>(),
  /** Asks for the operating system's automation permission for Reminders or Notes; only on a Mac. */
  SyncHubRequestAppAccess: op<[kind: string], string>(),
  /** What this computer and the connected accounts offer; never fails. */
  SyncHubDiscoverSetup: op<[], SyncHubDiscovery>(),
  /** Sets up one automation set in the open vault; repeatable. */
  SyncHubProvisionSet: op<[request: SyncHubProvisionSetRequest], SyncHubProvisionSetResult>(),
  SyncHubListRecipes: op<[], SyncHubRecipeView[]>(),
  /** Fills the id, the times and this device as the runner when they are missing, then validates. */
  SyncHubSaveRecipe: op<[recipe: Recipe], SyncHubRecipeView>(),
  SyncHubDeleteRecipe: op<[id: string], null>(),
  SyncHubMCPListServers: op<[], MCPServerView[]>(),
  /** Validates the endpoint rules; stores the token in the OS credential store first. */
  SyncHubMCPSaveServer: op<[request: SaveMCPServerRequest], MCPServerView>(),
  SyncHubMCPDeleteServer: op<[id: string], null>(),
  /** Asks the server for its tools and keeps them with its entry. */
  SyncHubMCPDiscoverTools: op<[id: string], MCPToolDescriptor[]>(),
  SyncHubMCPExecuteRecipeAction: op<[request: MCPExecuteActionRequest], CallToolResult>(),
  /** Asks for an export.zip or export.xml; the number of day notes written, 0 when the dialog is cancelled. */
  SyncHubImportAppleHealthArchive: op<[request: HealthImportRequest], number>(),
  SyncHubGoogleHealthStatus: op<[], GoogleHealthStatus>(),
  /** The browser sign-in, then the first sync of 30 days. */
  SyncHubGoogleHealthConnect: op<[], GoogleHealthStatus>(),
  /** The last 7 days once a sync succeeded, else 30. */
  SyncHubGoogleHealthSync: op<[], GoogleHealthStatus>(),
  /** Revokes the token at Google (best effort) and forgets it. */
  SyncHubGoogleHealthDisconnect: op<[], null>(),
}
