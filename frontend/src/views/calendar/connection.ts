import { computed, ref, watch } from 'vue'
import { GoogleAPI, errorText } from '../../api/client'
import { useNavigationStore } from '../../stores/navigation'
import { useSettingsStore } from '../../stores/settings'
import { isConnected, providerFor, type Provider } from './sources'
import { whileShown } from '../../kit/shown'

export type Connection = { kind: 'checking' } | { kind: 'connected' } | { kind: 'disconnected' } | { kind: 'failed'; text: string }

/**
 * Whether the provider of the calendar and task views is connected, checked
 * whenever the view is shown and whenever the docs provider changes; `only` pins the
 * provider for views that work with one service. `load` runs each
 * time the account is found connected.
 */
export function useConnection(load: (p: Provider) => void | Promise<void>, only?: Provider) {
  const settings = useSettingsStore()
  const provider = computed<Provider>(() => only ?? providerFor(settings.docsProvider))
  const state = ref<Connection>({ kind: 'checking' })

  async function check(): Promise<void> {
    // A view already showing its content keeps it while the check runs again.
    if (state.value.kind !== 'connected') state.value = { kind: 'checking' }
    try {
      state.value = (await isConnected(provider.value)) ? { kind: 'connected' } : { kind: 'disconnected' }
    } catch (err) {
      state.value = { kind: 'failed', text: errorText(err, "Couldn't check the account") }
      return
    }
    if (state.value.kind === 'connected') await load(provider.value)
  }

  /** Google connects here; the iCloud account is connected in Settings. */
  async function connect(): Promise<void> {
    if (provider.value === 'icloud') {
      useNavigationStore().openSettings('icloud')
      return
    }
    try {
      await GoogleAPI.GoogleConnect()
    } catch (err) {
      state.value = { kind: 'failed', text: errorText(err, "Couldn't connect the Google account") }
      return
    }
    await check()
  }

  watch(provider, () => void check())
  // Checked each time the view comes on screen, so a kept-alive view shows what changed meanwhile.
  whileShown(() => void check())
  return { provider, state, check, connect }
}
