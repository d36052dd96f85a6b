/** The actions of one connector's row: the one under way and the error of the last. */
import { ref, type Ref } from 'vue'
import { errorText } from '../../api/client'

export interface ConnectorAction<K extends string> {
  /** The action under way; its button reads as busy and the others wait. */
  busy: Ref<K | ''>
  /** The last action's failure, the back end's words as they came. */
  error: Ref<string>
  /** Runs one action; `changed` follows it, failed or not, unless `quiet`. */
  run: (kind: K, action: () => Promise<unknown>, quiet?: boolean) => Promise<void>
}

/** `fallback` is the error shown when the failure has no words of its own; a function is read when it is needed (a row whose name can change). */
export function useConnectorAction<K extends string>(fallback: string | (() => string), changed: () => void): ConnectorAction<K> {
  const busy = ref('') as Ref<K | ''>
  const error = ref('')
  async function run(kind: K, action: () => Promise<unknown>, quiet = false): Promise<void> {
    busy.value = kind
    error.value = ''
    try {
      await action()
    } catch (err) {
      error.value = errorText(err, typeof fallback === 'function' ? fallback() : fallback)
    } finally {
      busy.value = ''
      if (!quiet) changed()
    }
  }
  return { busy, error, run }
}
