import type { CalendarEvent, GoogleTask } from '../api/operations'

const pad = (n: number) => String(n).padStart(2, '0')

/** A local time as RFC 3339 with the zone's offset, without fractions: "2026-12-21T09:00:00+01:00". */
export function localRfc3339(d: Date): string {
  const off = -d.getTimezoneOffset()
  const sign = off >= 0 ? '+' : '-'
  const abs = Math.abs(off)
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`
}

/** The local instant of a date field ("2026-12-21") and a time field ("09:30"), or null. */
export function localInstant(date: string, time: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date)
  const t = /^(\d{2}):(\d{2})$/.exec(time)
  if (!m || !t) return null
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(t[1]), Number(t[2]))
  return Number.isNaN(d.getTime()) || d.getDate() !== Number(m[3]) ? null : d
}

export interface TaskFields {
  title: string
  notes: string
  /** "YYYY-MM-DD" or empty. */
  due: string
}

/** The task for Google Tasks, or the message that says what is missing. Google keeps only the due date. */
export function taskRecord(f: TaskFields): GoogleTask | string {
  const title = f.title.trim()
  if (!title) return 'Give the task a title'
  const task: GoogleTask = { title }
  if (f.notes.trim()) task.notes = f.notes.trim()
  if (f.due) {
    if (!/^\d{4}-\d{2}-\d{2}$/.test(f.due)) return 'Pick a valid due date'
    task.due = `${f.due}T00:00:00.000Z`
  }
  return task
}

/** The task line a note gets for a task: "- [ ] " and the title on one line. */
export function taskLine(title: string): string {
  return `- [ ] ${title.trim().replace(/\s*\n\s*/g, ' ')}`
}

export interface EventFields {
  summary: string
  date: string
  /** "HH:MM"; ignored for an all-day event. */
  time: string
  minutes: number
  allDay: boolean
  meet: boolean
  description: string
}

function nextDay(date: string): string {
  const [y, m, d] = date.split('-').map(Number) as [number, number, number]
  const next = new Date(Date.UTC(y, m - 1, d + 1))
  return next.toISOString().slice(0, 10)
}

/** The event for Google Calendar, or the message that says what is missing. */
export function eventRecord(f: EventFields): CalendarEvent | string {
  const summary = f.summary.trim()
  if (!summary) return 'Give the event a title'
  if (!/^\d{4}-\d{2}-\d{2}$/.test(f.date)) return 'Pick a date'
  const event: CalendarEvent = { summary, start: {}, end: {} }
  if (f.allDay) {
    event.start = { date: f.date }
    event.end = { date: nextDay(f.date) }
  } else {
    const start = localInstant(f.date, f.time)
    if (!start) return 'Pick a start time'
    if (!(f.minutes > 0)) return 'The event needs a length'
    event.start = { dateTime: localRfc3339(start) }
    event.end = { dateTime: localRfc3339(new Date(start.getTime() + f.minutes * 60_000)) }
  }
  if (f.description.trim()) event.description = f.description.trim()
  if (f.meet) event.conferenceData = { createRequest: { requestId: '', conferenceSolutionKey: { type: 'hangoutsMeet' } } }
  return event
}

/** The link a note gets for a created event: its title, linking to the event's page. */
export function eventLink(event: CalendarEvent): string {
  const title = event.summary.replace(/[[\]]/g, '')
  return event.htmlLink ? `[${title}](${event.htmlLink})` : title
}
