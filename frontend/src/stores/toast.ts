import { defineStore } from 'pinia'
import { ref } from 'vue'
import { explainError } from '../lib/userErrors'

export type ToastType = 'success' | 'error' | 'info' | 'warning'

export interface ToastAction {
  label: string
  handler: () => void
}

export interface Toast {
  id: number
  message: string
  /** The back end's own text, when `message` is the line a user reads for it. */
  detail?: string
  type: ToastType
  /** Milliseconds; 0 stays until closed. */
  duration: number
  href?: string
  linkLabel?: string
  action?: ToastAction
}

export interface ToastOptions {
  duration?: number
  href?: string
  linkLabel?: string
  action?: ToastAction
}

/** How long each kind stays by default (hovering holds it); an error stays longest. */
export const toastDurations: Record<ToastType, number> = {
  success: 3000,
  info: 3000,
  warning: 4000,
  error: 8000,
}

interface Countdown {
  timer: ReturnType<typeof setTimeout> | null
  remaining: number
  startedAt: number
}

export const useToastStore = defineStore('toast', () => {
  const toasts = ref<Toast[]>([])
  const countdowns = new Map<number, Countdown>()
  let nextId = 1

  function run(id: number, ms: number): void {
    const c: Countdown = { remaining: ms, startedAt: Date.now(), timer: setTimeout(() => removeToast(id), ms) }
    countdowns.set(id, c)
  }

  function show(text: string, type: ToastType, options: ToastOptions = {}): number {
    const { line: message, detail } = type === 'error' ? explainError(text) : { line: text, detail: '' }
    // The same text shown twice at once says nothing new; keep the one on screen.
    const same = toasts.value.find((t) => t.message === message && t.type === type && !t.action && !options.action)
    if (same) return same.id
    const id = nextId++
    const duration = options.duration ?? toastDurations[type]
    toasts.value.push({ id, message, type, duration, ...(detail ? { detail } : {}), ...pick(options) })
    if (duration > 0) run(id, duration)
    return id
  }

  function pick(o: ToastOptions): Partial<Toast> {
    const out: Partial<Toast> = {}
    if (o.href !== undefined) out.href = o.href
    if (o.linkLabel !== undefined) out.linkLabel = o.linkLabel
    if (o.action !== undefined) out.action = o.action
    return out
  }

  /** Stops the countdown and keeps the time left. */
  function pauseToast(id: number): void {
    const c = countdowns.get(id)
    if (!c || c.timer === null) return
    clearTimeout(c.timer)
    c.timer = null
    c.remaining = Math.max(0, c.remaining - (Date.now() - c.startedAt))
  }

  function resumeToast(id: number): void {
    const c = countdowns.get(id)
    if (!c || c.timer !== null) return
    run(id, c.remaining)
  }

  function removeToast(id: number): void {
    const c = countdowns.get(id)
    if (c?.timer) clearTimeout(c.timer)
    countdowns.delete(id)
    toasts.value = toasts.value.filter((t) => t.id !== id)
  }

  return {
    toasts,
    show,
    success: (message: string, options?: ToastOptions) => show(message, 'success', options),
    info: (message: string, options?: ToastOptions) => show(message, 'info', options),
    warning: (message: string, options?: ToastOptions) => show(message, 'warning', options),
    error: (message: string, options?: ToastOptions) => show(message, 'error', options),
    pauseToast,
    resumeToast,
    removeToast,
  }
})
