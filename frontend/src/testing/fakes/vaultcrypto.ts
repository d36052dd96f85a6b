// The vault's key pair, unlocked by the passphrase "secret", and its key backup.
import type { FakeBackend } from '../fakeBackend'
import { armor, type Answers } from './support'

export class VaultCryptoFake {
  hasKey = false
  unlocked = false
  /** A key backup was written since the passphrase last changed. */
  keyBackup = false
  /** What the key-backup file dialogs answer ("" is a cancel). */
  backupPath = ''
}

export function vaultcryptoAnswers(b: FakeBackend): Answers {
  const needKey = () => {
    if (!b.hasKey) throw new Error('this vault has no encryption key set up yet')
  }
  const checkPass = (p: string) => {
    if (p !== 'secret') throw new Error("incorrect or missing passphrase for the vault's private key")
  }
  return {
    App: {
      HasEncryptionKey: () => b.hasKey,
      IsVaultUnlocked: () => b.unlocked,
      UnlockVault: (passphrase: string) => {
        if (passphrase !== 'secret') throw new Error('incorrect passphrase')
        b.unlocked = true
        return null
      },
      LockVault: () => {
        b.unlocked = false
        return null
      },
      SetupEncryptionPassphrase: () => {
        b.hasKey = true
        b.unlocked = true
        return null
      },
      IsNoteEncrypted: (path: string) => b.nodes.get(path)?.content.startsWith(armor) ?? false,
      EncryptNote: (path: string) => {
        const n = b.need(path)
        n.content = `${armor}\n${n.content}`
        return null
      },
      DecryptNote: (path: string) => {
        const n = b.need(path)
        n.content = n.content.slice(armor.length + 1)
        return null
      },
      HasKeyBackup: () => b.hasKey && b.keyBackup,
      SaveKeyBackupDialog: () => b.backupPath,
      OpenKeyBackupDialog: () => b.backupPath,
      ExportKeyBackup: (dest: string, passphrase: string) => {
        needKey()
        if (b.vault && (dest === b.vault || dest.startsWith(b.vault + '/')))
          throw new Error('choose a location outside the zedizedu vault for the key backup (for example a USB drive or password manager)')
        checkPass(passphrase)
        b.keyBackup = true
        return null
      },
      ImportKeyBackup: (_source: string, passphrase: string) => {
        checkPass(passphrase)
        b.hasKey = true
        b.unlocked = true
        b.keyBackup = true
        return null
      },
      ChangePassphrase: (current: string, next: string) => {
        if ([...next].length < 10) throw new Error('passphrase must be at least 10 characters')
        needKey()
        checkPass(current)
        b.keyBackup = false
        return null
      },
    },
  }
}
