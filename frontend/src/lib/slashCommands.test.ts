import { describe, expect, it } from 'vitest'
import { filterCommands, menuPosition } from './slashCommands'
import { attachmentLink } from './inserts'

describe('filterCommands', () => {
  const cases: [string, string[]][] = [
    ['tab', ['Table']],
    ['TONE', ['Professional Tone', 'Casual Tone']],
    ['link', ['Link', 'Note link']],
    ['zzz', []],
  ]
  it.each(cases)('%j', (query, labels) => {
    expect(filterCommands(query).map((c) => c.label)).toEqual(labels)
  })
})

describe('menuPosition', () => {
  const viewport = { width: 1000, height: 800 }
  const cases: [string, { left: number; top: number; bottom: number }, { left: number; top: number }][] = [
    ['room below', { left: 100, top: 100, bottom: 120 }, { left: 100, top: 124 }],
    ['near the bottom: above', { left: 100, top: 700, bottom: 720 }, { left: 100, top: 346 }],
    ['near the right edge', { left: 900, top: 100, bottom: 120 }, { left: 710, top: 124 }],
    ['no room either way', { left: 0, top: 300, bottom: 320 }, { left: 10, top: 10 }],
  ]
  it.each(cases)('%s', (_name, cursor, expected) => {
    expect(menuPosition(cursor, cursor.top === 300 ? { width: 1000, height: 500 } : viewport)).toEqual(expected)
  })
})

describe('attachmentLink', () => {
  const cases: [string, string][] = [
    ['report.pdf', '[report.pdf](attachments/report.pdf)'],
    ['my file (1).png', '[my file (1).png](attachments/my%20file%20%281%29.png)'],
    ['naïve#1.txt', '[naïve#1.txt](attachments/na%C3%AFve%231.txt)'],
  ]
  it.each(cases)('%j', (name, expected) => {
    expect(attachmentLink(name)).toBe(expected)
  })
})
