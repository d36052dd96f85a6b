// The iCloud reminder lists kept in step with checklist notes, as the page
// stores them for each vault: which list, which note, and what the last
// "Sync now" did.
import type { ReminderSyncResult } from '../../api/icloud'
import { readJson, writeJson } from '../../lib/storage'

export const icloudPairsKey = 'zariva-icloud-reminder-pairs'

export interface ICloudReminderPair {
  /** The list's collection path, which the sync is called with. */
  listPath: string
  listName: string
  /** Relative to the vault root. */
  noteRelPath: string
  last?: { created: number; updated: number; deleted: number; skipped: number; at: string }
}

export function pairsKey(vault: string): string {
  return `${icloudPairsKey}:${vault}`
}

const isCount = (v: unknown) => typeof v === 'number' && Number.isInteger(v) && v >= 0

function isPair(v: unknown): v is ICloudReminderPair {
  if (!v || typeof v !== 'object') return false
  const p = v as Record<string, unknown>
  if (typeof p.listPath !== 'string' || !p.listPath || typeof p.listName !== 'string' || typeof p.noteRelPath !== 'string' || !p.noteRelPath) return false
  if (p.last === undefined) return true
  const l = p.last as Record<string, unknown> | null
  return !!l && typeof l === 'object' && isCount(l.created) && isCount(l.updated) && isCount(l.deleted) && isCount(l.skipped) && typeof l.at === 'string'
}

/** The vault's pairs; malformed entries are dropped, the others kept. */
export function readPairs(vault: string): ICloudReminderPair[] {
  if (!vault) return []
  const raw = readJson(pairsKey(vault), (v): v is unknown[] => Array.isArray(v), [])
  return raw.filter(isPair)
}

export function writePairs(vault: string, pairs: readonly ICloudReminderPair[]): void {
  if (vault) writeJson(pairsKey(vault), pairs)
}

/** The new pair the form describes, or the reason it cannot be made. */
export function pairFromForm(
  form: { listPath: string; note: string },
  lists: readonly { path: string; name: string }[],
  existing: readonly ICloudReminderPair[],
): ICloudReminderPair | string {
  const list = lists.find((l) => l.path === form.listPath)
  if (!list) return 'Choose a reminder list.'
  const note = form.note.trim().replace(/^\.\/+/, '')
  if (!note) return 'Choose a checklist note.'
  // One note per list and one list per note: two lists in one note would
  // take each other's lines for new items.
  if (existing.some((p) => p.listPath === list.path)) return `${list.name || 'This list'} is already kept in step with a note.`
  if (existing.some((p) => p.noteRelPath === note)) return `${note} is already kept in step with a list.`
  return { listPath: list.path, listName: list.name, noteRelPath: note }
}

/** The pair with the counts of a pass that just ended. */
export function withResult(pair: ICloudReminderPair, r: ReminderSyncResult, at: Date): ICloudReminderPair {
  return { ...pair, listName: r.listName || pair.listName, last: { created: r.created, updated: r.updated, deleted: r.deleted, skipped: r.skipped, at: at.toISOString() } }
}

export function countsLabel(last: NonNullable<ICloudReminderPair['last']>): string {
  return `${last.created} created · ${last.updated} updated · ${last.deleted} deleted · ${last.skipped} skipped`
}
