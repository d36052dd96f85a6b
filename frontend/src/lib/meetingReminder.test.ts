import { describe, expect, it } from 'vitest'
import type { CalendarEvent } from '../api/operations'
import { joinLink, nextMeeting, notesDoc, recordingOutlived, startsLabel } from './meetingReminder'

const t0 = Date.parse('2026-12-21T09:00:00Z')
const at = (min: number) => new Date(t0 + min * 60_000).toISOString()
const meet = (id: string, from: number, to: number, over: Partial<CalendarEvent> = {}): CalendarEvent => ({
  id,
  summary: id,
  start: { dateTime: at(from) },
  end: { dateTime: at(to) },
  hangoutLink: `https://meet.example/${id}`,
  ...over,
})
const none = new Set<string>()
const noSnooze = new Map<string, number>()

describe('meeting reminders', () => {
  it.each([
    ['starts in two minutes', [meet('a', 2, 30)], 'a'],
    ['starts in three minutes: not yet', [meet('a', 3, 30)], null],
    ['under way', [meet('a', -10, 20)], 'a'],
    ['over', [meet('a', -30, 0)], null],
    ['the earliest of two', [meet('b', 1, 30), meet('a', -5, 30)], 'a'],
    ['no link and no notes doc', [meet('a', 1, 30, { hangoutLink: undefined })], null],
    [
      'a notes doc is enough',
      [meet('a', 1, 30, { hangoutLink: undefined, attachments: [{ fileUrl: 'https://docs.example/d', mimeType: 'application/vnd.google-apps.document' }] })],
      'a',
    ],
    ['a conference entry point', [meet('a', 1, 30, { hangoutLink: undefined, conferenceData: { entryPoints: [{ entryPointType: 'video', uri: 'https://v.example/x' }] } })], 'a'],
    ['cancelled', [meet('a', 1, 30, { status: 'cancelled' })], null],
    ['all day', [meet('a', 1, 30, { start: { date: '2026-12-21' }, end: { date: '2026-12-22' } })], null],
  ] as [string, CalendarEvent[], string | null][])('%s', (_n, events, want) => expect(nextMeeting(events, t0, none, noSnooze)?.id ?? null).toBe(want))

  it('skips dismissed meetings and snoozed ones until the snooze ends', () => {
    const events = [meet('a', 0, 30), meet('b', 1, 30)]
    expect(nextMeeting(events, t0, new Set(['a']), noSnooze)?.id).toBe('b')
    const snoozed = new Map([['a', t0 + 60_000]])
    expect(nextMeeting(events, t0, none, snoozed)?.id).toBe('b')
    expect(nextMeeting(events, t0 + 60_000, none, snoozed)?.id).toBe('a')
  })

  it('reads the links and labels', () => {
    expect(joinLink(meet('a', 0, 1))).toBe('https://meet.example/a')
    expect(notesDoc(meet('a', 0, 1))).toBeNull()
    expect([2, 0, -5].map((m) => startsLabel(meet('a', m, 30), t0))).toEqual(['Starts in 2 min', 'Starts now', 'Started 5 min ago'])
  })

  it('asks to stop a recording once its meeting has ended', () => {
    const events = [meet('a', -30, 0)]
    expect(recordingOutlived(events, 'a', t0 - 1)).toBe(false)
    expect(recordingOutlived(events, 'a', t0)).toBe(true)
    expect(recordingOutlived(events, 'gone', t0)).toBe(false)
  })
})
