import { describe, expect, it, vi } from 'vitest'
import { openVault } from '../testing/harness'
import { useDialogStore } from '../stores/dialog'
import { useToastStore } from '../stores/toast'
import { useVaultEncryption } from './vaultEncryption'

// Answers the two passphrase prompts as the user would.
async function answerPrompts(passphrase: string): Promise<void> {
  const dialog = useDialogStore()
  for (let i = 0; i < 2; i++) {
    await vi.waitFor(() => expect(dialog.state.show).toBe(true))
    dialog.state.value = passphrase
    dialog.submit()
    await Promise.resolve()
  }
}

describe('setting up encryption from the title bar', () => {
  it.each([
    ['a key made', '', 'Encryption set up -- the vault is unlocked'],
    ['a failure', 'cannot write the key', "Couldn't set up encryption -- check the vault folder is writable and try again"],
  ])('shows that it is working until %s, then the outcome', async (_n, failure, outcome) => {
    const { fake } = await openVault({ 'a.md': 'x' }, (f) => failure && f.failing.set('SetupEncryptionPassphrase', failure))
    const toast = useToastStore()
    const done = useVaultEncryption().setUp()
    await answerPrompts('long enough passphrase')
    await vi.waitFor(() => expect(fake.calls.some((c) => c.op === 'SetupEncryptionPassphrase')).toBe(true))
    await done
    expect(toast.toasts.map((t) => t.message)).toEqual([outcome])
    expect(fake.calls.filter((c) => c.op === 'SetupEncryptionPassphrase')).toHaveLength(1)
  })

  it('keeps the working notice up while the key is being made', async () => {
    let release!: () => void
    await openVault({ 'a.md': 'x' })
    const gate = new Promise<void>((r) => (release = r))
    const app = (window as unknown as { go: { internal: { App: Record<string, (...a: unknown[]) => Promise<unknown>> } } }).go.internal.App
    const setUp = app.SetupEncryptionPassphrase!
    app.SetupEncryptionPassphrase = async (...a: unknown[]) => {
      await gate
      return setUp(...a)
    }
    const toast = useToastStore()
    const done = useVaultEncryption().setUp()
    await answerPrompts('long enough passphrase')
    await vi.waitFor(() => expect(toast.toasts.map((t) => t.message)).toEqual(['Setting up encryption…']))
    release()
    await done
    expect(toast.toasts.map((t) => t.message)).toEqual(['Encryption set up -- the vault is unlocked'])
  })
})
