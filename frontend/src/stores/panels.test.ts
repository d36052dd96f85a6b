import { afterEach, describe, expect, it, vi } from 'vitest'
import { openVault } from '../testing/harness'
import { uninstall } from '../testing/fakeBackend'
import { hit } from '../testing/fakes/embeddings'
import { formatSize, lockedVersionText, useNoteHistoryStore, versionDiff } from './noteHistory'
import { applyFilters, semanticFailureText, useSearchStore, type ShownResult } from './search'
import { useLayoutStore } from './layout'

afterEach(() => {
  vi.useRealTimers()
  uninstall()
})

describe('version history', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024, '1.0 MB'],
    [5.25 * 1024 * 1024, '5.3 MB'],
  ])('shows %d bytes as %s', (bytes, text) => expect(formatSize(bytes)).toBe(text))

  it('counts added and removed lines', () => {
    const d = versionDiff('a\nb\nc\n', 'a\nB\nc\nd\n')
    expect([d.added, d.removed]).toEqual([2, 1])
    expect(versionDiff('same\n', 'same\n')).toMatchObject({ added: 0, removed: 0 })
  })

  it('selects the newest version and tells a locked one from a failure', async () => {
    const { fake } = await openVault({ 'a.md': 'now' }, (f) => (f.hasKey = true))
    fake.versions.set('/vault/a.md', [
      { meta: { id: 'v2', timestamp: '', size: 1, encrypted: true }, content: 'secret' },
      { meta: { id: 'v1', timestamp: '', size: 1, encrypted: false }, content: 'old' },
    ])
    const h = useNoteHistoryStore()
    await h.show('/vault/a.md')
    expect([h.selectedId, h.versionError]).toEqual(['v2', lockedVersionText])
    await h.select('v1')
    expect(h.versionText).toBe('old')
    await h.select('gone')
    expect(h.versionError).toBe('Failed to load this version')
    fake.failing.set('ListNoteVersions', 'boom')
    await h.show('/vault/a.md')
    expect(h.error).toBe('Failed to load version history')
  })
})

