import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTheme, useSettingsStore } from './settings'
import { keys } from '../lib/storage'
import { FakeBackend, uninstall } from '../testing/fakeBackend'
import { startUp } from '../lib/startup'
import { useAccountStore } from './account'
import { useNotesStore } from './notes'
import { useToastStore } from './toast'

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
})
afterEach(() => uninstall())

describe('start-up', () => {
  it('opens the default vault on a first start and remembers it', async () => {
    const fake = new FakeBackend()
    fake.install()
    const settings = useSettingsStore()
    await startUp()
    const ops = fake.calls.map((c) => c.op)
    expect(ops.indexOf('GetDefaultVaultPath')).toBeLessThan(ops.indexOf('SetVaultPath'))
    expect(ops.indexOf('SetVaultPath')).toBeLessThan(ops.indexOf('GetFolder'))
    expect(ops.filter((op) => op === 'GetDefaultVaultPath')).toHaveLength(1)
    expect(fake.calls.find((c) => c.op === 'SetVaultPath')?.args).toEqual([fake.defaultVault])
    expect(settings.vaultPath).toBe(fake.defaultVault)
    expect(localStorage.getItem(keys.vault)).toBe(fake.defaultVault)
    expect(JSON.parse(localStorage.getItem(keys.recentVaults)!)).toEqual([fake.defaultVault])
    expect(ops).toEqual(expect.arrayContaining(['GetFolder', 'AIGetConfig', 'AIEmbeddingsStatus', 'HasEncryptionKey', 'IsVaultUnlocked']))
    expect(useNotesStore().fileTree?.entry.path).toBe(fake.defaultVault)
  })

  it('opens the stored vault without asking for the default', async () => {
    const fake = new FakeBackend({ 'a.md': '' })
    fake.install()
    localStorage.setItem(keys.vault, '/vault')
    const settings = useSettingsStore()
    await startUp()
    expect(fake.count('GetDefaultVaultPath')).toBe(0)
    expect(settings.vaultPath).toBe('/vault')
    expect(useNotesStore().fileTree?.children?.map((c) => c.entry.name)).toEqual(['a.md'])
  })

  it('starts without a back end, calls nothing and marks it unavailable', async () => {
    const settings = useSettingsStore()
    await startUp()
    expect(useAccountStore().backendUnavailable).toBe(true)
    expect(settings.vaultPath).toBe('')
    expect('go' in window).toBe(false)
    expect(useToastStore().toasts).toEqual([])
  })
})

describe('theme', () => {
  it('cycles Google, Light, Dark, System', () => {
    const seen = ['google']
    for (let i = 0; i < 4; i++) seen.push(nextTheme(seen.at(-1) as never))
    expect(seen).toEqual(['google', 'light', 'dark', 'system', 'google'])
  })

  it('stores a change and writes the editor variables', async () => {
    const settings = useSettingsStore()
    settings.theme = 'dark'
    settings.fontSize = 18
    settings.textColor = '#333333'
    await Promise.resolve()
    expect(localStorage.getItem(keys.theme)).toBe('dark')
    const root = document.createElement('div')
    settings.applyEditorStyle(root)
    expect(root.style.getPropertyValue('--editor-font-size')).toBe('18px')
    expect(root.style.getPropertyValue('--editor-text-color')).toBe('#333333')
    settings.textColor = ''
    settings.applyEditorStyle(root)
    expect(root.style.getPropertyValue('--editor-text-color')).toBe('')
  })
})
