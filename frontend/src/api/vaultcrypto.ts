// The vault's encryption: the key pair, locking and unlocking, encrypting
// notes, and the key backup.
import { op } from './op'

export const vaultcryptoOperations = {
  HasEncryptionKey: op<[], boolean>(),
  IsVaultUnlocked: op<[], boolean>(),
  UnlockVault: op<[passphrase: string], null>(),
  LockVault: op<[], null>(),
  SetupEncryptionPassphrase: op<[passphrase: string], null>(),
  EncryptNote: op<[path: string], null>(),
  DecryptNote: op<[path: string], null>(),
  IsNoteEncrypted: op<[path: string], boolean>(),
  HasKeyBackup: op<[], boolean>(),
  SaveKeyBackupDialog: op<[defaultName: string], string>(),
  OpenKeyBackupDialog: op<[], string>(),
  ExportKeyBackup: op<[destination: string, passphrase: string], null>(),
  ImportKeyBackup: op<[source: string, passphrase: string], null>(),
  ChangePassphrase: op<[current: string, next: string], null>(),
}
