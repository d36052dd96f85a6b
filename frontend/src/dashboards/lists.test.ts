import { describe, expect, it } from 'vitest'
import { guardRows } from './rules'
import {
  carryText,
  checklistEmptyText,
  dueSoon,
  focusBlockTime,
  groupByNote,
  groupedMode,
  intentionSlots,
  moreNotesText,
  noteTitleFromPath,
  openTotalFooter,
  reminderTime,
  scratchEntries,
  sortItems,
  tickable,
} from './lists'

const items = (n: number, path = 'a.md') => Array.from({ length: n }, (_, i) => ({ text: `t${i}`, path }))

describe('checklist', () => {
  it.each<[string, object[], unknown, boolean]>([
    ['six items of one note', items(6), undefined, false],
    ['seven items', items(7), undefined, true],
    ['two notes', [...items(1), ...items(1, 'b.md')], undefined, true],
    ['due today never groups', items(7), 'today', false],
    ['a summary row among items', [...items(7), { title: 'n', open: 1, total: 2 }], undefined, false],
  ])('grouped mode: %s', (_name, rows, due, want) => {
    expect(groupedMode(guardRows(rows), due)).toBe(want)
  })

  it('counts an item due soon through the next seven local days', () => {
    const today = new Date(2026, 2, 10, 15, 0)
    const soon = (row: object) => dueSoon(guardRows([row])[0]!, today)
    expect(soon({ due: '2026-03-17' })).toBe(true)
    expect(soon({ due: '2026-03-18' })).toBe(false)
    expect(soon({ due: '2026-01-01' })).toBe(true)
    expect(soon({ overdue: true })).toBe(true)
    expect(soon({ dueToday: true, done: true })).toBe(false)
    expect(soon({ due: 'soon' })).toBe(false)
  })

  it('ranks overdue, today, dated, the rest, ties by due text', () => {
    const rows = guardRows([
      { text: 'rest' },
      { text: 'late', due: '2026-01-05' },
      { text: 'b', due: '2026-03-02' },
      { text: 'today', dueToday: true },
      { text: 'a', due: '2026-03-01' },
      { text: 'over', overdue: true },
    ])
    expect(sortItems(rows).map((r) => r.text)).toEqual(['over', 'today', 'late', 'a', 'b', 'rest'])
  })

  it.each([
    ['Projects/Plan.md', 'Plan'],
    ['Plan.markdown', 'Plan'],
    ['a/b/Notes.txt', 'Notes'],
    ['Secret.md.gpg', 'Secret'],
    ['Secret.md.asc', 'Secret'],
    ['Data.csv', 'Data.csv'],
    ['Plan.pgp', 'Plan.pgp'],
  ])('a group of %s is titled %s', (path, title) => {
    expect(noteTitleFromPath(path)).toBe(title)
  })

  it('groups by note: the title row first, larger groups first, then by title', () => {
    const rows = guardRows([
      { text: 'x', path: 'z/Zed.md' },
      { text: 'y', path: 'b.md', title: 'Beta' },
      { text: 'z', path: 'b.md' },
      { text: 'w', path: 'a/Alpha.md' },
      { text: 'v' },
    ])
    expect(groupByNote(rows).map((g) => [g.title, g.items.length])).toEqual([
      ['Beta', 2],
      ['Alpha', 1],
      ['Other', 1],
      ['Zed', 1],
    ])
    expect(moreNotesText(1)).toBe('Show 1 more note')
    expect(moreNotesText(2)).toBe('Show 2 more notes')
  })

  it.each<[object, boolean]>([
    [{ hash: 'h', raw: '- [ ] a', line: 3, path: 'a.md' }, true],
    [{ hash: '', raw: '- [ ] a', line: 3, path: 'a.md' }, false],
    [{ hash: 'h', raw: '- [ ] a', line: '3', path: 'a.md' }, false],
    [{ hash: 'h', line: 3, path: 'a.md' }, false],
    [{ hash: 'h', raw: 'r', line: 3 }, false],
  ])('%j can be ticked: %s', (row, want) => {
    expect(tickable(guardRows([row])[0]!)).toBe(want)
  })

  it('says why it is empty, and offers the digest only outside the digest', () => {
    expect(checklistEmptyText(true, 'soon', undefined)).toBe('Nothing due in the next 7 days')
    expect(checklistEmptyText(false, 'note', 'today')).toBe('Nothing due today')
    expect(checklistEmptyText(true, 'all', undefined)).toBe('Nothing open here')
    const rows = guardRows([{ text: 'a', openTotal: 12 }])
    expect(openTotalFooter(rows, 'today', 'Dashboards/Home.md')).toBe(12)
    expect(openTotalFooter(rows, 'today', 'Dashboards/Daily Digest.md')).toBeNull()
    expect(openTotalFooter(rows, undefined, 'Dashboards/Home.md')).toBeNull()
    expect(openTotalFooter(guardRows([{ openTotal: '12' }]), 'today', 'x.md')).toBeNull()
  })
})

