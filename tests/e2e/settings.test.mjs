// The settings operations through the test host against a temporary HOME:
// permission and privacy settings, integration switches and the folder
// picker's approval, with the files they write and their modes.
//   node settings.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { useTestHost } from './testhost.mjs'

const host = useTestHost({ bin: process.argv[2], prefix: 'zz-settings-' })
const cfg = () => join(host.home, '.config', 'zariva-zedizedu')

// The envelope of one call of App.<m>(...a).
const call = (m, ...a) => host.envelope('App', m, a)
const ok = async (m, ...a) => {
  const env = await call(m, ...a)
  assert.equal(env.ok, true, `${m}: ${env.e}`)
  return env.r
}
const mode = (p) => statSync(p).mode & 0o777

const DEFAULTS = {
  googleWriteAllowed: true,
  icloudWriteAllowed: true,
  tasksWriteAllowed: true,
  aiExcludedFolders: [],
  aiExcludedTags: [],
  askVaultLocalNotes: true,
  askVaultGoogleDocs: true,
  destructiveToolPolicy: 'ask_native_dialog',
  allowTwoWaySyncDeletes: true,
  allowExternalShareLinks: true,
}

test('permissions: defaults, a normalised save, a corrupt file', async () => {
  assert.deepEqual(await ok('PermissionsGet'), DEFAULTS)

  const saved = await ok('PermissionsSet', {
    ...DEFAULTS,
    googleWriteAllowed: false,
    aiExcludedFolders: [' \\Work\\Clients/ ', 'work/clients', '../x', '.', 'a/../b'],
    aiExcludedTags: ['#Health', 'health', ' # Private '],
    destructiveToolPolicy: '',
  })
  const want = {
    ...DEFAULTS,
    googleWriteAllowed: false,
    aiExcludedFolders: ['Work/Clients'],
    aiExcludedTags: ['Health', 'Private'],
  }
  assert.deepEqual(saved, want)
  const file = join(cfg(), 'permissions.json')
  assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), want)
  assert.equal(mode(file), 0o600)
  assert.equal(mode(cfg()), 0o700)
  assert.deepEqual(await ok('PermissionsGet'), want)

  const bad = await call('PermissionsSet', 'not a record')
  assert.equal(bad.ok, false)
  assert.match(bad.e, /^App\.PermissionsSet: argument 1: expected an object/)

  writeFileSync(file, 'not json')
  const get = await call('PermissionsGet')
  assert.equal(get.ok, false)
  assert.match(get.e, /^invalid permissions file: /)
  assert.match((await call('PermissionsExportSummaryJSON')).e, /^invalid permissions file: /)
  await ok('PermissionsSet', DEFAULTS)
})

test('integrations: first use, normalised saves, invalid text', async () => {
  const file = join(cfg(), 'integrations.json')
  const first = JSON.parse(await ok('IntegrationsGet'))
  assert.equal(mode(file), 0o600)
  assert.deepEqual(Object.keys(first), [
    'googleMeet', 'googleChat', 'webClipper', 'crossSuiteDocs', 'dashboardWebSources', 'workConnectors',
    'twoDriveSync', 'filesAutomation', 'notesBridges', 'smartHome', 'mcpClient', 'taskSync',
  ])
  assert.equal(Object.values(first).some((r) => r.enabled), false)
  assert.equal(first.webClipper.publishedExtensionIds, null)

  const saved = JSON.parse(await ok('IntegrationsSet', JSON.stringify({
    googleChat: { enabled: false, allowPost: true },
    crossSuiteDocs: { enabled: false, google: true },
    smartHome: { enabled: true },
    taskSync: { enabled: true, noteChecklistFilter: 'weekly', providers: { todoist: true } },
  })))
  assert.equal(saved.googleChat.allowPost, false)
  assert.equal(saved.crossSuiteDocs.google, false)
  assert.equal(saved.smartHome.enabled, true)
  assert.equal(saved.taskSync.noteChecklistFilter, 'due_or_flagged')
  assert.equal(saved.taskSync.providers.todoist, true)
  assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), saved)
  assert.deepEqual(JSON.parse(await ok('IntegrationsGet')), saved)

  const off = JSON.parse(await ok('IntegrationsSet', JSON.stringify({ taskSync: { enabled: false, providers: { todoist: true } } })))
  assert.equal('noteChecklistFilter' in off.taskSync, false)
  assert.equal(off.taskSync.providers.todoist, false)
  assert.equal(off.smartHome.enabled, false) // the file is replaced whole

  const invalid = await call('IntegrationsSet', '{"smartHome":')
  assert.equal(invalid.ok, false)
  assert.match(invalid.e, /^invalid integrations config: /)
})

test('the folder picker approves, the privacy page lists and revokes', async () => {
  const picked = join(host.home, 'picked vault')
  mkdirSync(picked)
  await host.queueDialogs([picked, ''])
  assert.equal(await ok('SelectDirectory'), picked)
  assert.equal(await ok('SelectDirectory'), '') // cancelled: nothing approved
  const file = join(cfg(), 'approved-vaults.json')
  assert.equal(readFileSync(file, 'utf8'), JSON.stringify({ vaults: [picked] }))
  assert.equal(mode(file), 0o600)
  assert.deepEqual(await ok('PermissionsListApprovedVaults'), [{ path: picked, isCurrent: false, isDefault: false }])

  const summary = JSON.parse(await ok('PermissionsExportSummaryJSON'))
  assert.deepEqual(Object.keys(summary), [
    'schemaVersion', 'permissions', 'integrations', 'analyticsOptIn', 'approvedVaults', 'dashboardHosts',
  ])
  assert.equal(summary.schemaVersion, 1)
  assert.deepEqual(summary.approvedVaults, [{ path: picked, isCurrent: false, isDefault: false }])
  assert.deepEqual(summary.dashboardHosts, [])

  assert.equal((await call('PermissionsRevokeApprovedVault', '  ')).e, 'vault path is required')
  assert.equal(await ok('PermissionsRevokeApprovedVault', picked + '/'), null)
  assert.equal(readFileSync(file, 'utf8'), '{"vaults":[]}')
  assert.deepEqual(await ok('PermissionsListDashboardHosts'), [])
  assert.equal(await ok('PermissionsClearLocalTelemetryAndCaches'), null)
})
