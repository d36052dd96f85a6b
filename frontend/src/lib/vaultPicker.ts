import { App, errorText } from '../api/client'
import { useNotesStore } from '../stores/notes'
import { useSettingsStore } from '../stores/settings'
import { useToastStore } from '../stores/toast'
import { baseName } from './views'

/** Ctrl+O and the tree's folder button: pick a folder and open it as the vault. */
export async function openVaultFolder(): Promise<void> {
  const toast = useToastStore()
  let folder: string
  try {
    folder = await App.SelectDirectory()
  } catch (err) {
    toast.error(errorText(err, "Couldn't open the folder picker"))
    return
  }
  if (!folder) return
  const notes = useNotesStore()
  await notes.closeActiveNote()
  if (!(await useSettingsStore().openVault(folder))) return
  await notes.loadTree(folder)
  toast.success(`Vault opened: ${baseName(folder)}`)
}
