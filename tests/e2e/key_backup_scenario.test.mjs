// The vault key's backup through the test host, as the UI calls it: notes
// encrypted in one vault, the key exported through the save dialog, the
// notes copied into a fresh vault folder, the key restored there through the
// open dialog, the notes read and found again, then the passphrase changed.
//   node key_backup_scenario.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { copyFileSync, mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { useTestHost } from './testhost.mjs'

const h = useTestHost({ bin: process.argv[2], prefix: 'zz-keybackup-e2e-' })
const ok = (r) => ({ ok: true, r })
const fails = (e) => ({ ok: false, e })

const pass = 'a long enough passphrase'
const nextPass = 'another long passphrase'
const locked = 'vault is locked -- unlock with your passphrase to view this note'
const filter = [{ displayName: 'Zedizedu key backup (*.zarivakey)', pattern: '*.zarivakey' }]
const notes = {
  'plan.md': '# Plan\n\nsaffron lighthouse\n',
  'Deep/ideas.md': '---\ntags: [idea]\n---\nquiet orchard\n',
}
// Encrypted with the others, copied over only after the passphrase change.
const later = ['later.md', 'amber canal\n']

// Runs the steps in order; a function as `want` checks the envelope itself.
async function run(steps) {
  for (const [m, a, want] of steps) {
    const got = await h.envelope('App', m, a)
    const what = `${m}(${JSON.stringify(a)})`
    if (typeof want === 'function') await want(got, what, m, a)
    else assert.deepEqual(got, want, what)
  }
}

// A search that finds the note, retried while the background walk indexes.
const finds = (rel) => async (got, what, m, a) => {
  const hit = (g) => g.ok && Array.isArray(g.r) && g.r.some((x) => JSON.stringify(x).includes(rel))
  for (let i = 0; !hit(got) && i < 100; i++) {
    await new Promise((r) => setTimeout(r, 50))
    got = await h.envelope('App', m, a)
  }
  assert.ok(hit(got), `${what}: ${JSON.stringify(got)}`)
}

test('a key backup restores into a fresh vault and opens the notes encrypted before', async () => {
  const first = join(h.home, 'First vault')
  const fresh = join(h.home, 'Fresh vault')
  const backup = join(h.home, 'usb', 'vault.zarivakey')
  mkdirSync(join(h.home, 'usb'))

  await h.queueDialogs(['Open vault'])
  mkdirSync(first)
  await run([
    ['SetVaultPath', [first], ok(null)],
    ['SetupEncryptionPassphrase', [pass], ok(null)],
    ['HasKeyBackup', [], ok(false)],
    ...[...Object.entries(notes), later].flatMap(([rel, text]) => [
      ['CreateFile', [rel], ok(null)],
      ['WriteFile', [rel, text], ok(null)],
      ['EncryptNote', [rel], ok(null)],
    ]),
  ])
  await h.queueDialogs([backup])
  await run([
    ['SaveKeyBackupDialog', ['zariva-zedizedu-key-backup.zarivakey'], ok(backup)],
    ['ExportKeyBackup', [backup, 'not the passphrase'], fails("incorrect or missing passphrase for the vault's private key")],
    ['ExportKeyBackup', [backup, pass], ok(null)],
    ['HasKeyBackup', [], ok(true)],
  ])
  assert.equal(statSync(backup).mode & 0o777, 0o600)
  assert.match(readFileSync(backup, 'utf8'), /-----BEGIN ZARIVA KEY BACKUP-----/)

  // The notes, still encrypted, go into a vault folder without keys.
  for (const rel of Object.keys(notes)) {
    mkdirSync(join(fresh, rel, '..'), { recursive: true })
    copyFileSync(join(first, rel), join(fresh, rel))
    assert.match(readFileSync(join(fresh, rel), 'utf8'), /^-----BEGIN PGP MESSAGE-----/)
  }
  await h.queueDialogs(['Open vault'])
  await run([
    ['SetVaultPath', [fresh], ok(null)],
    ['HasEncryptionKey', [], ok(false)],
    ['ReadFile', ['plan.md'], fails(locked)],
  ])
  await h.queueDialogs([backup])
  await run([
    ['OpenKeyBackupDialog', [], ok(backup)],
    ['ImportKeyBackup', [backup, 'not the passphrase'], fails("incorrect or missing passphrase for the vault's private key")],
    ['HasEncryptionKey', [], ok(false)],
    ['ImportKeyBackup', [backup, pass], ok(null)],
    // The restore unlocks: the notes read, and the search service got the
    // key, so the walk it started indexes the encrypted notes.
    ['IsVaultUnlocked', [], ok(true)],
    ['HasKeyBackup', [], ok(true)],
    ...Object.entries(notes).map(([rel, text]) => ['ReadFile', [rel], ok(text)]),
    ['Search', ['saffron lighthouse', 10], finds('plan.md')],
    ['Search', ['quiet orchard', 10], finds('Deep/ideas.md')],
    ['LockVault', [], ok(null)],
    ['ReadFile', ['plan.md'], fails(locked)],
    ['UnlockVault', [pass], ok(null)],
    ['ReadFile', ['Deep/ideas.md'], ok(notes['Deep/ideas.md'])],
  ])
  assert.deepEqual(readdirSync(join(fresh, '.keys')).filter((n) => n.includes('.replaced-')), [])

  // The passphrase change keeps the vault unlocked with the new passphrase
  // and forgets the backup, which holds the old wrapping.
  await run([
    ['ChangePassphrase', [pass, pass], fails('the new passphrase must be different from the current one')],
    ['ChangePassphrase', [pass, nextPass], ok(null)],
    ['HasKeyBackup', [], ok(false)],
    ['IsVaultUnlocked', [], ok(true)],
    ['ReadFile', ['plan.md'], ok(notes['plan.md'])],
  ])
  // A note arriving from outside now is indexed with the new passphrase.
  copyFileSync(join(first, later[0]), join(fresh, later[0]))
  await run([
    ['Search', ['amber canal', 10], finds(later[0])],
    ['LockVault', [], ok(null)],
    ['UnlockVault', [pass], fails('incorrect passphrase')],
    ['UnlockVault', [nextPass], ok(null)],
    ['ReadFile', [later[0]], ok(later[1])],
  ])

  // Both dialogs offered only key backups; the save dialog proposed the name.
  const shown = (await h.shownDialogs())
    .filter((d) => d.kind !== 'question')
    .map(({ kind, title, defaultFilename, filters }) => ({ kind, title, defaultFilename, filters }))
  assert.deepEqual(shown, [
    { kind: 'save', title: 'Save Encryption Key Backup', defaultFilename: 'zariva-zedizedu-key-backup.zarivakey', filters: filter },
    { kind: 'open', title: 'Restore Encryption Key From Backup', defaultFilename: '', filters: filter },
  ])
})
