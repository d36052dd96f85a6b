import { ref } from 'vue'
import { useLoad } from '../../kit/load'
import { attempt } from '../../kit/attempt'

/**
 * An account connection of a settings section: its status, and connect or
 * disconnect that report the back end's text and read the status again.
 */
export function useConnection(status: () => Promise<boolean>, connect: () => Promise<unknown>, disconnect: () => Promise<unknown>, name: string) {
  const { state, reload } = useLoad(status, `Couldn't read the ${name} connection`)
  const busy = ref(false)
  async function run(action: () => Promise<unknown>, failure: string, success: string): Promise<boolean> {
    busy.value = true
    const ok = await attempt(action, failure, success)
    busy.value = false
    await reload()
    return ok
  }
  return {
    state,
    reload,
    busy,
    connect: () => run(connect, `Couldn't connect the ${name} account`, `${name} account connected`),
    disconnect: () => run(disconnect, `Couldn't disconnect the ${name} account`, `${name} account disconnected`),
  }
}
