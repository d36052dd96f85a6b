import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { diffLines, type Change } from 'diff'
import { App, errorText, RequestCounter } from '../api/client'
import { isBackendError } from '../api/errors'
import type { VersionMeta } from '../api/operations'
import { useDialogStore } from './dialog'
import { useEditorStore } from './editor'
import { useNotesStore } from './notes'
import { useSettingsStore } from './settings'
import { useToastStore } from './toast'

export const lockedVersionText = 'This version is encrypted. Unlock the vault in Settings to view it.'

/** Bytes as B, KB or MB with one decimal. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`
}

export interface VersionDiff {
  parts: Change[]
  added: number
  removed: number
}

/** The line diff from a stored version to the current text. */
export function versionDiff(from: string, to: string): VersionDiff {
  const parts = diffLines(from, to)
  let added = 0
  let removed = 0
  for (const p of parts) {
    if (p.added) added += p.count ?? 0
    if (p.removed) removed += p.count ?? 0
  }
  return { parts, added, removed }
}

/** The version-history panel: the open note's stored versions and restoring one. */
export const useNoteHistoryStore = defineStore('noteHistory', () => {
  const open = ref(false)
  const path = ref('')
  const versions = ref<VersionMeta[]>([])
  const loading = ref(false)
  const error = ref('')
  const selectedId = ref('')
  const versionText = ref<string | null>(null)
  const versionError = ref('')
  const restoring = ref(false)
  const lists = new RequestCounter()
  const reads = new RequestCounter()
  const editor = useEditorStore()
  const notes = useNotesStore()

  const diff = computed(() => (versionText.value === null ? null : versionDiff(versionText.value, editor.content)))

  async function show(notePath: string): Promise<void> {
    open.value = true
    path.value = notePath
    versions.value = []
    selectedId.value = ''
    versionText.value = null
    versionError.value = ''
    error.value = ''
    loading.value = true
    const n = lists.next()
    try {
      const list = (await App.ListNoteVersions(notePath)) ?? []
      if (!lists.isLatest(n)) return
      versions.value = list
      loading.value = false
      if (list[0]) await select(list[0].id)
    } catch {
      if (!lists.isLatest(n)) return
      loading.value = false
      error.value = 'Failed to load version history'
    }
  }

  async function select(id: string): Promise<void> {
    selectedId.value = id
    versionText.value = null
    versionError.value = ''
    const n = reads.next()
    try {
      const text = await App.GetNoteVersion(path.value, id)
      if (reads.isLatest(n)) versionText.value = text
    } catch (err) {
      if (!reads.isLatest(n)) return
      versionError.value = isBackendError(err, 'vaultLocked') ? lockedVersionText : 'Failed to load this version'
    }
  }

  async function restore(): Promise<boolean> {
    const id = selectedId.value
    const notePath = path.value
    if (!id || restoring.value) return false
    const ok = await useDialogStore().confirm(
      'Restore this version?',
      'The note will be replaced with the selected version. Its current content is kept in the history, so you can undo this.',
    )
    if (!ok) return false
    const toast = useToastStore()
    restoring.value = true
    try {
      // Unsaved edits become a version of their own before the restore replaces them.
      await notes.flushModifiedEditor(notePath)
    } catch (err) {
      restoring.value = false
      toast.error(errorText(err, 'Failed to restore this version'))
      return false
    }
    try {
      await App.RestoreNoteVersion(notePath, id)
    } catch {
      restoring.value = false
      toast.error('Failed to restore this version')
      return false
    }
    restoring.value = false
    await notes.openNote(notePath, { record: false })
    toast.success('Version restored')
    close()
    return true
  }

  function close(): void {
    open.value = false
    lists.next()
    reads.next()
  }

  // Follow a rename of the note (the same open note under a new path); close
  // when it is closed, deleted or another note takes its place.
  watch(
    () => [notes.activeNote, notes.activeNote?.path] as const,
    ([note, now], [before]) => {
      if (!open.value) return
      if (note && note === before && now) path.value = now
      else close()
    },
  )
  watch(
    () => useSettingsStore().vaultUnlocked,
    (unlocked, was) => {
      if (was && !unlocked) close()
    },
  )

  return { open, path, versions, loading, error, selectedId, versionText, versionError, restoring, diff, show, select, restore, close }
})
