/** The rules a new encryption passphrase must meet before it goes to the back end. */

export const minPassphraseLength = 10

/** Characters as the back end counts them: Unicode code points of the whole text, surrounding spaces included. */
export function passphraseLength(passphrase: string): number {
  return [...passphrase].length
}

/** Why `passphrase` cannot be the new passphrase, or ''. */
export function newPassphraseProblem(passphrase: string, confirmation: string, current?: string): string {
  if (!passphrase.trim()) return 'passphrase is required'
  if (passphraseLength(passphrase) < minPassphraseLength) return `passphrase must be at least ${minPassphraseLength} characters`
  if (current !== undefined && passphrase === current) return 'the new passphrase must be different from the current one'
  if (passphrase !== confirmation) return "Passphrases didn't match -- try again"
  return ''
}

/** The default file name of a key backup. */
export const keyBackupFileName = 'zariva-zedizedu-key-backup.zarivakey'
