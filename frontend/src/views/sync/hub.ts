/** The sync hub's apps gallery, its tabs, the progress of cloud-folder pairings and the health imports' texts. */
import type { DrivePairProgress, GoogleHealthStatus, IntegrationsConfig } from '../../api/operations'

export type SyncTab = 'apps' | 'recipes' | 'mcp'
export const syncTabs: { id: SyncTab; label: string }[] = [
  { id: 'apps', label: 'Integrations' },
  { id: 'recipes', label: 'Recipes' },
  { id: 'mcp', label: 'AI tools' },
]

export function tabFor(pending: string | null | undefined): SyncTab {
  return syncTabs.some((t) => t.id === pending) ? (pending as SyncTab) : 'apps'
}

export interface HubApp {
  id: string
  name: string
  description: string
  /** The integration switch that turns it on; none for an entry no switch guards. */
  switchKey?: string
  /** The id of the section further down the tab that sets it up. */
  section?: string
}

export const hubApps: readonly HubApp[] = [
  { id: 'cloud-folders', name: 'Cloud folders', description: 'Pair vault folders with folders of a cloud drive, both ways or one way.', switchKey: 'twoDriveSync', section: 'sync-pairing' },
  { id: 'apple-reminders', name: 'Apple Reminders', description: 'Keep reminder lists in step with checklists in your notes.', switchKey: 'taskSync', section: 'sync-reminders' },
  { id: 'health', name: 'Health', description: 'Daily metrics from Google Health and Apple Health exports, as day notes.', section: 'sync-health' },
  { id: 'inbox', name: 'Inbox folders', description: 'Watch a folder and file what arrives into the vault.', switchKey: 'filesAutomation' },
  { id: 'notes-import', name: 'Note imports', description: 'Bring notes in from exports of other note apps.', switchKey: 'notesBridges' },
  { id: 'work', name: 'Work connectors', description: 'Issue trackers and work boards into checklists.', switchKey: 'workConnectors', section: 'sync-work' },
  { id: 'smart-home', name: 'Smart home', description: 'Appliances that add to your shopping list.', switchKey: 'smartHome', section: 'sync-smart-home' },
  { id: 'web-clipper', name: 'Web clipper', description: 'Save pages from your browser into the vault.', switchKey: 'webClipper' },
  { id: 'ai-tools', name: 'AI tool servers', description: 'Give the assistant tools from servers you choose.', switchKey: 'mcpClient' },
]

/** "On" or "Off" by the app's integration switch; '' when the switches are unknown or none guards it. */
export function appStatus(app: HubApp, switches: IntegrationsConfig | null): string {
  if (!switches || !app.switchKey) return ''
  return switches[app.switchKey]?.enabled ? 'On' : 'Off'
}

/** Percent done of a pairing step, 0 to 100, whole numbers; an empty step counts as done. */
export function progressPercent(p: Pick<DrivePairProgress, 'total' | 'done'>): number {
  if (!(p.total > 0)) return 100
  return Math.round((Math.min(Math.max(p.done, 0), p.total) / p.total) * 100)
}

export function progressText(p: DrivePairProgress): string {
  const stage = p.stage === 'scan' ? 'Scanning' : p.stage === 'apply' ? 'Applying changes' : p.stage
  return `${stage}: ${p.done} of ${p.total}`
}

/** The latest progress record per pairing, from the events as they arrive. */
export function withProgress(current: Readonly<Record<string, DrivePairProgress>>, payload: unknown): Record<string, DrivePairProgress> {
  const p = payload as Partial<DrivePairProgress> | null
  if (!p || typeof p.pairId !== 'string' || typeof p.total !== 'number' || typeof p.done !== 'number') return { ...current }
  return { ...current, [p.pairId]: { pairId: p.pairId, stage: String(p.stage ?? ''), total: p.total, done: p.done } }
}

/** Google Health's state as its row reads it; `when` formats the last sync's time. */
export function googleHealthLine(s: GoogleHealthStatus, when: (iso: string) => string = localTime): string {
  if (!s.configured) return 'Sign-in to Google Health is not set up in this build.'
  if (!s.connected) return 'Not connected. Google Health has a sign-in of its own, separate from your Google account.'
  if (!s.lastSync) return 'Connected · not synced yet'
  return `Connected · last synced ${when(s.lastSync)} · ${s.days} ${s.days === 1 ? 'day' : 'days'} updated`
}

function localTime(iso: string): string {
  const t = new Date(iso)
  return Number.isNaN(t.getTime()) ? iso : t.toLocaleString('en', { dateStyle: 'medium', timeStyle: 'short' })
}

export const healthPrivacy = 'Health data is never sent to the assistant.'

/** What a finished Apple Health import reports. */
export function appleHealthImported(days: number): string {
  return `Imported ${days} ${days === 1 ? 'day' : 'days'} into Health/Sources. ${healthPrivacy}`
}
