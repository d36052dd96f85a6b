import { defineStore } from 'pinia'
import { ref, shallowRef, watch } from 'vue'
import { App, errorText, onEvent, RequestCounter } from '../api/client'
import type { EmbeddingsProgress, EmbeddingsProgressEvent, EmbeddingsStatus, SemanticSearchResult, SearchResult } from '../api/operations'
import { useNotesStore } from './notes'
import { useLayoutStore } from './layout'
import { useNavigationStore } from './navigation'
import { dirName } from '../lib/views'

export const searchLimit = 50
export const semanticLimit = 20
export const quietMs = 200
export const semanticQuietMs = 350
export const semanticFailureText = "Couldn't reach the AI provider for semantic search -- check the URL in AI Settings"

export type ModifiedFilter = '' | 'today' | '7d' | '30d'

export interface ShownResult extends SearchResult {
  encrypted: boolean
  /** Semantic hits only: 0 to 100. */
  percent?: number
}

/** Keeps results the filters allow; `now` is milliseconds. */
export function applyFilters(results: ShownResult[], hasTags: boolean, modified: ModifiedFilter, times: Map<string, number>, now: number): ShownResult[] {
  const startOfToday = new Date(now)
  startOfToday.setHours(0, 0, 0, 0)
  const since = modified === 'today' ? startOfToday.getTime() : modified === '7d' ? now - 7 * 864e5 : modified === '30d' ? now - 30 * 864e5 : -Infinity
  return results.filter((r) => (!hasTags || (r.tags?.length ?? 0) > 0) && (times.get(r.path) ?? 0) >= since)
}

/** Plain text shown where the panel expects a snippet's markup. */
function escapeMarkup(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
}

