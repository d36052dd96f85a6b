import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useToastStore, type ToastType } from './toast'

beforeEach(() => {
  setActivePinia(createPinia())
  vi.useFakeTimers()
})
afterEach(() => vi.useRealTimers())

describe('toast durations', () => {
  const cases: [ToastType, number | null][] = [
    ['success', 3000],
    ['info', 3000],
    ['warning', 4000],
    ['error', 8000],
  ]
  it.each(cases)('%s stays %s ms', (type, ms) => {
    const toast = useToastStore()
    toast[type]('hello')
    if (ms === null) {
      vi.advanceTimersByTime(60 * 60 * 1000)
      expect(toast.toasts).toHaveLength(1)
      return
    }
    vi.advanceTimersByTime(ms - 1)
    expect(toast.toasts).toHaveLength(1)
    vi.advanceTimersByTime(1)
    expect(toast.toasts).toHaveLength(0)
  })
})

describe('pause and resume', () => {
  it('keeps the remaining time while hovered', () => {
    const toast = useToastStore()
    const id = toast.success('saved')
    vi.advanceTimersByTime(1000)
    toast.pauseToast(id)
    vi.advanceTimersByTime(10_000)
    expect(toast.toasts).toHaveLength(1)
    toast.resumeToast(id)
    vi.advanceTimersByTime(1999)
    expect(toast.toasts).toHaveLength(1)
    vi.advanceTimersByTime(1)
    expect(toast.toasts).toHaveLength(0)
  })

  it('shows a repeated text once, but every toast that offers an action', () => {
    const toast = useToastStore()
    toast.error('boom')
    toast.error('boom')
    toast.info('boom')
    const undo = { label: 'Undo', handler: () => {} }
    toast.success('Deleted a.md', { action: undo })
    toast.success('Deleted a.md', { action: undo })
    expect(toast.toasts.map((t) => `${t.type}:${t.message}`)).toEqual(['error:boom', 'info:boom', 'success:Deleted a.md', 'success:Deleted a.md'])
  })

  it('removes one toast and leaves the others', () => {
    const toast = useToastStore()
    const a = toast.error('a')
    toast.error('b')
    toast.removeToast(a)
    expect(toast.toasts.map((t) => t.message)).toEqual(['b'])
  })
})
