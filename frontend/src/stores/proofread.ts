import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { App, errorText } from '../api/client'
import type { ProofreadFinding } from '../api/operations'
import { aiRefusal } from '../lib/aiPrivacy'
import { applyFinding, liveFindings } from '../lib/proofread'
import { useEditorStore } from './editor'
import { useNotesStore } from './notes'
import { useSettingsStore } from './settings'

/** The proofreading findings of the open note and their Apply and Dismiss. */
export const useProofreadStore = defineStore('proofread', () => {
  const open = ref(false)
  const loading = ref(false)
  const error = ref('')
  const findings = ref<ProofreadFinding[]>([])
  const notePath = ref('')
  const editor = useEditorStore()
  const notes = useNotesStore()

  const live = computed(() => (notes.activeNote?.path === notePath.value ? liveFindings(editor.content, findings.value) : []))

  /** Proofreads `text` (the selection, else the whole note). */
  async function run(text = editor.content): Promise<void> {
    open.value = true
    error.value = ''
    findings.value = []
    notePath.value = notes.activeNote?.path ?? ''
    const refusal = await aiRefusal(notes.activeNote, editor.content, useSettingsStore().vaultPath)
    if (refusal) {
      error.value = refusal
      return
    }
    loading.value = true
    try {
      findings.value = (await App.AIProofreadStructured(text, notePath.value || null)) ?? []
    } catch (err) {
      error.value = errorText(err, "Couldn't proofread this note")
    } finally {
      loading.value = false
    }
  }

  /** Replaces the quote in the open editor (one undo step), or in the note's text while the preview shows. */
  function apply(f: ProofreadFinding): void {
    const at = editor.content.indexOf(f.quote)
    if (at >= 0 && editor.commands) editor.commands.replaceRange(at, at + f.quote.length, f.suggestion)
    else {
      const next = applyFinding(editor.content, f)
      if (next !== null) notes.onEdit(next)
    }
    dismiss(f)
  }

  function dismiss(f: ProofreadFinding): void {
    findings.value = findings.value.filter((x) => x !== f)
  }

  function close(): void {
    open.value = false
    findings.value = []
    error.value = ''
  }

  return { open, loading, error, live, run, apply, dismiss, close }
})
