import { createPinia, setActivePinia } from 'pinia'
import { FakeBackend } from './fakeBackend'
import { keys } from '../lib/storage'
import { useSettingsStore } from '../stores/settings'
import { useNotesStore } from '../stores/notes'

/** A fresh pinia over a fake back end with `files` in the vault "/vault", opened and listed. */
export async function openVault(files: Record<string, string>, setup: (fake: FakeBackend) => void = () => {}) {
  localStorage.clear()
  const fake = new FakeBackend(files)
  setup(fake)
  fake.install()
  localStorage.setItem(keys.vault, '/vault')
  setActivePinia(createPinia())
  const settings = useSettingsStore()
  await settings.loadVaultPath()
  await settings.refreshEncryption()
  const notes = useNotesStore()
  await notes.loadTree()
  fake.calls.length = 0
  return { fake, settings, notes }
}
