import { App, errorText } from '../../api/client'
import { baseName } from '../../lib/views'
import { useNotesStore } from '../../stores/notes'
import { useSettingsStore } from '../../stores/settings'
import { useToastStore } from '../../stores/toast'

/** Closes the open note, opens `folder` as the vault and says so. */
export async function switchVault(folder: string): Promise<boolean> {
  const notes = useNotesStore()
  await notes.closeActiveNote()
  if (!(await useSettingsStore().openVault(folder))) return false
  await notes.loadTree(folder)
  useToastStore().success(`Switched to ${baseName(folder)}`)
  return true
}

/** "Open or Create Vault…": the folder picker, then the switch; a cancel does nothing. */
export async function pickAndSwitchVault(): Promise<void> {
  let folder: string
  try {
    folder = await App.SelectDirectory()
  } catch (err) {
    useToastStore().error(errorText(err, "Couldn't open the folder picker"))
    return
  }
  if (folder) await switchVault(folder)
}
