import { beforeEach, describe, expect, it } from 'vitest'
import type { FileTree } from '../../api/operations'
import { folderCards, folderNameProblem, isArchived, looksArchived, readArchived, readColours, readSort, sortCards, storageKeys, writeSort } from './folders'

function node(path: string, modtime: number, children?: FileTree[]): FileTree {
  const name = path.slice(path.lastIndexOf('/') + 1)
  const isDir = children !== undefined
  return { entry: { name, path, isDir, size: 0, modtime }, depth: path.split('/').length - 2, ...(children?.length ? { children } : {}) }
}

const tree = node('/v', 0, [
  node('/v/Work', 5, [node('/v/Work/a.md', 10), node('/v/Work/img.png', 40), node('/v/Work/Deep', 3, [node('/v/Work/Deep/b.md', 20), node('/v/Work/Deep/.hidden.md', 99)])]),
  node('/v/alpha', 0, []),
  node('/v/Beta', 7, [node('/v/Beta/x.md', 30), node('/v/Beta/y.markdown', 8)]),
  node('/v/.trash', 50, [node('/v/.trash/old.md', 50)]),
  node('/v/loose.md', 60),
])

describe('folder cards', () => {
  it('counts notes and items below each visible top-level folder', () => {
    expect(folderCards(tree)).toEqual([
      { name: 'Work', path: '/v/Work', notes: 2, items: 4, updated: 40 },
      { name: 'alpha', path: '/v/alpha', notes: 0, items: 0, updated: 0 },
      { name: 'Beta', path: '/v/Beta', notes: 2, items: 2, updated: 30 },
    ])
    expect(folderCards(null)).toEqual([])
  })

  it.each([
    ['name', ['alpha', 'Beta', 'Work']],
    ['recent', ['Work', 'Beta', 'alpha']],
    ['items', ['Work', 'Beta', 'alpha']],
  ] as const)('sorts by %s', (sort, names) => {
    expect(sortCards(folderCards(tree), sort).map((c) => c.name)).toEqual(names)
  })

  it('breaks ties by name, numbers in order', () => {
    const cards = ['10_B', '2_A', '1_C'].map((name) => ({ name, path: name, notes: 1, items: 1, updated: 1 }))
    expect(sortCards(cards, 'items').map((c) => c.name)).toEqual(['1_C', '2_A', '10_B'])
  })
})

describe('archive group', () => {
  it.each([
    ['Archive', true],
    ['99_Archives', true],
    ['Old backups', true],
    ['Archived-2024', true],
    ['Backup', true],
    ['Archivist', false],
    ['Projects', false],
  ])('%s looks archived: %s', (name, archived) => {
    expect(looksArchived(name)).toBe(archived)
  })

  it('follows the user over the name', () => {
    expect(isArchived('Archive', { Archive: false })).toBe(false)
    expect(isArchived('Projects', { Projects: true })).toBe(true)
    expect(isArchived('Projects', {})).toBe(false)
  })
})

describe('new zedizedu name', () => {
  it.each([
    ['', 'Enter a name for the zedizedu.'],
    ['  ', 'Enter a name for the zedizedu.'],
    ['a/b', 'A zedizedu name cannot contain "/" or "\\".'],
    ['.secret', 'A zedizedu name cannot start with ".".'],
    ['work', 'A zedizedu named "work" already exists.'],
    ['Garden', ''],
  ])('%j → %j', (name, problem) => {
    expect(folderNameProblem(name, ['Work'])).toBe(problem)
  })
})

describe('stored view state', () => {
  beforeEach(() => localStorage.clear())
  it('reads a missing or unknown sort as name and removes the key for name', () => {
    expect(readSort()).toBe('name')
    localStorage.setItem(storageKeys.sort, 'size')
    expect(readSort()).toBe('name')
    writeSort('items')
    expect(readSort()).toBe('items')
    writeSort('name')
    expect(localStorage.getItem(storageKeys.sort)).toBeNull()
  })
  it('drops colour and archive maps of the wrong shape', () => {
    localStorage.setItem(storageKeys.colours, '{"Work":"blue","X":"plaid"}')
    localStorage.setItem(storageKeys.archived, '["Work"]')
    expect(readColours()).toEqual({})
    expect(readArchived()).toEqual({})
    localStorage.setItem(storageKeys.colours, '{"Work":"blue"}')
    expect(readColours()).toEqual({ Work: 'blue' })
  })
})
