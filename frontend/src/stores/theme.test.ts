import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { resolveTheme, useThemeStore, type DarkModeSource, type Theme, type ThemePreference } from './theme'

class FakeDarkMode implements DarkModeSource {
  private listeners: ((event: { matches: boolean }) => void)[] = []
  constructor(public matches: boolean) {}
  addEventListener(_type: 'change', listener: (event: { matches: boolean }) => void): void {
    this.listeners.push(listener)
  }
  set(matches: boolean): void {
    this.matches = matches
    for (const listener of this.listeners) listener({ matches })
  }
}

describe('resolveTheme', () => {
  const cases: [ThemePreference, boolean, Theme][] = [
    ['system', false, 'light'],
    ['system', true, 'dark'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['google', true, 'light'],
  ]
  it.each(cases)('%s with system dark=%s is %s', (preference, systemDark, expected) => {
    expect(resolveTheme(preference, systemDark)).toBe(expected)
  })
})

describe('useThemeStore', () => {
  let root: HTMLElement
  beforeEach(() => {
    setActivePinia(createPinia())
    root = document.createElement('html')
  })

  it('leaves the attribute off for system and follows the system live', async () => {
    const system = new FakeDarkMode(true)
    const store = useThemeStore()
    store.start(system, root)
    expect(root.dataset.theme).toBeUndefined()
    expect(store.theme).toBe('dark')

    system.set(false)
    await nextTick()
    expect(store.theme).toBe('light')
  })

  it('keeps an explicit preference over the system, and follows the system again on "system"', async () => {
    const system = new FakeDarkMode(false)
    const store = useThemeStore()
    store.start(system, root)

    store.setPreference('dark')
    await nextTick()
    expect(root.dataset.theme).toBe('dark')

    store.setPreference('light')
    system.set(true)
    await nextTick()
    expect(root.dataset.theme).toBe('light')

    store.setPreference('system')
    await nextTick()
    expect(root.dataset.theme).toBeUndefined()
    expect(store.theme).toBe('dark')
  })

  it('falls back to light without a system source', () => {
    const store = useThemeStore()
    store.start(null, root)
    expect(store.theme).toBe('light')
  })
})
