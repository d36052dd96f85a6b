// The AI connections: which provider and model the AI features use.
import { op } from './op'

/**
 * The AI settings record as `AIGetConfig` gives it (JSON text): both keys
 * read "********" when one is stored, and sending "********" back keeps it.
 */
export interface AIConfig {
  baseUrl: string
  model: string
  apiKey: string
  provider: string
  authMethod: string
  geminiProject: string
  rudezovizavuvaUrl: string
  whisperApiKey: string
  transcriptionBaseUrl: string
  transcriptionModel: string
  embeddingModel: string
  autoMaintain: boolean
  digestAutoExport: boolean
  digestSourceNotes: boolean
  digestSourceTasks: boolean
  digestSourceCalendar: boolean
  digestAiBrief: boolean
  digestCadence: string
  digestHour: number
  digestMinute: number
  digestWeekday: number
}

/** How a catalog provider connects without a key of the user's. */
export interface ProviderSignIn {
  /** "google", "chatgpt", "ollamaLocal", or empty for none. */
  kind: string
  available: boolean
  /** The sign-in button. */
  label: string
  /** Shown beside the button, or why there is no sign-in. */
  note: string
  needsProject: boolean
  needsGateway: boolean
}

/** A row of the provider catalog. */
export interface AIProvider {
  id: string
  label: string
  defaultModel: string
  keyHelpUrl: string
  keyPlaceholder: string
  keyNote: string
  signIn: ProviderSignIn
  suggestedModels: string[]
}

/** A provider's stored sign-in. */
export interface AIProviderAccount {
  provider: string
  signedIn: boolean
  /** The signed-in e-mail address, for display. */
  account: string
}

export const aisettingsOperations = {
  AIGetConfig: op<[], string>(),
  AISetConfig: op<[config: string], null>(),
  AISaveConfig: op<[], null>(),
  AILoadConfig: op<[], string>(),
  AIProviderCatalog: op<[], AIProvider[]>(),
  AIProviderAccounts: op<[], AIProviderAccount[]>(),
  /** Returns once the sign-in in the browser has finished, failed or timed out. */
  AIProviderSignIn: op<[provider: string], AIProviderAccount>(),
  AIProviderSignOut: op<[provider: string], null>(),
  /** The models of the installed settings' provider. */
  AIProviderModels: op<[], string[]>(),
  /** The models the service in force lists: the settings' connection test. */
  AITestConnection: op<[], string[]>(),
}
