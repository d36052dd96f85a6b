import { defineStore } from 'pinia'
import { ref } from 'vue'

export type DialogType = 'alert' | 'confirm' | 'prompt'

export interface DialogState {
  show: boolean
  title: string
  message: string
  type: DialogType
  placeholder: string
  value: string
  masked: boolean
}

interface Request {
  state: Omit<DialogState, 'show'>
  resolve: (answer: string | boolean | undefined) => void
}

const closed: DialogState = { show: false, title: '', message: '', type: 'alert', placeholder: '', value: '', masked: false }

/** In-app dialogs: one shows at a time, later requests wait in order. */
export const useDialogStore = defineStore('dialog', () => {
  const state = ref<DialogState>({ ...closed })
  const queue: Request[] = []
  let current: Request | null = null

  function open(request: Request): void {
    if (current) {
      queue.push(request)
      return
    }
    current = request
    state.value = { show: true, ...request.state }
  }

  function finish(answer: string | boolean | undefined): void {
    const done = current
    current = null
    state.value = { ...closed }
    const next = queue.shift()
    if (next) open(next)
    done?.resolve(answer)
  }

  function ask(type: DialogType, title: string, message: string, extra: Partial<DialogState> = {}) {
    return new Promise<string | boolean | undefined>((resolve) => {
      open({ state: { title, message, type, placeholder: '', value: '', masked: false, ...extra }, resolve })
    })
  }

  async function alert(title: string, message: string): Promise<void> {
    await ask('alert', title, message)
  }

  async function confirm(title: string, message: string): Promise<boolean> {
    return (await ask('confirm', title, message)) === true
  }

  async function prompt(
    title: string,
    message: string,
    value = '',
    placeholder = '',
    masked = false,
  ): Promise<string | undefined> {
    const answer = await ask('prompt', title, message, { value, placeholder, masked })
    return typeof answer === 'string' ? answer : undefined
  }

  /** Resolves a prompt with its text, a confirm with true and an alert with nothing. */
  function submit(): void {
    if (!current) return
    const type = state.value.type
    finish(type === 'prompt' ? state.value.value : type === 'confirm' ? true : undefined)
  }

  /** Resolves a prompt with none and a confirm with false. */
  function cancel(): void {
    if (!current) return
    finish(state.value.type === 'confirm' ? false : undefined)
  }

  return { state, alert, confirm, prompt, submit, cancel }
})
