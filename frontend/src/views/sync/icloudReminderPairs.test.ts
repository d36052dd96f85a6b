import { beforeEach, describe, expect, it } from 'vitest'
import { pairFromForm, pairsKey, readPairs, withResult, writePairs, type ICloudReminderPair } from './icloudReminderPairs'

const lists = [
  { path: '/u/groceries/', name: 'Groceries' },
  { path: '/u/work/', name: 'Work' },
]
const groceries: ICloudReminderPair = { listPath: '/u/groceries/', listName: 'Groceries', noteRelPath: 'Lists/Groceries.md' }

describe('iCloud reminder-list pairs', () => {
  beforeEach(() => localStorage.clear())

  it('pairs a list with one note, and refuses a second pair of either', () => {
    expect(pairFromForm({ listPath: '/u/groceries/', note: ' ./Lists/Groceries.md ' }, lists, [])).toEqual(groceries)
    const refused: [string, { listPath: string; note: string }][] = [
      ['Choose a reminder list.', { listPath: '/u/gone/', note: 'x.md' }],
      ['Choose a checklist note.', { listPath: '/u/work/', note: '  ' }],
      ['Groceries is already kept in step with a note.', { listPath: '/u/groceries/', note: 'Other.md' }],
      ['Lists/Groceries.md is already kept in step with a list.', { listPath: '/u/work/', note: 'Lists/Groceries.md' }],
    ]
    for (const [want, form] of refused) expect(pairFromForm(form, lists, [groceries])).toBe(want)
  })

  it('keeps each vault its own pairs, with the counts of the last pass, and drops malformed entries', () => {
    const done = withResult(groceries, { listPath: '/u/groceries/', listName: 'Groceries', created: 2, updated: 1, deleted: 0, skipped: 0 }, new Date('2026-12-28T10:00:00Z'))
    writePairs('/v/a', [done])
    expect(readPairs('/v/a')).toEqual([{ ...groceries, last: { created: 2, updated: 1, deleted: 0, skipped: 0, at: '2026-12-28T10:00:00.000Z' } }])
    expect(readPairs('/v/b')).toEqual([])
    localStorage.setItem(pairsKey('/v/c'), JSON.stringify([groceries, { listPath: '', listName: 'x', noteRelPath: 'x.md' }, { ...groceries, last: { created: -1 } }, 'x']))
    expect(readPairs('/v/c')).toEqual([groceries])
    localStorage.setItem(pairsKey('/v/d'), '{not json')
    expect(readPairs('/v/d')).toEqual([])
  })
})
