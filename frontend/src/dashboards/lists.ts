/** What the list and day cards compute from their rows: checklist groups, reminder times, agenda times, intention slots. */
import { addDays, displayText, field, isDayText, localDate, parseDay, readNumber, readTruth, shortDate, type Row } from './rules'
import { formatDay } from '../lib/dates'

// ---- checklist ----

export function isItem(row: Row): boolean {
  return Object.prototype.hasOwnProperty.call(row, 'text')
}

/** Grouped mode: not a due-today list, all items, and more than six of them or from several notes. */
export function groupedMode(rows: Row[], due: unknown): boolean {
  if (due === 'today' || !rows.length || !rows.every(isItem)) return false
  return rows.length > 6 || new Set(rows.map((r) => field(r, 'path'))).size > 1
}

/** Open items overdue, due today, or dated up to a week ahead of `today` (local calendar). */
export function dueSoon(row: Row, today: Date = new Date()): boolean {
  if (field(row, 'done') === true) return false
  if (field(row, 'overdue') === true || field(row, 'dueToday') === true) return true
  const due = field(row, 'due')
  if (!isDayText(due)) return false
  return parseDay(due)!.getTime() <= addDays(today, 7).getTime()
}

function rank(row: Row): number {
  if (field(row, 'overdue') === true) return 0
  if (field(row, 'dueToday') === true) return 1
  return displayText(field(row, 'due')) ? 2 : 3
}

/** Overdue, due today, dated, the rest; ties by the due text. Stable otherwise. */
export function sortItems(rows: Row[]): Row[] {
  return rows
    .map((row, i) => ({ row, i, rank: rank(row), due: displayText(field(row, 'due')) }))
    .sort((a, b) => a.rank - b.rank || (a.due < b.due ? -1 : a.due > b.due ? 1 : 0) || a.i - b.i)
    .map((x) => x.row)
}

/** A note's file name without folder and without its Markdown or text extension (and an encryption one). */
export function noteTitleFromPath(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1)
  return name.replace(/\.(md|markdown|txt)(\.(pgp|gpg|asc))?$/i, '')
}

export interface ItemGroup {
  path: string
  title: string
  items: Row[]
}

const collator = new Intl.Collator()

/** "By note": groups by path, the largest first, then by title. */
export function groupByNote(rows: Row[]): ItemGroup[] {
  const groups = new Map<string, ItemGroup>()
  for (const row of rows) {
    const path = displayText(field(row, 'path'))
    let g = groups.get(path)
    if (!g) {
      const title = displayText(field(row, 'title')) || (path ? noteTitleFromPath(path) : '') || 'Other'
      g = { path, title, items: [] }
      groups.set(path, g)
    }
    g.items.push(row)
  }
  return [...groups.values()]
    .map((g) => ({ ...g, items: sortItems(g.items) }))
    .sort((a, b) => b.items.length - a.items.length || collator.compare(a.title, b.title))
}

export const groupsShown = 4
export const itemsShown = 6

export function moreNotesText(hidden: number): string {
  return `Show ${hidden} more ${hidden === 1 ? 'note' : 'notes'}`
}

/** A row whose checkbox can be ticked: it carries everything a tick needs to find its line. */
export function tickable(row: Row): boolean {
  const hash = field(row, 'hash')
  return (
    typeof hash === 'string' &&
    hash !== '' &&
    typeof field(row, 'raw') === 'string' &&
    typeof field(row, 'line') === 'number' &&
    typeof field(row, 'path') === 'string'
  )
}

export interface ToggleItem {
  path: string
  hash: string
  line: number
  raw: string
  done: boolean
}

export function toggleOf(row: Row, done: boolean): ToggleItem {
  return {
    path: String(field(row, 'path') ?? ''),
    hash: String(field(row, 'hash') ?? ''),
    line: Number(field(row, 'line') ?? 0),
    raw: String(field(row, 'raw') ?? ''),
    done,
  }
}

export function dueLabel(row: Row): string {
  if (field(row, 'done') === true) return ''
  if (field(row, 'overdue') === true) return 'Overdue'
  if (field(row, 'dueToday') === true) return 'Today'
  const due = field(row, 'due')
  if (isDayText(due)) return formatDay(parseDay(due)!)
  return displayText(due)
}

export function checklistEmptyText(grouped: boolean, filter: string, due: unknown): string {
  if (grouped && filter === 'soon') return 'Nothing due in the next 7 days'
  if (due === 'today') return 'Nothing due today'
  return 'Nothing open here'
}

/** The digest footer's count, or null when it does not apply. */
export function openTotalFooter(rows: Row[], due: unknown, dashboardPath: string): number | null {
  if (due !== 'today' || dashboardPath.endsWith('Daily Digest.md')) return null
  const n = rows[0] ? field(rows[0], 'openTotal') : null
  return typeof n === 'number' && n > 0 ? n : null
}

