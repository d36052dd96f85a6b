import { describe, expect, it } from 'vitest'
import { anySourceOn, parseTime, readDigestOptions, timeText, writeDigestOptions } from './options'

describe('digest options in the AI settings', () => {
  it('defaults every source off and the schedule off', () => {
    for (const text of ['', '{}', 'not json', '[1]']) {
      const o = readDigestOptions(text)
      expect(anySourceOn(o)).toBe(false)
      expect([o.digestCadence, timeText(o), o.digestWeekday]).toEqual(['', '00:00', 0])
    }
  })

  const cadences: [unknown, string][] = [['daily', 'daily'], ['weekly', 'weekly'], ['Daily', ''], [3, '']]
  it.each(cadences)('reads cadence %j as %j', (stored, read) => {
    expect(readDigestOptions(JSON.stringify({ digestCadence: stored })).digestCadence).toBe(read)
  })

  it('drops values outside their ranges and keeps truthy non-booleans off', () => {
    const o = readDigestOptions(JSON.stringify({ digestHour: 24, digestMinute: -1, digestWeekday: 6, digestSourceNotes: 'yes', digestSourceTasks: true }))
    expect([o.digestHour, o.digestMinute, o.digestWeekday, o.digestSourceNotes, o.digestSourceTasks]).toEqual([0, 0, 6, false, true])
  })

  it('writes the digest keys and keeps the rest of the settings', () => {
    const before = JSON.stringify({ provider: 'custom', apiKey: '********', digestHour: 5 })
    const o = { ...readDigestOptions(before), digestCadence: 'weekly' as const, digestWeekday: 1, digestSourceCalendar: true }
    const after = JSON.parse(writeDigestOptions(before, o))
    expect(after).toMatchObject({ provider: 'custom', apiKey: '********', digestHour: 5, digestCadence: 'weekly', digestWeekday: 1, digestSourceCalendar: true })
  })

  const times: [string, object | null][] = [['7:05', { digestHour: 7, digestMinute: 5 }], ['23:59', { digestHour: 23, digestMinute: 59 }], ['24:00', null], ['7', null]]
  it.each(times)('parses the time %s', (text, parsed) => {
    expect(parseTime(text)).toEqual(parsed)
  })
})
