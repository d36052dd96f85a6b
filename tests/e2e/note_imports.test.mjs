// The note imports through the test host, as the UI drives them, with the
// fake Google server: a Keep Takeout archive made by Info-ZIP's zip picked
// in the (scripted) file dialog, the same archive from Drive writing
// nothing, Keep from Drive switched on importing a newer one into
// "Google Keep", a folder of notes exported as HTML by cmark, and Apple
// Notes answering this platform's text.
// Run under with-keyring (the sign-in keeps its token).
//   with-keyring node note_imports.test.mjs <zedizedu-testhost>
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { closeAll } from './processes.mjs'
import { signInToGoogle, startFakeGoogle, startTestHost } from './testhost.mjs'

const bin = process.argv[2]
const work = mkdtempSync(path.join(tmpdir(), 'zz-noteimports-'))
let host
let google

// A Takeout archive of these Keep notes, made by zip.
function takeout(name, notes) {
  const dir = path.join(work, name)
  for (const [file, note] of Object.entries(notes)) {
    mkdirSync(path.join(dir, 'Takeout', 'Keep'), { recursive: true })
    writeFileSync(path.join(dir, 'Takeout', 'Keep', file), JSON.stringify(note))
  }
  const zip = path.join(work, `${name}.zip`)
  execFileSync('zip', ['-q', '-r', zip, 'Takeout'], { cwd: dir })
  return zip
}
const driveFile = (id, zip, modifiedTime) => ({
  id, name: `takeout-${id}.zip`, mimeType: 'application/zip', modifiedTime, contentBase64: readFileSync(zip).toString('base64'),
})

const first = takeout('first', {
  'Milk.json': { title: 'Milk', textContent: 'Two litres', labels: [{ name: 'Shopping List' }, { name: 'Home' }] },
  'Call.json': { title: 'Call Ann', listContent: [{ text: 'about May', isChecked: true }] },
})

before(async () => {
  google = await startFakeGoogle({ seed: { user: { id: '7', email: 'ada@example.com', name: 'Ada' }, files: [driveFile('a', first, '2026-12-01T00:00:00Z')] } })
  host = await startTestHost({ bin, google, keyring: 'shared', vault: { 'a.md': 'note\n' } })
  await host.call('App', 'SetVaultPath', host.vaultDir)
})
after(async () => {
  await closeAll({ host, google })
  rmSync(work, { recursive: true, force: true })
})

const call = (m, ...a) => host.envelope('App', m, a)
const ok = async (m, ...a) => {
  const env = await call(m, ...a)
  assert.equal(env.ok, true, `${m}: ${env.e}`)
  return env.r
}
async function setSwitch(on) {
  const cfg = JSON.parse(await ok('IntegrationsGet'))
  await ok('IntegrationsSet', JSON.stringify({ ...cfg, notesBridges: { enabled: on } }))
  return JSON.parse(await ok('IntegrationsGet')).notesBridges.enabled
}
const notesIn = (folder) => (existsSync(path.join(host.vaultDir, folder)) ? readdirSync(path.join(host.vaultDir, folder)).sort() : [])
const settings = () => path.join(host.home, '.config', 'zariva-zedizedu')

