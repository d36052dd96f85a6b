// The guided setup through the test host, with a Dropbox client folder in
// HOME, GitHub connected against the connectors' fake and the token in a
// private credential store: the preflight's eleven items, the recommended
// bundle's exact report, the pair and its first sync on disk, and the four
// sets the discovery then finds set up.
//   node synchub_setup.test.mjs <zedizedu-testhost>
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { closeAll } from './processes.mjs'
import { startTestHost } from './testhost.mjs'

const bin = process.argv[2]
const githubToken = 'ghp_testhost_guided_setup_19'
let host

before(async () => {
  host = await startTestHost({
    bin, prefix: 'zz-setup-', enforce: false, keyring: true, vault: {},
    synchub: {
      github: { token: githubToken, issues: [{ id: 3, number: 3, title: 'Ship the setup', body: '', state: 'open', html_url: '', updated_at: '2026-12-01T00:00:00Z' }] },
    },
  })
  const dir = path.join(host.home, '.config', 'zariva-zedizedu')
  mkdirSync(dir, { recursive: true })
  writeFileSync(path.join(dir, 'integrations.json'), JSON.stringify({ workConnectors: { enabled: true } }))
  mkdirSync(path.join(host.home, 'Dropbox', 'Zarovarazuvu'), { recursive: true })
  writeFileSync(path.join(host.home, 'Dropbox', 'Zarovarazuvu', 'plan.md'), 'from the cloud\n')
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

test('the four operations are the real ones', async () => {
  const standing = Object.keys((await host.standIns()).App ?? {})
  for (const name of ['SyncHubPreflight', 'SyncHubRequestAppAccess', 'SyncHubDiscoverSetup', 'SyncHubProvisionSet']) {
    assert.ok(!standing.includes(name), `${name} is not a stand-in`)
  }
  assert.equal((await call('SyncHubRequestAppAccess', 'reminders')).e, 'this needs a Mac')
})

test('the preflight gives the eleven items in order', async () => {
  assert.equal(await ok('SetVaultPath', host.vaultDir), null)
  const { items, discovery } = await ok('SyncHubPreflight')
  const health = (await ok('SyncHubGoogleHealthStatus')).configured ? 'signin' : 'manual'
  assert.deepEqual(items, [
    { id: 'reminders', state: 'manual', found: [], denied: false },
    { id: 'icloudLists', state: 'signin', found: [], denied: false },
    { id: 'jira', state: 'signin', found: [], denied: false },
    { id: 'monday', state: 'signin', found: [], denied: false },
    { id: 'workApps', state: 'signin', found: [], denied: false },
    { id: 'drives', state: 'ready', found: ['Dropbox'], denied: false },
    { id: 'files', state: 'ready', found: ['your Documents folder'], denied: false },
    { id: 'notesImport', state: 'manual', found: [], denied: false },
    { id: 'keep', state: 'signin', found: [], denied: false },
    { id: 'health', state: health, found: [], denied: false },
    { id: 'smartHome', state: 'signin', found: [], denied: false },
  ])
  assert.equal(discovery.platform, 'linux')
  assert.equal(discovery.defaultInboxAvailable, true)
  assert.deepEqual(discovery.provisionedSetIds, [])
})

test('the recommended bundle: its report, the pair and its first sync, then four sets set up', async () => {
  await ok('SyncHubSaaSConnect', { provider: 'github', accessToken: githubToken, allowPost: false })
  const report = await ok('SyncHubProvisionSet', { setId: 'recommended_bundle' })
  assert.deepEqual(report, {
    setId: 'recommended_bundle',
    enabledFlags: ['filesAutomation', 'twoDriveSync'],
    createdNotes: ['Shopping List.md', 'Work Tasks.md'],
    createdFolders: ['Inbox', 'Receipts', 'Shared Docs'],
    createdRecipes: ['Shopping & Reminders sync', 'Assigned Jira issues to Work Tasks'],
    autoActions: [
      'Created checklist note Shopping List.md',
      'Enabled recipe "Shopping & Reminders sync"',
      'Turned on Inbox folder and PDFs',
      'Created folder Inbox/ in your zedizedu',
      'Created folder Receipts/ in your zedizedu',
      'Created & watched ~/Documents/Zarovarazuvu Inbox -> Inbox/',
      'Created checklist note Work Tasks.md',
      'Enabled recipe "Assigned Jira issues to Work Tasks"',
      'Synced github into Work Tasks.md',
      'Turned on Cloud folders',
      'Created folder Shared Docs/ in your zedizedu',
      'Paired Shared Docs/ with dropbox (Zarovarazuvu)',
      'Completed initial folder mirror sync',
    ],
    nextSteps: ['Optional: connect your iCloud Reminders app-specific password if you want two-way iCloud sync on Windows or Linux.'],
    primaryNotePath: 'Shopping List.md',
  })

  const [pair, ...others] = await ok('SyncHubListDrivePairs')
  assert.equal(others.length, 0)
  assert.equal(pair.vaultSubfolder, 'Shared Docs')
  assert.equal(pair.folderLabel, 'Zarovarazuvu')
  assert.notEqual(pair.lastSyncAt, '')
  assert.equal(readFileSync(path.join(host.vaultDir, 'Shared Docs', 'plan.md'), 'utf8'), 'from the cloud\n')
  assert.ok(existsSync(path.join(host.vaultDir, '.zedizedu', `twodrive-${pair.id}.json`)), 'the pair\'s snapshot')
  assert.ok(existsSync(path.join(host.home, 'Documents', 'Zarovarazuvu Inbox')))
  assert.match(readFileSync(path.join(host.vaultDir, 'Work Tasks.md'), 'utf8'), /- \[ \] Ship the setup\n/)

  const discovery = await ok('SyncHubDiscoverSetup')
  assert.deepEqual(discovery.provisionedSetIds, ['work_tasks', 'inbox_receipts', 'cloud_mirror', 'shopping_reminders'])
  assert.deepEqual(discovery.connectedWorkProviders, ['github'])
})
