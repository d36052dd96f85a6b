import { defineStore } from 'pinia'
import { ref, watch } from 'vue'
import { App, errorText } from '../api/client'
import type { ToolCallEvent } from '../api/operations'
import { aiRefusal } from '../lib/aiPrivacy'
import { lineChanges, splitSections, type TextChange } from '../lib/docSections'
import { isErrorReply } from '../lib/proofread'
import { useEditorStore } from './editor'
import { useNotesStore } from './notes'
import { useSettingsStore } from './settings'
import { useToastStore } from './toast'

/** What the editor's own Format actions ask of the format pass. */
export const formatInstruction = 'Improve the formatting'

export interface DocSuggestion extends TextChange {
  id: number
}

/** The pass a chat reply asked for: the tool's cleaned instruction. */
export function requestedPass(calls: ToolCallEvent[] | undefined): { kind: 'revise' | 'format'; instruction: string } | null {
  for (const call of [...(calls ?? [])].reverse()) {
    const kind = call.toolName === 'suggest_document_edits' ? 'revise' : call.toolName === 'format_document' ? 'format' : null
    if (!kind || call.error || !call.result) continue
    try {
      const { instruction } = JSON.parse(call.result) as { instruction?: unknown }
      if (typeof instruction === 'string') return { kind, instruction }
    } catch {
      // not a request the app can run
    }
  }
  return null
}

/**
 * The document passes over the open note that a chat reply asked for: the
 * revise pass per section, whose changes become suggestions to accept or
 * reject, and the format pass two sections at a time, whose joined result is
 * a preview to apply or discard. A section that fails is reported and the
 * others go on. The editor's writing actions (the selection menu, the slash
 * menu's AI commands) show their answer here too, as one suggestion.
 */
