import { describe, expect, it } from 'vitest'
import { cardArchived, driveCards, icloudCards, sharedDriveCards } from './cards'

const folder = 'application/vnd.google-apps.folder'
const shortcut = 'application/vnd.google-apps.shortcut'

describe('driveCards', () => {
  it('keeps folders and shortcuts to folders, by name, and opens a shortcut at its target', () => {
    const cards = driveCards([
      { id: 'd1', name: 'Plan', mimeType: 'application/vnd.google-apps.document' },
      { id: 'f2', name: 'garden', mimeType: folder },
      { id: 's1', name: 'Team folder', mimeType: shortcut, shortcutDetails: { targetId: 'f9', targetMimeType: folder } },
      { id: 's2', name: 'A sheet', mimeType: shortcut, shortcutDetails: { targetId: 'x', targetMimeType: 'application/vnd.google-apps.spreadsheet' } },
      { id: 'f1', name: 'Archive 2', mimeType: folder },
      { id: 'f3', name: 'Archive 10', mimeType: folder },
    ])
    expect(cards.map((c) => [c.id, c.kind, c.targetId])).toEqual([
      ['f1', 'folder', 'f1'],
      ['f3', 'folder', 'f3'],
      ['f2', 'folder', 'f2'],
      ['s1', 'shortcut', 'f9'],
    ])
  })

  it('reads an absent listing as no cards', () => {
    expect(driveCards(null)).toEqual([])
    expect(sharedDriveCards(null)).toEqual([])
    expect(icloudCards(null)).toEqual([])
  })

  it('turns shared drives and iCloud folders into cards by name', () => {
    expect(sharedDriveCards([{ id: 'b', name: 'Team' }, { id: 'a', name: 'Board' }]).map((c) => [c.name, c.kind])).toEqual([['Board', 'drive'], ['Team', 'drive']])
    expect(icloudCards([{ id: 'c2', name: 'Trips' }, { id: 'c1', name: 'Recipes', parentId: '' }]).map((c) => c.id)).toEqual(['c1', 'c2'])
  })
})

describe('cardArchived', () => {
  const card = (id: string, name: string) => ({ id, name, kind: 'folder' as const, targetId: id })
  it.each([
    ['an archive name with no choice', card('f1', 'Old archive'), {}, true],
    ['a plain name with no choice', card('f2', 'Garden'), {}, false],
    ['a choice for the entry wins', card('f1', 'Old archive'), { 'drive:f1': false }, false],
    ['a vault folder of the same name does not count', card('f2', 'Garden'), { Garden: true }, false],
  ])('%s', (_, c, overrides, expected) => {
    expect(cardArchived(c, overrides)).toBe(expected)
  })
})
