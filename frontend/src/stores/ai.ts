import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { App, errorText } from '../api/client'
import type { Citation, ProposedNoteEdit, ToolCallEvent } from '../api/operations'
import { isExcludedFromAI, loadExclusions } from '../lib/aiPrivacy'
import { useDocPassesStore } from './docPasses'
import { useEditorStore } from './editor'
import { useLayoutStore } from './layout'
import { useNotesStore } from './notes'
import { useSettingsStore } from './settings'
import { useToastStore } from './toast'

export interface ChatMessage {
  role: 'user' | 'assistant'
  content: string
  /** Milliseconds since the epoch. */
  timestamp: number
  streaming: boolean
  toolCalls?: ToolCallEvent[]
  citations?: Citation[]
  applied?: boolean
  applyError?: string
  dismissed?: boolean
}

/** Earlier messages sent with a question. */
export const historyLimit = 19
export const chatFailureText = 'Failed to reach AI. Check your provider settings.'

export function briefQuestion(scope: string): string {
  return `Provide a 360° brief for ${scope}: summarize recent observations and strengths, active accommodations (IEP/504), and open follow-up action items, citing each note.`
}
export function letterQuestion(scope: string): string {
  return `Gather concrete evidence, achievements, growth anecdotes, and classroom contributions for ${scope} to support a recommendation letter, citing each source note.`
}

/** The note edit that the message's last `propose_note_edit` call proposed, if any. */
export function proposedEdit(message: ChatMessage): ProposedNoteEdit | undefined {
  const call = [...(message.toolCalls ?? [])].reverse().find((t) => t.toolName === 'propose_note_edit' && !t.error && t.result)
  if (!call) return undefined
  try {
    const edit = JSON.parse(call.result) as Partial<ProposedNoteEdit>
    if (typeof edit.path === 'string' && typeof edit.oldText === 'string' && typeof edit.newText === 'string') {
      return { path: edit.path, oldText: edit.oldText, newText: edit.newText }
    }
  } catch {
    // not a proposal the panel can apply
  }
  return undefined
}