// ---- reminders ----

/** The next full hour as a `datetime-local` value. */
export function nextFullHour(now: Date = new Date()): string {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate(), now.getHours() + 1)
  return localDateTime(d)
}

export function localDateTime(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0')
  return `${localDate(d)}T${p(d.getHours())}:${p(d.getMinutes())}`
}

/** The reminder form's time as an ISO UTC text, or the message that refuses it. */
export function reminderTime(local: string, now: Date = new Date()): { iso: string } | { error: string } {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(local.trim())
  const at = m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]), Number(m[6] ?? 0)) : null
  if (!at || Number.isNaN(at.getTime())) return { error: 'Pick a valid time' }
  if (at.getTime() < now.getTime() - 60_000) return { error: "Pick a time that hasn't passed yet." }
  return { iso: at.toISOString() }
}

/** When "Time-block focus" books its block: 09:00 on another day, else the next half hour today. */
export function focusBlockTime(day: string, now: Date = new Date()): Date {
  if (day !== localDate(now)) {
    const d = parseDay(day) ?? now
    return new Date(d.getFullYear(), d.getMonth(), d.getDate(), 9, 0, 0)
  }
  const h = now.getHours()
  return now.getMinutes() < 30
    ? new Date(now.getFullYear(), now.getMonth(), now.getDate(), h, 30, 0)
    : new Date(now.getFullYear(), now.getMonth(), now.getDate(), h + 1, 0, 0)
}

// ---- intentions ----

export interface Slot {
  slot: number
  text: string
  done: boolean
  path: string
  hash: string
  line: number
  raw: string
}

function isCarry(row: Row): boolean {
  const carry = field(row, 'carry')
  return carry === true
}

function notCarry(row: Row): boolean {
  const carry = field(row, 'carry')
  return carry === null || carry === false || carry === ''
}

export function intentionSlots(rows: Row[]): Slot[] {
  return [1, 2, 3].map((k) => {
    const row = rows.find((r) => notCarry(r) && readNumber(field(r, 'slot')) === k)
    return {
      slot: k,
      text: displayText(field(row, 'text')),
      done: field(row, 'done') === true,
      path: displayText(field(row, 'path')),
      hash: displayText(field(row, 'hash')),
      line: readNumber(field(row, 'line')) ?? 0,
      raw: displayText(field(row, 'raw')),
    }
  })
}

/** The carry-over button's text, or '' when it is not offered. */
export function carryText(rows: Row[], slots: Slot[]): string {
  const carry = rows.filter(isCarry)
  if (!carry.length || slots.some((s) => s.text)) return ''
  const n = carry.length
  const items = n === 1 ? '1 unfinished item' : `${n} unfinished items`
  return field(carry[0]!, 'from') === 'yesterday' ? `Pull ${items} from yesterday` : `Pull ${items} that are overdue`
}

// ---- agenda ----

// A date and clock time, with seconds, fractions and a zone optional (a text
// without a zone names local time).
const dateTime = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:?\d{2})?$/i

function momentOf(text: string): Date | null {
  if (!dateTime.test(text)) return null
  const d = new Date(text)
  return Number.isNaN(d.getTime()) ? null : d
}

const clock = (d: Date) => `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`

/**
 * The time in front of an agenda row: its `time`; else "All day" for an
 * all-day row; else the local clock time of a `start` that is a date and
 * time (calendar events read straight from a calendar carry no `time`).
 */
export function agendaTime(row: Row): string {
  const time = displayText(field(row, 'time'))
  if (time) return time
  if (readTruth(field(row, 'allDay'))) return 'All day'
  const at = momentOf(displayText(field(row, 'start')).trim())
  return at ? clock(at) : ''
}

/**
 * The day beside an agenda row without `kind`, from its `start` (else
 * `date`): a short date when it is not the dashboard day, nothing when it
 * is. An all-day row keeps the date it was written with; a timed one takes
 * the local date of its moment. A text that names no day shows as it stands.
 */
export function agendaDay(row: Row, day: string): string {
  const text = (displayText(field(row, 'start')) || displayText(field(row, 'date'))).trim()
  if (!text) return ''
  const at = momentOf(text)
  const on = at ? (readTruth(field(row, 'allDay')) ? text.slice(0, 10) : localDate(at)) : isDayText(text) ? text : null
  if (on === null) return text
  return on === day ? '' : shortDate(on)
}

// ---- scratchpad ----

export function scratchEntries(rows: Row[]): { text: string; time: string }[] {
  return rows
    .filter((r) => displayText(field(r, 'text')) !== '')
    .reverse()
    .slice(0, 5)
    .map((r) => ({ text: displayText(field(r, 'text')), time: displayText(field(r, 'time')) }))
}
