import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { eventLink, eventRecord, localInstant, localRfc3339, taskLine, taskRecord, type EventFields } from './taskForms'

// Offsets and the spring-forward night are checked in one zone that has both.
beforeEach(() => {
  vi.stubEnv('TZ', 'Europe/Berlin')
})
afterEach(() => {
  vi.unstubAllEnvs()
})

describe('task forms', () => {
  it.each([
    ['title only', { title: '  Call Ada ', notes: '', due: '' }, { title: 'Call Ada' }],
    ['with notes and a due date', { title: 'Pay', notes: ' rent ', due: '2026-12-31' }, { title: 'Pay', notes: 'rent', due: '2026-12-31T00:00:00.000Z' }],
    ['no title', { title: '   ', notes: 'x', due: '' }, 'Give the task a title'],
    ['a broken date', { title: 'Pay', notes: '', due: '31.12.2026' }, 'Pick a valid due date'],
  ])('task: %s', (_n, fields, want) => expect(taskRecord(fields)).toEqual(want))

  it('writes a task line on one line', () => expect(taskLine(' Buy\n  milk ')).toBe('- [ ] Buy milk'))

  const base: EventFields = { summary: 'Standup', date: '2026-12-21', time: '09:30', minutes: 45, allDay: false, meet: false, description: '' }
  it.each([
    ['timed, local offset', base, { summary: 'Standup', start: { dateTime: '2026-12-21T09:30:00+01:00' }, end: { dateTime: '2026-12-21T10:15:00+01:00' } }],
    ['across midnight', { ...base, time: '23:30', minutes: 60 }, { summary: 'Standup', start: { dateTime: '2026-12-21T23:30:00+01:00' }, end: { dateTime: '2026-12-22T00:30:00+01:00' } }],
    ['summer time', { ...base, date: '2026-07-01' }, { summary: 'Standup', start: { dateTime: '2026-07-01T09:30:00+02:00' }, end: { dateTime: '2026-07-01T10:15:00+02:00' } }],
    ['all day ends the next day', { ...base, allDay: true, date: '2026-12-31' }, { summary: 'Standup', start: { date: '2026-12-31' }, end: { date: '2027-01-01' } }],
    [
      'with a video meeting',
      { ...base, allDay: true, meet: true },
      { summary: 'Standup', start: { date: '2026-12-21' }, end: { date: '2026-12-22' }, conferenceData: { createRequest: { requestId: '', conferenceSolutionKey: { type: 'hangoutsMeet' } } } },
    ],
    ['no title', { ...base, summary: ' ' }, 'Give the event a title'],
    ['no date', { ...base, date: '' }, 'Pick a date'],
    ['no time', { ...base, time: '' }, 'Pick a start time'],
    ['no length', { ...base, minutes: 0 }, 'The event needs a length'],
  ] as [string, EventFields, unknown][])('event: %s', (_n, fields, want) => expect(eventRecord(fields)).toEqual(want))

  it('reads date and time fields as local time', () => {
    // 02:30 does not exist on the night the clocks go forward.
    expect(localRfc3339(localInstant('2026-03-29', '02:30')!)).toBe('2026-03-29T03:30:00+02:00')
    expect(localInstant('2026-02-30', '10:00')).toBeNull()
  })

  it('links a created event by its title', () => {
    expect(eventLink({ summary: 'Plan [Q1]', start: {}, end: {}, htmlLink: 'https://calendar.example/e1' })).toBe('[Plan Q1](https://calendar.example/e1)')
  })
})
