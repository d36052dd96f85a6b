// Date arithmetic of the calendar grids. Days are local calendar days; an
// all-day event's end date is the day after its last day, as the calendar
// services give it.

export type CalendarMode = 'day' | 'week' | 'month'

/** One event as the grids see it, whatever service it came from. */
export interface GridEvent {
  id: string
  calendarId: string
  title: string
  start: Date
  /** Exclusive: an all-day event ends at midnight after its last day. */
  end: Date
  allDay: boolean
}

export function startOfDay(d: Date): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate())
}

export function addDays(d: Date, n: number): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n, d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds())
}

export function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()
}

/** The first day of the week holding `d`; `weekStart` 0 is Sunday, 1 Monday. */
export function startOfWeek(d: Date, weekStart = 0): Date {
  const day = startOfDay(d)
  return addDays(day, -((day.getDay() - weekStart + 7) % 7))
}

export function weekDays(d: Date, weekStart = 0): Date[] {
  const first = startOfWeek(d, weekStart)
  return Array.from({ length: 7 }, (_, i) => addDays(first, i))
}

/** Six weeks of seven days covering the month of `d`, from the week holding its first day. */
export function monthGrid(d: Date, weekStart = 0): Date[] {
  const first = startOfWeek(new Date(d.getFullYear(), d.getMonth(), 1), weekStart)
  return Array.from({ length: 42 }, (_, i) => addDays(first, i))
}

/** The span of time a mode shows around `d`: [from, to). */
export function visibleRange(mode: CalendarMode, d: Date, weekStart = 0): { from: Date; to: Date } {
  if (mode === 'day') return { from: startOfDay(d), to: addDays(startOfDay(d), 1) }
  if (mode === 'week') {
    const from = startOfWeek(d, weekStart)
    return { from, to: addDays(from, 7) }
  }
  const cells = monthGrid(d, weekStart)
  return { from: cells[0]!, to: addDays(cells[41]!, 1) }
}

/** Moves `d` one step of the mode forward (+1) or back (-1). */
export function step(mode: CalendarMode, d: Date, dir: 1 | -1): Date {
  if (mode === 'day') return addDays(d, dir)
  if (mode === 'week') return addDays(d, 7 * dir)
  return new Date(d.getFullYear(), d.getMonth() + dir, 1)
}

/** True when the event takes up some of that day. */
export function onDay(e: GridEvent, day: Date): boolean {
  const from = startOfDay(day)
  const to = addDays(from, 1)
  // A zero-length event still shows on the day it starts.
  if (e.end.getTime() <= e.start.getTime()) return e.start >= from && e.start < to
  return e.start < to && e.end > from
}

/** The events of one day: all-day ones first, then by start time, then title. */
export function eventsOnDay(events: readonly GridEvent[], day: Date): GridEvent[] {
  return events
    .filter((e) => onDay(e, day))
    .sort((a, b) => Number(b.allDay) - Number(a.allDay) || a.start.getTime() - b.start.getTime() || a.title.localeCompare(b.title))
}

/**
 * Where a timed event sits in one day's column, in minutes from midnight:
 * a part before or after that day is cut off, so an event spanning midnight
 * shows on both days.
 */
export function dayBlock(e: GridEvent, day: Date): { top: number; height: number } {
  const from = startOfDay(day).getTime()
  const to = addDays(startOfDay(day), 1).getTime()
  const start = Math.max(e.start.getTime(), from)
  const end = Math.min(Math.max(e.end.getTime(), e.start.getTime()), to)
  const top = Math.round((start - from) / 60_000)
  return { top, height: Math.max(Math.round((end - start) / 60_000), 15) }
}

/** A local YYYY-MM-DD text. */
export function isoDate(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`
}

export { parseDate } from '../../lib/dates'

/** "9:00 – 10:30", or "All day". */
export function timeLabel(e: GridEvent, locale = 'en'): string {
  if (e.allDay) return 'All day'
  const f = (d: Date) => d.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' })
  return `${f(e.start)} – ${f(e.end)}`
}

export function title(mode: CalendarMode, d: Date, weekStart = 0, locale = 'en'): string {
  if (mode === 'day') return d.toLocaleDateString(locale, { weekday: 'long', month: 'long', day: 'numeric', year: 'numeric' })
  if (mode === 'month') return d.toLocaleDateString(locale, { month: 'long', year: 'numeric' })
  const days = weekDays(d, weekStart)
  const a = days[0]!
  const b = days[6]!
  const short = (x: Date) => x.toLocaleDateString(locale, { month: 'short', day: 'numeric' })
  return `${short(a)} – ${short(b)}, ${b.getFullYear()}`
}

/**
 * Side-by-side places for the timed blocks of one day: each block gets the
 * first lane free at its start, and every block of a run of overlapping
 * blocks shares that run's lane count, so none covers another.
 */
export function lanes(blocks: readonly { top: number; height: number }[]): { lane: number; lanes: number }[] {
  const order = blocks.map((b, i) => ({ ...b, i })).sort((a, b) => a.top - b.top || b.height - a.height)
  const out: { lane: number; lanes: number }[] = blocks.map(() => ({ lane: 0, lanes: 1 }))
  let run: number[] = []
  let runEnd = -Infinity
  let ends: number[] = []
  const close = () => {
    for (const i of run) out[i]!.lanes = ends.length
    run = []
    ends = []
  }
  for (const b of order) {
    if (b.top >= runEnd) close()
    let lane = ends.findIndex((end) => end <= b.top)
    if (lane < 0) lane = ends.push(0) - 1
    ends[lane] = b.top + b.height
    out[b.i]!.lane = lane
    run.push(b.i)
    runEnd = Math.max(runEnd, b.top + b.height)
  }
  close()
  return out
}
