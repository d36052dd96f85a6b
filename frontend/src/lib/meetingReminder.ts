import type { CalendarEvent } from '../api/operations'

export const meetingRemindersKey = 'zedizedu-meeting-reminders'
/** How early a meeting is announced, and how long a snooze lasts. */
export const leadMs = 2 * 60_000
export const snoozeMs = 5 * 60_000

/** The event's video-meeting address, or "". */
export function joinLink(e: CalendarEvent): string {
  if (e.hangoutLink) return e.hangoutLink
  return e.conferenceData?.entryPoints?.find((p) => p.entryPointType === 'video' && p.uri)?.uri ?? ''
}

/** The event's notes document: an attached Google Doc, or null. */
export function notesDoc(e: CalendarEvent): { title: string; url: string } | null {
  const doc = e.attachments?.find((a) => a.mimeType === 'application/vnd.google-apps.document' && a.fileUrl)
  return doc ? { title: doc.title ?? 'Notes', url: doc.fileUrl } : null
}

function span(e: CalendarEvent): [number, number] | null {
  // All-day events are no meetings to join.
  if (!e.start.dateTime || !e.end.dateTime) return null
  const start = Date.parse(e.start.dateTime)
  const end = Date.parse(e.end.dateTime)
  return Number.isNaN(start) || Number.isNaN(end) ? null : [start, end]
}

/**
 * The meeting to announce at `now`: the earliest event with a video link or
 * a notes document that starts within two minutes or is under way, unless
 * the user dismissed it or snoozed it until later.
 */
export function nextMeeting(
  events: readonly CalendarEvent[],
  now: number,
  dismissed: ReadonlySet<string>,
  snoozedUntil: ReadonlyMap<string, number>,
): CalendarEvent | null {
  let best: CalendarEvent | null = null
  let bestStart = Infinity
  for (const e of events) {
    const s = span(e)
    if (!s || !e.id || e.status === 'cancelled' || dismissed.has(e.id)) continue
    if ((snoozedUntil.get(e.id) ?? 0) > now) continue
    if (!joinLink(e) && !notesDoc(e)) continue
    const [start, end] = s
    if (start - now > leadMs || now >= end) continue
    if (start < bestStart) {
      best = e
      bestStart = start
    }
  }
  return best
}

/** "Starts in 2 min", "Starts now" or "Started 5 min ago" for the banner. */
export function startsLabel(e: CalendarEvent, now: number): string {
  const start = Date.parse(e.start.dateTime ?? '')
  const minutes = Math.round((start - now) / 60_000)
  if (minutes > 0) return `Starts in ${minutes} min`
  if (minutes === 0) return 'Starts now'
  return `Started ${-minutes} min ago`
}

/** True once the recorded meeting is over, so the banner asks to stop the recording. */
export function recordingOutlived(events: readonly CalendarEvent[], eventId: string, now: number): boolean {
  const e = events.find((x) => x.id === eventId)
  const s = e ? span(e) : null
  return !!s && now >= s[1]
}
