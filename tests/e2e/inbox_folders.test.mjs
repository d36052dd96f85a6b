// Watched inbox folders through the test host, as the UI drives them: a
// folder picked in the (scripted) native dialog is added, scanned (each
// file imported once, a changed one again with its history kept, a deleted
// note not brought back) and removed.
//   node inbox_folders.test.mjs <zedizedu-testhost>
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, symlinkSync, unlinkSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { closeAll } from './processes.mjs'
import { startTestHost } from './testhost.mjs'

const bin = process.argv[2]
let host

before(async () => {
  host = await startTestHost({ bin, prefix: 'zz-inbox-', enforce: false, vault: { 'Inbox/mine.md': 'my own note\n' } })
  const dir = path.join(host.home, '.config', 'zariva-zedizedu')
  mkdirSync(dir, { recursive: true })
  writeFileSync(path.join(dir, 'integrations.json'), JSON.stringify({ filesAutomation: { enabled: true } }))
})
after(async () => {
  await closeAll({ host })
})

const call = (m, ...a) => host.envelope('App', m, a)
const ok = async (m, ...a) => {
  const env = await call(m, ...a)
  assert.equal(env.ok, true, `${m}: ${env.e}`)
  return env.r
}
const put = (p, text) => {
  mkdirSync(path.dirname(p), { recursive: true })
  writeFileSync(p, text)
}

test('a picked folder is added, scanned once per change and removed', async () => {
  assert.equal(await ok('SetVaultPath', host.vaultDir), null)
  const drop = path.join(host.home, 'Drop')
  put(path.join(drop, 'Plan.MD'), '# Plan\nfirst\n')
  put(path.join(drop, 'plan.txt'), 'second\n')
  put(path.join(drop, 'x.markdown'), 'not imported\n')
  put(path.join(drop, 'sub', 'inner.md'), 'not imported\n')
  put(path.join(host.home, 'elsewhere.md'), 'linked\n')
  symlinkSync(path.join(host.home, 'elsewhere.md'), path.join(drop, 'link.md'))

  assert.equal((await call('SyncHubAddWatchedFolder', { destZedizedu: '../out' })).e, 'path is outside the vault')
  await host.queueDialogs([drop])
  const w = await ok('SyncHubAddWatchedFolder', { destZedizedu: '' })
  assert.match(w.id, /^watch_[0-9a-f]{12}$/)
  assert.deepEqual(w, { id: w.id, folderLabel: 'Drop', destZedizedu: 'Inbox' })
  const shown = await host.shownDialogs()
  assert.deepEqual(shown.map((d) => [d.kind, d.title]), [['directory', 'Choose Watched Inbox Folder']])
  const listed = await ok('SyncHubListWatchedFolders')
  assert.deepEqual(listed, [w])
  assert.equal(JSON.stringify(listed).includes(drop), false, 'the outside folder path never reaches the UI')

  const inbox = path.join(host.vaultDir, 'Inbox')
  assert.equal(await ok('SyncHubScanWatchedFolderNow', w.id), 2)
  assert.equal(readFileSync(path.join(inbox, 'plan.md'), 'utf8'), '# Plan\nfirst\n')
  assert.equal(readFileSync(path.join(inbox, 'plan-2.md'), 'utf8'), '# plan\n\nsecond\n')
  assert.equal(readFileSync(path.join(inbox, 'mine.md'), 'utf8'), 'my own note\n')
  assert.equal(existsSync(path.join(inbox, 'x.md')), false)
  assert.equal(existsSync(path.join(inbox, 'inner.md')), false)
  assert.equal(existsSync(path.join(inbox, 'link.md')), false)
  assert.equal(await ok('SyncHubScanWatchedFolderNow', w.id), 0)

  put(path.join(drop, 'plan.txt'), 'second, edited\n')
  assert.equal(await ok('SyncHubScanWatchedFolderNow', ` ${w.id} `), 1)
  assert.equal(readFileSync(path.join(inbox, 'plan-2.md'), 'utf8'), '# plan\n\nsecond, edited\n')
  const versions = await ok('ListNoteVersions', 'Inbox/plan-2.md')
  assert.equal(versions.length, 1)

  unlinkSync(path.join(inbox, 'plan.md'))
  assert.equal(await ok('SyncHubScanWatchedFolderNow', w.id), 0)
  assert.equal(existsSync(path.join(inbox, 'plan.md')), false, 'a deleted note does not come back')

  const bindings = JSON.parse(readFileSync(path.join(host.vaultDir, '.zedizedu', 'synchub-local-bindings.json'), 'utf8'))
  assert.deepEqual(bindings.importedPaths, { 'inbox:Plan.MD': 'Inbox/plan.md', 'inbox:plan.txt': 'Inbox/plan-2.md' })

  assert.equal((await call('SyncHubScanWatchedFolderNow', 'watch_x')).e, 'watched folder "watch_x" not found')
  assert.equal(await ok('SyncHubRemoveWatchedFolder', w.id), null)
  assert.deepEqual(await ok('SyncHubListWatchedFolders'), [])
  assert.equal(existsSync(path.join(inbox, 'plan-2.md')), true, 'imported notes stay')
})

test('with the switch off the list is empty and add and scan are refused', async () => {
  await ok('IntegrationsSet', JSON.stringify({ filesAutomation: { enabled: false } }))
  assert.deepEqual(await ok('SyncHubListWatchedFolders'), [])
  const off = 'this integration is turned off (Settings → Integrations)'
  assert.equal((await call('SyncHubAddWatchedFolder', { destZedizedu: '' })).e, off)
  assert.equal((await call('SyncHubScanWatchedFolderNow', 'watch_x')).e, off)
  assert.equal(await ok('SyncHubRemoveWatchedFolder', 'watch_x'), null)
})
