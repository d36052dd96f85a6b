// What each view beyond the note workspace shows and which operations fill
// it. A panel calls its operation once when the view mounts; a failed call
// shows the back end's text unchanged.
import type { ViewId } from '../lib/views'

export type Account = 'google' | ''

export interface Panel {
  title: string
  object: 'App' | 'GoogleAPI'
  op: string
  args?: unknown[]
  /** Shown when the call succeeds with nothing in it. */
  empty: string
  /** Lists only the visible folders of a listing. */
  folders?: boolean
  /** A missing folder means nothing to list rather than a failure. */
  missingIsEmpty?: boolean
  /** The panel needs this account connected; otherwise it offers to connect. */
  account?: Account
}

export interface ViewSpec {
  title: string
  intro: string
  panels: Panel[]
}

/** Stands for the open vault's folder in panel arguments. */
export const vaultToken = '{vault}'

export function resolveArgs(args: unknown[] | undefined, vault: string): unknown[] {
  return (args ?? []).map((a) => (typeof a === 'string' && a.startsWith(vaultToken) ? vault + a.slice(vaultToken.length) : a))
}

// Today in the local zone, as the RFC 3339 start and end of the day.
const today = (): [string, string] => {
  const start = new Date()
  start.setHours(0, 0, 0, 0)
  const end = new Date(start)
  end.setDate(start.getDate() + 1)
  return [start.toISOString(), end.toISOString()]
}

export const viewCatalog: Partial<Record<ViewId, ViewSpec>> = {
  home: {
    title: 'Home',
    intro: 'Pick up where you left off. Everything stays on this computer.',
    panels: [
      { title: 'Pinned note', object: 'App', op: 'GetPinnedNotes', empty: 'No pinned note yet.' },
      { title: 'Tags', object: 'App', op: 'ListTags', empty: 'No tags yet.' },
      { title: 'My tasks', object: 'GoogleAPI', op: 'GoogleTasksListTasks', args: ['@default'], empty: 'No tasks.', account: 'google' },
      { title: 'Calendar', object: 'GoogleAPI', op: 'GoogleCalendarListEvents', args: ['primary', ...today()], empty: 'Nothing on today.', account: 'google' },
    ],
  },
  tasks: {
    title: 'Tasks',
    intro: 'Your Google Tasks in one list.',
    panels: [{ title: 'My tasks', object: 'GoogleAPI', op: 'GoogleTasksListTasks', args: ['@default'], empty: 'No tasks.', account: 'google' }],
  },
  calendar: {
    title: 'Calendar',
    intro: 'Day, week and month views of your connected calendars.',
    panels: [{ title: 'Events', object: 'GoogleAPI', op: 'GoogleCalendarListEvents', args: ['primary', ...today()], empty: 'No events.', account: 'google' }],
  },
  digest: {
    title: 'Daily Digest',
    intro: 'Every source is off until you turn it on',
    panels: [{ title: 'Today', object: 'App', op: 'DigestGet', empty: 'No digest yet. Generate one now.' }],
  },
  dashboards: {
    title: 'Dashboards',
    intro: 'Dashboard notes of this vault.',
    panels: [{ title: 'Dashboards', object: 'App', op: 'DashboardsList', empty: 'No dashboards yet.' }],
  },
  sync: {
    title: 'Automations & Sync',
    intro: 'Integrations, recipes and AI tools.',
    panels: [
      { title: 'Integrations', object: 'App', op: 'SyncHubDiscoverSetup', empty: 'No integrations set up.' },
      { title: 'Recipes', object: 'App', op: 'SyncHubListRecipes', empty: 'No recipes yet.' },
      { title: 'AI tools', object: 'App', op: 'SyncHubMCPListServers', empty: 'No AI tool servers.' },
    ],
  },
  meeting: {
    title: 'Meeting',
    intro: 'Notes, recording and a summary for one calendar meeting.',
    panels: [{ title: 'Summary', object: 'App', op: 'AIMeetingInsights', args: ['', ''], empty: 'No meeting selected.' }],
  },
  zedizedus: {
    title: 'Zedizedus',
    intro: 'The top-level folders of your vault, each a zedizedu.',
    panels: [{ title: 'Zedizedus', object: 'App', op: 'ListFiles', args: [vaultToken], folders: true, empty: 'No zedizedus yet. A new one creates a folder in your vault on this computer.' }],
  },
  templates: {
    title: 'Templates',
    intro: 'Start a note from a template, or keep your own in My templates.',
    panels: [{ title: 'My templates', object: 'App', op: 'ListFiles', args: [vaultToken + '/Templates'], empty: 'No templates of your own yet.', missingIsEmpty: true }],
  },
  tags: {
    title: 'Tags',
    intro: 'Every tag of your notes, with how many notes carry it.',
    panels: [{ title: 'Tags', object: 'App', op: 'ListTags', empty: 'No tags yet.' }],
  },
  account: {
    title: 'Account',
    intro: 'Your profile and connected accounts.',
    panels: [{ title: 'Profile', object: 'App', op: 'ProfileLoad', empty: 'No profile yet.' }],
  },
}

