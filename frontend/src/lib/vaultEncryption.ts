import { App, errorText } from '../api/client'
import { useDialogStore } from '../stores/dialog'
import { useNotesStore } from '../stores/notes'
import { useSettingsStore } from '../stores/settings'
import { useToastStore } from '../stores/toast'

/** The title bar's vault-encryption button: set up, unlock or lock. */
export function useVaultEncryption() {
  const dialog = useDialogStore()
  const settings = useSettingsStore()
  const notes = useNotesStore()
  const toast = useToastStore()

  async function setUp(): Promise<void> {
    const first = await dialog.prompt('Set Up Encryption', 'Choose a passphrase for this vault.', '', '', true)
    if (!first) return
    const second = await dialog.prompt('Confirm Passphrase', 'Enter the passphrase again.', '', '', true)
    if (second === undefined) return
    if (first !== second) {
      toast.error("Passphrases didn't match -- try again")
      return
    }
    // Making the key pair takes a few seconds: say so until it is done.
    const working = toast.info('Setting up encryption…', { duration: 0 })
    try {
      await App.SetupEncryptionPassphrase(first)
    } catch {
      toast.error("Couldn't set up encryption -- check the vault folder is writable and try again")
      return
    } finally {
      toast.removeToast(working)
    }
    await settings.refreshEncryption()
    toast.success('Encryption set up -- the vault is unlocked')
  }

  async function unlock(): Promise<void> {
    const passphrase = await dialog.prompt('Unlock Vault', 'Enter your encryption passphrase.', '', '', true)
    if (!passphrase) return
    try {
      await App.UnlockVault(passphrase)
    } catch (err) {
      toast.error(errorText(err, "Couldn't unlock the vault"))
      return
    }
    await settings.refreshEncryption()
    toast.success('Vault unlocked')
    const open = notes.activeNote?.path
    if (open) await notes.openNote(open, { record: false })
  }

  async function lock(): Promise<void> {
    if (!(await dialog.confirm('Lock Vault', 'Encrypted notes will stop opening until you unlock the vault again.'))) return
    await notes.lockVault()
  }

  function onButton(): Promise<void> {
    switch (settings.encryptionState) {
      case 'setup':
        return setUp()
      case 'locked':
        return unlock()
      default:
        return lock()
    }
  }

  return { onButton, setUp, unlock, lock }
}
