import { describe, expect, it } from 'vitest'
import { dayBlock, eventsOnDay, isoDate, lanes, monthGrid, parseDate, startOfWeek, step, visibleRange, type GridEvent } from './grid'
import { draftOf, draftTimes, editedICloud, fromGoogle, fromICloud, toGoogle, draftAt } from './events'

const d = (s: string) => parseDate(s)!
const at = (s: string) => new Date(s) // local time when no offset is given

describe('week and month grids', () => {
  const weeks: [string, number, string][] = [
    ['2026-12-26', 0, '2026-12-20'], // Saturday, weeks from Sunday
    ['2026-12-20', 0, '2026-12-20'], // a Sunday is its own week start
    ['2026-12-20', 1, '2026-12-14'], // Sunday, weeks from Monday
    ['2026-12-21', 1, '2026-12-21'],
    ['2027-01-01', 1, '2026-12-28'], // across the year
  ]
  it.each(weeks)('the week of %s starting on day %i begins %s', (day, ws, first) => {
    expect(isoDate(startOfWeek(d(day), ws))).toBe(first)
  })

  const months: [string, number, string, string][] = [
    ['2026-02-10', 0, '2026-02-01', '2026-03-14'], // February 2026 starts on a Sunday
    ['2026-02-10', 1, '2026-01-26', '2026-03-08'],
    ['2026-12-01', 0, '2026-11-29', '2027-01-09'],
    ['2027-05-31', 1, '2027-04-26', '2027-06-06'], // a month of six week rows
  ]
  it.each(months)('the month of %s (week from %i) runs %s to %s in 42 days', (day, ws, first, last) => {
    const cells = monthGrid(d(day), ws)
    expect(cells).toHaveLength(42)
    expect([isoDate(cells[0]!), isoDate(cells[41]!)]).toEqual([first, last])
    expect(new Set(cells.map(isoDate)).size).toBe(42)
  })

  it('keeps whole days across a daylight-saving change', () => {
    const cells = monthGrid(d('2026-03-15'), 0)
    expect(cells.every((c) => c.getHours() === 0)).toBe(true)
  })

  it('steps and ranges by mode', () => {
    expect(isoDate(step('month', d('2026-01-31'), 1))).toBe('2026-02-01')
    expect(isoDate(step('week', d('2026-12-30'), 1))).toBe('2027-01-06')
    expect(isoDate(step('day', d('2026-03-01'), -1))).toBe('2026-02-28')
    const r = visibleRange('week', d('2026-12-26'), 1)
    expect([isoDate(r.from), isoDate(r.to)]).toEqual(['2026-12-21', '2026-12-28'])
  })
})

describe('events on days', () => {
  const ev = (id: string, start: Date, end: Date, allDay = false): GridEvent => ({ id, calendarId: 'c', title: id, start, end, allDay })
  const late = ev('late', at('2026-12-26T22:00'), at('2026-12-27T01:30'))
  const trip = ev('trip', d('2026-12-26'), d('2026-12-29'), true) // 26th to 28th
  const morning = ev('morning', at('2026-12-27T09:00'), at('2026-12-27T10:00'))
  const endsAtMidnight = ev('eve', at('2026-12-26T23:00'), at('2026-12-27T00:00'))
  const instant = ev('instant', at('2026-12-28T08:00'), at('2026-12-28T08:00'))
  const all = [morning, late, trip, endsAtMidnight, instant]

  const days: [string, string[]][] = [
    ['2026-12-25', []],
    ['2026-12-26', ['trip', 'late', 'eve']],
    ['2026-12-27', ['trip', 'late', 'morning']],
    ['2026-12-28', ['trip', 'instant']],
    ['2026-12-29', []], // the end date of an all-day event is exclusive
  ]
  it.each(days)('%s holds %j', (day, ids) => {
    expect(eventsOnDay(all, d(day)).map((e) => e.id)).toEqual(ids)
  })

  it('cuts an event spanning midnight at each day boundary', () => {
    expect(dayBlock(late, d('2026-12-26'))).toEqual({ top: 22 * 60, height: 120 })
    expect(dayBlock(late, d('2026-12-27'))).toEqual({ top: 0, height: 90 })
    expect(dayBlock(instant, d('2026-12-28'))).toEqual({ top: 8 * 60, height: 15 })
  })
})