test('a picked Keep archive, the same from Drive, then Keep from Drive switched on', async () => {
  assert.equal((await call('SyncHubImportKeepTakeoutZip', { sourceFolder: '', destZedizedu: 'Keep notes' })).e,
    'this integration is turned off (Settings → Integrations)')
  assert.equal(await setSwitch(true), true)

  await host.queueDialogs([''])
  assert.equal(await ok('SyncHubImportKeepTakeoutZip', { sourceFolder: '', destZedizedu: 'Keep notes' }), 0)
  await host.queueDialogs([first])
  assert.equal(await ok('SyncHubImportKeepTakeoutZip', { sourceFolder: '', destZedizedu: 'Keep notes' }), 2)
  assert.deepEqual((await host.shownDialogs()).map((d) => [d.kind, d.title]).at(-1), ['open', 'Choose Google Takeout Keep .zip Archive'])
  const names = notesIn('Keep notes')
  assert.equal(names.length, 2, names.join())
  const milk = readFileSync(path.join(host.vaultDir, 'Keep notes', names.find((n) => n.startsWith('milk'))), 'utf8')
  assert.match(milk, /^---\n[\s\S]*shopping-list[\s\S]*home[\s\S]*\n---\n/)
  assert.match(milk, /Two litres/)

  // Keep from Drive: off with the switch; without Google it refuses.
  assert.equal(await setSwitch(false), false)
  const status = await ok('SyncHubKeepDriveStatus')
  assert.deepEqual(status, { enabled: false, googleConnected: false, lastCheck: '', lastImport: '', lastArchive: '', lastNotes: 0, lastError: '' })
  assert.equal((await call('SyncHubKeepDriveSetEnabled', true)).e, 'connect your Google account first, so the app can look in Drive')
  await signInToGoogle(host)

  // On: the switch turns on, and the same archive from Drive writes nothing.
  const on = await ok('SyncHubKeepDriveSetEnabled', true)
  assert.equal(on.enabled, true)
  assert.equal(on.googleConnected, true)
  assert.equal(on.lastArchive, 'takeout-a.zip')
  assert.equal(on.lastNotes, 0)
  assert.equal(on.lastError, '')
  assert.match(on.lastCheck, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d([+-]\d\d:\d\d|Z)$/)
  assert.equal(JSON.parse(await ok('IntegrationsGet')).notesBridges.enabled, true)
  assert.deepEqual(notesIn('Google Keep'), [])

  // A newer archive lands in "Google Keep" at the next check.
  const second = takeout('second', { 'Plan.json': { title: 'Plan', textContent: 'Launch in May', labels: [{ name: 'Work' }] } })
  const state = await google.state()
  await google.seed({ ...state, files: [...state.files, driveFile('b', second, '2026-12-20T00:00:00Z')] })
  const checked = await ok('SyncHubKeepDriveCheck')
  assert.equal(checked.lastArchive, 'takeout-b.zip')
  assert.equal(checked.lastNotes, 1)
  assert.equal(notesIn('Google Keep').length, 1)
  const saved = JSON.parse(readFileSync(path.join(settings(), 'keep-drive.json'), 'utf8'))
  assert.deepEqual(saved.seen, ['a', 'b'])
  assert.deepEqual(readdirSync(path.join(settings(), 'keep-staging')), [])
  assert.equal((await ok('SyncHubKeepDriveSetEnabled', false)).enabled, false)
})

test('a folder of notes exported by cmark is imported', async () => {
  assert.equal(await setSwitch(true), true)
  const exported = path.join(work, 'exported')
  mkdirSync(exported, { recursive: true })
  const md = { 'Trip.md': '# Trip\n\nPack the *tent* and [maps](https://example.com).\n\n- boots\n- hat\n', 'Ideas.md': '# Ideas\n\nA **bold** one.\n' }
  for (const [name, text] of Object.entries(md)) {
    writeFileSync(path.join(exported, name.replace('.md', '.html')), execFileSync('cmark', [], { input: text }))
  }
  writeFileSync(path.join(exported, 'Kept.md'), '# Kept\n\nas Markdown\n')
  await host.queueDialogs([exported])
  assert.equal(await ok('SyncHubImportNotesExportFolder', { sourceFolder: '', destZedizedu: 'Exported' }), 3)
  assert.deepEqual((await host.shownDialogs()).map((d) => [d.kind, d.title]).at(-1), ['directory', 'Choose Exported Notes Folder (Markdown or HTML)'])
  const names = notesIn('Exported')
  assert.equal(names.length, 3, names.join())
  const trip = readFileSync(path.join(host.vaultDir, 'Exported', names.find((n) => n.startsWith('trip'))), 'utf8')
  assert.match(trip, /tent/)
  assert.match(trip, /boots/)
  await host.queueDialogs([exported])
  assert.equal(await ok('SyncHubImportNotesExportFolder', { sourceFolder: '', destZedizedu: 'Exported' }), 0)
})

test('Apple Notes answers that it needs macOS and records nothing', async () => {
  assert.equal(await setSwitch(true), true)
  assert.equal((await call('SyncHubListAppleNotesFolders')).e, 'live Apple Notes osascript bridge is supported only on macOS')
  assert.equal((await call('SyncHubImportAppleNotesFolder', { sourceFolder: 'Notes', destZedizedu: '' })).e,
    'live Apple Notes osascript bridge is supported only on macOS')
  assert.equal(existsSync(path.join(settings(), 'app-access.json')), false)
})