describe('reminder and focus times', () => {
  const now = new Date(2026, 6, 1, 10, 29, 40)
  it('refuses unreadable times and times past by more than a minute', () => {
    expect(reminderTime('tomorrow', now)).toEqual({ error: 'Pick a valid time' })
    expect(reminderTime('2026-07-01T10:28', now)).toEqual({ error: "Pick a time that hasn't passed yet." })
    expect(reminderTime('2026-07-01T10:29', now)).toEqual({ iso: new Date(2026, 6, 1, 10, 29).toISOString() })
  })

  it.each<[string, Date, Date]>([
    ['another day', new Date(2026, 6, 1, 10, 29), new Date(2026, 6, 2, 9, 0)],
    ['today at xx:29', new Date(2026, 6, 2, 10, 29, 59), new Date(2026, 6, 2, 10, 30)],
    ['today at xx:30', new Date(2026, 6, 2, 10, 30), new Date(2026, 6, 2, 11, 0)],
    ['today before midnight', new Date(2026, 6, 2, 23, 45), new Date(2026, 6, 3, 0, 0)],
  ])('books the focus block on %s', (_name, at, want) => {
    expect(focusBlockTime('2026-07-02', at)).toEqual(want)
  })
})

describe('intentions and scratchpad', () => {
  it('fills slots from non-carry rows and offers to pull carry rows into empty slots', () => {
    const rows = guardRows([
      { slot: 1, text: '', done: false },
      { slot: 2, text: '' },
      { slot: '3', text: '' },
      { carry: true, text: 'a', from: 'yesterday' },
      { carry: true, text: 'b', from: 'yesterday', slot: 1 },
    ])
    const slots = intentionSlots(rows)
    expect(slots.map((s) => s.text)).toEqual(['', '', ''])
    expect(carryText(rows, slots)).toBe('Pull 2 unfinished items from yesterday')
    const one = guardRows([{ carry: true, text: 'a', from: 'overdue' }])
    expect(carryText(one, intentionSlots(one))).toBe('Pull 1 unfinished item that are overdue')
    const filled = guardRows([{ slot: 2, text: 'Walk', done: 'true', path: 'Daily/x.md', hash: 'h', line: 4, raw: '- [ ] Walk' }, ...rows.slice(3)])
    const slots2 = intentionSlots(filled)
    expect(slots2[1]).toEqual({ slot: 2, text: 'Walk', done: false, path: 'Daily/x.md', hash: 'h', line: 4, raw: '- [ ] Walk' })
    expect(carryText(filled, slots2)).toBe('')
  })

  it('lists the newest five captures first', () => {
    const rows = guardRows(Array.from({ length: 7 }, (_, i) => ({ text: i === 3 ? '' : `c${i}`, time: `0${i}:00` })))
    expect(scratchEntries(rows).map((e) => e.text)).toEqual(['c6', 'c5', 'c4', 'c2', 'c1'])
  })
})
