/** The sync hub's apps gallery, its tabs and the progress of cloud-folder pairings. */
import type { DrivePairProgress, IntegrationsConfig } from '../../api/operations'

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
  /** The integration switch that turns it on. */
  switchKey: string
}

export const hubApps: readonly HubApp[] = [
  { id: 'cloud-folders', name: 'Cloud folders', description: 'Pair vault folders with folders of a cloud drive, both ways or one way.', switchKey: 'twoDriveSync' },
  { id: 'apple-reminders', name: 'Apple Reminders', description: 'Keep reminder lists in step with checklists in your notes.', switchKey: 'taskSync' },
  { id: 'inbox', name: 'Inbox folders', description: 'Watch a folder and file what arrives into the vault.', switchKey: 'filesAutomation' },
  { id: 'notes-import', name: 'Note imports', description: 'Bring notes in from exports of other note apps.', switchKey: 'notesBridges' },
  { id: 'work', name: 'Work connectors', description: 'Issue trackers and work boards into checklists.', switchKey: 'workConnectors' },
  { id: 'smart-home', name: 'Smart home', description: 'Appliances that add to your shopping list.', switchKey: 'smartHome' },
  { id: 'web-clipper', name: 'Web clipper', description: 'Save pages from your browser into the vault.', switchKey: 'webClipper' },
  { id: 'ai-tools', name: 'AI tool servers', description: 'Give the assistant tools from servers you choose.', switchKey: 'mcpClient' },
]

/** "On" or "Off" by the app's integration switch; '' when the switches are unknown. */
export function appStatus(app: HubApp, switches: IntegrationsConfig | null): string {
  if (!switches) return ''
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