/** The chat part of the AI store: the conversation, its routing and proposed edits. */
export const useAiStore = defineStore('ai', () => {
  const layout = useLayoutStore()
  const chatOpen = computed({ get: () => layout.chatOpen, set: (v: boolean) => (layout.chatOpen = v) })
  const messages = ref<ChatMessage[]>([])
  const chatLoading = ref(false)
  const chatError = ref('')
  const askVaultMode = ref(false)
  const askVaultScope = ref('')
  const chatDraft = ref('')
  /** Set by the Google account once it connects; routes chat through the tools. */
  const googleConnected = ref(false)
  // Each send takes a number; an answer whose number is no longer current was stopped.
  let sendSeq = 0

  /**
   * The open note's text and path when it may go to a model: never for
   * encrypted notes, health-sensitive notes or notes the privacy settings
   * exclude. The back end checks the file at the path as well.
   */
  async function noteContext(): Promise<{ text: string; path: string | null }> {
    const note = useNotesStore().activeNote
    if (!note || note.encrypted) return { text: '', path: null }
    const editor = useEditorStore()
    const text = editor.content
    const exclusions = await loadExclusions()
    if (!text || isExcludedFromAI({ path: note.path, content: text, encrypted: note.encrypted }, useSettingsStore().vaultPath, exclusions)) {
      return { text: '', path: null }
    }
    return { text, path: note.path }
  }

  async function sendMessage(question: string): Promise<void> {
    const q = question.trim()
    if (!q || chatLoading.value) return
    const history = JSON.stringify(messages.value.slice(-historyLimit).map((m) => ({ role: m.role, content: m.content })))
    messages.value.push({ role: 'user', content: q, timestamp: Date.now(), streaming: false })
    messages.value.push({ role: 'assistant', content: '', timestamp: Date.now(), streaming: true })
    const pending = messages.value[messages.value.length - 1]!
    chatLoading.value = true
    chatError.value = ''
    const seq = ++sendSeq
    try {
      let text: string
      let toolCalls: ToolCallEvent[] | undefined
      let citations: Citation[] | undefined
      let notePath: string | null = null
      const scope = askVaultScope.value.trim()
      if (askVaultMode.value) {
        const answer = scope ? await App.AIAskVaultScoped(q, history, scope) : await App.AIAskVault(q, history)
        text = answer?.text ?? ''
        citations = answer?.citations ?? []
      } else {
        const note = await noteContext()
        notePath = note.path
        if (seq !== sendSeq) return
        if (googleConnected.value || useSettingsStore().vaultPath) {
          const answer = await App.AIChatWithTools(note.text, q, history, note.path)
          text = answer?.text ?? ''
          toolCalls = answer?.toolCalls ?? []
        } else text = await App.AIChat(note.text, q, history, note.path)
      }
      if (seq !== sendSeq) return
      const target = messages.value.find((m) => m === pending) ?? pending
      target.content = text
      target.toolCalls = toolCalls
      target.citations = citations
      target.streaming = false
      // A reply that asked for a document pass: the app runs it over the open note.
      const active = useNotesStore().activeNote
      if (notePath && active?.path === notePath) void useDocPassesStore().runFor(toolCalls, notePath, useEditorStore().content)
    } catch (err) {
      if (seq !== sendSeq) return
      chatError.value = errorText(err, chatFailureText)
      messages.value = messages.value.filter((m) => m !== pending && !(m.streaming && m.role === 'assistant'))
    } finally {
      if (seq === sendSeq) chatLoading.value = false
    }
  }

  /** Abandons the pending answer: what it had stays, marked done. */
  function stop(): void {
    if (!chatLoading.value) return
    sendSeq++
    chatLoading.value = false
    for (const m of messages.value) m.streaming = false
  }

  async function retry(): Promise<void> {
    if (chatLoading.value) return
    if (messages.value.at(-1)?.role === 'assistant') messages.value.pop()
    const last = messages.value.at(-1)
    if (last?.role !== 'user') return
    messages.value.pop()
    await sendMessage(last.content)
  }

  function newTopic(): void {
    stop()
    messages.value = []
    chatError.value = ''
  }

  function ask(preset: (scope: string) => string): Promise<void> {
    const scope = askVaultScope.value.trim()
    if (!scope) return Promise.resolve()
    return sendMessage(preset(scope))
  }

  /**
   * Applies a proposed edit. The editor's pending save goes first, and the
   * edit is refused when the note's text is no longer the one the proposal
   * was made against: applying it would drop what the user wrote since.
   */
  async function applyEdit(message: ChatMessage): Promise<boolean> {
    const edit = proposedEdit(message)
    if (!edit || message.applied) return false
    const notes = useNotesStore()
    const editor = useEditorStore()
    message.applyError = ''
    const isOpen = notes.activeNote?.path === edit.path
    if (isOpen) {
      try {
        await notes.flushModifiedEditor(edit.path)
      } catch (err) {
        message.applyError = errorText(err, 'Failed to apply the proposed edit')
        return false
      }
      if (editor.content !== edit.oldText) {
        message.applyError = 'The note changed since this edit was proposed -- ask again for a fresh proposal'
        return false
      }
    }
    try {
      await App.ApplyChatNoteEdit(edit.path, edit.oldText, edit.newText)
    } catch (err) {
      message.applyError = errorText(err, 'Failed to apply the proposed edit')
      return false
    }
    message.applied = true
    if (notes.activeNote?.path === edit.path) {
      // Typing during the call would be lost by a plain load: keep it and say so.
      if (editor.content === edit.oldText) {
        editor.load(edit.newText)
        notes.activeNote.content = edit.newText
      } else message.applyError = 'Applied, but the editor changed meanwhile -- reopen the note to see the edit'
    }
    useToastStore().success(`Applied the proposed edit to ${edit.path}`)
    return true
  }

  function open(): void {
    chatOpen.value = true
  }

  return {
    chatOpen,
    messages,
    chatLoading,
    chatError,
    askVaultMode,
    askVaultScope,
    chatDraft,
    googleConnected,
    sendMessage,
    stop,
    retry,
    newTopic,
    ask,
    applyEdit,
    open,
  }
})
