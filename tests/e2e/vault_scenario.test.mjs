// The vault end to end through the test host, as the UI calls it: open a
// folder of a temporary HOME after confirming it, write, retag and rename a
// note, set up the vault key, encrypt the note, lock and unlock, back up the
// key, delete.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, existsSync } from 'node:fs'
import { join } from 'node:path'
import { useTestHost } from './testhost.mjs'

const host = useTestHost({ bin: process.argv[2], prefix: 'zz-vault-e2e-' })

const call = (m, ...a) => host.envelope('App', m, a)
const ok = (r) => ({ ok: true, r })
const fails = (e) => ({ ok: false, e })

test('a vault from opening to deleting a note', async () => {
  const vault = join(host.home, 'Work vault')
  mkdirSync(vault)
  // The folder is not approved yet: the user confirms it in the dialog.
  await host.queueDialogs(['Open vault'])
  const pass = 'a long enough passphrase'
  const locked = 'vault is locked -- unlock with your passphrase to view this note'
  // A search that finds the note at this vault path.
  const finds = (rel) => (got, what) => {
    assert.equal(got.ok, true, what)
    assert.ok(Array.isArray(got.r) && got.r.some((h) => JSON.stringify(h).includes(rel)), `${what}: ${JSON.stringify(got)}`)
  }
  let lastVersion = ''
  const hasVersions = (got, what) => {
    assert.equal(got.ok, true, what)
    assert.ok(Array.isArray(got.r) && got.r.length > 0, `${what}: ${JSON.stringify(got)}`)
    lastVersion = got.r[0].id
  }
  const steps = [
    ['GetDefaultVaultPath', [], ok(join(host.home, 'zariva-notes'))],
    ['SetVaultPath', [vault], ok(null)],
    ['VaultPath', [], ok(vault)],
    ['CreateFile', ['Notes/plan.md'], ok(null)],
    ['WriteFile', ['Notes/plan.md', '---\ntags: [draft]\n---\n# Plan\n\nmoonlit harbour\n'], ok(null)],
    ['Search', ['moonlit harbour', 10], finds('Notes/plan.md')],
    // A hit past the first page gets its snippet when the page shows it.
    ['SearchSnippets', ['moonlit', [join(vault, 'Notes/plan.md'), join(vault, 'none.md')]], ok(['# Plan\n\n<mark>moonlit</mark> harbour\n', ''])],
    ['RenameTag', ['draft', 'final'], ok({ updated: 1, skipped: 0 })],
    // The tag rename saved a version of the note; restoring it brings the old tag back.
    ['ListNoteVersions', ['Notes/plan.md'], hasVersions],
    ['RestoreNoteVersion', ['Notes/plan.md', () => lastVersion], ok(null)],
    ['ReadFile', ['Notes/plan.md'], ok('---\ntags: [draft]\n---\n# Plan\n\nmoonlit harbour\n')],
    ['RenameTag', ['draft', 'final'], ok({ updated: 1, skipped: 0 })],
    ['Rename', ['Notes/plan.md', 'Notes/harbour.md'], ok(null)],
    ['ReadFile', ['Notes/plan.md'], fails(`open ${vault}/Notes/plan.md: No such file or directory`)],
    // History does not follow a rename: the new name starts empty.
    ['ListNoteVersions', ['Notes/harbour.md'], ok([])],
    ['HasEncryptionKey', [], ok(false)],
    ['SetupEncryptionPassphrase', [pass], ok(null)],
    ['HasEncryptionKey', [], ok(true)],
    ['EncryptNote', ['Notes/harbour.md'], ok(null)],
    ['IsNoteEncrypted', ['Notes/harbour.md'], ok(true)],
    ['LockVault', [], ok(null)],
    ['IsVaultUnlocked', [], ok(false)],
    ['ReadFile', ['Notes/harbour.md'], fails(locked)],
    ['Search', ['moonlit', 10], ok(null)],
    ['UnlockVault', ['wrong passphrase'], fails('incorrect passphrase')],
    ['UnlockVault', [pass], ok(null)],
    ['ReadFile', ['Notes/harbour.md'], ok('---\ntags: [final]\n---\n# Plan\n\nmoonlit harbour\n')],
    ['ExportKeyBackup', [join(host.home, 'vault.zarivakey'), pass], ok(null)],
    ['Delete', ['Notes/harbour.md'], ok(null)],
  ]
  for (const [m, rawArgs, want] of steps) {
    const a = rawArgs.map((x) => (typeof x === 'function' ? x() : x))
    let got = await call(m, ...a)
    // The watcher indexes a saved note within moments: retry until it has.
    const pending = () =>
      (m === 'RenameTag' && got.ok && got.r.updated === 0) || (m === 'Search' && typeof want === 'function' && got.ok && !got.r)
    for (let i = 0; pending() && i < 40; i++) {
      await new Promise((r) => setTimeout(r, 50))
      got = await call(m, ...a)
    }
    if (typeof want === 'function') want(got, `${m}(${JSON.stringify(a)})`)
    else assert.deepEqual(got, want, `${m}(${JSON.stringify(a)})`)
    if (m === 'EncryptNote') {
      const onDisk = readFileSync(join(vault, 'Notes/harbour.md'), 'utf8')
      assert.match(onDisk, /^-----BEGIN PGP MESSAGE-----/)
      assert.doesNotMatch(onDisk, /moonlit/)
    }
  }
  assert.equal(existsSync(join(vault, 'Notes/harbour.md')), false)
  assert.match(readFileSync(join(host.home, 'vault.zarivakey'), 'utf8'), /\S/)
})