/** The search panel's state: the query, its debounce and the results. */
export const useSearchStore = defineStore('search', () => {
  const query = ref('')
  const results = ref<ShownResult[]>([])
  const loading = ref(false)
  const error = ref('')
  const semantic = ref(false)
  const hasTags = ref(false)
  const modified = ref<ModifiedFilter>('')
  const embeddings = ref<EmbeddingsStatus | null>(null)
  const embeddingsError = ref('')
  /** How far a reindex is while one runs; null otherwise. */
  const reindexing = ref<EmbeddingsProgress | null>(null)
  const requests = new RequestCounter()
  let timer: ReturnType<typeof setTimeout> | null = null

  function clearTimer(): void {
    if (timer) clearTimeout(timer)
    timer = null
  }

  /** Every keystroke: searches once typing has been quiet for a while. */
  function setQuery(text: string): void {
    query.value = text
    clearTimer()
    if (!text.trim()) {
      requests.next()
      results.value = []
      error.value = ''
      loading.value = false
      return
    }
    // Searching from the first key on: "No notes found" only ever answers a query.
    loading.value = true
    error.value = ''
    timer = setTimeout(() => void run(), semantic.value ? semanticQuietMs : quietMs)
  }

  async function show(n: number, found: ShownResult[]): Promise<void> {
    if (!requests.isLatest(n)) return
    results.value = found
    snippetsAsked = new Set()
    loading.value = false
    // Mark encrypted results as the answers come in.
    for (const r of found) {
      App.IsNoteEncrypted(r.path).then(
        (e) => {
          if (requests.isLatest(n)) r.encrypted = e
          const shown = results.value.find((x) => x.path === r.path)
          if (shown && requests.isLatest(n)) shown.encrypted = e
        },
        () => {},
      )
    }
  }

  async function run(): Promise<void> {
    clearTimer()
    const q = query.value.trim()
    if (!q) return
    const n = requests.next()
    loading.value = true
    error.value = ''
    try {
      if (semantic.value) {
        const hits: SemanticSearchResult[] = (await App.AISemanticSearch(q, semanticLimit)) ?? []
        await show(n, hits.map((h) => ({ path: h.path, name: h.name, snippet: escapeMarkup(h.snippet ?? ''), score: h.score, tags: null, pinned: false, encrypted: false, percent: Math.round(h.score * 100) })))
      } else {
        const found = (await App.Search(q, searchLimit)) ?? []
        await show(n, found.map((r) => ({ ...r, encrypted: false })))
      }
    } catch (err) {
      if (!requests.isLatest(n)) return
      loading.value = false
      results.value = []
      error.value = semantic.value ? semanticFailureText : errorText(err, 'Search failed')
    }
  }

  // Paths whose snippets the current results asked for.
  let snippetsAsked = new Set<string>()

  /** Fills in the snippets of shown hits that came without one (only the first page carries them). */
  async function loadSnippets(paths: string[]): Promise<void> {
    const q = query.value.trim()
    const wanted = [...new Set(paths)].filter((p) => !snippetsAsked.has(p) && results.value.some((r) => r.path === p && !r.snippet))
    if (!q || semantic.value || q.startsWith('#') || !wanted.length) return
    for (const p of wanted) snippetsAsked.add(p)
    const n = requests.current()
    let snippets: string[]
    try {
      snippets = (await App.SearchSnippets(q, wanted)) ?? []
    } catch {
      return
    }
    if (!requests.isLatest(n)) return
    wanted.forEach((p, i) => {
      const r = results.value.find((x) => x.path === p)
      if (r && snippets[i]) r.snippet = snippets[i]
    })
  }

  async function searchTag(tag: string): Promise<void> {
    clearTimer()
    query.value = `#${tag}`
    const n = requests.next()
    loading.value = true
    error.value = ''
    try {
      const found = (await App.SearchByTag(tag, searchLimit)) ?? []
      await show(n, found.map((r) => ({ ...r, encrypted: false })))
    } catch (err) {
      if (!requests.isLatest(n)) return
      loading.value = false
      error.value = errorText(err, 'Search failed')
    }
  }

  async function refreshEmbeddings(): Promise<void> {
    try {
      embeddings.value = await App.AIEmbeddingsStatus()
      embeddingsError.value = ''
    } catch (err) {
      embeddings.value = null
      embeddingsError.value = errorText(err, semanticFailureText)
    }
  }

  // A pass asked for here; the back end's own background pass also reports
  // its progress, shown the same way until it ends.
  let manual = false
  async function reindex(): Promise<void> {
    if (reindexing.value) return
    manual = true
    reindexing.value = { done: 0, total: embeddings.value?.total ?? 0 }
    try {
      embeddings.value = await App.AIReindexEmbeddings()
      embeddingsError.value = ''
    } catch (err) {
      embeddingsError.value = errorText(err, semanticFailureText)
    } finally {
      manual = false
      reindexing.value = null
    }
  }

  onEvent('embeddings-progress', (p) => {
    const progress = p as EmbeddingsProgressEvent
    if (typeof progress?.done !== 'number') return
    if (progress.running) {
      reindexing.value = { done: progress.done, total: progress.total }
    } else if (reindexing.value && !manual) {
      reindexing.value = null
      void refreshEmbeddings()
    }
  })

  /** Turns semantic search on or off; with nothing indexed and nothing pending a reindex starts. */
  async function setSemantic(on: boolean): Promise<void> {
    semantic.value = on
    if (!on) return
    await refreshEmbeddings()
    const s = embeddings.value
    if (s && s.indexed === 0 && s.pendingMigration === 0) await reindex()
    if (query.value.trim()) setQuery(query.value)
  }

  // A vault opened for the first time is indexed after it opens: a search
  // typed meanwhile is asked again once the index is complete, so its answer
  // is not a "No notes found" from a half-built index.
  onEvent('index-success', () => {
    if (useLayoutStore().searchOpen && query.value.trim() && !query.value.startsWith('#') && !semantic.value) void run()
  })

  /** The shown hits' modification times, read from their folders while a date filter is on. */
  const modtimes = shallowRef(new Map<string, number>())

  async function loadModtimes(): Promise<void> {
    const n = requests.current()
    const found = results.value
    const times = new Map<string, number>()
    await Promise.all(
      [...new Set(found.map((r) => dirName(r.path)))].map((dir) =>
        App.ListFiles(dir).then(
          (entries) => entries?.forEach((e) => times.set(e.path, e.modtime)),
          () => {},
        ),
      ),
    )
    if (requests.isLatest(n) && results.value === found) modtimes.value = times
  }

  watch([results, modified], () => {
    if (modified.value && results.value.length) void loadModtimes()
  })

  function filtered(now = Date.now()): ShownResult[] {
    return applyFilters(results.value, hasTags.value, modified.value, modtimes.value, now)
  }

  function close(): void {
    clearTimer()
    requests.next()
    query.value = ''
    results.value = []
    error.value = ''
    loading.value = false
    useLayoutStore().searchOpen = false
  }

  async function choose(result: ShownResult): Promise<void> {
    close()
    // A hit opens in the Notes view, whichever view the search began in.
    const navigation = useNavigationStore()
    if (navigation.currentView !== 'notes') navigation.goTo('notes')
    const notes = useNotesStore()
    notes.reveal(result.path)
    await notes.openNote(result.path)
  }

  return { query, results, loading, error, semantic, hasTags, modified, embeddings, embeddingsError, reindexing, setQuery, run, searchTag, setSemantic, reindex, refreshEmbeddings, filtered, close, choose, loadSnippets }
})
