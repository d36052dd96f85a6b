// The assistant of the chat panel.
import { op } from './op'
import type { SemanticSearchResult } from './embeddings'

/** A passage an Ask Vault answer was given: the hit of its chunk. */
export type Citation = SemanticSearchResult

/** One tool call of a chat turn, as the model made it and the tool answered. */
export interface ToolCallEvent {
  toolName: string
  /** The arguments as the model sent them (JSON text). */
  args: string
  /** The tool's answer; empty when the call failed or was refused. */
  result: string
  /** Why the call failed or was refused; absent when it ran. */
  error?: string
}

/** A note edit proposed by `propose_note_edit`: its call's result. */
export interface ProposedNoteEdit {
  path: string
  oldText: string
  newText: string
}

export interface ChatAnswer {
  text: string
  toolCalls: ToolCallEvent[] | null
  turnId: string
}

export interface VaultAnswer {
  text: string
  /** Best score first; one per passage, so a note may appear under several headings. */
  citations: Citation[] | null
}

export const assistantOperations = {
  AIChat: op<[context: string, message: string, history: string, notePath?: string | null], string>(),
  AIChatWithTools: op<[context: string, message: string, history: string, notePath?: string | null], ChatAnswer>(),
  AICancelChat: op<[turnId: string], null>(),
  AIAskVault: op<[question: string, history: string], VaultAnswer>(),
  AIAskVaultScoped: op<[question: string, history: string, scope: string], VaultAnswer>(),
  ApplyChatNoteEdit: op<[path: string, oldText: string, newText: string], null>(),
}
