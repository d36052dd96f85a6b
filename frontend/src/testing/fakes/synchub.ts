// The sync hub on the fake back end: the Apple Health archive import
// answers, writing one day note per date of the picked export, Google
// Health answers as a build without its sign-in does (or, with
// `googleHealthConfigured`, as one whose sign-in always succeeds), and the
// work connectors and the work apps keep their accounts and rules in memory,
// Jira and the work apps refusing the token "bad-token" as the services do;
// recipes live in memory, saved without checks but the credential one; MCP
// tool servers live in memory, every one listing the tool "echo", and only
// https endpoints or home servers with plain http allowed are saved. The
// smart home connects any non-blank token (Home Assistant's browser sign-in
// always succeeds) and its check finds one shopping and one maintenance
// item, once. The guided setup finds no cloud drive and the Documents inbox
// free, and an automation set reports what it turned on the first time only.
import {
  synchubOperations, type ConnectorSyncRule, type GoogleHealthStatus, type MCPServerView, type MCPToolDescriptor, type Recipe,
  type SaaSConnectRequest, type SaaSProviderStatus, type SaaSSyncRequest, type SaveMCPServerRequest, type SmartHomeStatus,
  type SyncHubDiscovery, type SyncHubProvisionSetRequest, type SyncHubProvisionSetResult, type SyncHubRecipeView,
  type SyncHubStatus,
} from '../../api/synchub'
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
  syncHub: SyncHubStatus = {
    deviceId: 'dev_0123456789ab', deviceName: 'desk', platform: 'linux', vaultOpen: true, googleConnected: false,
    icloudCalDavConnected: false, workConnectorsEnabled: true, crossSuiteEnabled: false, webClipperEnabled: false,
    jira: { connected: false, siteDomain: '', email: '', displayName: '', rule: workRule('Jira Tasks.md'), lastSyncAt: '', lastError: '' },
    monday: { connected: false, accountName: '', email: '', rule: workRule('Monday Tasks.md'), lastSyncAt: '', lastError: '' },
  }
  recipes: Recipe[] = []
  /** The six work apps, in the back end's order. */
  saas: SaaSProviderStatus[] = ['todoist', 'mstodo', 'github', 'linear', 'slack', 'notion'].map((provider) => ({ provider, connected: false }))
  mcpServers: MCPServerView[] = []
  smartHome: SmartHomeStatus = {
    enabled: true, homeAssistantConnected: false, homeAssistantBaseUrl: '', homeAssistantAllowLan: false, homeAssistantLocationName: '',
    homeConnectConnected: false, homeConnectApplianceCount: 0, smartThingsConnected: false, smartThingsDeviceCount: 0,
    lgThinQConnected: false, lgThinQDeviceCount: 0,
  }
  /** The items the appliances report, as notes already hold them after a check. */
  restocked = false
  /** The automation sets set up so far. */
  provisionedSets: string[] = []
}

// The switch each automation set turns on, with its label in the report.
const setSwitches: Record<string, [string, string] | null> = {
  shopping_reminders: null,
  work_tasks: ['workConnectors', 'Work apps'],
  inbox_receipts: ['filesAutomation', 'Inbox folder and PDFs'],
  cloud_mirror: ['twoDriveSync', 'Cloud folders'],
  notes_migration: ['notesBridges', 'Apple Notes and Google Keep'],
  smart_home_lists: ['smartHome', 'Smart home'],
  private_health_journal: null,
  recommended_bundle: ['filesAutomation', 'Inbox folder and PDFs'],
}

function discovery(b: FakeBackend): SyncHubDiscovery {
  const drives = ['icloud', 'onedrive', 'dropbox', 'proton', 'googledrive']
  const labels = ['iCloud Drive', 'OneDrive', 'Dropbox', 'Proton Drive', 'Google Drive']
  return {
    vaultOpen: !!b.vault, platform: 'linux', googleConnected: false, icloudCalDavConnected: false, remindersAvailable: false,
    reminderLists: [], suggestedReminderLists: [], detectedCloudDrives: drives.map((provider, i) => ({ provider, label: labels[i]!, available: false })),
    defaultInboxAvailable: true, appleNotesAvailable: false, appleNotesFolders: [],
    connectedWorkProviders: b.saas.filter((p) => p.connected).map((p) => p.provider), connectedSmartHomeCount: 0,
    provisionedSetIds: b.vault ? [...b.provisionedSets] : [],
  }
}

