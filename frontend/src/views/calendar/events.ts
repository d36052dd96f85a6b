// The two calendar services' event records, turned into the grids' events
// and back into the records a new event is created from.
import type { GoogleDateTime, GoogleEvent, ICloudEvent } from '../../api/operations'
import { addDays, isoDate, parseDate, type GridEvent } from './grid'

export type SourceEvent = GridEvent & { google?: GoogleEvent; icloud?: ICloudEvent }

function point(t: GoogleDateTime): { at: Date | null; allDay: boolean } {
  if (t.dateTime) {
    const at = new Date(t.dateTime)
    return { at: Number.isNaN(at.getTime()) ? null : at, allDay: false }
  }
  return { at: t.date ? parseDate(t.date) : null, allDay: !!t.date }
}

/** A Google event in the grids; cancelled or unreadable events give null. */
export function fromGoogle(e: GoogleEvent, calendarId: string): SourceEvent | null {
  if (e.status === 'cancelled') return null
  const s = point(e.start ?? {})
  const f = point(e.end ?? {})
  if (!s.at) return null
  const end = f.at ?? (s.allDay ? addDays(s.at, 1) : s.at)
  return { id: e.id ?? '', calendarId, title: e.summary || '(No title)', start: s.at, end, allDay: s.allDay, google: e }
}

/** An iCloud event in the grids; an all-day event keeps its calendar days whatever the zone offset. */
export function fromICloud(e: ICloudEvent, calendarPath: string): SourceEvent | null {
  const day = (t: string) => parseDate(t.slice(0, 10))
  const start = e.allDay ? day(e.start) : new Date(e.start)
  if (!start || Number.isNaN(start.getTime())) return null
  let end = e.allDay ? day(e.end) : new Date(e.end)
  if (!end || Number.isNaN(end.getTime()) || end < start) end = e.allDay ? addDays(start, 1) : start
  if (e.allDay && end.getTime() === start.getTime()) end = addDays(start, 1)
  // The instances of a recurring event share a UID; each override is one of its own.
  const id = (e.uid || e.path) + (e.recurrenceId ? `#${e.recurrenceId}` : '')
  return { id, calendarId: calendarPath, title: e.summary || '(No title)', start, end, allDay: !!e.allDay, icloud: e }
}

/** What the new-event form gives. */
export interface EventDraft {
  title: string
  /** YYYY-MM-DD */
  date: string
  /** HH:MM, ignored for all-day events */
  startTime: string
  endTime: string
  allDay: boolean
  description: string
  location: string
}

function at(date: string, time: string): Date | null {
  const d = parseDate(date)
  const m = /^(\d{1,2}):(\d{2})$/.exec(time)
  if (!d || !m || Number(m[1]) > 23 || Number(m[2]) > 59) return null
  d.setHours(Number(m[1]), Number(m[2]))
  return d
}

/** The start and end of a draft, or the reason it cannot be saved. */
export function draftTimes(d: EventDraft): { start: Date; end: Date } | string {
  if (!d.title.trim()) return 'Give the event a title'
  if (d.allDay) {
    const start = parseDate(d.date)
    return start ? { start, end: addDays(start, 1) } : 'Choose a date'
  }
  const start = at(d.date, d.startTime)
  const end = at(d.date, d.endTime)
  if (!start || !end) return 'Choose a date and times'
  // An end before the start is taken as the next day: an evening event running past midnight.
  return { start, end: end <= start ? addDays(end, 1) : end }
}

export function toGoogle(d: EventDraft, times: { start: Date; end: Date }): GoogleEvent {
  const base: GoogleEvent = { summary: d.title.trim(), start: {}, end: {} }
  if (d.description.trim()) base.description = d.description.trim()
  if (d.location.trim()) base.location = d.location.trim()
  if (d.allDay) return { ...base, start: { date: isoDate(times.start) }, end: { date: isoDate(times.end) } }
  return { ...base, start: { dateTime: times.start.toISOString() }, end: { dateTime: times.end.toISOString() } }
}

export function toICloud(d: EventDraft, times: { start: Date; end: Date }): ICloudEvent {
  const text = (x: Date) => (d.allDay ? `${isoDate(x)}T00:00:00Z` : x.toISOString())
  const e: ICloudEvent = { path: '', uid: '', summary: d.title.trim(), start: text(times.start), end: text(times.end) }
  if (d.allDay) e.allDay = true
  if (d.description.trim()) e.description = d.description.trim()
  if (d.location.trim()) e.location = d.location.trim()
  return e
}

/** A draft starting at `start` (an hour long), for "new event" and the prefilled hand-over. */
export function draftAt(start: Date, title = ''): EventDraft {
  const p = (n: number) => String(n).padStart(2, '0')
  const end = new Date(start.getTime() + 3_600_000)
  return {
    title,
    date: isoDate(start),
    startTime: `${p(start.getHours())}:${p(start.getMinutes())}`,
    endTime: `${p(end.getHours())}:${p(end.getMinutes())}`,
    allDay: false,
    description: '',
    location: '',
  }
}

const hm = (d: Date) => `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`

/** The form's fields for an event that exists, in the local zone. */
export function draftOf(e: SourceEvent): EventDraft {
  return {
    title: e.icloud?.summary ?? e.google?.summary ?? e.title,
    date: isoDate(e.start),
    startTime: hm(e.start),
    endTime: hm(e.end),
    allDay: e.allDay,
    description: e.icloud?.description ?? e.google?.description ?? '',
    location: e.icloud?.location ?? e.google?.location ?? '',
  }
}

/**
 * The iCloud event with the form's edits, keeping what identifies it (path,
 * UID, recurrence id, ETag). Times the form left as they were keep the
 * event's own, so a multi-day event keeps its length; an all-day event moved
 * to another day keeps its number of days.
 */
export function editedICloud(e: ICloudEvent, before: EventDraft, d: EventDraft, times: { start: Date; end: Date }): ICloudEvent {
  const made = toICloud(d, times)
  let { start, end } = made
  const sameDay = before.date === d.date && before.allDay === d.allDay
  if (sameDay && (d.allDay || (before.startTime === d.startTime && before.endTime === d.endTime))) {
    start = e.start
    end = e.end
  } else if (d.allDay && before.allDay) {
    const from = parseDate(e.start.slice(0, 10))
    const to = parseDate(e.end.slice(0, 10))
    const days = from && to ? Math.max(1, Math.round((to.getTime() - from.getTime()) / 86_400_000)) : 1
    end = `${isoDate(addDays(times.start, days))}T00:00:00Z`
  }
  return { ...e, summary: made.summary, start, end, allDay: d.allDay, location: d.location.trim(), description: d.description.trim() }
}
