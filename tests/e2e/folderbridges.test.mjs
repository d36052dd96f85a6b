// Drive pairs through the test host, as the UI drives them: a folder picked
// in the (scripted) native dialog is paired, synced with its progress
// events, turned one way and removed; and several folders of a detected
// Dropbox are paired at once.
//   node folderbridges.test.mjs <zedizedu-testhost>
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { closeAll } from './processes.mjs'
import { startTestHost } from './testhost.mjs'

const bin = process.argv[2]
let host

before(async () => {
  host = await startTestHost({ bin, prefix: 'zz-bridges-', enforce: false, vault: { 'Notes/mine.md': 'from the vault\n' } })
  const dir = path.join(host.home, '.config', 'zariva-zedizedu')
  mkdirSync(dir, { recursive: true })
  writeFileSync(path.join(dir, 'integrations.json'), JSON.stringify({ twoDriveSync: { enabled: true } }))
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

test('a picked folder is paired, synced, turned one way and removed', async () => {
  assert.equal(await ok('SetVaultPath', host.vaultDir), null)
  const cloud = path.join(host.home, 'Dropbox', 'Notes')
  put(path.join(cloud, 'a.md'), 'from the cloud\n')
  put(path.join(cloud, 'sub', 'b.txt'), 'b\n')

  await host.queueDialogs([cloud])
  const pair = await ok('SyncHubAddDrivePair', { provider: 'dropbox', exportMode: 'MD', vaultSubfolder: '', direction: '' })
  assert.match(pair.id, /^pair_[0-9a-f]{12}$/)
  assert.deepEqual(pair, { id: pair.id, provider: 'dropbox', exportMode: 'md', direction: 'two_way', vaultSubfolder: 'Notes', folderLabel: 'Notes' })
  const shown = await host.shownDialogs()
  assert.deepEqual(shown.map((d) => [d.kind, d.title]).at(-1),
    ['directory', 'Choose Secondary Cloud Sync Folder (iCloud Drive, Proton Drive, OneDrive, Dropbox)'])

  const events = await host.listen()
  const report = await ok('SyncHubRunDrivePairSync', pair.id)
  assert.deepEqual(report, {
    pushedToSecondary: ['mine.md'], pulledToPrimary: ['a.md', 'sub/b.txt'], heldPaths: null, pushOnlyPaths: null,
    conflictCopies: null, refusedProtonPaths: null, skippedOneWay: null, checked: 3,
  })
  assert.deepEqual((await events.next('synchub:drive-progress'))[0], { pairId: pair.id, stage: 'scan', total: 0, done: 0 })
  assert.deepEqual((await events.next('synchub:drive-progress'))[0], { pairId: pair.id, stage: 'apply', total: 3, done: 0 })
  assert.deepEqual((await events.next('synchub:drive-progress'))[0], { pairId: pair.id, stage: 'apply', total: 3, done: 3 })
  events.close()
  assert.equal(readFileSync(path.join(host.vaultDir, 'Notes', 'a.md'), 'utf8'), 'from the cloud\n')
  assert.equal(readFileSync(path.join(cloud, 'mine.md'), 'utf8'), 'from the vault\n')

  const quiet = await ok('SyncHubRunDrivePairSync', pair.id)
  assert.equal(quiet.pulledToPrimary, null)
  assert.equal(quiet.pushedToSecondary, null)
  const [listed] = await ok('SyncHubListDrivePairs')
  assert.match(listed.lastSyncAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/)
  assert.equal(JSON.stringify(listed).includes(cloud), false, 'the outside folder path never reaches the UI')

  assert.equal((await call('SyncHubSetDrivePairDirection', pair.id, 'Two_Way')).e, 'unknown sync direction "Two_Way"')
  const oneWay = await ok('SyncHubSetDrivePairDirection', pair.id, 'cloud_to_zedizedu')
  assert.equal(oneWay.direction, 'cloud_to_zedizedu')
  assert.equal(await ok('SyncHubRemoveDrivePair', pair.id), null)
  assert.deepEqual(await ok('SyncHubListDrivePairs'), [])
  assert.equal(existsSync(path.join(cloud, 'mine.md')), true, 'files stay on both sides')
  assert.equal((await call('SyncHubRunDrivePairSync', pair.id)).e, `drive pair "${pair.id}" not found`)
})

test('folders of a detected Dropbox are listed and paired in one go', async () => {
  mkdirSync(path.join(host.home, 'Dropbox', 'Work'), { recursive: true })
  mkdirSync(path.join(host.home, 'Dropbox', '.cache'), { recursive: true })
  assert.deepEqual(await ok('SyncHubListCloudFolders', 'dropbox'), ['Notes', 'Work'])
  assert.deepEqual(await ok('SyncHubListCloudFolders', 'icloud'), [])
  const pairs = await ok('SyncHubAddCloudFolderPairs', { provider: 'dropbox', folders: ['Notes', 'Work'], vaultSubfolder: 'Cloud', exportMode: '', direction: 'two_way' })
  assert.deepEqual(pairs.map((p) => [p.vaultSubfolder, p.folderLabel, p.exportMode]), [['Cloud/Notes', 'Notes', 'docx'], ['Cloud/Work', 'Work', 'docx']])
  const bindings = JSON.parse(readFileSync(path.join(host.vaultDir, '.zedizedu', 'synchub-local-bindings.json'), 'utf8'))
  assert.deepEqual(Object.keys(bindings), ['drivePairs', 'watchedFolders', 'importedHashes'])
  assert.equal(bindings.watchedFolders, null)
  assert.equal(bindings.drivePairs[0].secondaryRoot, path.join(host.home, 'Dropbox', 'Notes'))
  for (const p of pairs) assert.equal(await ok('SyncHubRemoveDrivePair', p.id), null)
})
