import { beforeEach, describe, expect, it, vi } from 'vitest'
import { keys, panes, pushRecent, readStringList, readWidth, recentNotesCap, writeWidth } from './storage'
import { readStoredSettings } from '../stores/settings'

beforeEach(() => localStorage.clear())

describe('guarded reads of stored settings', () => {
  type Settings = ReturnType<typeof readStoredSettings>
  const cases: [string, Record<string, string>, Partial<Settings>][] = [
    ['nothing stored gives the defaults', {}, { theme: 'system', fontSize: 14, docsProvider: 'local', reduceTransparency: false, vaultPath: '', recentVaults: [] }],
    ['a theme outside the set', { [keys.theme]: 'sepia' }, { theme: 'system' }],
    ['a theme in the set', { [keys.theme]: 'google' }, { theme: 'google' }],
    ['a font size that is not a whole number', { [keys.fontSize]: '14.5px' }, { fontSize: 14 }],
    ['a font size', { [keys.fontSize]: '18' }, { fontSize: 18 }],
    ['an unknown docs provider', { [keys.docsProvider]: 'dropbox' }, { docsProvider: 'local' }],
    ['a flag only "on" turns on', { [keys.reduceTransparency]: 'yes' }, { reduceTransparency: false }],
    ['recent vaults that are not a list', { [keys.recentVaults]: '{"a":1}' }, { recentVaults: [] }],
    ['recent vaults that do not parse', { [keys.recentVaults]: '[oops' }, { recentVaults: [] }],
    ['recent vaults past the cap', { [keys.recentVaults]: JSON.stringify(['1', '2', '3', '4', '5', '6', '7', '8', '9']) }, { recentVaults: ['1', '2', '3', '4', '5', '6', '7', '8'] }],
  ]
  it.each(cases)('%s', (_name, stored, expected) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v)
    expect(readStoredSettings()).toMatchObject(expected)
  })

  it('gives the defaults when the storage itself throws', () => {
    const spy = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied')
    })
    try {
      expect(readStoredSettings()).toMatchObject({ theme: 'system', fontSize: 14 })
      expect(readWidth(panes.sidebar)).toBe(240)
    } finally {
      spy.mockRestore()
    }
  })
})

describe('pane widths', () => {
  const cases: [string, string | null, number][] = [
    ['sidebar', '1000', 360],
    ['sidebar', '', 240],
    ['sidebar', 'wide', 240],
    ['sidebar', null, 240],
    ['sidebar', '150', 200],
    ['sidebar', '300.6', 301],
    ['explorer', '1000', 520],
    ['chat', '100', 280],
  ]
  it.each(cases)('%s stored as %j reads %d', (pane, stored, expected) => {
    const bounds = panes[pane as keyof typeof panes]
    if (stored !== null) localStorage.setItem(bounds.key, stored)
    expect(readWidth(bounds)).toBe(expected)
  })

  it('writes the clamped, rounded width', () => {
    expect(writeWidth(panes.explorer, 999.4)).toBe(520)
    expect(localStorage.getItem(keys.explorerWidth)).toBe('520')
  })
})

describe('recent notes', () => {
  it('drops the oldest on the ninth note and moves a reopened note to the front', () => {
    let list: string[] = []
    for (let i = 1; i <= 9; i++) list = pushRecent(list, `/v/n${i}.md`, recentNotesCap)
    expect(list).toHaveLength(8)
    expect(list[0]).toBe('/v/n9.md')
    expect(list).not.toContain('/v/n1.md')

    list = pushRecent(list, '/v/n5.md', recentNotesCap)
    expect(list[0]).toBe('/v/n5.md')
    expect(list.filter((p) => p === '/v/n5.md')).toHaveLength(1)
    expect(list).toHaveLength(8)
  })

  it('reads a stored list only when it is a list of texts', () => {
    localStorage.setItem(keys.recentNotes, JSON.stringify(['/a.md', 3]))
    expect(readStringList(keys.recentNotes, recentNotesCap)).toEqual([])
  })
})
