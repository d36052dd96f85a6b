import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { openVault } from '../testing/harness'
import { uninstall } from '../testing/fakeBackend'
import { useHistoryStore, mergeWindowMs } from './history'
import { useNavigationStore } from './navigation'

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  vi.useRealTimers()
  uninstall()
})

describe('history', () => {
  it('merges records of the same view within the merge window and keeps other views apart', async () => {
    const { notes } = await openVault({ 'a.md': 'A', 'b.md': 'B' })
    const history = useHistoryStore()
    const navigation = useNavigationStore()
    const shape = () => history.stack.map((e) => e.notePath ?? e.view)
    vi.advanceTimersByTime(mergeWindowMs)

    navigation.goTo('tasks')
    navigation.goTo('tasks') // the current entry again: skipped
    navigation.goTo('calendar') // another view, however quick: kept apart
    expect(shape()).toEqual(['notes', 'tasks', 'calendar'])

    // Going to the notes view and opening a note at once leaves one entry.
    vi.advanceTimersByTime(mergeWindowMs)
    navigation.goTo('notes')
    await notes.openNote('/vault/a.md')
    expect(shape()).toEqual(['notes', 'tasks', 'calendar', '/vault/a.md'])

    vi.advanceTimersByTime(mergeWindowMs - 1)
    await notes.openNote('/vault/b.md')
    expect(shape()).toEqual(['notes', 'tasks', 'calendar', '/vault/b.md'])

    vi.advanceTimersByTime(mergeWindowMs)
    await notes.openNote('/vault/a.md')
    expect(shape()).toEqual(['notes', 'tasks', 'calendar', '/vault/b.md', '/vault/a.md'])
    expect(history.backLabel).toBe('b')
  })

  it('goes back to the previous note and forward again, and drops forward entries on a new one', async () => {
    const { notes } = await openVault({ 'a.md': 'A', 'b.md': 'B', 'c.md': 'C' })
    const history = useHistoryStore()
    for (const name of ['a', 'b', 'c']) {
      vi.advanceTimersByTime(mergeWindowMs)
      await notes.openNote(`/vault/${name}.md`)
    }
    expect(history.stack.map((e) => e.notePath ?? e.view)).toEqual(['notes', '/vault/a.md', '/vault/b.md', '/vault/c.md'])

    await history.back()
    expect(notes.activeNote?.path).toBe('/vault/b.md')
    expect(history.backLabel).toBe('a')
    expect(history.forwardLabel).toBe('c')

    await history.forward()
    expect(notes.activeNote?.path).toBe('/vault/c.md')
    expect(history.canGoForward).toBe(false)

    await history.back()
    await history.back()
    await history.back()
    expect(notes.activeNote).toBeNull()
    expect(history.canGoBack).toBe(false)

    vi.advanceTimersByTime(mergeWindowMs)
    await notes.openNote('/vault/c.md')
    expect(history.stack.map((e) => e.notePath ?? e.view)).toEqual(['notes', '/vault/c.md'])
  })

  it('restores the view of an entry', async () => {
    const { notes } = await openVault({ 'a.md': 'A' })
    const history = useHistoryStore()
    const navigation = useNavigationStore()
    vi.advanceTimersByTime(mergeWindowMs)
    await notes.openNote('/vault/a.md')
    vi.advanceTimersByTime(mergeWindowMs)
    navigation.goTo('tags')

    await history.back()
    expect(navigation.currentView).toBe('notes')
    expect(notes.activeNote?.path).toBe('/vault/a.md')
    await history.forward()
    expect(navigation.currentView).toBe('tags')
  })
})