function provision(b: FakeBackend, req: SyncHubProvisionSetRequest): SyncHubProvisionSetResult {
  if (!b.vault) throw new Error('no vault is open')
  const setId = req.setId.trim()
  if (!(setId in setSwitches)) throw new Error(`unknown automation set "${setId}"`)
  const first = !b.provisionedSets.includes(setId)
  const sw = setSwitches[setId]
  const r: SyncHubProvisionSetResult = { setId, enabledFlags: [], createdNotes: [], createdFolders: [], createdRecipes: [], autoActions: [], nextSteps: [] }
  if (first && sw) {
    r.enabledFlags.push(sw[0])
    r.autoActions.push(`Turned on ${sw[1]}`)
  }
  if (first) b.provisionedSets.push(setId)
  return r
}

const saasAccounts: Record<string, string> = {
  todoist: 'Todoist (Inbox)', mstodo: 'Microsoft To Do', github: 'GitHub', linear: 'Lin', slack: 'ada @ Acme', notion: 'Notion',
}

const echoTool: MCPToolDescriptor = { name: 'echo', description: 'Echoes back the input', inputSchema: { type: 'object' }, annotations: {} }

export function recipeView(r: Recipe): SyncHubRecipeView {
  return { recipe: r, executesHere: r.runnerScope === 'device_local', runnerBadge: r.runnerScope === 'device_local' ? 'Runs on this device' : 'Pinned to this device' }
}

