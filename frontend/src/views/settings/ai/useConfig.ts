import { App, errorText } from '../../../api/client'
import type { AIConfig } from '../../../api/aisettings'
import { useLoad } from '../../../kit/load'
import { useToastStore } from '../../../stores/toast'
import { configText, parseConfig } from './config'

/**
 * The AI settings record of a settings section, and its save: the whole
 * record with the change goes to AISetConfig; `save` answers the refusal's
 * text, or '' once saved, read back and announced with `savedText`.
 */
export function useAIConfig(savedText: string, refusedFallback: string) {
  const toast = useToastStore()
  const { state, reload } = useLoad(async () => parseConfig(await App.AIGetConfig()), "Couldn't read the AI settings")

  async function save(change: Partial<AIConfig>): Promise<string> {
    if (state.value.kind !== 'done') return ''
    try {
      await App.AISetConfig(configText(state.value.value, change))
    } catch (err) {
      return errorText(err, refusedFallback)
    }
    await reload()
    toast.success(savedText)
    return ''
  }

  return { state, reload, save }
}
