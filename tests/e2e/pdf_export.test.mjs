// The tagged-note PDF export through the test host: into a drive pair's
// outside folder (read back with pdftotext), into a folder picked in the
// (scripted) native dialog, a cancelled dialog, and the refusals as the UI
// shows them.
//   node pdf_export.test.mjs <zedizedu-testhost>
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, readdirSync } from 'node:fs'
import path from 'node:path'
import { closeAll } from './processes.mjs'
import { startTestHost } from './testhost.mjs'

const bin = process.argv[2]
let host

before(async () => {
  host = await startTestHost({
    bin, prefix: 'zz-pdfexport-', enforce: false,
    vault: {
      'Work/Plan.md': '---\ntags:\n  - work\n---\n# Plan (Q1)\nShip the PDF export — “soon”.\n',
      'Work/Meeting.MD': 'Meeting #Work notes\n',
      'Work/Draft.markdown': '#work draft\n',
      'Home/List.md': '#home only\n',
      'Secret.md': '#work secret plan\n',
    },
  })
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
const switches = (on) => ok('IntegrationsSet', JSON.stringify({ twoDriveSync: { enabled: true }, filesAutomation: { enabled: on } }))
const today = () => new Date().toISOString().slice(0, 10)
const pdfs = (dir) => readdirSync(dir).filter((f) => f.endsWith('.pdf')).sort()
const text = (file) => execFileSync('pdftotext', ['-enc', 'UTF-8', file, '-'], { encoding: 'utf8' })

test('into a pair\'s outside folder: the tagged notes as PDFs, the encrypted one never', async () => {
  assert.equal(await ok('SetVaultPath', host.vaultDir), null)
  await switches(true)
  // Encrypted while the vault stays unlocked.
  assert.equal(await ok('SetupEncryptionPassphrase', 'correct horse battery staple'), null)
  assert.equal(await ok('EncryptNote', 'Secret.md'), null)

  const cloud = path.join(host.home, 'Dropbox', 'Exports')
  mkdirSync(cloud, { recursive: true })
  await host.queueDialogs([cloud])
  const pair = await ok('SyncHubAddDrivePair', { provider: 'dropbox', exportMode: 'md', vaultSubfolder: 'Exported', direction: '' })
  assert.equal(await ok('SyncHubExportTaggedNotesPDF', '#Work ', pair.id), 2)
  assert.deepEqual(pdfs(cloud), [`${today()}-meeting.pdf`, `${today()}-plan.pdf`])
  assert.equal(text(path.join(cloud, `${today()}-plan.pdf`)), 'Plan\nPlan (Q1)\nShip the PDF export - "soon".\n\n\f')
  assert.equal(text(path.join(cloud, `${today()}-meeting.pdf`)), 'Meeting\nMeeting #Work notes\n\n\f')
})

test('into a folder picked in the dialog; a cancelled dialog; the refusals', async () => {
  const picked = path.join(host.home, 'Picked')
  mkdirSync(picked)
  await host.queueDialogs([picked])
  assert.equal(await ok('SyncHubExportTaggedNotesPDF', 'work', ''), 2)
  for (const name of pdfs(picked)) assert.match(name, new RegExp(`^${today()}-(meeting|plan)\\.pdf$`))
  assert.equal(pdfs(picked).length, 2)
  const shown = await host.shownDialogs()
  assert.deepEqual(shown.map((d) => [d.kind, d.title]).at(-1), ['directory', 'Choose Export Destination Folder'])

  await host.queueDialogs([''])
  assert.equal(await ok('SyncHubExportTaggedNotesPDF', 'work', ''), 0)
  await host.queueDialogs([host.vaultDir])
  assert.equal((await call('SyncHubExportTaggedNotesPDF', 'work', '')).e,
    'selected folder cannot be the vault, an ancestor/child of the vault, home root, or a system directory')
  assert.equal((await call('SyncHubExportTaggedNotesPDF', '#', '')).e, 'tag is required for outbound PDF filing')
  assert.equal((await call('SyncHubExportTaggedNotesPDF', 'work', 'x')).e, 'drive pair "x" not found')
  await switches(false)
  assert.equal((await call('SyncHubExportTaggedNotesPDF', 'work', '')).e, 'this integration is turned off (Settings → Integrations)')
})
