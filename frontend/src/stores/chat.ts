import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { onEvent } from '../api/client'
import { useToastStore } from './toast'

/** A tool call waiting for the user's answer in the back end's native dialog. */
export interface ToolConfirmRequest {
  id: string
  tool: string
  title: string
  /** Milliseconds since the epoch. */
  expiresAt: number
}

/** "web_search" → "Web search". */
export function toolLabel(request: Pick<ToolConfirmRequest, 'tool' | 'title'>): string {
  if (request.title) return request.title
  const spaced = request.tool.replace(/[_-]/g, ' ')
  return spaced.charAt(0).toUpperCase() + spaced.slice(1)
}

/** Minutes and seconds left, as "m:ss"; never negative. */
export function countdownText(expiresAt: number, now: number): string {
  const seconds = Math.max(0, Math.ceil((expiresAt - now) / 1000))
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`
}

/** The expiry of a request: the back end sends milliseconds as decimal text; a number is taken too. 0 when unreadable. */
export function expiryMs(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0
  return typeof value === 'string' && /^\d+$/.test(value) ? Number(value) : 0
}

function asRecord(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {}
}

/** The chat panel's state; its event listeners live as long as the page. */
export const useChatStore = defineStore('chat', () => {
  const confirmQueue = ref<ToolConfirmRequest[]>([])
  const activeConfirm = computed(() => confirmQueue.value[0] ?? null)
  let stops: (() => void)[] = []

  function onConfirmRequest(payload: unknown): void {
    const p = asRecord(payload)
    if (typeof p.id !== 'string' || !p.id) return
    if (confirmQueue.value.some((r) => r.id === p.id)) return
    confirmQueue.value.push({
      id: p.id,
      tool: typeof p.tool === 'string' ? p.tool : '',
      title: typeof p.title === 'string' ? p.title : '',
      expiresAt: expiryMs(p.expiresAt),
    })
  }

  function onConfirmExpired(payload: unknown): void {
    const id = asRecord(payload).id
    confirmQueue.value = confirmQueue.value.filter((r) => r.id !== id)
  }

  function onSchedulerError(payload: unknown): void {
    const p = asRecord(payload)
    useToastStore().error(`Scheduled job "${String(p.job ?? '')}" failed: ${String(p.error ?? '')}`)
  }

  /** Registers the panel's listeners once. */
  function listen(): void {
    if (stops.length) return
    stops = [
      onEvent('tool-confirm-request', onConfirmRequest),
      onEvent('tool-confirm-expired', onConfirmExpired),
      onEvent('scheduler-error', onSchedulerError),
    ]
  }

  function stopListening(): void {
    for (const stop of stops) stop()
    stops = []
  }

  return { confirmQueue, activeConfirm, listen, stopListening, onConfirmRequest, onConfirmExpired, onSchedulerError }
})
