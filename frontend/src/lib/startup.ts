import { App, backendAvailable } from '../api/client'
import { useAccountStore } from '../stores/account'
import { useNotesStore } from '../stores/notes'
import { useSettingsStore } from '../stores/settings'

/**
 * The calls the layout makes once mounted, in order. Without a back end the
 * account store marks it unavailable and nothing is called.
 */
export async function startUp(): Promise<void> {
  const account = useAccountStore()
  await account.loadStatus()
  if (!backendAvailable()) return
  const settings = useSettingsStore()
  const vault = await settings.loadVaultPath()
  if (vault) await useNotesStore().loadTree(vault)
  try {
    JSON.parse(await App.AIGetConfig())
  } catch {
    // the AI settings are shown by settings; a failure here only leaves defaults
  }
  App.AIEmbeddingsStatus().catch(() => {})
}