describe('service events', () => {
  it('reads Google timed, all-day and cancelled events', () => {
    const timed = fromGoogle({ id: 'a', summary: 'Standup', start: { dateTime: '2026-12-26T09:00:00Z' }, end: { dateTime: '2026-12-26T09:15:00Z' } }, 'primary')!
    expect([timed.allDay, timed.end.getTime() - timed.start.getTime()]).toEqual([false, 15 * 60_000])
    const allDay = fromGoogle({ id: 'b', summary: '', start: { date: '2026-12-26' }, end: { date: '2026-12-27' } }, 'primary')!
    expect([allDay.allDay, allDay.title, isoDate(allDay.start), isoDate(allDay.end)]).toEqual([true, '(No title)', '2026-12-26', '2026-12-27'])
    expect(fromGoogle({ id: 'c', status: 'cancelled', summary: 'x', start: { date: '2026-12-26' }, end: {} }, 'p')).toBeNull()
    expect(fromGoogle({ id: 'd', summary: 'x', start: {}, end: {} }, 'p')).toBeNull()
  })

  it('keeps the calendar days of an iCloud all-day event in any zone', () => {
    const e = fromICloud({ path: '/cal/1.ics', uid: 'u1', summary: 'Holiday', start: '2026-12-26T00:00:00Z', end: '2026-12-27T00:00:00Z', allDay: true }, '/cal/')!
    expect([isoDate(e.start), isoDate(e.end), e.id]).toEqual(['2026-12-26', '2026-12-27', 'u1'])
    const bad = fromICloud({ path: '/cal/2.ics', uid: '', summary: 'x', start: 'soon', end: '' }, '/cal/')
    expect(bad).toBeNull()
  })

  it('gives each instance of a recurring iCloud event an id of its own', () => {
    const master = { path: '/cal/r.ics', uid: 'r', summary: 'Yoga', start: '2026-12-21T18:00:00Z', end: '2026-12-21T19:00:00Z', etag: '"1"' }
    const override = { ...master, start: '2026-12-23T19:00:00Z', end: '2026-12-23T20:00:00Z', recurrenceId: '20261223T180000Z' }
    expect([fromICloud(master, '/cal/')!.id, fromICloud(override, '/cal/')!.id]).toEqual(['r', 'r#20261223T180000Z'])
  })

  it('edits an iCloud event keeping what identifies it and the times left as they were', () => {
    const timed = { path: '/cal/t.ics', uid: 't', summary: 'Trip', location: 'Bonn', description: 'Bring maps', start: '2026-12-26T08:00:00Z', end: '2026-12-28T18:00:00Z', etag: '"7"', recurrenceId: '20261226T080000Z' }
    const before = draftOf(fromICloud(timed, '/cal/')!)
    expect([before.title, before.location, before.description]).toEqual(['Trip', 'Bonn', 'Bring maps'])
    const retitled = { ...before, title: ' Long trip ', location: '' }
    const kept = editedICloud(timed, before, retitled, draftTimes(retitled) as { start: Date; end: Date })
    // Only the title and place change: the three days stay three days.
    expect(kept).toEqual({ ...timed, summary: 'Long trip', location: '', allDay: false })
    const moved = { ...before, startTime: '10:00', endTime: '11:00' }
    const t = draftTimes(moved) as { start: Date; end: Date }
    expect(editedICloud(timed, before, moved, t)).toMatchObject({ start: t.start.toISOString(), end: t.end.toISOString(), etag: '"7"', recurrenceId: timed.recurrenceId })

    const holiday = { path: '/cal/h.ics', uid: 'h', summary: 'Holiday', start: '2026-12-24T00:00:00Z', end: '2026-12-27T00:00:00Z', allDay: true }
    const hb = draftOf(fromICloud(holiday, '/cal/')!)
    const later = { ...hb, date: '2026-12-30' }
    expect(editedICloud(holiday, hb, later, draftTimes(later) as { start: Date; end: Date })).toMatchObject({ start: '2026-12-30T00:00:00Z', end: '2027-01-02T00:00:00Z', allDay: true })
  })

  it('checks a draft and runs an end before the start into the next day', () => {
    const base = draftAt(at('2026-12-26T21:00'), 'Party')
    expect(draftTimes({ ...base, title: ' ' })).toBe('Give the event a title')
    expect(draftTimes({ ...base, startTime: '25:00' })).toBe('Choose a date and times')
    const t = draftTimes({ ...base, endTime: '01:00' })
    expect(typeof t === 'object' && isoDate(t.end)).toBe('2026-12-27')
    const allDay = { ...base, allDay: true }
    const times = draftTimes(allDay)
    expect(typeof times === 'object' && toGoogle(allDay, times)).toEqual({ summary: 'Party', start: { date: '2026-12-26' }, end: { date: '2026-12-27' } })
  })
})

describe('lanes of overlapping blocks', () => {
  const b = (top: number, height: number) => ({ top, height })
  const cases: [string, { top: number; height: number }[], [number, number][]][] = [
    ['apart', [b(0, 60), b(60, 60)], [[0, 1], [0, 1]]],
    ['two at once', [b(0, 60), b(30, 60)], [[0, 2], [1, 2]]],
    ['a long one beside two in a row', [b(0, 180), b(0, 60), b(60, 60)], [[0, 2], [1, 2], [1, 2]]],
    ['three at once, then one alone', [b(0, 60), b(10, 60), b(20, 60), b(200, 30)], [[0, 3], [1, 3], [2, 3], [0, 1]]],
    ['a freed lane is reused', [b(0, 30), b(0, 120), b(40, 30)], [[1, 2], [0, 2], [1, 2]]],
  ]
  it.each(cases)('%s', (_name, blocks, placed) => {
    expect(lanes(blocks).map((l) => [l.lane, l.lanes])).toEqual(placed)
  })
})