export interface SettingsSection {
  id: string
  title: string
  /** Only on this platform ("darwin") or never on it ("!darwin"). */
  platform?: 'darwin' | '!darwin'
  intro: string
  panel?: Panel
}

export const settingsSections: SettingsSection[] = [
  { id: 'vaults', title: 'Local Vaults', intro: 'Switch to a recent vault, or open or create one.' },
  { id: 'provider', title: 'Docs provider', intro: 'Keep notes in this vault, in Google Docs or in iCloud.' },
  { id: 'google', title: 'Google', intro: 'Connect or disconnect your Google account.', panel: { title: 'Google account', object: 'GoogleAPI', op: 'GoogleAuthStatus', empty: '', account: 'google' } },
  { id: 'ai', title: 'AI', intro: 'The hosted AI or a server of your own, and the AI features.', panel: { title: 'Configuration', object: 'App', op: 'AIGetConfig', empty: 'Not configured.' } },
  { id: 'transcription', title: 'Transcription', intro: 'Hosted transcription, a model on this computer, or your own service.', panel: { title: 'Local model', object: 'App', op: 'LocalTranscriptionStatus', empty: 'No model installed.' } },
  { id: 'integrations', title: 'Integrations', intro: 'Integration switches and the web clipper.', panel: { title: 'Integrations', object: 'App', op: 'IntegrationsGet', empty: 'No integrations.' } },
  { id: 'permissions', title: 'Permissions & Privacy', intro: 'What the AI and connected apps may change.', panel: { title: 'Permissions', object: 'App', op: 'PermissionsGet', empty: 'Defaults apply.' } },
  { id: 'appearance', title: 'Appearance', intro: 'Theme and transparency.' },
  { id: 'meetings', title: 'Meetings', intro: 'Meeting reminders and the whiteboard server.' },
  { id: 'icloud', title: 'iCloud', intro: '1. Docs & Drive, 2. Calendar & Reminders.', panel: { title: 'Status', object: 'App', op: 'ICloudStatus', empty: 'Not connected.' } },
  { id: 'reminders', title: 'Apple Reminders (Windows and Linux only)', platform: '!darwin', intro: 'Apple Reminders sync needs a Mac. Connect iCloud, or set up sync in Automations & Sync.' },
  { id: 'reminders-sync', title: 'Apple Reminders Sync (macOS only)', platform: 'darwin', intro: 'Reminders stay in step with this vault.', panel: { title: 'Status', object: 'App', op: 'GetMacRemindersSyncStatus', empty: '' } },
  { id: 'backup', title: 'Automatic Backup', intro: 'A one-way copy of the vault to a cloud remote about every 6 hours.', panel: { title: 'Last backup', object: 'App', op: 'GetBackupSyncStatus', empty: 'No backup yet.' } },
  { id: 'encryption', title: 'Encryption', intro: 'Set up, unlock, lock and back up the encryption key.', panel: { title: 'Key', object: 'App', op: 'HasEncryptionKey', empty: '' } },
  { id: 'about', title: 'About', intro: 'Version, updates and usage analytics.', panel: { title: 'Version', object: 'App', op: 'GetAppVersion', empty: '' } },
]

export function sectionsFor(platform: string): SettingsSection[] {
  return settingsSections.filter((s) => !s.platform || (s.platform === 'darwin' ? platform === 'darwin' : platform !== 'darwin'))
}

/** A short line for each item of a result, for lists in the panels. */
export function describeItem(item: unknown): string {
  if (typeof item === 'string') return item
  if (item && typeof item === 'object') {
    const o = item as Record<string, unknown>
    const name = o.title ?? o.name ?? o.tag ?? o.summary ?? o.path
    const count = typeof o.count === 'number' ? ` (${o.count})` : ''
    if (typeof name === 'string') return name + count
  }
  return JSON.stringify(item)
}

/** The visible folders of a listing result. */
export function foldersOf(result: unknown): unknown[] {
  if (!Array.isArray(result)) return []
  return result.filter((e) => e && typeof e === 'object' && (e as { isDir?: boolean }).isDir && !String((e as { name?: string }).name).startsWith('.'))
}
