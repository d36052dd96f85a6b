// Drive sharing and export through the test host against the fake Google
// server: the consent question through the scripted dialogs, the grant in
// the fake, a refusal that sends nothing, the link-sharing setting read from
// the permissions file, and an export saved where the save dialog points.
//   with-keyring node sharing.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { playGoogleConsent, useTestHost } from './testhost.mjs'

const host = useTestHost({
  bin: process.argv[2],
  prefix: 'zz-sharing-',
  keyring: 'shared',
  vault: { 'a.md': '# a\n' },
  google: {
    user: { id: '7', email: 'ada@example.com', name: 'Ada' },
    files: [{
      id: 'doc1', name: 'Quarterly plan', mimeType: 'application/vnd.google-apps.document',
      permissions: [{ id: 'p-owner', type: 'user', role: 'owner', emailAddress: 'ada@example.com' }],
      exports: { 'application/pdf': '%PDF-1.7 plan' },
    }],
  },
})

const google = (m, ...a) => host.envelope('GoogleAPI', m, a)
const permissionsFile = () => join(host.home, '.config', 'zariva-zedizedu', 'permissions.json')
const changes = async () => (await host.google.requests()).filter((r) => r.method !== 'GET' && r.path.startsWith('/drive/'))

test('signed in', async () => {
  assert.equal((await host.envelope('App', 'SetVaultPath', [host.vaultDir])).ok, true)
  const connecting = host.call('GoogleAPI', 'GoogleConnect')
  await playGoogleConsent(host)
  assert.equal(await connecting, null)
})

test('adding a permission shares after the user consents, and not otherwise', async () => {
  await host.queueDialogs(['Share'])
  const added = await google('GoogleDriveAddPermission', 'doc1', 'bo@example.com', 'writer', false, '')
  assert.equal(added.ok, true, added.e)
  assert.equal(added.r.emailAddress, 'bo@example.com')
  const shown = (await host.shownDialogs()).at(-1)
  assert.equal(shown.kind, 'question')
  assert.equal(shown.title, 'Share \u201cQuarterly plan\u201d?')
  assert.equal(shown.message, 'bo@example.com will be able to open it as Editor.')
  const held = (await host.google.state()).files[0].permissions
  assert.deepEqual(held.map((p) => [p.type, p.role, p.emailAddress]),
    [['user', 'owner', 'ada@example.com'], ['user', 'writer', 'bo@example.com']])

  const before = (await changes()).length
  await host.queueDialogs(['Cancel'])
  const refused = await google('GoogleDriveAddPermission', 'doc1', 'cy@example.com', 'reader', true, 'hi')
  assert.deepEqual(refused, { ok: false, e: 'sharing was cancelled' })
  assert.equal((await changes()).length, before)
})

test('link sharing follows the permissions file', async () => {
  mkdirSync(join(host.home, '.config', 'zariva-zedizedu'), { recursive: true })
  rmSync(permissionsFile(), { force: true })
  await host.queueDialogs(['Share'])
  assert.equal((await google('GoogleDriveSetLinkSharing', 'doc1', 'reader')).ok, true)
  const link = (await host.google.state()).files[0].permissions.find((p) => p.type === 'anyone')
  assert.equal(link.role, 'reader')

  writeFileSync(permissionsFile(), '{ not json')
  const dialogs = (await host.shownDialogs()).length
  assert.deepEqual(await google('GoogleDriveSetLinkSharing', 'doc1', 'writer'),
    { ok: false, e: 'google workspace write access is turned off (Settings \u2192 Permissions & Privacy)' })
  writeFileSync(permissionsFile(), JSON.stringify({ allowExternalShareLinks: false }))
  assert.deepEqual(await google('GoogleDriveSetLinkSharing', 'doc1', 'writer'),
    { ok: false, e: 'external public link sharing is turned off (Settings \u2192 Permissions & Privacy)' })
  assert.deepEqual(await google('GoogleDriveUpdatePermission', 'doc1', link.id, 'writer'),
    { ok: false, e: 'external public link sharing is turned off (Settings \u2192 Permissions & Privacy)' })
  assert.equal((await host.shownDialogs()).length, dialogs)
  // Turning it off asks nothing and is allowed.
  assert.equal((await google('GoogleDriveSetLinkSharing', 'doc1', '')).ok, true)
  assert.equal((await host.google.state()).files[0].permissions.some((p) => p.type === 'anyone'), false)
  assert.equal((await host.shownDialogs()).length, dialogs)
  rmSync(permissionsFile())
})

test('an export is saved where the save dialog points', async () => {
  const out = join(host.home, 'Downloads')
  mkdirSync(out, { recursive: true })
  const target = join(out, 'plan.pdf')
  await host.queueDialogs([target])
  const saved = await google('GoogleDriveExportFile', 'doc1', 'pdf', 'Quarterly: plan')
  assert.deepEqual(saved, { ok: true, r: target })
  assert.equal(readFileSync(target, 'utf8'), '%PDF-1.7 plan')
  assert.equal(statSync(target).mode & 0o777, 0o644)
  const shown = (await host.shownDialogs()).at(-1)
  assert.equal(shown.kind, 'save')
  assert.equal(shown.title, 'Download')
  assert.equal(shown.defaultFilename, 'Quarterly- plan.pdf')
  assert.deepEqual(shown.filters, [{ displayName: 'PDF (*.pdf)', pattern: '*.pdf' }])
  assert.equal(shown.showHiddenFiles, false)
  assert.equal(shown.canCreateFolders, false)

  await host.queueDialogs([join(host.vaultDir, '.keys', 'plan.pdf')])
  assert.deepEqual(await google('GoogleDriveExportFile', 'doc1', 'pdf', 'plan'),
    { ok: false, e: "can't save into the vault's internal data folder" })
})
