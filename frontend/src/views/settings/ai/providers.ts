import type { AIConfig, AIProvider } from '../../../api/aisettings'

export type Method = 'apiKey' | 'signIn'

/** What the provider form edits for one catalog row. */
export interface ProviderForm {
  method: Method
  apiKey: string
  model: string
  geminiProject: string
  rudezovizavuvaUrl: string
}

/**
 * The form for a row: the settings' own values when they name this provider,
 * else a key connection (or the sign-in, for a row without keys) with the
 * row's default model. The project and the gateway address are kept from
 * the settings either way.
 */
export function providerForm(config: AIConfig, row: AIProvider): ProviderForm {
  const own = config.provider === row.id
  const method: Method = own ? (config.authMethod === 'signIn' ? 'signIn' : 'apiKey') : !row.keyPlaceholder && row.signIn.available ? 'signIn' : 'apiKey'
  return {
    method,
    apiKey: own ? config.apiKey : '',
    model: own && config.model.trim() ? config.model : row.defaultModel,
    geminiProject: config.geminiProject,
    rudezovizavuvaUrl: config.rudezovizavuvaUrl,
  }
}

/** The change AISetConfig gets to use the row as the form says. */
export function providerChange(row: AIProvider, form: ProviderForm): Partial<AIConfig> {
  return {
    provider: row.id,
    authMethod: form.method,
    apiKey: form.method === 'apiKey' ? form.apiKey : '',
    model: form.model.trim(),
    geminiProject: form.geminiProject.trim(),
    rudezovizavuvaUrl: form.rudezovizavuvaUrl.trim(),
  }
}

/** The models to choose from: the listed ones (or the suggested), and the chosen one in any case. */
export function modelChoices(listed: readonly string[] | null, row: AIProvider, chosen: string): string[] {
  const base = listed && listed.length ? [...listed] : [...row.suggestedModels]
  const c = chosen.trim()
  if (c && !base.includes(c)) base.unshift(c)
  return base
}
