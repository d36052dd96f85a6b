/** The sync hub's apps gallery, its tabs, the progress of cloud-folder pairings and the health imports' texts. */
import type { DrivePairProgress, DrivePairView, GoogleHealthStatus, IntegrationsConfig, KeepDriveStatus, SyncReport } from '../../api/operations'
import { formatDateTime } from '../../lib/dates'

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
  /** The tab of its own that sets it up. */
  tab?: SyncTab
  /** The section of Settings that sets it up. */
  settings?: string
}

export const hubApps: readonly HubApp[] = [
  { id: 'cloud-folders', name: 'Cloud folders', description: 'Pair vault folders with folders of a cloud drive, both ways or one way.', switchKey: 'twoDriveSync', section: 'sync-pairing' },
  { id: 'apple-reminders', name: 'Apple Reminders', description: 'Keep reminder lists in step with checklists in your notes.', switchKey: 'taskSync', section: 'sync-reminders' },
  { id: 'health', name: 'Health', description: 'Daily metrics from Google Health and Apple Health exports, as day notes.', section: 'sync-health' },
  { id: 'inbox', name: 'Inbox folders', description: 'Watch a folder and file what arrives into the vault.', switchKey: 'filesAutomation', section: 'sync-inbox' },
  { id: 'notes-import', name: 'Note imports', description: 'Bring notes in from exports of other note apps.', switchKey: 'notesBridges', section: 'sync-notes-import' },
  { id: 'work', name: 'Work connectors', description: 'Issue trackers and work boards into checklists.', switchKey: 'workConnectors', section: 'sync-work' },
  { id: 'smart-home', name: 'Smart home', description: 'Appliances that add to your shopping list.', switchKey: 'smartHome', section: 'sync-smart-home' },
  { id: 'web-clipper', name: 'Web clipper', description: 'Save pages from your browser into the vault.', switchKey: 'webClipper', settings: 'integrations' },
  { id: 'ai-tools', name: 'AI tool servers', description: 'Give the assistant tools from servers you choose.', switchKey: 'mcpClient', tab: 'mcp' },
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

/** The cloud-drive clients a pair can be made in, in the order they are looked for. */
export const cloudDrives = [
  { provider: 'icloud', label: 'iCloud Drive' },
  { provider: 'onedrive', label: 'OneDrive' },
  { provider: 'dropbox', label: 'Dropbox' },
  { provider: 'proton', label: 'Proton Drive' },
  { provider: 'googledrive', label: 'Google Drive' },
] as const

export const driveDirections = [
  { value: 'two_way', label: 'Both ways' },
  { value: 'cloud_to_zedizedu', label: 'From the cloud folder' },
  { value: 'zedizedu_to_cloud', label: 'To the cloud folder' },
] as const

/** A pair's provider as people read it. */
export function driveLabel(provider: string): string {
  return cloudDrives.find((d) => d.provider === provider)?.label ?? provider
}

/** A pair's last successful sync, or that there was none; `when` formats the time. */
export function pairSyncLine(p: Pick<DrivePairView, 'lastSyncAt'>, when: (iso: string) => string = localTime): string {
  return p.lastSyncAt ? `Last synced ${when(p.lastSyncAt)}` : 'Not synced yet'
}

/** What one run did, in one line. */
export function syncReportLine(r: SyncReport): string {
  const n = (l: string[] | null) => l?.length ?? 0
  const conflicts = n(r.conflictCopies)
  return `${n(r.pushedToSecondary)} pushed · ${n(r.pulledToPrimary)} pulled · ${conflicts} ${conflicts === 1 ? 'conflict' : 'conflicts'} · ${n(r.heldPaths)} held`
}

/** Where tagged notes can be exported: each paired cloud folder by its pair's id, then the folder dialog (''). */
export function exportDestinations(pairs: readonly Pick<DrivePairView, 'id' | 'folderLabel' | 'vaultSubfolder'>[]): { value: string; label: string }[] {
  const named = pairs.filter((p) => p.id !== '').map((p) => ({ value: p.id, label: p.folderLabel || p.vaultSubfolder || p.id }))
  return [...named, { value: '', label: 'Choose a folder…' }]
}

export function pdfFilesWritten(count: number): string {
  return `${count} PDF ${count === 1 ? 'file' : 'files'} written`
}

export function notesImported(count: number): string {
  return `${count} ${count === 1 ? 'note' : 'notes'} imported`
}

/** Google Health's state as its row reads it; `when` formats the last sync's time. */
export function googleHealthLine(s: GoogleHealthStatus, when: (iso: string) => string = localTime): string {
  if (!s.configured) return 'Sign-in to Google Health is not set up in this build.'
  if (!s.connected) return 'Not connected. Google Health has a sign-in of its own, separate from your Google account.'
  if (!s.lastSync) return 'Connected · not synced yet'
  return `Connected · last synced ${when(s.lastSync)} · ${s.days} ${s.days === 1 ? 'day' : 'days'} updated`
}

/** A time as the sync hub shows it: the local date and time, or the text itself when it is no time. */
export function localTime(iso: string): string {
  return formatDateTime(iso)
}

export const healthPrivacy = 'Health data is never sent to the assistant.'

/** What a finished Apple Health import reports. */
export function appleHealthImported(days: number): string {
  return `Imported ${days} ${days === 1 ? 'day' : 'days'} into Health/Sources. ${healthPrivacy}`
}

/** What one note import did. */
export function notesWritten(count: number): string {
  return `${count} ${count === 1 ? 'note' : 'notes'} written`
}

/** Keep from Drive's last check and import, one line each; `when` formats the times. */
export function keepDriveLines(s: KeepDriveStatus, when: (iso: string) => string = localTime): string[] {
  if (!s.lastCheck) return [s.enabled ? 'Not checked yet' : 'Off']
  const lines = [`Last checked ${when(s.lastCheck)}`]
  if (s.lastImport) lines.push(`Last import ${when(s.lastImport)} · ${s.lastArchive} · ${notesWritten(s.lastNotes)}`)
  else if (s.lastArchive) lines.push(`Last archive ${s.lastArchive}`)
  return lines
}
