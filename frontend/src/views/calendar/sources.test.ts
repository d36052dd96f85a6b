import { describe, expect, it } from 'vitest'
import { providerFor, sortTasks, type TaskItem } from './sources'

describe('tasks and provider', () => {
  const t = (title: string, due: string, done = false): TaskItem => ({ id: title, listId: 'l', title, due, done, link: '' })

  it('lists open tasks first, by due date with undated ones last, then by title', () => {
    const sorted = sortTasks([t('z done', '2026-01-01', true), t('b', ''), t('a', ''), t('late', '2026-12-30'), t('soon', '2026-12-27')])
    expect(sorted.map((x) => x.title)).toEqual(['soon', 'late', 'a', 'b', 'z done'])
  })

  it.each([['icloud', 'icloud'], ['google', 'google'], ['local', 'google']])('docs provider %s uses %s', (docs, p) => {
    expect(providerFor(docs)).toBe(p)
  })
})
