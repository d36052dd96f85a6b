// The assistant of the chat panel.
import { op } from './op'

export interface Citation {
  path: string
  name?: string
  snippet?: string
}

export interface ToolCall {
  name: string
  arguments?: unknown
  result?: string
  /** A proposed change of a note that the user can apply from the chat. */
  noteEdit?: { path: string; oldText: string; newText: string }
}

export interface ChatAnswer {
  text: string
  toolCalls?: ToolCall[] | null
}

export interface VaultAnswer {
  text: string
  citations?: Citation[] | null
}

export const assistantOperations = {
  AIChat: op<[context: string, message: string, history: string], string>(),
  AIChatWithTools: op<[context: string, message: string, history: string], ChatAnswer>(),
  AIAskVault: op<[question: string, history: string], VaultAnswer>(),
  AIAskVaultScoped: op<[question: string, history: string, scope: string], VaultAnswer>(),
  ApplyChatNoteEdit: op<[path: string, oldText: string, newText: string], null>(),
}