export const useDocPassesStore = defineStore('docPasses', () => {
  const editor = useEditorStore()
  const notes = useNotesStore()
  const open = ref(false)
  const running = ref(false)
  const kind = ref<'revise' | 'format'>('revise')
  const notePath = ref('')
  const suggestions = ref<DocSuggestion[]>([])
  const failures = ref<string[]>([])
  /** The formatted note, and the text it was made from. */
  const preview = ref<{ text: string; base: string } | null>(null)
  /** The writing action whose one suggestion is shown; empty for a pass. */
  const action = ref('')
  let seq = 0
  let nextId = 1

  // The pending suggestions are marked in the open note's text.
  watch(
    () => [open.value, running.value, suggestions.value, suggestions.value.length, notes.activeNote?.path, editor.commands] as const,
    ([isOpen, , list, , path, commands]) => {
      const shown = isOpen && path === notePath.value ? list.map(({ from, to }) => ({ from, to })) : []
      commands?.markSuggestions(shown)
    },
  )

  function reset(k: 'revise' | 'format', path: string, label = ''): number {
    open.value = true
    running.value = true
    kind.value = k
    action.value = label
    notePath.value = path
    suggestions.value = []
    failures.value = []
    preview.value = null
    return ++seq
  }

  function failed(index: number, count: number, err: unknown): void {
    const part = count > 1 ? `Part ${index + 1} of ${count}` : 'The note'
    failures.value.push(`${part} could not be ${kind.value === 'revise' ? 'revised' : 'formatted'}: ${errorText(err, 'the AI did not answer')}`)
  }

  /** Revises `text` (the open note at `path`) section by section. */
  async function revise(path: string, text: string, instruction: string): Promise<void> {
    const run = reset('revise', path)
    const sections = splitSections(text)
    let start = 0
    const starts = sections.map((s) => ((start += s.length), start - s.length))
    // One section after the other: the model sees one bounded call at a time.
    for (const [i, section] of sections.entries()) {
      try {
        const revised = await App.AIReviseDocumentSection(instruction, section, path)
        if (run !== seq) return
        // The model drops a section's trailing line feeds; the note keeps its own.
        const ending = section.match(/\n*$/)?.[0] ?? ''
        const next = revised.replace(/\n*$/, '') + ending
        for (const c of lineChanges(section, next, starts[i])) suggestions.value.push({ ...c, id: nextId++ })
      } catch (err) {
        if (run !== seq) return
        failed(i, sections.length, err)
      }
    }
    if (run !== seq) return
    suggestions.value.sort((a, b) => a.from - b.from)
    running.value = false
  }

  /** Formats `text` two sections at a time; the joined result becomes the preview. */
  async function format(path: string, text: string, instruction: string): Promise<void> {
    const run = reset('format', path)
    const sections = splitSections(text)
    const out: string[] = [...sections]
    for (let i = 0; i < sections.length; i += 2) {
      await Promise.all(
        [i, i + 1].filter((k) => k < sections.length).map(async (k) => {
          try {
            const formatted = await App.AIFormatDocumentSection(instruction, sections[k]!, path)
            out[k] = formatted.replace(/\n*$/, '') + (k < sections.length - 1 ? '\n\n' : '\n')
          } catch (err) {
            if (run === seq) failed(k, sections.length, err)
          }
        }),
      )
      if (run !== seq) return
    }
    running.value = false
    const joined = out.join('')
    if (joined !== text) preview.value = { text: joined, base: text }
  }

  /** Runs what the reply asked for over the open note. */
  async function runFor(calls: ToolCallEvent[] | undefined, path: string, text: string): Promise<void> {
    const pass = requestedPass(calls)
    if (!pass || !text.trim()) return
    if (pass.kind === 'revise') await revise(path, text, pass.instruction)
    else await format(path, text, pass.instruction)
  }

  /** The open note's refusal to go to a model, as a toast; true when refused. */
  async function refused(): Promise<boolean> {
    const refusal = await aiRefusal(notes.activeNote, editor.content, useSettingsStore().vaultPath)
    if (refusal) useToastStore().error(refusal)
    return refusal !== null
  }

  /**
   * One writing action over `change` of the open note at `path`: `call`'s
   * answer, shaped by `shape`, becomes the one suggestion in its place. An
   * answer beginning with "Error:", or a failure, is an error toast
   * instead; false then, and when the note may not go to a model.
   */
  async function suggest(
    path: string,
    label: string,
    change: Omit<TextChange, 'replacement'>,
    call: () => Promise<string>,
    shape: (reply: string) => string = (reply) => reply,
  ): Promise<boolean> {
    if (await refused()) return false
    const run = reset('revise', path, label)
    try {
      const reply = await call()
      if (run !== seq) return false
      if (isErrorReply(reply)) {
        useToastStore().error(reply)
        close()
        return false
      }
      if (reply.trim()) suggestions.value = [{ ...change, replacement: shape(reply), id: nextId++ }]
      running.value = false
      return true
    } catch (err) {
      if (run === seq) {
        useToastStore().error(errorText(err, `${label}: the AI did not answer`))
        close()
      }
      return false
    }
  }

  /** The editor's Format Document: the whole note through the format pass, as a preview to apply. */
  async function formatNote(path: string, text: string): Promise<void> {
    if (await refused()) return
    await format(path, text, formatInstruction)
  }

  async function save(): Promise<void> {
    try {
      await notes.flushModifiedEditor(notePath.value)
    } catch (err) {
      useToastStore().error(errorText(err, "Couldn't save the note"))
    }
  }

  function replace(from: number, to: number, text: string): void {
    if (editor.commands) editor.commands.replaceRange(from, to, text)
    else notes.onEdit(editor.content.slice(0, from) + text + editor.content.slice(to))
  }

  /** Puts the suggestion into the note and saves it; false when the text changed there meanwhile. */
  async function accept(s: DocSuggestion): Promise<boolean> {
    if (notes.activeNote?.path !== notePath.value || editor.content.slice(s.from, s.to) !== s.original) {
      useToastStore().error('The note changed there meanwhile -- ask again for fresh suggestions')
      reject(s)
      return false
    }
    replace(s.from, s.to, s.replacement)
    const delta = s.replacement.length - s.original.length
    suggestions.value = suggestions.value.filter((x) => x !== s).map((x) => (x.from >= s.to ? { ...x, from: x.from + delta, to: x.to + delta } : x))
    if (action.value) close()
    await save()
    return true
  }

  function reject(s: DocSuggestion): void {
    suggestions.value = suggestions.value.filter((x) => x !== s)
    if (action.value && !suggestions.value.length) close()
  }

  /** Writes the formatted note, when the note is still the one it was made from. */
  async function applyPreview(): Promise<boolean> {
    const p = preview.value
    if (!p) return false
    if (notes.activeNote?.path !== notePath.value || editor.content !== p.base) {
      useToastStore().error('The note changed meanwhile -- ask again to format it')
      return false
    }
    replace(0, editor.content.length, p.text)
    preview.value = null
    await save()
    return true
  }

  function close(): void {
    seq++
    open.value = false
    running.value = false
    suggestions.value = []
    failures.value = []
    preview.value = null
  }

  return { open, running, kind, action, notePath, suggestions, failures, preview, revise, format, refused, suggest, formatNote, runFor, accept, reject, applyPreview, discard: () => (preview.value = null), close }
})
