import { describe, expect, it } from 'vitest'
import { formatDate, formatDateTime, formatDay, formatTime, toDate } from './dates'

// Local times, so the cases read the same in every zone the tests run in.
const at = new Date(2026, 2, 3, 17, 7)

describe('dates', () => {
  it.each<[string, (v: Parameters<typeof formatDate>[0]) => string, Parameters<typeof formatDate>[0], string]>([
    ['a date', formatDate, at, 'Mar 3, 2026'],
    ['milliseconds', formatDate, at.getTime(), 'Mar 3, 2026'],
    ['an RFC 3339 text', formatDateTime, at.toISOString(), 'Mar 3, 2026, 5:07 PM'],
    ['a day text is a local day, not UTC midnight', formatDate, '2026-03-03', 'Mar 3, 2026'],
    ['a time', formatTime, at, '5:07 PM'],
    ['a text that is no date stays', formatDateTime, 'soon', 'soon'],
    ['a day that does not exist stays', formatDate, '2026-02-30', '2026-02-30'],
    ['nothing gives nothing', formatDateTime, undefined, ''],
    ['NaN gives nothing', formatDate, Number.NaN, ''],
  ])('%s', (_name, format, value, want) => {
    expect(format(value)).toBe(want)
  })

  it('drops the year of a day in the current year only', () => {
    expect(formatDay('2026-12-28', at)).toBe('Dec 28')
    expect(formatDay('2027-01-04', at)).toBe('Jan 4, 2027')
  })

  it('reads a day text on the local calendar', () => {
    expect(toDate('2026-03-03')?.getDate()).toBe(3)
    expect(toDate('')).toBeNull()
  })
})
