import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { baseName, stripMd, viewLabel, type ViewId } from '../lib/views'
import { useNavigationStore } from './navigation'
import { useNotesStore } from './notes'

export interface HistoryEntry {
  view: ViewId
  notePath?: string
  doc?: { provider: string; id: string; title?: string }
}

/** Entries recorded this close together in the same view replace each other. */
export const mergeWindowMs = 800

function sameEntry(a: HistoryEntry, b: HistoryEntry): boolean {
  return a.view === b.view && a.notePath === b.notePath && a.doc?.provider === b.doc?.provider && a.doc?.id === b.doc?.id
}

export function entryLabel(entry: HistoryEntry): string {
  if (entry.doc) return entry.doc.title || 'Untitled document'
  if (entry.notePath) return stripMd(baseName(entry.notePath))
  return viewLabel(entry.view)
}

/**
 * Back and forward through views and opened notes. It watches the views and
 * the notes, which know nothing of it: each visit they count is recorded as
 * it happens. It must exist before the first visit (the window's layout
 * makes it).
 */
export const useHistoryStore = defineStore('history', () => {
  const navigation = useNavigationStore()
  const notes = useNotesStore()
  const stack = ref<HistoryEntry[]>([{ view: 'notes' }])
  const index = ref(0)
  let lastRecordedAt = Number.NEGATIVE_INFINITY
  let restoring = false

  function current(): HistoryEntry {
    const entry: HistoryEntry = { view: navigation.currentView }
    if (entry.view === 'notes') {
      const path = notes.activeNote?.path
      if (path) entry.notePath = path
    }
    return entry
  }

  function record(): void {
    if (restoring) return
    const entry = current()
    const here = stack.value[index.value]
    if (here && sameEntry(here, entry)) return
    const now = Date.now()
    const atEnd = index.value === stack.value.length - 1
    if (here && atEnd && here.view === entry.view && now - lastRecordedAt < mergeWindowMs) {
      stack.value[index.value] = entry
    } else {
      stack.value = [...stack.value.slice(0, index.value + 1), entry]
      index.value = stack.value.length - 1
    }
    lastRecordedAt = now
  }

  async function restore(to: number): Promise<void> {
    const entry = stack.value[to]
    if (!entry) return
    index.value = to
    restoring = true
    try {
      navigation.currentView = entry.view
      if (entry.view === 'notes') {
        if (entry.notePath) {
          if (notes.activeNote?.path !== entry.notePath) await notes.openNote(entry.notePath, { record: false })
        } else {
          await notes.closeActiveNote()
        }
      }
    } finally {
      restoring = false
    }
  }

  watch([() => navigation.visits, () => notes.visits], record, { flush: 'sync' })

  const canGoBack = computed(() => index.value > 0)
  const canGoForward = computed(() => index.value < stack.value.length - 1)
  const backLabel = computed(() => {
    const e = stack.value[index.value - 1]
    return e ? entryLabel(e) : ''
  })
  const forwardLabel = computed(() => {
    const e = stack.value[index.value + 1]
    return e ? entryLabel(e) : ''
  })

  return {
    stack,
    index,
    record,
    back: () => (canGoBack.value ? restore(index.value - 1) : Promise.resolve()),
    forward: () => (canGoForward.value ? restore(index.value + 1) : Promise.resolve()),
    canGoBack,
    canGoForward,
    backLabel,
    forwardLabel,
  }
})
