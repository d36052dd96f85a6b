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

export const aisettingsOperations = {
  AIGetConfig: op<[], string>(),
  AISetConfig: op<[config: string], null>(),
  AISaveConfig: op<[], null>(),
  AILoadConfig: op<[], string>(),
}
