/**
 * The rules of the "Noticed" rail: what in the open note's text deserves a
 * nudge. Pure functions over the text and what the rail knows of the vault.
 */

export type NudgeType = 'date-no-event' | 'unchecked-task' | 'open-task-mention' | 'unlinked-note-mention'

export interface Nudge {
  type: NudgeType
  label: string
  detail: string
  actionLabel: string
  data: Record<string, unknown>
}

export interface OpenTask {
  id: string
  title: string
  notes: string
}

export interface NudgeInput {
  text: string
  /** The open note's path. */
  path: string
  /** Paths of the vault's Markdown notes. */
  notePaths: string[]
  /** Days ("YYYY-MM-DD") that already have a calendar event; null when no calendar is connected. */
  eventDays: Set<string> | null
  /** Open tasks of the connected task list; null when none is connected. */
  openTasks: OpenTask[] | null
}

const months = ['january', 'february', 'march', 'april', 'may', 'june', 'july', 'august', 'september', 'october', 'november', 'december']

function noteName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1).replace(/\.md$/i, '')
}

function pad(n: number): string {
  return String(n).padStart(2, '0')
}

/** Dates written as 2026-03-04 or March 4, 2026, as "YYYY-MM-DD", in order of first mention. */
export function mentionedDays(text: string): string[] {
  const days: string[] = []
  const add = (y: number, m: number, d: number) => {
    const date = new Date(Date.UTC(y, m - 1, d))
    if (date.getUTCMonth() !== m - 1 || date.getUTCDate() !== d) return
    const day = `${y}-${pad(m)}-${pad(d)}`
    if (!days.includes(day)) days.push(day)
  }
  for (const m of text.matchAll(/\b(\d{4})-(\d{2})-(\d{2})\b/g)) add(+m[1]!, +m[2]!, +m[3]!)
  const named = new RegExp(`\\b(${months.join('|')})\\s+(\\d{1,2}),?\\s+(\\d{4})\\b`, 'gi')
  for (const m of text.matchAll(named)) add(+m[3]!, months.indexOf(m[1]!.toLowerCase()) + 1, +m[2]!)
  return days
}

/** "Untitled", "Untitled 2" and names shorter than four characters are never suggested. */
export function linkableName(name: string): boolean {
  return [...name].length >= 4 && !/^untitled(?:[ -]?\d+)?$/i.test(name.trim())
}

function escapeRegExp(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

/** A whole-word, case-insensitive match of `name` outside note links. */
function mentionPattern(name: string): RegExp {
  return new RegExp(`(?<![\\p{L}\\p{N}_])${escapeRegExp(name)}(?![\\p{L}\\p{N}_])`, 'iu')
}

function withoutNoteLinks(text: string): string {
  return text.replace(/\[\[[^\]\n]*\]\]/g, (m) => ' '.repeat(m.length))
}

function isLinked(text: string, name: string): boolean {
  const lower = name.toLowerCase()
  for (const m of text.matchAll(/\[\[([^\]|\n]*)(?:\|[^\]\n]*)?\]\]/g)) if (m[1]!.trim().toLowerCase() === lower) return true
  return false
}

export function computeNudges(input: NudgeInput): Nudge[] {
  const out: Nudge[] = []
  const { text } = input
  if (input.eventDays) {
    for (const day of mentionedDays(text)) {
      if (input.eventDays.has(day)) continue
      out.push({ type: 'date-no-event', label: 'Date mentioned, no calendar event', detail: day, actionLabel: 'Add to Calendar', data: { day } })
    }
  }
  const tasks = [...text.matchAll(/^\s*[-*+] \[ \] (.+)$/gm)].map((m) => m[1]!.trim())
  if (tasks.length && input.openTasks) {
    out.push({
      type: 'unchecked-task',
      label: tasks.length === 1 ? 'Unchecked task in note' : `${tasks.length} unchecked tasks in note`,
      detail: tasks.slice(0, 3).join(' · '),
      actionLabel: 'Send to Google Tasks',
      data: { tasks },
    })
  }
  const name = noteName(input.path)
  for (const task of input.openTasks ?? []) {
    if (!(task.notes.includes(input.path) || mentionPattern(name).test(task.notes) || task.notes.includes(`[[${name}]]`))) continue
    out.push({ type: 'open-task-mention', label: 'Open task references this note', detail: task.title, actionLabel: 'Complete', data: { taskId: task.id } })
  }
  const plain = withoutNoteLinks(text)
  const seen = new Set<string>()
  for (const path of input.notePaths) {
    const other = noteName(path)
    if (path === input.path || !linkableName(other) || seen.has(other.toLowerCase())) continue
    seen.add(other.toLowerCase())
    if (isLinked(text, other)) continue
    const m = mentionPattern(other).exec(plain)
    if (!m) continue
    out.push({ type: 'unlinked-note-mention', label: 'Unlinked note mention', detail: other, actionLabel: 'Link', data: { name: other, index: m.index, length: m[0].length } })
  }
  return out
}

/** The text with the first unlinked mention of `name` replaced by its note link. */
export function linkMention(text: string, name: string): string {
  const m = mentionPattern(name).exec(withoutNoteLinks(text))
  if (!m) return text
  return `${text.slice(0, m.index)}[[${name}]]${text.slice(m.index + m[0].length)}`
}