function workRule(noteRelPath: string): ConnectorSyncRule {
  return { enabled: false, sourceId: '', sourceLabel: '', targetKind: 'vault_note', googleListTitle: '', noteRelPath }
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
      SyncHubGetStatus: () => structuredClone(b.syncHub),
      SyncHubDiscoverSetup: () => discovery(b),
      SyncHubPreflight: () => ({
        items: [
          ['reminders', 'manual'], ['icloudLists', 'signin'], ['jira', 'signin'], ['monday', 'signin'], ['workApps', 'signin'],
          ['drives', 'manual'], ['files', 'ready'], ['notesImport', 'manual'], ['keep', 'signin'], ['health', 'manual'], ['smartHome', 'signin'],
        ].map(([id, state]) => ({ id: id!, state: state!, found: id === 'files' ? ['your Documents folder'] : [], denied: false })),
        discovery: discovery(b),
      }),
      SyncHubRequestAppAccess: () => {
        throw new Error('this needs a Mac')
      },
      SyncHubProvisionSet: (req: SyncHubProvisionSetRequest) => provision(b, req),
      SyncHubListRecipes: () => b.recipes.map(recipeView),
      SyncHubSaveRecipe: (r: Recipe) => {
        for (const [name] of Object.entries({ ...r.trigger.params, ...r.action.params })) {
          if (/token|password|secret/i.test(name)) throw new Error(`invalid sync recipe: param "${name}" cannot store credentials in recipe manifest`)
        }
        const saved = { ...r, id: r.id || `rec_${String(b.recipes.length + 1).padStart(12, '0')}` }
        const at = b.recipes.findIndex((x) => x.id === saved.id)
        if (at >= 0) b.recipes[at] = saved
        else b.recipes.push(saved)
        return recipeView(saved)
      },
      SyncHubDeleteRecipe: (id: string) => {
        if (!id.trim()) throw new Error('invalid sync recipe')
        b.recipes = b.recipes.filter((x) => x.id !== id.trim())
        return null
      },
      SyncHubMCPListServers: () => structuredClone(b.mcpServers),
      SyncHubMCPSaveServer: (r: SaveMCPServerRequest) => {
        if (!r.endpoint.startsWith('https://') && !(r.homeHubLan && r.allowInsecureHttp)) {
          throw new Error('disallowed MCP endpoint: cloud MCP requires https://')
        }
        const id = r.id.trim() || `mcp_${String(b.mcpServers.length + 1).padStart(12, '0')}`
        const at = b.mcpServers.findIndex((s) => s.config.id === id)
        const config = { id, name: r.name.trim(), slug: id, transport: 'streamable_http', endpoint: r.endpoint.trim(), homeHubLan: r.homeHubLan, allowInsecureHttp: r.allowInsecureHttp, allowUnpromptedReadOnly: r.allowUnpromptedReadOnly, enabled: r.enabled }
        const kept = at >= 0 ? b.mcpServers[at]! : { tools: [], hasAuthToken: false }
        const view: MCPServerView = { ...kept, config, hasAuthToken: kept.hasAuthToken || r.bearerToken.trim() !== '' }
        if (at >= 0) b.mcpServers[at] = view
        else b.mcpServers.push(view)
        return structuredClone(view)
      },
      SyncHubMCPDeleteServer: (id: string) => {
        b.mcpServers = b.mcpServers.filter((s) => s.config.id !== id.trim())
        return null
      },
      SyncHubMCPDiscoverTools: (id: string) => {
        const s = b.mcpServers.find((x) => x.config.id === id.trim())
        if (!s) throw new Error(`MCP server "${id}" not found`)
        s.tools = [echoTool]
        s.lastCheckedAt = '2026-01-01T09:00:00Z'
        return [echoTool]
      },
      SyncHubJiraConnect: (req: { siteDomain: string; email: string; apiToken: string }) => {
        if (req.apiToken === 'bad-token') throw new Error('verify Jira Cloud account: jira authentication rejected (HTTP 401)')
        b.syncHub.jira = { ...b.syncHub.jira, connected: true, siteDomain: req.siteDomain.trim().toLowerCase(), email: req.email.trim(), displayName: 'Ann Lee' }
        return { ...b.syncHub.jira, lastSyncAt: '', lastError: '' }
      },
      SyncHubJiraDisconnect: () => {
        b.syncHub.jira = { ...b.syncHub.jira, connected: false, siteDomain: '', email: '', displayName: '', lastError: '' }
        return null
      },
      SyncHubJiraListProjects: () => [{ id: '1', key: 'OPS', name: 'Operations' }],
      SyncHubJiraSaveRule: (rule: ConnectorSyncRule) => (b.syncHub.jira.rule = { ...rule }),
      SyncHubJiraSyncNow: () => {
        if (!b.syncHub.jira.connected) throw new Error('jira cloud is not connected')
        b.syncHub.jira.lastSyncAt = '2026-01-01T09:00:00Z'
        return { fetched: 2, created: 2, updated: 0 }
      },
      SyncHubMondayConnect: (token: string) => {
        if (!token.trim()) throw new Error('monday.com API token is required')
        b.syncHub.monday = { ...b.syncHub.monday, connected: true, accountName: 'Mo', email: 'mo@example.com' }
        return { ...b.syncHub.monday, lastSyncAt: '', lastError: '' }
      },
      SyncHubMondayDisconnect: () => {
        b.syncHub.monday = { ...b.syncHub.monday, connected: false, accountName: '', email: '', lastError: '' }
        return null
      },
      SyncHubMondayListBoards: () => [{ id: '123', name: 'Errands' }],
      SyncHubMondaySaveRule: (rule: ConnectorSyncRule) => {
        if (rule.enabled && !rule.sourceId.trim()) throw new Error('select a board to sync')
        return (b.syncHub.monday.rule = { ...rule })
      },
      SyncHubMondaySyncNow: () => {
        if (!b.syncHub.monday.connected) throw new Error('monday.com is not connected')
        b.syncHub.monday.lastSyncAt = '2026-01-01T09:00:00Z'
        return { fetched: 1, created: 1, updated: 0 }
      },
      SyncHubSaaSListStatuses: () => structuredClone(b.saas),
      SyncHubSaaSConnect: (req: SaaSConnectRequest) => {
        if (!b.syncHub.workConnectorsEnabled) throw new Error('this integration is turned off (Settings → Integrations)')
        const provider = req.provider.trim().toLowerCase()
        const at = b.saas.findIndex((s) => s.provider === provider)
        if (at < 0) throw new Error(`unsupported SaaS provider: "${provider}"`)
        if (!req.accessToken.trim()) throw new Error(`invalid SaaS connector input: ${provider} access token is required`)
        if (req.accessToken === 'bad-token') throw new Error(`${provider} authentication rejected (HTTP 401)`)
        const s: SaaSProviderStatus = { provider, connected: true, accountId: provider, accountName: saasAccounts[provider] }
        if (provider === 'slack' && req.allowPost) s.allowPost = true
        b.saas[at] = s
        return structuredClone(s)
      },
      SyncHubSaaSDisconnect: (provider: string) => {
        const p = provider.trim().toLowerCase()
        b.saas = b.saas.map((s) => (s.provider === p ? { provider: p, connected: false } : s))
        return null
      },
      SyncHubSaaSSetSlackAllowPost: (allow: boolean) => {
        if (!b.syncHub.workConnectorsEnabled) throw new Error('this integration is turned off (Settings → Integrations)')
        const slack = b.saas.find((s) => s.provider === 'slack')
        if (!slack?.connected) throw new Error('SaaS provider is not connected')
        if (allow) slack.allowPost = true
        else delete slack.allowPost
        return null
      },
      SyncHubSaaSSyncToChecklist: (req: SaaSSyncRequest) => {
        if (!b.syncHub.workConnectorsEnabled) throw new Error('this integration is turned off (Settings → Integrations)')
        const provider = req.provider.trim().toLowerCase()
        if (!b.saas.find((s) => s.provider === provider)?.connected) throw new Error('SaaS provider is not connected')
        if (provider === 'notion' && !req.containerId.trim()) throw new Error('invalid SaaS connector input: Notion containerId (database ID or page:<id>) is required')
        return { fetched: 2, created: 2, updated: 0 }
      },
      SyncHubGetSmartHomeStatus: () => ({ ...b.smartHome }),
      SyncHubHomeConnectConnect: (token: string) => smartHomeConnect(b, token, { homeConnectConnected: true, homeConnectApplianceCount: 2 }),
      SyncHubHomeConnectDisconnect: () => smartHomeForget(b, { homeConnectConnected: false, homeConnectApplianceCount: 0 }),
      SyncHubSmartThingsConnect: (token: string) => smartHomeConnect(b, token, { smartThingsConnected: true, smartThingsDeviceCount: 1 }),
      SyncHubSmartThingsDisconnect: () => smartHomeForget(b, { smartThingsConnected: false, smartThingsDeviceCount: 0 }),
      SyncHubLGThinQConnect: (req: { accessToken: string }) => smartHomeConnect(b, req.accessToken, { lgThinQConnected: true, lgThinQDeviceCount: 1 }),
      SyncHubLGThinQDisconnect: () => smartHomeForget(b, { lgThinQConnected: false, lgThinQDeviceCount: 0 }),
      SyncHubHomeAssistantConnect: (req: { baseUrl: string; accessToken: string; allowHomeHubLan: boolean }) => {
        if (!req.baseUrl.trim() || !req.accessToken.trim()) throw new Error('home assistant base URL and access token are required')
        return smartHomeConnect(b, req.accessToken, { homeAssistantConnected: true, homeAssistantBaseUrl: req.baseUrl.trim(), homeAssistantAllowLan: req.allowHomeHubLan, homeAssistantLocationName: 'Home' })
      },
      SyncHubHomeAssistantDiscover: () => ['http://homeassistant.local:8123'],
      SyncHubHomeAssistantSignIn: (baseUrl: string) => {
        if (!baseUrl.trim()) throw new Error('home assistant address is required')
        b.smartHome = { ...b.smartHome, enabled: true, homeAssistantConnected: true, homeAssistantBaseUrl: baseUrl.trim(), homeAssistantLocationName: 'Home' }
        return { ...b.smartHome }
      },
      SyncHubHomeAssistantDisconnect: () => smartHomeForget(b, { homeAssistantConnected: false, homeAssistantBaseUrl: '', homeAssistantAllowLan: false, homeAssistantLocationName: '' }),
      SyncHubPollAppliancesToShopping: () => {
        if (!b.smartHome.enabled) throw new Error('this integration is turned off (Settings → Integrations)')
        if (!b.vault) throw new Error('no vault is open')
        const s = b.smartHome
        if (!(s.homeAssistantConnected || s.homeConnectConnected || s.smartThingsConnected || s.lgThinQConnected)) return { observedAlerts: 0, shoppingAdded: 0, maintenanceAdded: 0 }
        const first = !b.restocked
        b.restocked = true
        return { observedAlerts: 2, shoppingAdded: first ? 1 : 0, maintenanceAdded: first ? 1 : 0 }
      },
      SyncHubGoogleHealthDisconnect: () => {
        b.googleHealth = { configured: b.googleHealthConfigured, connected: false, lastSync: '', days: 0 }
        return null
      },
    },
  }
}

function smartHomeConnect(b: FakeBackend, token: string, connected: Partial<SmartHomeStatus>): SmartHomeStatus {
  if (!b.smartHome.enabled) throw new Error('this integration is turned off (Settings → Integrations)')
  if (!token.trim()) throw new Error('access token is required')
  b.smartHome = { ...b.smartHome, ...connected }
  return { ...b.smartHome }
}

function smartHomeForget(b: FakeBackend, gone: Partial<SmartHomeStatus>): null {
  b.smartHome = { ...b.smartHome, ...gone }
  return null
}
