// Browser-stored state of the calendar view: the side panel's collapsed flag
// and the vault notes linked to events.
import { readJson, readRaw, writeJson, writeRaw } from '../../lib/storage'

export const calendarKeys = {
  sidebarCollapsed: 'zariva.calendar.sidebarCollapsed',
  linkedNotes: 'zariva.calendar.linkedLocalNotes',
} as const

/** Stored "true" or "false"; otherwise collapsed on windows narrower than 1,280 pixels. */
export function readSidebarCollapsed(windowWidth: number): boolean {
  const v = readRaw(calendarKeys.sidebarCollapsed)
  if (v === 'true') return true
  if (v === 'false') return false
  return windowWidth < 1280
}

export function writeSidebarCollapsed(collapsed: boolean): void {
  writeRaw(calendarKeys.sidebarCollapsed, collapsed ? 'true' : 'false')
}

export interface LinkedNote {
  path: string
  title: string
}

export type LinkedNotes = Record<string, LinkedNote[]>

function isNoteList(v: unknown): v is LinkedNote[] {
  return Array.isArray(v) && v.every((n) => n && typeof n === 'object' && typeof n.path === 'string' && n.path !== '' && typeof n.title === 'string')
}

/** The stored map; an event whose list is malformed is dropped, the others kept. */
export function readLinkedNotes(): LinkedNotes {
  const raw = readJson(calendarKeys.linkedNotes, (v): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v), {})
  const out: LinkedNotes = {}
  for (const [id, list] of Object.entries(raw)) if (isNoteList(list) && list.length) out[id] = list
  return out
}

/** Links a note to an event once; returns the new map, which is stored. */
export function linkNote(map: LinkedNotes, eventId: string, note: LinkedNote): LinkedNotes {
  const list = map[eventId] ?? []
  if (list.some((n) => n.path === note.path)) return map
  const next = { ...map, [eventId]: [...list, note] }
  writeJson(calendarKeys.linkedNotes, next)
  return next
}

export function unlinkNote(map: LinkedNotes, eventId: string, path: string): LinkedNotes {
  const list = (map[eventId] ?? []).filter((n) => n.path !== path)
  const next = { ...map }
  if (list.length) next[eventId] = list
  else delete next[eventId]
  writeJson(calendarKeys.linkedNotes, next)
  return next
}
