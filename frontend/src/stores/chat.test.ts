import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { countdownText, expiryMs, toolLabel, useChatStore } from './chat'
import { useToastStore } from './toast'
import { FakeBackend, uninstall } from '../testing/fakeBackend'

let fake: FakeBackend
beforeEach(() => {
  fake = new FakeBackend()
  fake.install()
  setActivePinia(createPinia())
  useChatStore().listen()
})
afterEach(() => uninstall())

describe('chat panel events', () => {
  it('shows the first queued tool request and the next once it expires', () => {
    const chat = useChatStore()
    fake.emit('tool-confirm-request', { id: 'a', tool: 'web_search', title: '', expiresAt: 1 })
    fake.emit('tool-confirm-request', { id: 'b', tool: 'x', title: 'Create a note', expiresAt: 2 })
    fake.emit('tool-confirm-request', { id: 'a', tool: 'web_search', title: '', expiresAt: 1 })
    expect(chat.confirmQueue.map((r) => r.id)).toEqual(['a', 'b'])
    expect(chat.activeConfirm?.id).toBe('a')

    fake.emit('tool-confirm-expired', { id: 'a' })
    expect(chat.activeConfirm?.id).toBe('b')
    fake.emit('tool-confirm-expired', { id: 'b' })
    expect(chat.activeConfirm).toBeNull()
  })

  it('turns scheduler-error into an error toast', () => {
    fake.emit('scheduler-error', { job: 'daily-digest', error: 'boom' })
    const toast = useToastStore().toasts[0]
    expect(toast).toMatchObject({ message: 'Scheduled job "daily-digest" failed: boom', type: 'error', duration: 8000 })
  })

  it('listens once however often the panel mounts', () => {
    useChatStore().listen()
    expect(fake.listeners.get('scheduler-error')?.size).toBe(1)
  })
})

describe('confirmation card text', () => {
  const labels: [string, string, string][] = [
    ['web_search', '', 'Web search'],
    ['create-note', '', 'Create note'],
    ['create_note', 'Create a note', 'Create a note'],
  ]
  it.each(labels)('tool %s titled %j reads %s', (tool, title, expected) => {
    expect(toolLabel({ tool, title })).toBe(expected)
  })

  const countdowns: [number, string][] = [
    [125_000, '2:05'],
    [59_001, '1:00'],
    [0, '0:00'],
    [-5000, '0:00'],
  ]
  it.each(countdowns)('%d ms left reads %s', (left, expected) => {
    expect(countdownText(1_000_000 + left, 1_000_000)).toBe(expected)
  })

  const expiries: [unknown, number][] = [
    ['1766739600000', 1766739600000],
    [1766739600000, 1766739600000],
    ['', 0],
    ['12.5', 0],
    ['soon', 0],
    [null, 0],
  ]
  it.each(expiries)('expiresAt %j is %d ms', (value, expected) => {
    expect(expiryMs(value)).toBe(expected)
  })
})
