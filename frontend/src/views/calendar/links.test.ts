import { beforeEach, describe, expect, it } from 'vitest'
import { calendarKeys, linkNote, readLinkedNotes, readSidebarCollapsed, unlinkNote } from './links'

beforeEach(() => localStorage.clear())

describe('calendar side panel', () => {
  const cases: [string | null, number, boolean][] = [
    [null, 1279, true],
    [null, 1280, false],
    ['true', 1600, true],
    ['false', 900, false],
    ['yes', 900, true],
  ]
  it.each(cases)('stored %s at width %i is collapsed: %s', (stored, width, collapsed) => {
    if (stored !== null) localStorage.setItem(calendarKeys.sidebarCollapsed, stored)
    expect(readSidebarCollapsed(width)).toBe(collapsed)
  })
})

describe('vault notes linked to events', () => {
  const a = { path: '/v/a.md', title: 'a' }
  const b = { path: '/v/sub/b.md', title: 'b' }

  it('links once per event, unlinks, and stores the map', () => {
    let m = linkNote({}, 'e1', a)
    m = linkNote(m, 'e1', a)
    m = linkNote(m, 'e1', b)
    m = linkNote(m, 'e2', a)
    expect(readLinkedNotes()).toEqual({ e1: [a, b], e2: [a] })
    m = unlinkNote(m, 'e2', a.path)
    expect(m).toEqual({ e1: [a, b] })
    expect(readLinkedNotes()).toEqual({ e1: [a, b] })
  })

  it('drops malformed entries but keeps the rest', () => {
    localStorage.setItem(calendarKeys.linkedNotes, JSON.stringify({ ok: [a], bad: [{ title: 'x' }], worse: 'text', empty: [] }))
    expect(readLinkedNotes()).toEqual({ ok: [a] })
    localStorage.setItem(calendarKeys.linkedNotes, '[1,2]')
    expect(readLinkedNotes()).toEqual({})
  })
})