describe('search', () => {
  it('starts a reindex when semantic search finds nothing indexed and nothing pending', async () => {
    const { fake } = await openVault({}, (f) => {
      f.aiAvailable = true
      f.embeddings = { indexed: 0, total: 4, pendingMigration: 0 }
    })
    await useSearchStore().setSemantic(true)
    expect(fake.count('AIReindexEmbeddings')).toBe(1)
    fake.embeddings = { indexed: 0, total: 4, pendingMigration: 2 }
    await useSearchStore().setSemantic(true)
    expect(fake.count('AIReindexEmbeddings')).toBe(1)
  })

  it('a reindex follows the back end\'s progress and ends with its counts', async () => {
    vi.useFakeTimers()
    const { fake } = await openVault({}, (f) => {
      f.aiAvailable = true
      f.embeddings = { indexed: 1, total: 4, pendingMigration: 3 }
    })
    fake.latencies.set('AIReindexEmbeddings', 1000)
    const s = useSearchStore()
    await s.refreshEmbeddings()
    const running = s.reindex()
    expect(s.reindexing).toEqual({ done: 0, total: 4 })
    void s.reindex() // a second one while it runs asks nothing
    fake.emit('embeddings-progress', { done: 2, total: 4, running: true })
    expect(s.reindexing).toEqual({ done: 2, total: 4 })
    // Its pass ending leaves the state to the call's own answer.
    fake.emit('embeddings-progress', { done: 4, total: 4, running: false })
    expect(s.reindexing).toEqual({ done: 2, total: 4 })
    await vi.advanceTimersByTimeAsync(1000)
    await running
    expect(s.reindexing).toBeNull()
    expect(s.embeddings).toEqual({ indexed: 4, total: 4, pendingMigration: 0 })
    expect(fake.count('AIReindexEmbeddings')).toBe(1)
  })

  it("the back end's own pass shows while it runs and refreshes the counts when it ends, however it ended", async () => {
    const { fake } = await openVault({}, (f) => {
      f.aiAvailable = true
      f.embeddings = { indexed: 0, total: 4, pendingMigration: 0 }
    })
    const s = useSearchStore()
    fake.emit('embeddings-progress', { done: 0, total: 0, running: true })
    expect(s.reindexing).toEqual({ done: 0, total: 0 })
    fake.emit('embeddings-progress', { done: 1, total: 4, running: true })
    expect(s.reindexing).toEqual({ done: 1, total: 4 })
    fake.embeddings = { indexed: 1, total: 4, pendingMigration: 0 }
    fake.emit('embeddings-progress', { done: 1, total: 4, running: false })
    expect(s.reindexing).toBeNull()
    await vi.waitFor(() => expect(s.embeddings).toEqual({ indexed: 1, total: 4, pendingMigration: 0 }))
  })

  it('semantic search waits 350 ms, shows percentages and its own failure text', async () => {
    vi.useFakeTimers()
    const { fake } = await openVault({}, (f) => {
      f.aiAvailable = true
      f.embeddings = { indexed: 4, total: 4, pendingMigration: 0 }
      f.semanticHits = [hit({ path: '/vault/a.md', name: 'a.md', score: 0.873, snippet: 'Use <b> & <mark>' })]
    })
    const s = useSearchStore()
    await s.setSemantic(true)
    s.setQuery('meaning')
    await vi.advanceTimersByTimeAsync(349)
    expect(fake.count('AISemanticSearch')).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(fake.calls.find((c) => c.op === 'AISemanticSearch')?.args).toEqual(['meaning', 20])
    expect(s.results.map((r) => r.percent)).toEqual([87])
    // The back end's snippet is text: none of it becomes markup.
    expect(s.results[0]?.snippet).toBe('Use &lt;b&gt; &amp; &lt;mark&gt;')
    fake.failing.set('AISemanticSearch', 'dial tcp: refused')
    await s.run()
    expect(s.error).toBe(semanticFailureText)
  })

  it('asks again once the index is complete, and shows Searching until the answer', async () => {
    vi.useFakeTimers()
    const { fake } = await openVault({})
    useLayoutStore().searchOpen = true
    const s = useSearchStore()
    s.setQuery('compost')
    expect(s.loading).toBe(true)
    await vi.advanceTimersByTimeAsync(200)
    expect([s.loading, s.results]).toEqual([false, []])
    fake.addFile('/vault/beds.md', 'compost the beds')
    fake.emit('index-success')
    await vi.advanceTimersByTimeAsync(0)
    expect(s.results.map((r) => r.path)).toEqual(['/vault/beds.md'])
    // Closed, the panel asks nothing.
    s.close()
    fake.emit('index-success')
    expect(fake.count('Search')).toBe(2)
  })

  it('asks for the snippets of hits past the first page once they are shown, once each', async () => {
    vi.useFakeTimers()
    const notes: Record<string, string> = {}
    for (let i = 0; i < 15; i++) notes[`n${String(i).padStart(2, '0')}.md`] = `some compost ${i}`
    const { fake } = await openVault(notes)
    const s = useSearchStore()
    s.setQuery('compost')
    await vi.advanceTimersByTimeAsync(200)
    expect(s.results.filter((r) => r.snippet).length).toBe(12)
    const later = s.results.slice(12).map((r) => r.path)
    await s.loadSnippets([...later, later[0]!])
    expect(s.results.slice(12).every((r) => r.snippet.includes('<mark>compost</mark>'))).toBe(true)
    await s.loadSnippets(later)
    expect(fake.calls.filter((c) => c.op === 'SearchSnippets').map((c) => c.args)).toEqual([['compost', later]])
  })

  it('filters by tags and modification time', () => {
    const now = new Date('2026-12-21T15:00:00').getTime()
    const r = (path: string, tags: string[] | null): ShownResult => ({ path, name: path, snippet: '', score: 1, tags, pinned: false, encrypted: false })
    const results = [r('a', ['x']), r('b', null), r('c', ['y'])]
    const times = new Map([['a', now - 3600e3], ['b', now - 3 * 864e5], ['c', now - 20 * 864e5]])
    const names = (hasTags: boolean, m: '' | 'today' | '7d' | '30d') => applyFilters(results, hasTags, m, times, now).map((x) => x.path)
    expect(names(true, '')).toEqual(['a', 'c'])
    expect(names(false, 'today')).toEqual(['a'])
    expect(names(false, '7d')).toEqual(['a', 'b'])
    expect(names(true, '30d')).toEqual(['a', 'c'])
  })
})
