import { ref, type Ref } from 'vue'
import { errorText } from '../api/client'

export type Loaded<T> = { kind: 'loading' } | { kind: 'failed'; text: string } | { kind: 'done'; value: T }

/**
 * One back-end read behind a view's part: loading, then its value or the
 * back end's text unchanged (a service that did not start says so itself).
 */
export function useLoad<T>(read: () => Promise<T>, fallback: string): { state: Ref<Loaded<T>>; reload: () => Promise<void> } {
  const state = ref({ kind: 'loading' }) as Ref<Loaded<T>>
  let seq = 0
  async function reload(): Promise<void> {
    const n = ++seq
    if (state.value.kind !== 'done') state.value = { kind: 'loading' }
    try {
      const value = await read()
      if (n === seq) state.value = { kind: 'done', value }
    } catch (err) {
      if (n === seq) state.value = { kind: 'failed', text: errorText(err, fallback) }
    }
  }
  return { state, reload }
}
