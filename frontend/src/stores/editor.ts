import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'

/** What the mounted editor component offers to the title bar, toolbar and shortcuts. */
export interface EditorCommands {
  undo(): void
  redo(): void
  focus(): void
  /** Wraps the selection in `before` … `after`, or inserts both at the cursor. */
  wrap(before: string, after: string): void
  /** Puts `prefix` at the start of every selected line. */
  prefixLines(prefix: string): void
  openSearch(): void
  /** Replaces `from`…`to` of the text as one undoable edit. */
  replaceRange(from: number, to: number, text: string): void
  /** Marks the ranges that have a suggested change (none: clears them). */
  markSuggestions(ranges: { from: number; to: number }[]): void
}

/** The editor's text and state; the component mirrors `content` on every load. */
export const useEditorStore = defineStore('editor', () => {
  const content = ref('')
  const modified = ref(false)
  const savePending = ref(false)
  const saving = ref(0)
  const previewEnabled = ref(false)
  const rawMarkdownMode = ref(false)
  const canUndo = ref(false)
  const canRedo = ref(false)
  const cursorLine = ref(1)
  const cursorColumn = ref(1)
  /** Bumped on every load, so the component replaces its document and clears undo. */
  const loadSeq = ref(0)
  /** Bumped when the text changed on disk: the component replaces what differs, keeping the cursor. */
  const externalSeq = ref(0)
  const commands = shallowRef<EditorCommands | null>(null)

  const saveState = computed<'saving' | 'unsaved' | 'saved'>(() =>
    saving.value > 0 ? 'saving' : modified.value ? 'unsaved' : 'saved',
  )

  /** Replaces the text as a fresh load: clean, with no undo history. */
  function load(text: string): void {
    content.value = text
    modified.value = false
    canUndo.value = false
    canRedo.value = false
    cursorLine.value = 1
    cursorColumn.value = 1
    loadSeq.value++
  }

  /** The note's text as another program left it, shown in place of the editor's clean text. */
  function loadExternal(text: string): void {
    content.value = text
    modified.value = false
    externalSeq.value++
  }

  return {
    content,
    modified,
    savePending,
    saving,
    previewEnabled,
    rawMarkdownMode,
    canUndo,
    canRedo,
    cursorLine,
    cursorColumn,
    loadSeq,
    externalSeq,
    commands,
    saveState,
    load,
    loadExternal,
  }
})
