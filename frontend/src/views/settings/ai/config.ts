import type { AIConfig } from '../../../api/aisettings'

/** What a stored key reads as; sent back, it keeps the key. */
export const maskedKey = '********'

/** The record the back end answers with when nothing was saved yet. */
export const defaultConfig: AIConfig = {
  baseUrl: 'http://localhost:11434',
  model: 'llama3',
  apiKey: '',
  provider: '',
  authMethod: '',
  geminiProject: '',
  rudezovizavuvaUrl: '',
  whisperApiKey: '',
  transcriptionBaseUrl: '',
  transcriptionModel: '',
  embeddingModel: 'nomic-embed-text',
  autoMaintain: false,
  digestAutoExport: false,
  digestSourceNotes: false,
  digestSourceTasks: false,
  digestSourceCalendar: false,
  digestAiBrief: false,
  digestCadence: '',
  digestHour: 0,
  digestMinute: 0,
  digestWeekday: 0,
}

/**
 * The record of `AIGetConfig`'s text. Keys of the wrong kind take the
 * defaults; a set sends every key, since a missing one would be cleared.
 */
export function parseConfig(text: string): AIConfig {
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return { ...defaultConfig }
  }
  const out = { ...defaultConfig } as Record<string, unknown>
  if (!value || typeof value !== 'object' || Array.isArray(value)) return out as unknown as AIConfig
  for (const [k, v] of Object.entries(value as Record<string, unknown>)) {
    if (k in defaultConfig && typeof v === typeof (defaultConfig as unknown as Record<string, unknown>)[k]) out[k] = v
  }
  return out as unknown as AIConfig
}

/** The text `AISetConfig` takes: the record with the change applied. */
export function configText(config: AIConfig, change: Partial<AIConfig> = {}): string {
  return JSON.stringify({ ...config, ...change })
}

/** Which kind of connection the settings name: a catalog provider, or a server of the user's own. */
export function connectionKind(config: AIConfig): 'provider' | 'custom' {
  return config.provider && config.provider !== 'custom' ? 'provider' : 'custom'
}
